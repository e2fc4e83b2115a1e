/*
 * Tests the pathutil helpers. The desktop-folder text must gain one trailing separator, and an
 * empty desktop must fail with the invalid-argument error number. Existence and folder checks run
 * against real entries in a temporary folder and against the empty path. IsInList works on any
 * object with the rowCount/rowPath pair, which Rows supplies here with positions counted from 1.
 */
#include "pathutil/pathutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

#include "core/failure.h"
#include "core/pathtext.h"

using namespace pathutil;

namespace {

class Rows final {
 public:
  // Each row is one path; duplicates are kept so IsInList can be tested on a list that repeats an
  // entry.
  explicit Rows(std::vector<base::Path> rows) : rows_(std::move(rows)) {}
  int rowCount() const { return int(rows_.size()); }
  // Positions run from 1 to rowCount(), so position 1 reads element 0; at() throws
  // std::out_of_range for 0 or for anything past the end.
  base::Path rowPath(int position) const { return rows_.at(position - 1); }

 private:
  std::vector<base::Path> rows_;
};

// Turns text into a base::Path through core::pathOfText, the same conversion the program uses.
base::Path path(const QString& text) { return core::pathOfText(text); }

}  // namespace

TEST(DesktopFolder, AddsOneSeparatorOrFailsWithInvalidArgument) {
  EXPECT_EQ(GetDesktopFolder(QStringLiteral("/home/ann/Desktop")), QStringLiteral("/home/ann/Desktop/"));
  // FAIL() is reached only when GetDesktopFolder returns normally for the empty text; a thrown
  // AppError skips it and its number is checked instead.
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
  // The temporary QFile closes at the end of the statement, leaving an empty file that must still
  // count as existing.
  QFile(file).open(QIODevice::WriteOnly);
  EXPECT_TRUE(PathExists(path(file)));
  EXPECT_FALSE(PathExists(path(dir.filePath(QStringLiteral("missing")))));
  // The empty path counts neither as existing nor, further down, as a folder.
  EXPECT_FALSE(PathExists(base::Path()));
  EXPECT_TRUE(IsFolder(path(dir.path())));
  EXPECT_TRUE(IsFolder(base::Path("/")));
  EXPECT_FALSE(IsFolder(path(file)));
  EXPECT_FALSE(IsFolder(path(dir.filePath(QStringLiteral("missing")))));
  EXPECT_FALSE(IsFolder(base::Path()));
}

TEST(IsInListTest, ExactComparison) {
  const Rows rows({base::Path("/a/x.bmp"), base::Path("/a/y.bmp"), base::Path("/a/x.bmp")});
  EXPECT_TRUE(IsInList(rows, base::Path("/a/y.bmp")));
  EXPECT_TRUE(IsInList(rows, base::Path("/a/x.bmp")));
  // Comparison is exact: a change of letter case or a trailing space makes a different path.
  EXPECT_FALSE(IsInList(rows, base::Path("/A/Y.bmp")));
  EXPECT_FALSE(IsInList(rows, base::Path("/a/y.bmp ")));
  // An empty list finds nothing, not even the empty path.
  EXPECT_FALSE(IsInList(Rows({}), base::Path()));
}
