// The output path rule: the source's name without its last extension, with
// ".tif", in the chosen folder or beside the source.

#include "convert/outputpath.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
  const char* folder;  // nullptr: beside the source
  const char* source;
  const char* target;
};

TEST(OutputPath, FollowsTheNameRule) {
  const PathCase cases[] = {
      {"/out", "/in/a.b.bmp", "/out/a.b.tif"},      // only the last extension goes
      {"/out", "/in/photo", "/out/photo.tif"},      // no extension
      {"/out", "/in/SCAN.BMP", "/out/SCAN.tif"},    // capitals replaced like any other
      {"/out", "/in/.hidden", "/out/.hidden.tif"},  // a leading dot is no extension
      {"/out", "/in/.hidden.bmp", "/out/.hidden.tif"},
      {"/out/", "/in/a.bmp", "/out/a.tif"},            // with or without a closing "/"
      {"/", "/in/a.bmp", "/a.tif"},                    // the root
      {"/out//deep", "/in/a.bmp", "/out/deep/a.tif"},  // a doubled separator typed in
      {"", "/in/a.bmp", "/a.tif"},                     // an empty folder text joins at the root
      {nullptr, "/in/a.b.bmp", "/in/a.b.tif"},         // beside the source
      {nullptr, "/a.bmp", "/a.tif"},
      {nullptr, "/in/a.tif", "/in/a.tif"},  // a TIFF source is its own target
      {nullptr, "a.bmp", "a.tif"},          // a bare name stays in the current folder
      {nullptr, "rel/a.bmp", "rel/a.tif"},
      {nullptr, "in/caf\xe9.bmp", "in/caf\xe9.tif"},  // bytes that are not UTF-8 stay as they are
  };
  for (const PathCase& c : cases) {
    const base::Path source(c.source);
    const base::Path target =
        c.folder ? convert::TargetPathInFolder(base::Path(c.folder), source) : convert::TargetPathBesideSource(source);
    EXPECT_EQ(target.bytes(), c.target) << "folder " << (c.folder ? c.folder : "(beside)") << ", source " << c.source;
  }
}

}  // namespace
