/*
 * Tests ListFiles, IsExistingFile and HasBadNameCharacters. A fixture fills a scratch folder with
 * files of mixed case and odd names, plus a folder, a FIFO and links. Each pattern case then
 * checks which names come back, in what order, and which kinds of entry are left out.
 * IsExistingFile is checked across files, links, special files and permissions.
 * HasBadNameCharacters is checked across control characters, the question mark and ordinary
 * Unicode text.
 */
#include <QStringList>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folders/addfolder.h"
#include "scratchtree.h"

namespace {

using folders::HasBadNameCharacters;
using folders::IsExistingFile;
using folders::ListFiles;

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names include one with a byte that is not UTF-8 and one with a literal question mark, so
    // both must be listed by their stored bytes.
    for (const char* name : {"a.bmp", "B.BMP", "d.Bmp", "c.tif", "README", "~tmp.bmp", ".hidden.bmp", "x.bmp.bak",
                             "bad\xff.bmp", "bad?.bmp"})
      tree.file(name);
    // The folder, the FIFO and the three links all end in .bmp, so only their kind can exclude
    // them; of these, link.bmp, which reaches a file, is the only one expected.
    tree.dir("sub.bmp");
    tree.fifo("pipe.bmp");
    tree.link("a.bmp", "link.bmp");
    tree.link("sub.bmp", "dirlink.bmp");
    tree.link("nowhere.bmp", "dead.bmp");
  }
  ScratchTree tree;
};

using Names = std::vector<std::string>;

