// Times a folder add over a large tree through the window, offscreen.
//
//   folder_add_bench [folders per top folder] [top folders] [files per folder] [chain depth]
//
// Defaults: 100 folders per top folder (the top folder and 99 subfolders),
// 50 top folders: 5,000 folders besides the chosen one, each with 20 BMP
// files (100,000 in all) and one text file. A second run walks one chain of
// 1,000 nested folders, each with one BMP file.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "folders/addfolder.h"
#include "fakes.h"
#include "shell/form1.h"
#include "platform/fileattributes.h"
#include "core/guard.h"
#include "imaging/task_pool.h"

namespace {

class CountingReporter final : public core::ErrorReporter {
 public:
  void reportApplicationError(const QString& description, const QString&, int line) override {
    std::fprintf(stderr, "reported at %d: %s\n", line, qPrintable(description));
    ++count;
  }
  int count = 0;
};

void touch(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (!f) {
    std::perror(file.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

std::filesystem::path makeScratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fh-walk-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void buildWideTree(const std::filesystem::path& root, int tops, int perTop, int files) {
  const auto fill = [files](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (int f = 0; f < files; ++f) touch(folder / ("picture" + std::to_string(f) + ".bmp"));
    touch(folder / "notes.txt");
  };
  for (int t = 0; t < tops; ++t) {
    const auto top = root / ("top" + std::to_string(t));
    fill(top);
    for (int s = 0; s < perTop - 1; ++s) fill(top / ("sub" + std::to_string(s)));
  }
}

void buildChain(const std::filesystem::path& root, int depth) {
  std::filesystem::path folder = root;
  for (int d = 0; d < depth; ++d) {
    folder /= "d";
    std::filesystem::create_directory(folder);
    touch(folder / "x.bmp");
  }
}

// The walk alone, then the whole "Add All BMP File(s) In Folder" press on
// the window: walk, listing, checks and one row per file. While it runs, a
// zero-interval timer measures the longest stretch without event handling.
void timeFolderAdd(const char* title, const std::filesystem::path& root) {
  CountingReporter reporter;
  QElapsedTimer timer;
  timer.start();
  std::vector<base::Path> folderList{base::Path(root.string() + '/')};
  folders::GetSubDirectories2016(folderList, true, reporter, fakes::kNoYield);
  const qint64 walkMs = timer.elapsed();

  fakes::ScriptedDialogs dialogs;
  fakes::MemorySettings settings;
  fakes::RecordingOpener opener;
  fakes::FakeEncoderService encoders;
  imaging::TaskPool pool(2);  // the window takes one; adding files converts nothing
  shell::Form1 form({.dialogs = dialogs,
                     .settings = settings,
                     .opener = opener,
                     .gdiPlus = encoders,
                     .pool = pool,
                     .programFolder = QStringLiteral("/nonexistent"),
                     .endProgram = {}});
  form.Form_Load();
  form.show();
  dialogs.folderChoices.push_back(QString::fromStdString(root.string()));

  QElapsedTimer sinceEvent;
  qint64 longestGap = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceEvent.restart()); });
  probe.start(0);
  sinceEvent.start();
  timer.restart();
  form.PushButton4_Click();
  const qint64 addMs = timer.elapsed();
  probe.stop();
  const int rows = form.ListView1()->rowCount();

  // The list stays usable: scroll through it and delete rows.
  timer.restart();
  form.ListView1()->scrollToBottom();
  form.ListView1()->scrollToTop();
  QCoreApplication::processEvents();
  const qint64 scrollMs = timer.elapsed();
  timer.restart();
  for (int i = 0; i < 1000; ++i) {
    form.ListView1()->selectRow(rows / 2);
    int del = 46;
    form.ListView1_KeyDown(del, 0);
  }
  const qint64 deleteMs = timer.elapsed();

  std::printf(
      "%s: %lld folders; walk %lld ms; button press %lld ms for %d rows "
      "(longest time without event handling %lld ms); scroll %lld ms; 1000 deletes %lld ms; "
      "%d reports\n",
      title, static_cast<long long>(folderList.size()), static_cast<long long>(walkMs), static_cast<long long>(addMs),
      rows, static_cast<long long>(longestGap), static_cast<long long>(scrollMs), static_cast<long long>(deleteMs),
      reporter.count);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int perTop = argc > 1 ? std::atoi(argv[1]) : 100;
  const int tops = argc > 2 ? std::atoi(argv[2]) : 50;
  const int files = argc > 3 ? std::atoi(argv[3]) : 20;
  const int depth = argc > 4 ? std::atoi(argv[4]) : 1000;

  const std::filesystem::path wide = makeScratch();
  buildWideTree(wide, tops, perTop, files);
  timeFolderAdd("wide tree", wide);
  std::filesystem::remove_all(wide);

  const std::filesystem::path chain = makeScratch();
  buildChain(chain, depth);
  timeFolderAdd("chain", chain);
  std::filesystem::remove_all(chain);
  return 0;
}
