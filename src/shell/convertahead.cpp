#include "convertahead.h"

#include <stdexcept>
#include <utility>

#include "outputpath.h"
#include "saveasany.h"

namespace shell {

void ItemWork::run() {
  try {
    picture = platform::LoadPicture(source);
  } catch (...) {
    loadFailure = std::current_exception();
    return;
  }
  if (target.isEmpty()) return;  // no output option: reported at the save's step
  try {
    convert::RefuseOwnTarget(source, target);
    saved = convert::SaveTiffUnnamedOrRaise(picture->Handle(), source, target);
  } catch (...) {
    saveFailure = std::current_exception();
  }
}

ConvertAhead::ConvertAhead(imaging::TaskPool& pool, std::function<void()> wake, int depth)
    : pool_(pool), wake_(std::make_shared<Wake>()), depth_(pool.threads() == 0 ? 0 : depth) {
  wake_->call = std::move(wake);
}

ConvertAhead::~ConvertAhead() {
  const std::lock_guard lock(wake_->mutex);
  wake_->call = nullptr;
}

std::function<void()> ConvertAhead::wakeCall() const {
  return [wake = wake_] {
    const std::lock_guard lock(wake->mutex);
    if (wake->call) wake->call();
  };
}

ConvertAhead::Entry ConvertAhead::start(const QString& source, const QString& target, bool ahead) {
  auto work = std::make_shared<ItemWork>();
  work->source = source;
  work->target = target;
  if (pool_.threads() == 0) {  // no worker could be started: the work runs here
    work->run();
    return {std::move(work), nullptr, ahead};
  }
  // The task shares the work, so that work given up while under way ends
  // on the pool, where its unnamed file is let go.
  auto task = pool_.post(imaging::TaskPool::Lane::Whole, [work] { work->run(); }, wakeCall());
  return {std::move(work), std::move(task), ahead};
}

bool ConvertAhead::underWay(int row, const QString& source, const QString& target) const {
  const auto found = items_.find(row);
  return found != items_.end() && found->second.work->source == source && found->second.work->target == target;
}

void ConvertAhead::startAhead(int row, const QString& source, const QString& target) {
  if (depth_ == 0 || target.isEmpty() || underWay(row, source, target)) return;
  // Under way for another target (the output folder or option was changed):
  // that file is let go unnamed once written.
  items_.insert_or_assign(row, start(source, target, true));
}

void ConvertAhead::startTurn(int row, const QString& source, const QString& target) {
  // Items before this one are behind us for good.
  items_.erase(items_.begin(), items_.lower_bound(row));
  if (!underWay(row, source, target)) items_.insert_or_assign(row, start(source, target, false));
}

void ConvertAhead::waitFor(const Entry& entry, const std::function<void()>& wait) {
  if (!entry.task) return;
  while (!pool_.done(entry.task)) wait();
  imaging::TaskPool::rethrow(entry.task);
}

std::shared_ptr<ItemWork> ConvertAhead::takeDone(int row, const std::function<void()>& wait) {
  const auto found = items_.find(row);
  if (found == items_.end()) throw std::logic_error("an item was taken that was never started");
  Entry entry = std::move(found->second);
  items_.erase(found);
  waitFor(entry, wait);
  if (entry.ahead && entry.work->failed()) {
    entry = start(entry.work->source, entry.work->target, false);
    waitFor(entry, wait);
  }
  return entry.work;
}

void ConvertAhead::targetNamed(const QString& path) {
  std::erase_if(items_, [&](const auto& item) { return item.second.work->source == path; });
}

void ConvertAhead::runWaiting(std::function<void()> work, const std::function<void()>& wait) {
  if (pool_.threads() == 0) {
    work();
    return;
  }
  // A part task: workers busy with items ahead take it before new items, so
  // the current item is never queued behind the ones that follow it.
  const auto task = pool_.post(imaging::TaskPool::Lane::Part, std::move(work), wakeCall());
  while (!pool_.done(task)) wait();
  imaging::TaskPool::rethrow(task);
}

}  // namespace shell
