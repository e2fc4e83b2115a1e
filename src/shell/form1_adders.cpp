// The ways of filling the file list: the open-file dialog, a whole folder
// tree, items dropped from the file manager, and the delivered samples.

#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "core/pathtext.h"
#include "platform/droppedfiles.h"
#include "platform/directorysearch.h"
#include "platform/fileattributes.h"
#include "folders/addfolder.h"
#include "shell/form1.h"
#include "pathutil/pathutil.h"
#include "samples/samplefiles.h"
#include "core/settingkeys.h"

namespace shell {
namespace {

constexpr int kOfnFlags = 0x280201;  // read-only box ticked, multi-select, explorer look, long names
std::vector<base::Path> droppedPaths(const QMimeData* data) {
  if (!data) return {};
  return platform::LocalPathsOfUrls(data->urls());
}

// The name as the rules that judge names read it.
QString nameText(std::string_view name) { return platform::decodeFileName(QByteArrayView(name)); }

bool qualifies(const base::Path& path) {
  if (!folders::IsExistingFile(path)) return false;
  return folders::FolderAddKeeps(nameText(path.name()), platform::fileAttributes(path).value_or(0));
}

}  // namespace

void Form1::PushButton1_Click() {
  core::Guard g(errorReport_, FormTag("PushButton1_Click"));
  g.setIntercept([&](const core::AppError& e) {
    if (e.number() != core::kErrBufferTooSmall) return false;
    services_.dialogs.messageBox(this,
                                 {QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the "
                                                 "\"Add All\" button."),
                                  shortTitle_});
    return true;
  });
  g.step(104, [&] { commonDialog1_.FileName.clear(); });
  g.step(106, [&] { commonDialog1_.Flags = kOfnFlags; });
  g.step(108, [&] { commonDialog1_.DialogTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"); });
  g.step(110, [&] { commonDialog1_.Filter = QStringLiteral("BMP (*.bmp)|*.bmp|"); });
  g.step(112, [&] { commonDialog1_.ShowOpen(this); });
  if (g.leaveTest(114, [&] { return commonDialog1_.FileName.isEmpty(); })) return;
  QStringList parts;
  g.step(116, [&] { parts = commonDialog1_.FileName.split(QChar(0)); });
  if (g.test(118, [&] { return parts.size() - 1 == 0; })) {
    base::Path path;
    g.step(120, [&] { path = core::pathOfText(parts.value(0)); });
    g.step(122, [&] { ListView1()->appendRow(path); });
    return;
  }
  if (g.leaveTest(124, [&] { return !(parts.size() - 1 > 0); })) return;
  const qsizetype first = 1;
  const qsizetype last = parts.size() - 1;
  for (qsizetype i = first; i <= last && !g.ended(); ++i) {
    base::Path path;
    g.step(136, [&] { path = core::pathOfText(parts.at(0) + QLatin1Char('/') + parts.at(i)); });
    g.step(138, [&] { path = path.normalized(); });
    g.step(140, [&] { ListView1()->appendRow(path); });
  }
}

void Form1::addQualifyingFiles(core::Guard* g, std::vector<base::Path>& folderList, const QString& pattern) {
  // Unguarded callers (the drop) let failures pass; the button's guard
  // reports each at its line and goes on.
  auto step = [g](int line, const auto& body) {
    if (g)
      g->step(line, body);
    else
      body();
  };
  for (const base::Path& entry : folderList) {
    if (g && g->ended()) break;
    base::Path folder = entry;
    step(120, [&] { folder = base::Path(entry.bytes().substr(0, entry.size() - 1)); });
    std::vector<std::string> names;
    step(122, [&] { names = folders::ListFiles(folder, pattern); });
    for (const std::string& name : names) {
      // A "~" name is left out before its path is formed.
      if (!folders::FolderAddKeeps(nameText(name), 0)) continue;
      base::Path path;
      step(128, [&] { path = base::Path(folder.bytes() + '/' + name); });
      step(132, [&] {
        if (qualifies(path)) ListView1()->appendRow(path.normalized());
      });
    }
  }
}

namespace {

// Counts a folder add or drop as in progress for as long as it lives.
class WalkInProgress {
 public:
  explicit WalkInProgress(int& walks) : walks_(walks) { ++walks_; }
  ~WalkInProgress() { --walks_; }
  WalkInProgress(const WalkInProgress&) = delete;
  WalkInProgress& operator=(const WalkInProgress&) = delete;

 private:
  int& walks_;
};

}  // namespace

void Form1::PushButton4_Click() {
  const WalkInProgress walking(walks_);
  core::Guard g(errorReport_, FormTag("PushButton4_Click"));
  QString extension;
  QString lastFolder;
  QString chosen;
  g.step(100, [&] { extension = folders::kFolderAddExtension; });
  g.step(104, [&] {
    lastFolder = settings::ReadSetting(services_.settings, settings::kLastFolder);
    chosen = folders::BrowseForFolder(services_.dialogs, this, QStringLiteral("Please select folder:"), lastFolder);
  });
  if (g.leaveTest(106, [&] { return chosen.isEmpty(); })) return;
  g.step(333, [&] { lastFolder = chosen; });
  g.step(334, [&] { settings::WriteSetting(services_.settings, settings::kLastFolder, lastFolder); });
  g.step(112, [&] { SetMousePointer(kPointerHourglass); });
  std::vector<base::Path> folderList;
  g.step(114, [&] { folderList = {core::pathOfText(chosen + QLatin1Char('/'))}; });
  g.step(116, [&] { folders::GetSubDirectories2016(folderList, true, errorReport_, &Form1::processWaitingEvents); });
  addQualifyingFiles(&g, folderList, QStringLiteral("*.") + extension);
  g.step(136, [&] { SetMousePointer(kPointerDefault); });
}

bool Form1::listDragOver(const QMimeData* data) {
  Qt::DropAction effect = Qt::CopyAction;
  ListView1_OLEDragOver(data, effect);
  return effect != Qt::IgnoreAction;
}

void Form1::ListView1_OLEDragOver(const QMimeData* data, Qt::DropAction& effect) {
  // Only a drag of local files can be dropped; text and web links cannot.
  if (droppedPaths(data).empty()) effect = Qt::IgnoreAction;
}

// The file manager waits for the drop event to return before it lets go of
// its drag; a dropped folder tree is walked once it has.
void Form1::listDragDrop(const QMimeData* data) {
  auto copy = std::make_shared<QMimeData>();
  copy->setUrls(data->urls());
  QTimer::singleShot(0, this, [this, copy] { ListView1_OLEDragDrop(copy.get()); });
}

void Form1::AddPathsAsDropped(const std::vector<base::Path>& paths) {
  if (paths.empty()) return;
  QList<QUrl> urls;
  for (const base::Path& path : paths) urls << platform::UrlOfLocalPath(path);
  QMimeData data;
  data.setUrls(urls);
  listDragDrop(&data);
}

void Form1::ListView1_OLEDragDrop(const QMimeData* data) {
  // The drop has no guard of its own: a failure ends it, is shown, and the
  // rows already added stay.
  const WalkInProgress walking(walks_);
  try {
    for (const base::Path& path : droppedPaths(data)) {
      const bool found = pathutil::PathExists(path);
      const bool folderBit = pathutil::IsFolder(path);
      if (found && folderBit) {
        std::vector<base::Path> folderList{base::Path(path.bytes() + '/')};
        folders::GetSubDirectories2016(folderList, true, errorReport_, &Form1::processWaitingEvents);
        addQualifyingFiles(nullptr, folderList, QStringLiteral("*.*"));
      } else {
        ListView1()->appendRow(path);
      }
    }
  } catch (const core::AppError& e) {
    services_.dialogs.messageBox(this, {e.description(), shortTitle_});
  }
}

void Form1::PushButton7_Click() {
  core::Guard g(errorReport_, FormTag("PushButton7_Click"));
  g.step(100, [&] {
    samples::LoadSampleFiles(*ListView1(), {services_.settings, services_.dialogs, services_.opener, this,
                                            services_.programFolder, shortTitle_, &Form1::processWaitingEvents});
  });
}

}  // namespace shell
