#pragma once
// What went wrong with one file, as data: what was being done, to which
// file, and why (the system's error number or our own reason). It travels
// from where it happened to whoever shows it, and is put into words only
// there, by reason() and sentence(): the converter's report, its messages
// and the window's error box all say a failure the same way.

#include <cstdint>
#include <optional>
#include <string>

#include "base/path.h"

namespace base {

// Why, as a kind.
enum class Fault : std::uint8_t {
  kSystem,         // the system refused: `error` says why
  kNotPicture,     // the content is no picture of a kind this program reads
  kDamaged,        // a picture whose headers or data break its format's rules
  kTruncated,      // the file ends before its data does
  kUnsupported,    // a valid variant that is not read
  kTooLarge,       // over a size limit
  kNotAFile,       // a folder, pipe, socket or device where a file is read
  kTargetKind,     // a folder, pipe, socket or device stands at the target
  kOwnTarget,      // the target is the source itself
  kTargetTaken,    // another file took the target's name while it was written
  kFolderChanged,  // the target's folder was moved or removed meanwhile
  kDiffers,        // the file read back is not the picture
  kProfileRule,    // the picture or file cannot meet a rule of the file profile asked for
  kNotOnDisk,      // the system could not confirm the data on disk
  kOutside,        // a source outside the folder its target's path is taken from
  kOther,          // our own reason, in `detail`
};

// What was being done.
enum class Action : std::uint8_t {
  kLoad,     // reading the source: "Cannot load SOURCE: ..."
  kSave,     // writing the target: "Cannot save SOURCE as TARGET: ..."
  kConvert,  // anything before either: "Cannot convert SOURCE: ..."
};

struct Failure {
  Fault fault = Fault::kOther;
  int error = 0;       // the system's error number, when it said no
  std::string detail;  // our words for what failed; a path in them is in its shown form
  Action action = Action::kConvert;
  Path path;    // the file concerned (the source)
  Path target;  // for kSave: where it was to be written

  // This failure, said of `file` (and `targetFile`) while doing `doing`.
  Failure of(Action doing, Path file, Path targetFile = Path()) &&;

  // The reason in words: the detail, then the system's words for `error`.
  std::string reason() const;
  // The whole message: "Cannot load a.bmp: the file is empty."
  std::string sentence() const;
};

// What a step that may fail answers: nothing when it went well.
using Problem = std::optional<Failure>;

// A failure the system gave, with what was being tried.
Failure systemFailure(int error, std::string detail = {});
// One of our own.
Failure ownFailure(Fault fault, std::string detail);

// The words for a system error number, one wording each: the system's own,
// except where it speaks of directories, which this program calls folders.
std::string errnoText(int error);

}  // namespace base
