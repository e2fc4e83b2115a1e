// A path's parts, its joining and clean-up, and the form people see.

#include "base/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::Path;

struct Case {
  std::string input;
  std::string expected;
};

template <class Op>
void expectTable(Op op, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(op(Path(c.input)), c.expected) << "input: " << c.input;
}

TEST(PathParts, NameAndFolder) {
  expectTable([](const Path& p) { return std::string(p.name()); },
              {{"/a/b.bmp", "b.bmp"}, {"b.bmp", "b.bmp"}, {"/a/", ""}, {"", ""}, {"/", ""}});
  expectTable([](const Path& p) { return p.folder().bytes(); },
              {{"/a/b.bmp", "/a/"}, {"b.bmp", ""}, {"/x.bmp", "/"}, {"//srv/s/x.bmp", "//srv/s/"}});
  expectTable([](const Path& p) { return p.openableFolder().bytes(); }, {{"b.bmp", "."}, {"out/b.bmp", "out/"}});
}

TEST(PathParts, WithoutExtension) {
  for (const Case& c : std::initializer_list<Case>{{"photo.final.bmp", "photo.final"},
                                                   {".profile", ".profile"},
                                                   {"README", "README"},
                                                   {"", ""},
                                                   {"a.BMP", "a"},
                                                   {"x.", "x"}})
    EXPECT_EQ(base::withoutExtension(c.input), c.expected) << c.input;
}

// The joining rule removes the doubled separator a folder ending in "/"
// makes, and no more: a run of n separators becomes n/2 rounded up.
TEST(PathParts, NormalizedAndJoined) {
  expectTable([](const Path& p) { return p.normalized().bytes(); }, {{"/home/ann//a.tif", "/home/ann/a.tif"},
                                                                     {"//a.tif", "/a.tif"},
                                                                     {"///srv/x", "/srv/x"},
                                                                     {"////", "/"},
                                                                     {"", ""},
                                                                     {"out//a.tif", "out/a.tif"},
                                                                     {"/a///b", "/a//b"},
                                                                     {"a////b", "a//b"}});
  EXPECT_EQ(Path("out").joined("a.tif"), Path("out/a.tif"));
  EXPECT_EQ(Path("out/").joined("a.tif"), Path("out/a.tif"));
  EXPECT_EQ(Path("/").joined("a.tif"), Path("/a.tif"));
}

// A folder a person typed has one spelling, so that its targets, reports
// and shards do not depend on how it was typed.
TEST(PathParts, TidiedGivesOneSpellingOfAFolder) {
  expectTable([](const Path& p) { return p.tidied().bytes(); },
              {{"out", "out"}, {"out/", "out"}, {"out//", "out"}, {"a//b///c/", "a/b/c"}, {"/", "/"}, {"//", "/"}});
}

TEST(PathParts, PositionsAreNotLimitedTo16Bits) {
  const Path longName(std::string(40000, 'a') + "/b.c.bmp");
  EXPECT_EQ(longName.folder().size(), 40001u);
  EXPECT_EQ(base::withoutExtension(std::string(40000, 'a') + ".bmp").size(), 40000u);
}

// Every byte is shown, and no shown name reads as another: controls and
// bytes that are not UTF-8 as \xNN, the backslash doubled.
TEST(PathShown, EscapesWhatATerminalWouldActOnAndWhatIsNotUtf8) {
  expectTable([](const Path& p) { return p.shown(); }, {{"caf\xC3\xA9.bmp", "caf\xC3\xA9.bmp"},
                                                        {"caf\xE9.bmp", "caf\\xE9.bmp"},
                                                        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
                                                        {"\x1B[31m", "\\x1B[31m"},
                                                        {"del\x7F", "del\\x7F"},
                                                        {"c1\xC2\x9B", "c1\\xC2\\x9B"},
                                                        {"back\\slash", "back\\\\slash"},
                                                        {"x\\xE9", "x\\\\xE9"},
                                                        {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},
                                                        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
                                                        {"\xC0\xAF", "\\xC0\\xAF"},
                                                        {"cut\xE2\x82", "cut\\xE2\\x82"}});
}

TEST(PathShown, TextIsUtf8WithoutNul) {
  EXPECT_TRUE(base::isUtf8Text("caf\xC3\xA9"));
  EXPECT_FALSE(base::isUtf8Text("caf\xE9"));
  EXPECT_FALSE(base::isUtf8Text(std::string("a\0b", 3)));
  EXPECT_TRUE(base::isUtf8Text(""));
}

}  // namespace
