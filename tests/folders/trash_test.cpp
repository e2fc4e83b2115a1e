/*
 * Tests how folder attributes mark trash folders and how the folder walk skips them. The user's
 * trash is found under XDG_DATA_HOME when that is an absolute path, and under HOME's .local/share
 * otherwise. At the top of a mount, .Trash and .Trash- followed by digits are trash folders. Trash
 * folders get the attribute value 22 and are left out of a walk. ScopedEnv sets these variables
 * for one case and restores them. reachableMountTops rebuilds the system's mount points from
 * /proc, so isMountTop can be compared with them.
 */
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

#include "walk_texts.h"
#include "folders/addfolder.h"
#include "fakes.h"
#include "platform/fileattributes.h"
#include "scratchtree.h"

namespace {

// The value a trash folder reports; in these tests a plain folder reports 16 and a folder with a
// dot name reports 18.
constexpr std::uint32_t kHiddenSystemFolder = 22;

// Sets an environment variable (or removes it, for nothing) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<QString>& value) : name_(name) {
    // The earlier value is kept only when the variable was set, so an unset variable is unset
    // again on destruction rather than set to empty.
    if (qEnvironmentVariableIsSet(name)) old_ = qEnvironmentVariable(name);
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  // A copy would restore the variable a second time on its own destruction, so copying is deleted.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<QString>& value) {
    if (value)
      qputenv(name_, value->toLocal8Bit());
    else
      qunsetenv(name_);
  }
  const char* name_;
  std::optional<QString> old_;
};

// Walks recursively from one folder and expects no reports, so trash folders must be skipped
// silently.
QStringList walk(const QString& folder, const folders::WalkHooks& hooks = {}) {
  QStringList list{folder};
  fakes::RecordingReporter reporter;
  walk_texts::GetSubDirectories2016(list, true, reporter, fakes::kNoYield, hooks);
  EXPECT_TRUE(reporter.reports.empty());
  return list;
}

}  // namespace

TEST(TrashFolders, UsersTrashIsAHiddenSystemFolderThatIsNotWalked) {
  ScratchTree tree;
  tree.file("data/Trash/files/scan1.bmp");
  tree.dir("data/Trash/info");
  tree.dir("data/keep");
  // A folder named Trash outside the data home is an ordinary folder.
  tree.dir("elsewhere/Trash/inner");  // only named like it
  tree.dir("home/.local/share/Trash/files");
  // HOME points into the scratch tree, so the fallback trash location is one the test controls.
  ScopedEnv home("HOME", tree.path("home"));

  const struct {
    std::optional<QString> dataHome;
    const char* trash;
    const char* notTrash;
  } cases[] = {
      {tree.path("data"), "data/Trash", "home/.local/share/Trash"},
      {std::nullopt, "home/.local/share/Trash", "data/Trash"},
      {QStringLiteral("data"), "home/.local/share/Trash", "data/Trash"},  // relative: ignored
  };
  // For each case, the effective trash gets 22 with or without a final slash, while the other
  // candidate stays a plain folder (16).
  for (const auto& c : cases) {
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    SCOPED_TRACE(c.dataHome.value_or(QStringLiteral("unset")).toStdString());
    EXPECT_EQ(walk_texts::fileAttributes(tree.path(c.trash)), kHiddenSystemFolder);
    EXPECT_EQ(walk_texts::fileAttributes(tree.path(c.trash) + '/'), kHiddenSystemFolder);
    EXPECT_EQ(walk_texts::fileAttributes(tree.path(c.notTrash)), 16u);
  }

  ScopedEnv dataHome("XDG_DATA_HOME", tree.path("data"));
  const QStringList found = walk(tree.folder());
  EXPECT_TRUE(found.contains(tree.path("data/keep/")));
  EXPECT_TRUE(found.contains(tree.path("elsewhere/Trash/inner/")));
  // With XDG_DATA_HOME pointing elsewhere, home/.local/share is walked like any other folder.
  EXPECT_TRUE(found.contains(tree.path("home/.local/share/")));
  // Nothing at or under the data home's Trash may appear, including its files and info folders.
  for (const QString& folder : found) EXPECT_FALSE(folder.startsWith(tree.path("data/Trash"))) << folder.toStdString();
}