TEST_F(ListFilesTest, MatchesWildcardsIgnoringCaseAndListsOnlyFiles) {
  // "bad?.bmp" is the file of that name; "bad\xff.bmp", whose name is not
  // UTF-8, is matched as "bad\u00ff.bmp" and listed by its own bytes.
  const Names everyFile = {".hidden.bmp", "a.bmp",    "B.BMP",  "bad?.bmp",  "bad\xff.bmp", "c.tif",
                           "d.Bmp",       "link.bmp", "README", "x.bmp.bak", "~tmp.bmp"};
  // bmpFiles is everyFile without c.tif, README and x.bmp.bak: the match ignores case, and the
  // pattern must cover the whole name.
  const Names bmpFiles = {".hidden.bmp", "a.bmp", "B.BMP", "bad?.bmp", "bad\xff.bmp", "d.Bmp", "link.bmp", "~tmp.bmp"};
  // Each pattern with the names it must give, in case-ignoring name order; the empty pattern
  // matches nothing, not even what "*" would match.
  const struct {
    const char* pattern;
    Names expected;
  } cases[] = {
      {"*.bmp", bmpFiles},
      {"*.BMP", bmpFiles},
      {"*.*", everyFile},
      {"*", everyFile},
      {"readme.*", {"README"}},
      {"?.tif", {"c.tif"}},
      // The final ".*" may also match the end of the name.
      {"*.bmp.*",
       {".hidden.bmp", "a.bmp", "B.BMP", "bad?.bmp", "bad\xff.bmp", "d.Bmp", "link.bmp", "x.bmp.bak", "~tmp.bmp"}},
      {"a.bmp", {"a.bmp"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListFiles(tree.at(), QString::fromUtf8(c.pattern)), c.expected) << c.pattern;
  }
}

TEST_F(ListFilesTest, FolderMayBeGivenWithoutItsFinalSlash) {
  const base::Path folder = tree.at().tidied();
  // The folder comes without its final slash, and names must still be found inside it rather than
  // beside it.
  EXPECT_EQ(ListFiles(folder, QStringLiteral("?.tif")), Names{"c.tif"});
}

TEST(ListFiles, MissingEmptyOrNonFolderGivesNothing) {
  ScratchTree tree;
  tree.dir("empty");
  tree.file("plain.bmp");
  // Each listing failure, whether the folder is missing, empty or not a folder, gives an empty
  // vector rather than an error.
  EXPECT_TRUE(ListFiles(tree.at("missing"), QStringLiteral("*.*")).empty());
  EXPECT_TRUE(ListFiles(tree.at("empty"), QStringLiteral("*.*")).empty());
  EXPECT_TRUE(ListFiles(tree.at("plain.bmp"), QStringLiteral("*.*")).empty());
}

TEST(ListFiles, ReturnsEveryNameOfALargeFolderInNameOrderCaseIgnored) {
  ScratchTree tree;
  Names expected;
  // Files are created in descending order, so the ascending result cannot come from creation
  // order; the three-digit zero padding makes name order equal numeric order.
  for (int k = 150; k >= 0; --k) tree.file(QStringLiteral("f%1.bmp").arg(k, 3, 10, QLatin1Char('0')).toStdString());
  for (int k = 0; k <= 150; ++k)
    expected.push_back(QStringLiteral("f%1.bmp").arg(k, 3, 10, QLatin1Char('0')).toStdString());
  EXPECT_EQ(ListFiles(tree.at(), QStringLiteral("*.bmp")), expected);

  ScratchTree ties;
  for (const char* name : {"b", "B", "a", "A", "_", "z", "\xc3\xa9"}) ties.file(name);
  // Upper-cased bytes put "_" after the letters and a non-ASCII letter after
  // both; names equal but for case go by bytes.
  EXPECT_EQ(ListFiles(ties.at(), QStringLiteral("*.*")), (Names{"A", "a", "B", "b", "z", "_", "\xc3\xa9"}));
}

TEST(IsExistingFile, AcceptsOnlyFilesThatCanBeReached) {
  ScratchTree tree;
  tree.file("plain.bmp");
  tree.file("readonly.bmp");
  // The file with read permission only and the file with no permission at all are both expected to
  // pass, so the check looks at what the entry is, not whether it opens.
  tree.chmod("readonly.bmp", std::filesystem::perms::owner_read);
  tree.file("noaccess.bmp");
  tree.chmod("noaccess.bmp", std::filesystem::perms::none);
  tree.dir("folder");
  tree.fifo("pipe");
  tree.link("plain.bmp", "tofile");
  tree.link("folder", "tofolder");
  tree.link("nowhere", "dangling");
  // A name whose byte is not UTF-8 must still be found through its raw bytes.
  tree.file("caf\xe9.bmp");

  const struct {
    base::Path path;
    bool expected;
  } cases[] = {
      {tree.at("plain.bmp"), true}, {tree.at("readonly.bmp"), true}, {tree.at("noaccess.bmp"), true},
      {tree.at("tofile"), true},    {tree.at("caf\xe9.bmp"), true},  {tree.at("folder"), false},
      {tree.at("folder/"), false},  {tree.at("missing.bmp"), false}, {tree.at("pipe"), false},
      {tree.at("tofolder"), false}, {tree.at("dangling"), false},    {base::Path("/dev/null"), false},
      {base::Path(), false},
  };
  // Folders, with or without a final slash, FIFOs, links to folders, dangling links, a device and
  // the empty path are all rejected.
  for (const auto& c : cases) EXPECT_EQ(IsExistingFile(c.path), c.expected) << c.path.shown();
}

TEST(HasBadNameCharacters, ControlCharactersAndQuestionMark) {
  const struct {
    QString name;
    bool expected;
  } cases[] = {
      {QString(), false},
      {QStringLiteral("plain name.bmp"), false},
      {QStringLiteral("tab\there"), true},
      {QStringLiteral("?"), true},
      {QStringLiteral("a?b"), true},
      {QString(QChar(31)), true},
      {QString(QChar(127)), true},
      {QString(QChar(0x80)), true},
      {QString(QChar(0x9F)), true},
      {QString(QChar(0xA0)), false},
      {QStringLiteral("en\u2013dash"), false},
      {QStringLiteral("it\u2019s"), false},
      {QStringLiteral("caf\u00e9"), false},
      {QString::fromUtf8("\xf0\x9f\x98\x80"), false},
  };
  // Codes 0 to 31, 127, 128 to 159 and "?" count as bad; 160 and the other printable characters in
  // the table do not.
  for (const auto& c : cases)
    EXPECT_EQ(HasBadNameCharacters(c.name), c.expected) << qPrintable(c.name.toUtf8().toHex());
}

}  // namespace
