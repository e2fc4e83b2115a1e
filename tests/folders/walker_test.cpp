/*
 * Tests GetSubDirectories2016, which grows a list of folders in place by appending their
 * subfolders level by level and in name order, recursing when asked. WalkHooks let a case replace
 * the attribute lookup and the directory listing, so attribute values and failures can be injected
 * at chosen folders. RecordingReporter collects whatever the walk reports. The cases cover which
 * attribute values stop expansion, how the root is treated, and what listing failures do to the
 * list. They also cover links back to ancestors, names with control characters, and entries that
 * are not folders.
 */
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>
#include <map>

#include "walk_texts.h"
#include "folders/addfolder.h"
#include "core/failure.h"
#include "fakes.h"
#include "scratchtree.h"

namespace {

using folders::WalkHooks;
using walk_texts::GetSubDirectories2016;

// The tag that each report from this walk must carry, compared as a whole string.
const QString kTag = QStringLiteral("in DunmarrowTitle2021/08/31.AddFolder.GetSubDirectories2016 ");

// Builds an expected list: the scratch folder first, then the given paths under it in the given
// order.
QStringList under(const ScratchTree& tree, std::initializer_list<const char*> relatives) {
  QStringList paths{tree.folder()};
  for (const char* relative : relatives) paths << tree.path(relative);
  return paths;
}

QStringList walk(const ScratchTree& tree, bool recurse, fakes::RecordingReporter& reporter,
                 const WalkHooks& hooks = {}) {
  // The walk starts from a one-entry list holding the scratch folder and grows that list in place.
  QStringList list{tree.folder()};
  GetSubDirectories2016(list, recurse, reporter, fakes::kNoYield, hooks);
  return list;
}

TEST(Walker, AddsSubfoldersLevelByLevelInNameOrder) {
  ScratchTree tree;
  tree.dir("b/b1");
  tree.dir("A/a1/deep");
  tree.dir("a0");
  tree.file("A/not-a-folder.bmp");
  fakes::RecordingReporter reporter;

  // A, a0 and b sort ignoring case, deeper folders come only after the whole level above, and the
  // file is never added.
  EXPECT_EQ(walk(tree, true, reporter), under(tree, {"A/", "a0/", "b/", "A/a1/", "b/b1/", "A/a1/deep/"}));
  EXPECT_EQ(walk(tree, false, reporter), under(tree, {"A/", "a0/", "b/"}));
  EXPECT_TRUE(reporter.reports.empty());
}

TEST(Walker, ExpansionTestComparesTheAttributeValueWhole) {
  ScratchTree tree;
  // Each folder name carries the attribute value it reports; any other folder reports 16.
  const std::map<std::string, std::uint32_t> attributes = {
      {"hs22", 22}, {"hs23", 23}, {"hs54", 54}, {"link1046", 1046}, {"hidden18", 18}};
  for (const auto& [name, value] : attributes) tree.dir(name + "/inner");
  WalkHooks hooks;
  hooks.attributes = [&](const base::Path& at) -> std::uint32_t {
    const QString folder = walk_texts::text(at);
    for (const auto& [name, value] : attributes) {
      if (folder == tree.path(name + "/")) return value;
    }
    return 16;
  };
  fakes::RecordingReporter reporter;

  // Folders reporting exactly 22 or 1046 are left out entirely, while 18, 23 and 54, which share
  // bits with 22, are entered like plain folders, so the value is compared whole.
  EXPECT_EQ(walk(tree, true, reporter, hooks),
            under(tree, {"hidden18/", "hs23/", "hs54/", "hidden18/inner/", "hs23/inner/", "hs54/inner/"}));
  EXPECT_TRUE(reporter.reports.empty());
}

TEST(Walker, RootFolderIsExpandedWhateverItsAttributes) {
  // The walk lists the real root, so a real /tmp must exist.
  ASSERT_TRUE(QFileInfo(QStringLiteral("/tmp")).isDir());
  WalkHooks hooks;
  hooks.attributes = [](const base::Path& at) -> std::uint32_t {
    const QString folder = walk_texts::text(at);
    // The root and /tmp both report 22.
    return folder == QLatin1String("/") || folder == QLatin1String("/tmp/") ? 22 : 16;
  };
  fakes::RecordingReporter reporter;
  QStringList root{QStringLiteral("/")};
  GetSubDirectories2016(root, false, reporter, fakes::kNoYield, hooks);
  // The root stays first and is expanded despite its 22.
  EXPECT_EQ(root.first(), QStringLiteral("/"));
  EXPECT_FALSE(root.contains(QStringLiteral("/tmp/")));  // 22 and not the root
  EXPECT_TRUE(root.contains(QStringLiteral("/usr/")));

  QStringList tmp{QStringLiteral("/tmp/")};
  GetSubDirectories2016(tmp, false, reporter, fakes::kNoYield, hooks);
  // The same value on a starting entry that is not the root leaves it unexpanded, but it stays in
  // the list.
  EXPECT_EQ(tmp, QStringList{QStringLiteral("/tmp/")});
  EXPECT_TRUE(reporter.reports.empty());
}

TEST(Walker, ListingFailuresDropOrEndTheFolderSilently) {
  ScratchTree tree;
  for (const char* name : {"denied", "gone", "other", "partOther", "partDenied", "plain"}) {
    tree.dir(std::string(name) + "/s1");
    tree.dir(std::string(name) + "/s2");
  }
  // Failure number and how many subfolders the listing takes before it.
  const std::map<std::string, std::pair<int, qsizetype>> failures = {
      {"denied", {core::kErrPermissionDenied, 0}},     {"gone", {core::kErrPathNotFound, 0}},
      {"other", {core::kErrPathFileAccess, 0}},        {"partOther", {core::kErrInvalidArgument, 1}},
      {"partDenied", {core::kErrPermissionDenied, 1}},
  };
  WalkHooks hooks;
  // Throws the chosen failure when the listing of that folder has already taken the given number
  // of subfolders.
  hooks.listing = [&](const base::Path& at, qsizetype taken) {
    const QString folder = walk_texts::text(at);
    for (const auto& [name, failure] : failures) {
      if (folder == tree.path(name + "/") && taken == failure.second)
        throw core::AppError(failure.first, QStringLiteral("refused"));
    }
  };
  fakes::RecordingReporter reporter;

  // Denied and not-found remove the folder's own entry but keep a subfolder it had taken, as with
  // partDenied/s1; other failures keep the folder and end its listing; nothing is reported.
  EXPECT_EQ(walk(tree, true, reporter, hooks), under(tree, {"other/", "partOther/", "plain/", "partDenied/s1/",
                                                            "partOther/s1/", "plain/s1/", "plain/s2/"}));
  EXPECT_TRUE(reporter.reports.empty());
}

TEST(Walker, UnreadableFolderRemovesTheFirstEntryEqualToIt) {
  ScratchTree tree;
  tree.dir("x/c");
  tree.dir("y");
  int listingsOfX = 0;
  WalkHooks hooks;
  hooks.listing = [&](const base::Path& at, qsizetype taken) {
    const QString folder = walk_texts::text(at);
    // Only the second listing of x fails, which is the listing of the second x entry.
    if (folder == tree.path("x/") && taken == 0 && ++listingsOfX == 2)
      throw core::AppError(core::kErrPermissionDenied, QStringLiteral("refused"));
  };
  QStringList list{tree.path("x/"), tree.path("y/"), tree.path("x/")};
  fakes::RecordingReporter reporter;
  GetSubDirectories2016(list, false, reporter, fakes::kNoYield, hooks);
  // The first x lists fine and adds x/c; when the second x fails, the first entry equal to it, at
  // the front, is the one removed, leaving y, x, x/c.
  EXPECT_EQ(list, (QStringList{tree.path("y/"), tree.path("x/"), tree.path("x/c/")}));
}

TEST(Walker, LinksBackToAncestorsAreNotEnteredOtherLinksAreFollowed) {
  ScratchTree tree;
  tree.dir("a");
  tree.dir("b/b1");
  tree.link("..", "a/up");      // back to the folder the walk started at
  tree.link(".", "a/self");     // back to a itself
  tree.link("../b", "a/side");  // a sibling: walked like a folder
  tree.link("nowhere", "a/dangling");
  fakes::RecordingReporter reporter;

  // up and self lead back to folders already on the path and are left out; side reaches a sibling
  // and is walked under the link's name; dangling is skipped.
  EXPECT_EQ(walk(tree, true, reporter), under(tree, {"a/", "b/", "a/side/", "b/b1/", "a/side/b1/"}));
  EXPECT_TRUE(reporter.reports.empty());
}

// Names are carried as their bytes, so one that is not UTF-8 is walked like
// any other; control characters, "?" and the codes 127 to 159 are not.
TEST(Walker, SkipsNamesWithControlsOrQuestionMarksAndWalksTheRest) {
  ScratchTree tree;
  for (const std::string name :
       {"tab\there", "bad\xff", "what?", "del\x7f", "c1\xc2\x85", "en\u2013dash", "it\xe2\x80\x99s", "caf\xc3\xa9"}) {
    // Each name gets an inner folder, so the recursive walk shows that skipped names are not
    // entered either.
    tree.dir(name + "/inner");
  }
  fakes::RecordingReporter reporter;

  EXPECT_EQ(walk(tree, true, reporter), under(tree, {"bad\xff/", "caf\xc3\xa9/",
                                                     "en\xe2\x80\x93"
                                                     "dash/",
                                                     "it\xe2\x80\x99s/", "bad\xff/inner/", "caf\xc3\xa9/inner/",
                                                     "en\xe2\x80\x93"
                                                     "dash/inner/",
                                                     "it\xe2\x80\x99s/inner/"}));
}

TEST(Walker, EntriesThatAreNotFoldersStayUnexpanded) {
  ScratchTree tree;
  tree.file("file.bmp");
  // A missing folder, a plain file written as a folder, and a single name of 4096 characters are
  // all left as they are.
  QStringList list{tree.path("missing/"), tree.path("file.bmp/"),
                   tree.folder() + QString(4096, QLatin1Char('x')) + '/'};
  const QStringList before = list;
  fakes::RecordingReporter reporter;
  GetSubDirectories2016(list, true, reporter, fakes::kNoYield);
  EXPECT_EQ(list, before);
  EXPECT_TRUE(reporter.reports.empty());
}

TEST(Walker, InnerFailureIsReportedByTheInnerCallAndTheWalkGoesOn) {
  ScratchTree tree;
  tree.dir("a/x/deep");
  tree.dir("b");
  WalkHooks hooks;
  hooks.attributes = [&](const base::Path& at) -> std::uint32_t {
    const QString folder = walk_texts::text(at);
    // Only the attribute lookup of a/x fails; every other folder is plain.
    if (folder == tree.path("a/x/"))
      throw core::AppError(core::kErrPathFileAccess, QStringLiteral("attributes unreadable"));
    return 16;
  };
  fakes::RecordingReporter reporter;

  // x is not expanded (its test failed at 116 inside the call walking depth
  // 2) but joins the list (the test at 158 failed too, which counts as passed).
  EXPECT_EQ(walk(tree, true, reporter, hooks), under(tree, {"a/", "b/", "a/x/"}));
  // One failure leads to two reports, each tagged the same and carrying the place it was raised.
  ASSERT_EQ(reporter.reports.size(), 2u);
  EXPECT_EQ(reporter.reports[0].description, QStringLiteral("attributes unreadable"));
  EXPECT_EQ(reporter.reports[0].tag, kTag);
  EXPECT_EQ(reporter.reports[0].line, 116);
  EXPECT_EQ(reporter.reports[1].tag, kTag);
  EXPECT_EQ(reporter.reports[1].line, 158);
}

}  // namespace
