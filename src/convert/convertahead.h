#pragma once
// The run's items converted ahead of their turn on a pool.
//
// One picture at a time leaves a core idle on small files, so while the
// window reports one item the next few are loaded and written on the pool.
// Nothing the user sees may change by it: the outcome of every item (its
// message, its file, its file's content and time) is what converting it at
// its turn would give. So a finished file waits without a name until its
// item's turn, and at that turn the work ahead is taken only when what it
// was based on still holds: the same source file as read (device, inode,
// size, modification and change time), the same target, and the target's
// folder still the one the file waits in, unchanged. Anything else, and any
// failure ahead, is done again at the turn as if it had never been started.
// Work done with other write options than the turn's is no work for it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/failure.h"
#include "base/path.h"
#include "platform/imageencoders.h"
#include "platform/pictureloader.h"
#include "imaging/task_pool.h"
#include "tiff/writer.h"

namespace convert {

// One item's load and save. The finished file waits unnamed in `saved`.
struct ItemWork {
  base::Path source;
  base::Path target;  // empty when no output option is selected: only the load is done
  imaging::TiffWriteOptions options;
  // A picture of more pixel bytes is let go at once and the item left for
  // its turn; 0 keeps any.
  std::uint64_t keepAtMost = 0;
  imaging::TaskPool* pool = nullptr;  // compresses the strips
  std::unique_ptr<platform::PictureObject> picture;
  std::unique_ptr<imaging::UnnamedTiffFile> saved;
  base::Problem loadFailure;  // each names the file and what was being done
  base::Problem saveFailure;
  bool leftForItsTurn = false;

  void run();
  bool failed() const { return loadFailure || saveFailure; }
  // Whether this work, done earlier, is what doing it now would give (see
  // the top of this file).
  bool stillHolds() const;
};

// What decides every item's target and file: the output option and folder,
// and the write options. While it stays the same, items under way keep
// their work.
struct Rule {
  std::string targets;
  imaging::TiffWriteOptions options;
  friend bool operator==(const Rule&, const Rule&) = default;
};

// What the run's rows are now: read when items ahead are started.
struct RunItems {
  std::function<int()> count;                                  // rows now
  std::function<base::Path(int row)> source;                   // 1-based
  std::function<base::Path(const base::Path& source)> target;  // empty when no option is selected
  std::function<Rule()> rule;
};

class ConvertAhead {
 public:
  // `wake` is called on a worker when the work this object waits for ends
  // (it wakes the event loop that waits). `depth` is how many items after the
  // current one may be under way; 0 converts every item at its turn only.
  // Beyond one item per worker (as many as the converter holds at once),
  // items ahead keep only small pictures (up to kExtraAheadBytes of pixels)
  // while they wait, so that the memory held stays what the converter's is.
  // `items` are read up to `lastRow`, the run's last row.
  ConvertAhead(imaging::TaskPool& pool, std::function<void()> wake, int depth, RunItems items, int lastRow);
  static constexpr std::uint64_t kExtraAheadBytes = std::uint64_t{16} << 20;
  // The default depth: two items per worker, so that a worker finds the next
  // item queued however the turns of small files bunch up, and few enough
  // that the finished files waiting for their turn stay few.
  static int defaultDepth(const imaging::TaskPool& pool) { return static_cast<int>(2 * pool.threads()); }
  // Work still under way goes on without us; its files are removed unnamed.
  ~ConvertAhead();
  ConvertAhead(const ConvertAhead&) = delete;
  ConvertAhead& operator=(const ConvertAhead&) = delete;

  // The turn of item `row`, with the source, target and options it has
  // now: its work done, taken from ahead where that still holds and done now
  // otherwise, and the items after it started. `wait` is called until the
  // work is done (it handles events).
  std::shared_ptr<ItemWork> takeTurn(int row, const base::Path& source, const base::Path& target,
                                     const imaging::TiffWriteOptions& options, const std::function<void()>& wait);

  // Runs `work` on the pool while `wait` is called (it handles events);
  // what the work throws is thrown here. With no worker it runs here.
  void runWaiting(std::function<void()> work, const std::function<void()>& wait);

 private:
  struct Entry {
    std::shared_ptr<ItemWork> work;
    imaging::TaskPool::Handle task;  // null when the work was done on this thread
    std::uint64_t id = 0;            // what the wake knows it by
    bool ahead = false;              // started before its turn
  };
  Entry start(const base::Path& source, const base::Path& target, const imaging::TiffWriteOptions& options, bool ahead,
              std::uint64_t keepAtMost = 0);
  bool underWay(int row, const base::Path& source, const base::Path& target,
                const imaging::TiffWriteOptions& options) const;
  void startAhead(int row, const base::Path& source, const base::Path& target,
                  const imaging::TiffWriteOptions& options);
  void startNext(int row);

  // Only the end of the work being waited for wakes the event loop: every
  // other wake would cost this thread a sleep and a wake for nothing. Work
  // given up may end after this object and the event loop it wakes are
  // gone: the destructor turns the wake off first.
  struct Wake {
    std::mutex mutex;
    std::function<void()> call;
    std::uint64_t awaited = 0;
  };
  std::function<void()> wakeCall(std::uint64_t id) const;
  void waitFor(const imaging::TaskPool::Handle& task, std::uint64_t id, const std::function<void()>& wait);

  imaging::TaskPool& pool_;
  std::shared_ptr<Wake> wake_;
  std::uint64_t lastId_ = 0;
  int depth_;
  RunItems items_;
  int lastRow_;
  Rule rule_;                     // the rule when the items ahead were last started
  int current_ = 0;               // the row whose turn it is
  std::map<int, Entry> entries_;  // by row: the current item and those ahead
};

}  // namespace convert
