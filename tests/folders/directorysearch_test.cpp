#include <QByteArray>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

#include "platform/directorysearch.h"
#include "core/failure.h"
#include "scratchtree.h"

namespace {

TEST(DecodeFileName, EachIllFormedSequenceBecomesOneQuestionMark) {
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
      {"a\xff"
       "b",
       QStringLiteral("a?b"), false},
      {"a\xe2\x80", QStringLiteral("a?"), false},  // cut short: one sequence
      {"\xe2\x80"
       "b\xe2\x80",
       QStringLiteral("?b?"), false},
      {"\xc0\xaf", QStringLiteral("??"), false},            // overlong "/"
      {"\xed\xa0\x80", QStringLiteral("???"), false},       // a surrogate
      {"\xf4\x90\x80\x80", QStringLiteral("????"), false},  // above U+10FFFF
      {"\x80\x80", QStringLiteral("??"), false},
  };
  for (const auto& c : cases) {
    bool represented = !c.represented;
    EXPECT_EQ(platform::decodeFileName(c.native, &represented), c.expected) << c.native.toHex().constData();
    EXPECT_EQ(represented, c.represented) << c.native.toHex().constData();
  }
}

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

  const platform::FolderObject root = platform::getFolder(QStringLiteral("/"));
  EXPECT_TRUE(root.isRootFolder);
  EXPECT_EQ(root.attributes & 16u, 16u);
  const platform::FolderObject viaLink = platform::getFolder(tree.path("sublink/"));
  EXPECT_FALSE(viaLink.isRootFolder);
  EXPECT_EQ(viaLink.identity, platform::getFolder(tree.path("sub")).identity);

  const auto names = [](const std::vector<platform::DirectoryEntry>& entries) {
    QStringList result;
    for (const auto& entry : entries) result << entry.name;
    return result;
  };
  EXPECT_EQ(names(platform::subFolders(tree.folder())), (QStringList{"sub", "sublink"}));
  EXPECT_EQ(names(platform::readDirectory(tree.folder())), (QStringList{"file.bmp", "sub", "sublink"}));

  EXPECT_EQ(failureNumber([&] { platform::getFolder(tree.path("missing")); }), core::kErrPathNotFound);
  EXPECT_EQ(failureNumber([&] { platform::getFolder(tree.path("file.bmp")); }), core::kErrPathNotFound);
  EXPECT_EQ(failureNumber([&] { platform::subFolders(tree.path("missing/")); }), core::kErrPathNotFound);
  EXPECT_EQ(failureNumber([&] { platform::subFolders(tree.path("file.bmp/")); }), core::kErrPathNotFound);
}

}  // namespace
