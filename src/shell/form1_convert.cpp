// The conversion run behind "Start Converting" and the output folder's
// browse button.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <functional>
#include <memory>
#include <utility>

#include "folders/addfolder.h"
#include "convert/convertahead.h"
#include "core/failure.h"
#include "core/pathtext.h"
#include "shell/form1.h"
#include "convert/outputpath.h"
#include "pathutil/pathutil.h"
#include "platform/pictureloader.h"
#include "convert/saveasany.h"
#include "core/settingkeys.h"

namespace shell {

// The run reads the rows by position while it yields to the event queue
// between steps. Rows cannot be moved or removed meanwhile: the hourglass is
// set from the first yield on and set again after every yield, in case a
// folder add ran in it and cleared it (removal waits for the hourglass), and
// the list's drag handling waits for IsConverting, so every row is converted
// exactly once. Rows added once the items are counted wait for the next run.
//
// An older file at a target path is never deleted ahead of time: the encoder
// writes a temporary file beside it and renames that over it once complete.
// On this system a rename replaces a read-only file too (the folder's
// permission decides), so a failed load or save leaves the older file as it
// was. A source that is its own target is refused and left as it is: one
// TIFF page cannot hold all of every file it could be.
//
// The load and the save run on the pool while this thread handles events,
// and the next items are converted ahead meanwhile (convert::ConvertAhead
// decides what of that work an item's turn may take). The outcome of each
// is taken up at its own step, so a failure is reported at the line it
// always was. "Done." comes only once every file named is on disk.
void Form1::PushButton2_Click() {
  core::Guard g(errorReport_, FormTag("PushButton2_Click"));
  auto show = [&](const QString& text) { services_.dialogs.messageBox(this, {text, shortTitle_}); };
  auto yieldToEvents = [&] {
    QCoreApplication::processEvents();
    SetMousePointer(kPointerHourglass);
  };
  // The wait for work on the pool: events as at a yield, sleeping until the
  // next event or the end of the work.
  const std::function<void()> waitForEvents = [&] {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    SetMousePointer(kPointerHourglass);
  };

  if (g.leaveTest(100, [&] { return isConverting_; })) return;
  g.step(102, [&] { isConverting_ = true; });
  if (g.test(104, [&] { return ListView1()->rowCount() == 0; })) {
    g.step(158, [&] { show(QStringLiteral("No files added.")); });
  } else if (!g.test(106, [&] {
               const bool folderExists = pathutil::IsFolder(core::pathOfText(Text1()->text()));
               const bool besideSource = Option2()->isChecked();
               return folderExists || besideSource;
             })) {
    g.step(156, [&] { show(QStringLiteral("Folder does not exist. Please select another folder.")); });
  } else if (g.test(108, [&] { return gdiPlusFailed_; })) {
    g.step(154, [&] { show(QStringLiteral("GDI+ Initialization Failed.")); });
  } else {
    g.step(110, [&] {
      SetMousePointer(kPointerHourglass);
      yieldToEvents();
    });
    int n = 0;
    base::Path source;
    base::Path target;  // kept from item to item while neither option is selected
    g.step(116, [&] { n = ListView1()->rowCount(); });
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    convert::ConvertAhead ahead(
        services_.pool,
        [dispatcher] {
          if (dispatcher) dispatcher->wakeUp();
        },
        services_.lookAhead.value_or(convert::ConvertAhead::defaultDepth(services_.pool)), runItems(), n);
    imaging::WrittenFiles written(services_.syncFileSystem);
    for (int i = 1; i <= n; ++i) {
      g.step(118, [&] { yieldToEvents(); });
      g.step(120, [&] { SetMousePointer(kPointerHourglass); });
      g.step(122, [&] {
        const int c = ListView1()->rowCount();
        if (c == 0) throw core::AppError(core::kErrInvalidArgument, QStringLiteral("Division by zero"));
        ProgressBar1()->SetValue(static_cast<double>(i) / c * 100.0);
      });
      g.step(124, [&] {
        if (i > ListView1()->rowCount())
          throw core::AppError(core::kErrInvalidArgument, QStringLiteral("Index out of bounds"));
        source = ListView1()->rowPath(i);
      });
      g.step(126,
             [&] { ProgressBar1()->SetText(QStringLiteral("Processing: ") + core::shown(base::Path(source.name()))); });
      g.step(128, [&] { yieldToEvents(); });
      if (g.test(130, [&] { return Option1()->isChecked(); })) {
        g.step(132, [&] { target = convert::TargetPathInFolder(core::pathOfText(Text1()->text()), source); });
      } else if (g.test(134, [&] { return Option2()->isChecked(); })) {
        g.step(136, [&] { target = convert::TargetPathBesideSource(source); });
      }
      g.step(138, [&] { yieldToEvents(); });
      std::shared_ptr<convert::ItemWork> work;
      g.step(140, [&] {
        // Released first, so that a file that fails to load leaves nothing
        // behind to be saved in its name.
        creatorPicture_.reset();
        work = ahead.takeTurn(i, source, target, services_.writeOptions, waitForEvents);
        creatorPicture_ = std::move(work->picture);
        if (work->loadFailure) throw core::AppError(*work->loadFailure);
      });
      g.step(142, [&] {
        // A target that no file may replace failed the item before its load.
        if (work && work->saveFailure && !creatorPicture_) throw core::AppError(*work->saveFailure);
        if (!creatorPicture_) return;  // the load failed and was reported
        nameAtTurn(*work, ahead, written, waitForEvents);
      });
    }
    // The run's files reach the disk before anything says they are done:
    // users delete their sources on that word. The flush may take seconds
    // on a slow disk, so it runs on the pool while events are handled.
    g.step(144, [&] { ahead.runWaiting([&written] { convert::SyncWrittenOrRaise(written); }, waitForEvents); });
    g.step(146, [&] { SetMousePointer(kPointerDefault); });
    g.step(148, [&] { ProgressBar1()->SetValue(0); });
    g.step(150, [&] { ProgressBar1()->SetText(QStringLiteral("Progress Bar")); });
    g.step(152, [&] { show(QStringLiteral("Done.")); });
  }
  g.step(160, [&] { isConverting_ = false; });
}

convert::RunItems Form1::runItems() const {
  return {
      .count = [this] { return ListView1()->rowCount(); },
      .source = [this](int row) { return ListView1()->rowPath(row); },
      .target =
          [this](const base::Path& path) {
            if (Option1()->isChecked()) return convert::TargetPathInFolder(core::pathOfText(Text1()->text()), path);
            if (Option2()->isChecked()) return convert::TargetPathBesideSource(path);
            return base::Path();
          },
      .rule =
          [this] {
            std::string targets;
            if (Option1()->isChecked())
              targets = "1" + Text1()->text().toStdString();
            else if (Option2()->isChecked())
              targets = "2";
            return convert::Rule{targets, services_.writeOptions};
          },
  };
}

// The save's step: the finished file takes its target's name, and is noted
// for the flush before "Done.".
void Form1::nameAtTurn(convert::ItemWork& work, convert::ConvertAhead& ahead, imaging::WrittenFiles& written,
                       const std::function<void()>& waitForEvents) {
  if (work.target.empty()) {
    throw core::AppError(core::kErrPathNotFound,
                         QStringLiteral("Cannot save %1: no output option is selected.").arg(core::shown(work.source)));
  }
  if (work.saveFailure) throw core::AppError(*work.saveFailure);
  // Replacing an older file waits for the new one to reach the disk, which
  // can take long: that naming runs on the pool. A new name is given here
  // at once.
  base::Problem problem;
  if (pathutil::PathExists(work.target)) {
    // Checked again now: a file named since the write may be the source.
    if (auto own = convert::RefuseOwnTarget(work.source, work.target)) throw core::AppError(*own);
    ahead.runWaiting([&work, &problem] { problem = work.saved->nameIt(); }, waitForEvents);
  } else {
    problem = work.saved->nameIt();
  }
  if (problem) throw core::AppError(std::move(*problem).of(base::Action::kSave, work.source, work.target));
  written.note(work.saved->folder(), work.target);
  work.saved.reset();
}

void Form1::PushButton9_Click() {
  core::Guard g(errorReport_, FormTag("PushButton9_Click"));
  QString lastOutputFolder;
  QString chosen;
  g.step(100, [&] {
    lastOutputFolder = settings::ReadSetting(services_.settings, settings::kLastFolderDot);
    chosen =
        folders::BrowseForFolder(services_.dialogs, this, QStringLiteral("Please select folder:"), lastOutputFolder);
  });
  if (g.leaveTest(102, [&] { return chosen.isEmpty(); })) return;
  const bool needsSeparator = g.test(104, [&] {
    lastOutputFolder = chosen;
    settings::WriteSetting(services_.settings, settings::kLastFolderDot, lastOutputFolder);
    return !lastOutputFolder.endsWith(QLatin1Char('/'));
  });
  if (needsSeparator)
    g.step(106, [&] { Text1()->setText(lastOutputFolder + QLatin1Char('/')); });
  else
    g.step(108, [&] { Text1()->setText(lastOutputFolder); });
}

}  // namespace shell
