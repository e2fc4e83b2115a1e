/*
 * Checks that BrowseForFolder passes its prompt and start folder to the dialogs in a single call.
 * It also checks that the chosen folder comes back without its final slash, except the root, which
 * stays "/", and that an empty answer comes back empty.
 */
#include <gtest/gtest.h>

#include "folders/addfolder.h"
#include "fakes.h"

namespace {

TEST(BrowseForFolder, PassesPromptAndStartAndReturnsTheFolderWithoutFinalSlash) {
  const struct {
    QString answer;
    QString expected;
  } cases[] = {
      {QString(), QString()},
      {QStringLiteral("/"), QStringLiteral("/")},
      {QStringLiteral("/home/ann/Pictures"), QStringLiteral("/home/ann/Pictures")},
      {QStringLiteral("/home/ann/Pictures/"), QStringLiteral("/home/ann/Pictures")},
  };
  for (const auto& c : cases) {
    fakes::ScriptedDialogs dialogs;
    dialogs.folderChoices.push_back(c.answer);
    EXPECT_EQ(folders::BrowseForFolder(dialogs, nullptr, QStringLiteral("Please select folder:"),
                                       QStringLiteral("/gone/since")),
              c.expected);
    // Exactly one folder dialog is shown for each BrowseForFolder call.
    ASSERT_EQ(dialogs.folderCalls.size(), 1u);
    EXPECT_EQ(dialogs.folderCalls[0].first, QStringLiteral("Please select folder:"));
    EXPECT_EQ(dialogs.folderCalls[0].second, QStringLiteral("/gone/since"));
  }
}

}  // namespace
