#pragma once
// Where the output of one source file goes: the source's name without its
// last extension, with ".tif", in the chosen folder or beside the source.

#include <QString>

namespace convert {

// `folder` may end with "/" or not: the joining separator is always put in
// and the doubled one it may make is removed.
QString TargetPathInFolder(const QString& folder, const QString& source);

QString TargetPathBesideSource(const QString& source);

}  // namespace convert