TEST(TrashFolders, TrashesAtTheTopOfAMountAreNotWalked) {
  ScratchTree tree;
  for (const char* folder : {"top/.Trash/1000/files", "top/.Trash-1000/files", "top/.Trash-12/files",
                             "top/.Trash-x/inner", "top/.Trash-/inner", "top/sub/.Trash/inner", "top/photos"}) {
    tree.dir(folder);
  }
  const QString top = QFileInfo(tree.path("top")).canonicalFilePath();
  // Treats only the scratch top folder as a mount top, comparing canonical paths so that a final
  // slash does not change the answer.
  const platform::MountTopTest mountTop = [&](const QString& folder) {
    return QFileInfo(folder).canonicalFilePath() == top;
  };
  EXPECT_EQ(walk_texts::fileAttributes(tree.path("top/.Trash"), mountTop), kHiddenSystemFolder);
  EXPECT_EQ(walk_texts::fileAttributes(tree.path("top/.Trash-1000/"), mountTop), kHiddenSystemFolder);
  // A dot name that is not a trash name is only hidden (18), and a .Trash below the mount top is
  // not a trash folder.
  EXPECT_EQ(walk_texts::fileAttributes(tree.path("top/.Trash-x"), mountTop), 18u);
  EXPECT_EQ(walk_texts::fileAttributes(tree.path("top/sub/.Trash"), mountTop), 18u);

  folders::WalkHooks hooks;
  // The walk gets attributes through this hook, and a lookup that gives no value counts as 0.
  hooks.attributes = [&](const base::Path& folder) { return platform::fileAttributes(folder, mountTop).value_or(0); };
  QStringList expected{tree.path("top/")};
  // Expected order is the top folder, then its children in name order, then theirs; .Trash,
  // .Trash-1000 and .Trash-12 and everything below them are absent.
  for (const char* folder : {".Trash-/", ".Trash-x/", "photos/", "sub/", ".Trash-/inner/", ".Trash-x/inner/",
                             "sub/.Trash/", "sub/.Trash/inner/"}) {
    expected << tree.path("top/") + folder;
  }
  EXPECT_EQ(walk(tree.path("top/"), hooks), expected);
}

namespace {

// The folders the system lists as mount points of this process, read from
// /proc/self/mountinfo (its fifth field, with blanks and backslashes written
// as octal escapes), leaving out those a later mount hides and those this
// process cannot reach as folders. Empty when the list cannot be read.
QStringList reachableMountTops() {
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList points;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 5) continue;
    const QByteArray& escaped = fields[4];
    QByteArray point;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
      // A backslash and the three octal digits after it make one byte, so "\040" becomes byte 32,
      // a blank; the bound keeps all three digits inside the field.
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        point += static_cast<char>(escaped.mid(i + 1, 3).toInt(nullptr, 8));
        i += 3;
      } else {
        point += escaped[i];
      }
    }
    points << QFile::decodeName(point);
  }
  QStringList tops;
  for (qsizetype i = 0; i < points.size(); ++i) {
    // A later mount on a folder above this one hides it; for example "/mnt/a/" starts with
    // "/mnt/", so a later "/mnt" hides "/mnt/a", and "/" already ends in a slash so none is added.
    const QString below = points[i] == "/" ? points[i] : points[i] + '/';
    const bool hidden = std::any_of(points.begin() + i + 1, points.end(), [&](const QString& later) {
      return later != points[i] && below.startsWith(later == "/" ? later : later + '/');
    });
    // Points that this process cannot see as folders are dropped.
    if (!hidden && QFileInfo(points[i]).isDir()) tops << points[i];
  }
  return tops;
}

}  // namespace

// Which folders are mount tops is the system's answer, whatever it is here:
// in a build chroot or a container, / is often a plain folder.
TEST(TrashFolders, MountTopsComeFromTheSystem) {
  const QStringList tops = reachableMountTops();
  // Without /proc there is no list to compare with, so the test is skipped instead of failing.
  if (tops.isEmpty()) GTEST_SKIP() << "needs /proc mounted, to read the mount points from /proc/self/mountinfo";
  for (const QString& top : tops) EXPECT_TRUE(platform::isMountTop(top)) << top.toStdString();
  // The root counts as a mount top here exactly when the system's list contains it.
  EXPECT_EQ(platform::isMountTop(QStringLiteral("/")), tops.contains(QStringLiteral("/")));

  ScratchTree tree;
  tree.dir("sub");
  // An ordinary folder and a missing one are not mount tops.
  EXPECT_FALSE(platform::isMountTop(tree.path("sub")));
  EXPECT_FALSE(platform::isMountTop(tree.path("missing")));
  EXPECT_EQ(walk_texts::fileAttributes(tree.path("sub")), 16u);  // a plain folder, no trash
}
