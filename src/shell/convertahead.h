#pragma once
// The run's items converted ahead of their turn on the process's pool.
//
// One picture at a time leaves a core idle on small files, so while the
// window reports one item the next few are loaded and written on the pool.
// Nothing the user sees moves: a finished file waits without a name until
// its item's turn (the run names it there), an item is only taken from
// ahead when its target is still the one it was written for, and any item
// that failed ahead is done again at its turn, so that what is reported is
// what happened at that moment.

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "imageencoders.h"
#include "pictureloader.h"
#include "task_pool.h"

namespace shell {

// One item's load and save. The finished file waits unnamed in `saved`.
struct ItemWork {
  QString source;
  QString target;  // empty when no output option is selected: only the load is done
  // A picture of more pixel bytes is let go at once and the item left for
  // its turn; 0 keeps any.
  std::uint64_t keepAtMost = 0;
  std::unique_ptr<platform::PictureObject> picture;
  std::unique_ptr<platform::GpSavedImage> saved;
  std::exception_ptr loadFailure;
  std::exception_ptr saveFailure;
  bool leftForItsTurn = false;

  void run();
  bool failed() const { return loadFailure || saveFailure; }
};

class ConvertAhead {
 public:
  // `wake` is called on a worker when the work this object waits for ends
  // (it wakes the event loop that waits). `depth` is how many items after the
  // current one may be under way; 0 converts every item at its turn only.
  // Beyond one item per worker (as many as the converter holds at once),
  // items ahead keep only small pictures (up to kExtraAheadBytes of pixels)
  // while they wait, so that the memory held stays what the converter's is.
  ConvertAhead(imaging::TaskPool& pool, std::function<void()> wake, int depth);
  static constexpr std::uint64_t kExtraAheadBytes = std::uint64_t{16} << 20;
  // Work still under way goes on without us; its files are removed unnamed.
  ~ConvertAhead();
  ConvertAhead(const ConvertAhead&) = delete;
  ConvertAhead& operator=(const ConvertAhead&) = delete;

  // Item `row` (its source and the target it would have now) is started
  // unless it is under way for that target already. An empty target starts
  // nothing: no output option is selected.
  void startAhead(int row, const QString& source, const QString& target);

  // Whether item `row` is under way, for whatever target.
  bool underWay(int row) const { return items_.contains(row); }

  // The current item `row` is started, unless it is under way for this
  // source and target already.
  void startTurn(int row, const QString& source, const QString& target);

  // The work of the current item, done. `wait` is called until it is (it
  // handles events). Work that failed ahead of its turn is done again now:
  // what failed then (a folder not yet made, a file still locked) may not
  // fail now, and the turn tells. What the work threw is thrown here.
  std::shared_ptr<ItemWork> takeDone(int row, const std::function<void()>& wait);

  // A file was just named `path`: items ahead that read a source of that
  // name read what was there before, and are done again at their turn.
  void targetNamed(const QString& path);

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
  Entry start(const QString& source, const QString& target, bool ahead, std::uint64_t keepAtMost = 0);
  bool underWay(int row, const QString& source, const QString& target) const;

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
  int current_ = 0;  // the row whose turn it is
  std::map<int, Entry> items_;  // by row: the current item and those ahead
};

}  // namespace shell
