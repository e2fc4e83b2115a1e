#include "pathutil/pathutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "corefakes.h"
#include "core/failure.h"

using namespace pathutil;

namespace {

struct Case {
  const char* input;
  const char* expected;
};

void expectTable(QString (*op)(const QString&), std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(op(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << "input: " << c.input;
}

class Rows final {
 public:
  explicit Rows(QStringList rows) : rows_(std::move(rows)) {}
  int rowCount() const { return int(rows_.size()); }
  QString rowText(int position) const { return rows_.at(position - 1); }

 private:
  QStringList rows_;
};

}  // namespace

TEST(PathText, GetFileName) {
  expectTable(GetFileName, {{"/a/b.bmp", "b.bmp"}, {"b.bmp", "b.bmp"}, {"/a/", ""}, {"", ""}, {"/", ""}});
}

TEST(PathText, GetFolderPart) {
  expectTable(GetFolderPart, {{"/a/b.bmp", "/a/"}, {"b.bmp", ""}, {"/x.bmp", "/"}, {"//srv/s/x.bmp", "//srv/s/"}});
}

TEST(PathText, StripExtension) {
  expectTable(StripExtension, {{"photo.final.bmp", "photo.final"},
                               {".profile", ".profile"},
                               {"README", "README"},
                               {"", ""},
                               {"a.BMP", "a"},
                               {"x.", "x"}});
}

TEST(PathText, NormalizePath) {
  expectTable(NormalizePath, {{"/home/ann//a.tif", "/home/ann/a.tif"},
                              {"//a.tif", "/a.tif"},
                              {"///srv/x", "/srv/x"},
                              {"////", "/"},
                              {"", ""},
                              {"out//a.tif", "out/a.tif"},
                              {"/a///b", "/a//b"},
                              {"a////b", "a//b"},
                              {"/plain/path.tif", "/plain/path.tif"}});
}

TEST(PathText, PositionsAreNotLimitedTo16Bits) {
  const QString longName = QString(40000, QLatin1Char('a')) + QStringLiteral("/b.c.bmp");
  EXPECT_EQ(GetFolderPart(longName).size(), 40001);
  EXPECT_EQ(StripExtension(QString(40000, QLatin1Char('a')) + QStringLiteral(".bmp")).size(), 40000);
}

TEST(DesktopFolder, AddsOneSeparatorOrFailsWithInvalidArgument) {
  EXPECT_EQ(GetDesktopFolder(QStringLiteral("/home/ann/Desktop")), QStringLiteral("/home/ann/Desktop/"));
  try {
    GetDesktopFolder(QString());
    FAIL() << "no failure for an unknown desktop";
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.number(), core::kErrInvalidArgument);
  }
}

TEST(FileTests, ExistsAndFolder) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("a.bmp"));
  QFile(file).open(QIODevice::WriteOnly);
  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(PathExists(dir.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(PathExists(QString()));
  EXPECT_TRUE(IsFolder(dir.path()));
  EXPECT_TRUE(IsFolder(QStringLiteral("/")));
  EXPECT_FALSE(IsFolder(file));
  EXPECT_FALSE(IsFolder(dir.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(IsFolder(QString()));
}

TEST(FileTests, RemoveFileDeletesReadOnlyAndIgnoresMissing) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("old.tif"));
  QFile(file).open(QIODevice::WriteOnly);
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
  int yields = 0;
  RemoveFile(file, [&] {
    ++yields;
    EXPECT_TRUE(QFile::exists(file)) << "the file went before waiting events could run";
  });
  EXPECT_EQ(yields, 1);
  EXPECT_FALSE(QFile::exists(file));
  RemoveFile(file, fakes::kNoYield);  // already gone: nothing happens, nothing is thrown
  try {
    ForceDeleteFile(file);
    FAIL() << "deleting a missing file reported success";
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.number(), core::kErrFileNotFound);
  }
}

TEST(FileTests, RemoveFileLeavesAFolderAlone) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("sub"));
  ASSERT_TRUE(QDir().mkdir(folder));
  RemoveFile(folder, fakes::kNoYield);
  EXPECT_TRUE(IsFolder(folder));
}

TEST(IsInListTest, ExactComparison) {
  const Rows rows({QStringLiteral("/a/x.bmp"), QStringLiteral("/a/y.bmp"), QStringLiteral("/a/x.bmp")});
  EXPECT_TRUE(IsInList(rows, QStringLiteral("/a/y.bmp")));
  EXPECT_TRUE(IsInList(rows, QStringLiteral("/a/x.bmp")));
  EXPECT_FALSE(IsInList(rows, QStringLiteral("/A/Y.bmp")));
  EXPECT_FALSE(IsInList(rows, QStringLiteral("/a/y.bmp ")));
  EXPECT_FALSE(IsInList(Rows({}), QString()));
}
