#include "convert/convertahead.h"

#include <algorithm>
#include <utility>

#include "imaging/file_identity.h"
#include "convert/outputpath.h"
#include "convert/saveasany.h"

namespace convert {

void ItemWork::run() {
  // A folder or a pipe at the target fails the item before its source is
  // read at all.
  if (!target.empty() && (saveFailure = RefuseTargetKind(source, target))) return;
  platform::LoadedPicture loaded = platform::LoadPicture(source);
  if (!loaded.picture) {
    loadFailure = std::move(loaded.failure);
    return;
  }
  picture = std::move(loaded.picture);
  if (keepAtMost != 0) {
    const imaging::PictureInfo& info = picture->Info();
    const std::uint64_t bytes = std::uint64_t{info.width} * info.height * imaging::bitsPerPixel(info.layout) / 8;
    if (bytes > keepAtMost) {
      picture.reset();
      leftForItsTurn = true;
      return;
    }
  }
  if (target.empty()) return;  // no output option: reported at the save's step
  if ((saveFailure = RefuseOwnTarget(source, target))) return;
  const platform::EncoderParameters parameters{options, pool};
  SaveResult result = SaveBitmapToFile(picture->Handle(), imaging::OutputPlace::at(target), kTiffMimeType, &parameters);
  if (result.failure)
    saveFailure = std::move(*result.failure).of(base::Action::kSave, source, target);
  else
    saved = std::move(result.saved);
}

bool ItemWork::stillHolds() const {
  if (failed() || leftForItsTurn || !picture) return false;
  const auto& read = picture->SourceIdentity();
  if (!read || imaging::identityOfPath(source) != *read) return false;
  return target.empty() || saved->folderUnchanged();
}

ConvertAhead::ConvertAhead(imaging::TaskPool& pool, std::function<void()> wake, int depth, RunItems items, int lastRow)
    : pool_(pool),
      wake_(std::make_shared<Wake>()),
      depth_(pool.threads() == 0 ? 0 : depth),
      items_(std::move(items)),
      lastRow_(lastRow) {
  wake_->call = std::move(wake);
}

ConvertAhead::~ConvertAhead() {
  const std::lock_guard lock(wake_->mutex);
  wake_->call = nullptr;
}

std::function<void()> ConvertAhead::wakeCall(std::uint64_t id) const {
  return [wake = wake_, id] {
    const std::lock_guard lock(wake->mutex);
    if (wake->call && wake->awaited == id) wake->call();
  };
}

void ConvertAhead::waitFor(const imaging::TaskPool::Handle& task, std::uint64_t id, const std::function<void()>& wait) {
  if (!task) return;
  {
    // Set before the first look at the task, so that an end between that
    // look and the wait still wakes it.
    const std::lock_guard lock(wake_->mutex);
    wake_->awaited = id;
  }
  while (!pool_.done(task)) wait();
  imaging::TaskPool::rethrow(task);
}

ConvertAhead::Entry ConvertAhead::start(const base::Path& source, const base::Path& target,
                                        const imaging::TiffWriteOptions& options, bool ahead,
                                        std::uint64_t keepAtMost) {
  auto work = std::make_shared<ItemWork>();
  work->source = source;
  work->target = target;
  work->options = options;
  work->keepAtMost = keepAtMost;
  work->pool = &pool_;
  if (pool_.threads() == 0) {  // no worker could be started: the work runs here
    work->run();
    return {std::move(work), nullptr, 0, ahead};
  }
  // The task shares the work, so that work given up while under way ends
  // on the pool, where its unnamed file is let go.
  const std::uint64_t id = ++lastId_;
  auto task = pool_.post(
      imaging::TaskPool::Lane::Whole, [work] { work->run(); }, wakeCall(id));
  return {std::move(work), std::move(task), id, ahead};
}

bool ConvertAhead::underWay(int row, const base::Path& source, const base::Path& target,
                            const imaging::TiffWriteOptions& options) const {
  const auto found = entries_.find(row);
  if (found == entries_.end()) return false;
  const ItemWork& work = *found->second.work;
  return work.source == source && work.target == target && work.options == options;
}

void ConvertAhead::startAhead(int row, const base::Path& source, const base::Path& target,
                              const imaging::TiffWriteOptions& options) {
  if (target.empty() || underWay(row, source, target, options)) return;
  // Under way for another target (the output folder or option was changed):
  // that file is let go unnamed once written.
  const bool extra = row - current_ > static_cast<int>(pool_.threads());
  entries_.insert_or_assign(row, start(source, target, options, true, extra ? kExtraAheadBytes : 0));
}

void ConvertAhead::startNext(int row) {
  if (depth_ == 0) return;
  Rule rule = items_.rule();
  const bool ruleChanged = rule != rule_;
  rule_ = std::move(rule);
  const int last = std::min({lastRow_, row + depth_, items_.count()});
  for (int next = row + 1; next <= last; ++next) {
    if (!ruleChanged && entries_.contains(next)) continue;
    const base::Path source = items_.source(next);
    startAhead(next, source, items_.target(source), rule_.options);
  }
}

std::shared_ptr<ItemWork> ConvertAhead::takeTurn(int row, const base::Path& source, const base::Path& target,
                                                 const imaging::TiffWriteOptions& options,
                                                 const std::function<void()>& wait) {
  // Items before this one are behind us for good.
  current_ = row;
  entries_.erase(entries_.begin(), entries_.lower_bound(row));
  Entry entry;
  if (underWay(row, source, target, options)) {
    entry = std::move(entries_.at(row));
  } else {
    entry = start(source, target, options, false);
  }
  entries_.erase(row);
  // The next items start while this one is converted and reported.
  startNext(row);
  waitFor(entry.task, entry.id, wait);
  if (entry.ahead && !entry.work->stillHolds()) {
    // Let go first: a file waiting in a folder that was since replaced must
    // not hold that folder's space while the new one is written.
    entry.work.reset();
    entry = start(source, target, options, false);
    waitFor(entry.task, entry.id, wait);
  }
  return entry.work;
}

void ConvertAhead::runWaiting(std::function<void()> work, const std::function<void()>& wait) {
  if (pool_.threads() == 0) {
    work();
    return;
  }
  // A part task: workers busy with items ahead take it before new items, so
  // the current item is never queued behind the ones that follow it.
  const std::uint64_t id = ++lastId_;
  const auto task = pool_.post(imaging::TaskPool::Lane::Part, std::move(work), wakeCall(id));
  waitFor(task, id, wait);
}

}  // namespace convert
