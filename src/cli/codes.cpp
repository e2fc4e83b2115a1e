#include "cli/codes.h"

#include <cerrno>

namespace cli {
namespace {

using base::Fault;

// A failure the system gave. A missing file or folder is the source's when
// nothing was to be written yet, and the output's once a target is named.
QString systemCode(const base::Failure& failure) {
  const bool writing = failure.action == base::Action::kSave || !failure.target.empty();
  switch (failure.error) {
    case ENOSPC:
    case EDQUOT:
      return kCodeNoSpace;
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
      return writing ? kCodeOutputGone : QStringLiteral("missing");
    case EACCES:
    case EPERM:
    case EROFS:
      return QStringLiteral("permission");
    case EFBIG:
      return QStringLiteral("file-size-limit");
    case ENOMEM:
      return QStringLiteral("no-memory");
    default:
      return writing ? QStringLiteral("write-failed") : QStringLiteral("read-failed");
  }
}

}  // namespace

QString codeOf(const base::Failure& failure) {
  switch (failure.fault) {
    case Fault::kSystem:
      return systemCode(failure);
    case Fault::kNotPicture:
      return QStringLiteral("not-bmp");
    case Fault::kDamaged:
      return QStringLiteral("corrupt");
    case Fault::kTruncated:
      return QStringLiteral("truncated");
    case Fault::kUnsupported:
      return QStringLiteral("unsupported");
    case Fault::kTooLarge:
      return QStringLiteral("too-large");
    case Fault::kNotAFile:
      return QStringLiteral("not-a-file");
    case Fault::kTargetKind:
      return QStringLiteral("target-not-a-file");
    case Fault::kOwnTarget:
      return kCodeSourceIsTarget;
    case Fault::kTargetTaken:
      return kCodeExists;
    case Fault::kFolderChanged:
      return kCodeOutputGone;
    case Fault::kDiffers:
      return QStringLiteral("verify-failed");
    case Fault::kProfileRule:
      return QStringLiteral("profile-rule");
    case Fault::kNotOnDisk:
      return QStringLiteral("not-on-disk");
    case Fault::kOutside:
      return QStringLiteral("outside-root");
    case Fault::kOther:
      break;
  }
  // Our own reason with a system error behind it is classed by the error.
  return failure.error != 0 ? systemCode(failure) : QStringLiteral("other");
}

}  // namespace cli
