#pragma once
// Where the output of one source file goes: the source's name without its
// last extension, with ".tif", in the chosen folder or beside the source.

#include <QString>

namespace convert {

// `folder` may end with "/" or not: the joining separator is always put in
// and the doubled one it may make is removed.
QString TargetPathInFolder(const QString& folder, const QString& source);

QString TargetPathBesideSource(const QString& source);

// Throws AppError naming `source` when `target` is the same file (same
// device and inode, through a link or another spelling too). Converting a
// file onto itself would replace it with what one TIFF page of it can hold:
// a multi-page TIFF would lose its other pages, a float TIFF its precision.
void RefuseOwnTarget(const QString& source, const QString& target);

// Throws AppError naming `source` and `target` when what stands at `target`
// is a folder, pipe, socket or device: no file is written over such a thing.
void RefuseTargetKind(const QString& source, const QString& target);

}  // namespace convert
