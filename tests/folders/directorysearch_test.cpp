/*
 * Tests decodeFileName, which turns a native byte name into text and sets a flag that is false
 * when some byte had to be read as Latin-1. It also tests the folder lookups getFolder, subFolders
 * and readDirectory on a scratch tree. A small helper turns a thrown core::AppError into its
 * number, so each failure can be compared with a named error constant.
 */
#include <QByteArray>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

#include "platform/directorysearch.h"
#include "core/failure.h"
#include "scratchtree.h"

namespace {

// The text the name rules judge: a byte that is not UTF-8 reads as the
// Latin-1 character of its value, as an older single-byte system read it.
TEST(DecodeFileName, EachByteOfAnIllFormedSequenceReadsAsLatin1) {
  const struct {
    QByteArray native;
    QString expected;
    bool represented;
  } cases[] = {
      {"plain.bmp", QStringLiteral("plain.bmp"), true},
      {"en\xe2\x80\x93"
       "dash",
       QStringLiteral("en\u2013dash"), true},
      {"\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80"), true},
      {"tab\t", QStringLiteral("tab\t"), true},
      {"caf\xe9", QStringLiteral("caf\u00e9"), false},
      {"a\xff"
       "b",
       QStringLiteral("a\u00ffb"), false},
      {"a\xe2\x80", QStringLiteral("a\u00e2\u0080"), false},          // cut short
      {"\xc0\xaf", QStringLiteral("\u00c0\u00af"), false},            // overlong "/"
      {"\xed\xa0\x80", QStringLiteral("\u00ed\u00a0\u0080"), false},  // a surrogate
      {"\x80\x96", QStringLiteral("\u0080\u0096"), false},
  };
  for (const auto& c : cases) {
    // Starting the flag at the opposite of the expected value shows that decodeFileName writes it
    // rather than leaving it untouched.
    bool represented = !c.represented;
    EXPECT_EQ(platform::decodeFileName(c.native, &represented), c.expected) << c.native.toHex().constData();
    EXPECT_EQ(represented, c.represented) << c.native.toHex().constData();
  }
}

// Returns the number of the AppError the call throws, or 0 when the call returns normally; other
// exceptions pass through.
int failureNumber(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::AppError& failure) {
    return failure.number();
  }
  return 0;
}

TEST(FolderObject, LooksUpFoldersAndNamesTheFailures) {
  ScratchTree tree;
  tree.dir("sub/inner");
  tree.file("file.bmp");
  tree.link("sub", "sublink");

  const platform::FolderObject root = platform::getFolder(base::Path("/"));
  EXPECT_TRUE(root.isRootFolder);
  // The bit tested, 16, is the attribute value a plain folder carries elsewhere in these tests.
  EXPECT_EQ(root.attributes & 16u, 16u);
  const platform::FolderObject viaLink = platform::getFolder(tree.at("sublink/"));
  EXPECT_FALSE(viaLink.isRootFolder);
  // A path that goes through a link resolves to the same identity as the folder the link points
  // to.
  EXPECT_EQ(viaLink.identity, platform::getFolder(tree.at("sub")).identity);

  const auto names = [](const std::vector<platform::DirectoryEntry>& entries) {
    QStringList result;
    for (const auto& entry : entries) result << entry.name;
    return result;
  };
  // subFolders keeps the link to a folder but drops the file that readDirectory also lists; both
  // results come in name order.
  EXPECT_EQ(names(platform::subFolders(tree.at())), (QStringList{"sub", "sublink"}));
  EXPECT_EQ(names(platform::readDirectory(tree.at())), (QStringList{"file.bmp", "sub", "sublink"}));

  EXPECT_EQ(failureNumber([&] { platform::getFolder(tree.at("missing")); }), core::kErrPathNotFound);
  // A plain file asked for as a folder fails with the same number as a path that does not exist.
  EXPECT_EQ(failureNumber([&] { platform::getFolder(tree.at("file.bmp")); }), core::kErrPathNotFound);
  EXPECT_EQ(failureNumber([&] { platform::subFolders(tree.at("missing/")); }), core::kErrPathNotFound);
  EXPECT_EQ(failureNumber([&] { platform::subFolders(tree.at("file.bmp/")); }), core::kErrPathNotFound);
}

}  // namespace
