// Times a run through the window, offscreen: the BMP files of each folder
// are listed, "Start Converting" is pressed, and the press is timed until
// "Done.". A probe timer every 5 ms measures the longest stretch in which
// the window handled no event. For comparison the same files are also
// loaded and saved one after another from this thread with no window (the
// work alone).
//
//   window_bench OUT-FOLDER ROUNDS FOLDER...
//
// Prints, per folder, the median of ROUNDS presses and of ROUNDS runs of
// the work alone, in one line each.
#include <QApplication>
#include <QDir>
#include <ctime>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/processors.h"
#include "core/pathtext.h"
#include "fakes.h"
#include "shell/form1.h"
#include "convert/outputpath.h"
#include "platform/pictureloader.h"
#include "convert/saveasany.h"
#include "core/settingkeys.h"

namespace {

QStringList bmpFiles(const QString& folder) {
  QStringList files;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Name))
    files << dir.filePath(name);
  return files;
}

void clearFolder(const QString& folder) {
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
}

qint64 threadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

struct Press {
  qint64 ms = 0;
  qint64 uiCpuMs = 0;  // CPU time of the window's own thread during the press
  qint64 longestGapMs = 0;
  int reports = 0;
};

Press pressStart(imaging::TaskPool& pool, const QStringList& files, const QString& out) {
  fakes::ScriptedDialogs dialogs;
  fakes::MemorySettings settings;
  fakes::RecordingOpener opener;
  fakes::FakeEncoderService encoders;
  settings.values[settings::kText1.name()] = out + QLatin1Char('/');
  shell::Form1 form({.dialogs = dialogs,
                     .settings = settings,
                     .opener = opener,
                     .gdiPlus = encoders,
                     .pool = pool,
                     .programFolder = QStringLiteral("/nonexistent"),
                     .endProgram = {}});
  form.Form_Load();
  form.show();
  for (const QString& file : files) form.ListView1()->appendRow(core::pathOfText(file));
  QCoreApplication::processEvents();

  Press press;
  QElapsedTimer sinceEvent;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout,
                   [&] { press.longestGapMs = std::max(press.longestGapMs, sinceEvent.restart()); });
  probe.start(5);
  sinceEvent.start();
  QElapsedTimer timer;
  timer.start();
  const qint64 cpuBefore = threadCpuUs();
  form.PushButton2_Click();
  press.ms = timer.elapsed();
  press.uiCpuMs = (threadCpuUs() - cpuBefore) / 1000;
  // A run that handled no event at all shows here.
  press.longestGapMs = std::max(press.longestGapMs, sinceEvent.elapsed());
  probe.stop();
  for (const auto& box : dialogs.boxes)
    if (box.text != QStringLiteral("Done.")) ++press.reports;
  return press;
}

qint64 workAlone(imaging::TaskPool& pool, const QStringList& files, const QString& out) {
  QElapsedTimer timer;
  timer.start();
  const platform::EncoderParameters parameters{{}, &pool};
  for (const QString& file : files) {
    const base::Path source = core::pathOfText(file);
    const auto picture = platform::LoadPicture(source).picture;
    const base::Path target = convert::TargetPathInFolder(core::pathOfText(out), source);
    convert::SaveResult saved = convert::SaveBitmapToFile(picture->Handle(), imaging::OutputPlace::at(target),
                                                          convert::kTiffMimeType, &parameters);
    if (saved) (void)saved.saved->nameIt();
  }
  return timer.elapsed();
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: window_bench OUT-FOLDER ROUNDS FOLDER...\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const int rounds = std::max(1, std::atoi(argv[2]));
  imaging::TaskPool pool(platform::processorsThisProcessMayUse());
  for (int a = 3; a < argc; ++a) {
    const QString folder = QString::fromLocal8Bit(argv[a]);
    const QStringList files = bmpFiles(folder);
    std::vector<qint64> pressMs, gapMs, aloneMs, uiCpuMs;
    int reports = 0;
    for (int r = 0; r < rounds; ++r) {
      clearFolder(out);
      const Press press = pressStart(pool, files, out);
      pressMs.push_back(press.ms);
      gapMs.push_back(press.longestGapMs);
      uiCpuMs.push_back(press.uiCpuMs);
      reports += press.reports;
      clearFolder(out);
      aloneMs.push_back(workAlone(pool, files, out));
    }
    std::printf(
        "%s: %lld files; window %lld ms (longest without events %lld ms, worst round %lld ms); "
        "the loads and saves alone %lld ms; %d failure boxes; the window's thread busy %lld ms\n",
        qPrintable(QDir(folder).dirName()), static_cast<long long>(files.size()),
        static_cast<long long>(median(pressMs)), static_cast<long long>(median(gapMs)),
        static_cast<long long>(*std::max_element(gapMs.begin(), gapMs.end())), static_cast<long long>(median(aloneMs)),
        reports, static_cast<long long>(median(uiCpuMs)));
    std::fflush(stdout);
  }
  return 0;
}
