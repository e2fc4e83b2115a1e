#include "output/pending_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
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
  enum State : int { kFree, kClaimed, kMaking, kArmed };
  std::atomic<int> state{kClaimed};
  std::atomic<pid_t> thread{0};  // the thread that arms the name, while it makes the file
  int folder = -1;
  char name[NAME_MAX + 1] = {};
  PendingSlot* next = nullptr;
};

namespace {

std::atomic<PendingSlot*> slots{nullptr};
// Sweeps begun and not ended: while there is one, no temporary file is made.
std::atomic<int> sweeps{0};

// How long the sweep waits for files being made by other threads: a create
// or link call, unless the file system hangs.
constexpr long kLongestWaitNs = 2'000'000'000;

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

long nanosecondsSince(const struct timespec& start) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
}

// Whether a thread other than `self` is between arming a name and making
// its file.
bool othersMaking(pid_t self) {
  for (PendingSlot* s = slots.load(); s != nullptr; s = s->next)
    if (s->state.load() == PendingSlot::kMaking && s->thread.load() != self) return true;
  return false;
}

// Removes every armed name; async-signal-safe. Begins a sweep that lasts
// until sweeps is lowered again.
void sweep() {
  sweeps.fetch_add(1);
  // A thread that armed a name before the sweep began may be making its
  // file right now: it is waited for, so that the file it makes is swept.
  // This thread itself (interrupted between the two) is not.
  const pid_t self = gettid();
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (othersMaking(self) && nanosecondsSince(start) < kLongestWaitNs) {
    const struct timespec pause = {0, 100'000};
    nanosleep(&pause, nullptr);
  }
  for (PendingSlot* s = slots.load(); s != nullptr; s = s->next) {
    for (const int from : {PendingSlot::kArmed, PendingSlot::kMaking}) {
      int expected = from;
      if (s->state.compare_exchange_strong(expected, PendingSlot::kClaimed)) {
        unlinkat(s->folder, s->name, 0);
        break;
      }
    }
  }
}

void removeAndResignal(int signal) {
  const int savedErrno = errno;
  sweep();  // never ended: the process ends with the signal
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

bool PendingFile::arm(int folder, const std::string& name) {
  static std::once_flag installed;
  std::call_once(installed, installHandlers);
  disarm();
  slot_->folder = folder;
  const std::size_t length = std::min(name.size(), sizeof slot_->name - 1);
  std::memcpy(slot_->name, name.data(), length);
  slot_->name[length] = '\0';
  slot_->thread.store(gettid());
  // Announced first, then the sweep looked for: of this thread and the
  // sweep, at least one sees the other (both are sequentially consistent).
  slot_->state.store(PendingSlot::kMaking);
  if (sweeps.load() == 0) return true;
  disarm();
  return false;
}

void PendingFile::made() {
  int expected = PendingSlot::kMaking;
  slot_->state.compare_exchange_strong(expected, PendingSlot::kArmed);
}

void PendingFile::disarm() {
  for (const int from : {PendingSlot::kArmed, PendingSlot::kMaking}) {
    int expected = from;
    if (slot_->state.compare_exchange_strong(expected, PendingSlot::kClaimed)) return;
  }
}

PendingFilesRemoved::PendingFilesRemoved() { sweep(); }

PendingFilesRemoved::~PendingFilesRemoved() { sweeps.fetch_sub(1); }

void failWritesPastTheFileSizeLimit() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace imaging
