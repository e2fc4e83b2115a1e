#include "output/pending_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace imaging {

// Slots form a list that only grows: a signal handler may walk it at any
// moment, so a slot is never freed, only handed to the next writer. One slot
// per writer at work, so the list stays as long as the most threads ever
// writing at once.
struct PendingSlot {
  enum State : int { kFree, kClaimed, kArmed };
  std::atomic<int> state{kClaimed};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
  PendingSlot* next = nullptr;
};

namespace {

std::atomic<PendingSlot*> slots{nullptr};

PendingSlot* claimSlot() {
  for (PendingSlot* s = slots.load(); s != nullptr; s = s->next) {
    int expected = PendingSlot::kFree;
    if (s->state.compare_exchange_strong(expected, PendingSlot::kClaimed)) return s;
  }
  auto* slot = new PendingSlot;
  slot->next = slots.load();
  while (!slots.compare_exchange_weak(slot->next, slot)) {
  }
  return slot;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeAndResignal(int signal) {
  const int savedErrno = errno;
  removePendingFiles();
  // The default action takes over; the signal is blocked while this handler
  // runs and arrives again as soon as it returns.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  raise(signal);
  errno = savedErrno;
}

void installHandlers() {
  for (int signal : kSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    // An ignored signal stays ignored (nohup), and a handler someone else
    // installed is theirs to keep.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action {};
    action.sa_handler = removeAndResignal;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

PendingFile::PendingFile() : slot_(claimSlot()) {}

PendingFile::~PendingFile() {
  disarm();
  slot_->state.store(PendingSlot::kFree);
}

void PendingFile::arm(int folder, const std::string& name) {
  static std::once_flag installed;
  std::call_once(installed, installHandlers);
  disarm();
  slot_->folder = folder;
  const std::size_t length = std::min(name.size(), sizeof slot_->name - 1);
  std::memcpy(slot_->name, name.data(), length);
  slot_->name[length] = '\0';
  slot_->state.store(PendingSlot::kArmed);
}

void PendingFile::disarm() {
  int expected = PendingSlot::kArmed;
  slot_->state.compare_exchange_strong(expected, PendingSlot::kClaimed);
}

void removePendingFiles() {
  for (PendingSlot* s = slots.load(); s != nullptr; s = s->next) {
    int expected = PendingSlot::kArmed;
    if (s->state.compare_exchange_strong(expected, PendingSlot::kClaimed)) unlinkat(s->folder, s->name, 0);
  }
}

void failWritesPastTheFileSizeLimit() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace imaging
