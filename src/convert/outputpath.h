#pragma once
// Where the output of one source file goes: the source's name without its
// last extension, with ".tif", in the chosen folder or beside the source.

#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/path.h"

namespace convert {

// The name of the output of a source named `sourceName`: without its last
// extension (a leading dot starts none), with ".tif". "a.b.bmp" gives
// "a.b.tif", ".profile" gives ".profile.tif".
std::string TargetFileName(std::string_view sourceName);

// `folder` may end with "/" or not: the joining separator is always put in
// and the doubled one it may make is removed.
base::Path TargetPathInFolder(const base::Path& folder, const base::Path& source);

// Beside the source; a bare file name's output is a bare name too (both in
// the working folder).
base::Path TargetPathBesideSource(const base::Path& source);

// Whether `target` is the file `source` itself (same device and inode,
// through a link or another spelling too). Converting a file onto itself
// would replace it with what one TIFF page of it can hold: a multi-page
// TIFF would lose its other pages, a float TIFF its precision.
bool IsOwnTarget(const base::Path& source, const base::Path& target);

// The failure of converting `source` onto itself, when IsOwnTarget.
base::Problem RefuseOwnTarget(const base::Path& source, const base::Path& target);

// The failure of saving `source` as `target` when what stands at `target`
// is a folder, pipe, socket or device: no file is written over such a thing.
base::Problem RefuseTargetKind(const base::Path& source, const base::Path& target);

}  // namespace convert
