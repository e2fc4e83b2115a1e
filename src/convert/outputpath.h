#pragma once
// Where the output of one source file goes: the source's name without its
// last extension, with ".tif", in the chosen folder or beside the source.

#include <QByteArray>
#include <QString>

namespace convert {

// The name of the output of `source` (a path or a name, as bytes): the
// source's name without its last extension (a leading dot starts none),
// with ".tif". "a.b.bmp" gives "a.b.tif", ".profile" gives ".profile.tif".
QByteArray TargetFileName(const QByteArray& source);

// `folder` may end with "/" or not: the joining separator is always put in
// and the doubled one it may make is removed.
QString TargetPathInFolder(const QString& folder, const QString& source);

QString TargetPathBesideSource(const QString& source);

// Whether `target` is the file `source` itself (same device and inode,
// through a link or another spelling too). Converting a file onto itself
// would replace it with what one TIFF page of it can hold: a multi-page
// TIFF would lose its other pages, a float TIFF its precision.
bool IsOwnTarget(const QByteArray& source, const QByteArray& target);
inline const QString kOwnTargetReason = QStringLiteral("is its own target; it was left unchanged");

// Throws AppError naming `source` when IsOwnTarget.
void RefuseOwnTarget(const QString& source, const QString& target);

// Throws AppError naming `source` and `target` when what stands at `target`
// is a folder, pipe, socket or device: no file is written over such a thing.
void RefuseTargetKind(const QString& source, const QString& target);

}  // namespace convert
