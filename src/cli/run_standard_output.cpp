// The one input's TIFF file to standard output. TIFF is written with seeks,
// so it is made complete in an unnamed temporary file first and then sent.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/fd.h"
#include "cli/runs.h"
#include "core/pathtext.h"
#include "platform/pictureloader.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

const base::Path kStandardInput("standard input");

base::Path temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return base::Path(folder && *folder ? folder : "/tmp");
}

// Reads from standard input into `bytes` until it holds `wanted` bytes or
// the input ends. False, with errno set, when reading fails.
bool readInto(std::vector<char>& bytes, std::size_t wanted) {
  while (bytes.size() < wanted) {
    const std::size_t had = bytes.size();
    bytes.resize(wanted);
    const ssize_t got = ::read(STDIN_FILENO, bytes.data() + had, wanted - had);
    bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
  }
  return true;
}

// A file without a name in the temporary folder; where the file system
// keeps no unnamed files, one named for the moment between its creation
// and its removal.
base::UniqueFd unnamedTemporaryFile() {
  const base::Path folder = temporaryFolder();
  base::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder.joined("fernhollow-convert-XXXXXX").bytes();
  fd = base::UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd) ::unlink(name.c_str());
  return fd;
}

// How much of standard input is kept in memory: its start, enough for any
// reader to tell its kind. A picture longer than that goes on to a file.
constexpr std::size_t kInputInMemory = 64 * 1024;

// A picture on standard input, kept in a file: the reader needs one it may
// seek in, which a pipe is not. Its start is looked at first, so that input
// that is no picture at all (an endless stream of zeros) is refused before
// more of it is read; the rest goes to an unnamed file on disk, so that
// memory stays bounded however long the input is.
platform::LoadedPicture loadStandardInput(const imaging::Limits& limits) {
  platform::LoadedPicture loaded;
  auto fail = [&](base::Failure failure) {
    loaded.failure = std::move(failure).of(base::Action::kLoad, kStandardInput);
    return std::move(loaded);
  };
  std::vector<char> start;
  if (!readInto(start, kInputInMemory)) return fail(base::systemFailure(errno));
  if (start.empty()) return fail(base::ownFailure(base::Fault::kNotPicture, "the input is empty"));
  if (!platform::IsPictureStart(QByteArray::fromRawData(start.data(), static_cast<qsizetype>(start.size()))))
    return fail(base::ownFailure(base::Fault::kNotPicture, "it is not a picture of a kind this program reads"));
  base::UniqueFd copy;
  if (start.size() < kInputInMemory) {
    copy = base::UniqueFd(::memfd_create("standard-input", MFD_CLOEXEC));
  } else {
    copy = unnamedTemporaryFile();
  }
  if (!copy) return fail(base::systemFailure(errno, "cannot keep the input in a file"));
  if (const int error = base::writeAll(copy.get(), start.data(), start.size()))
    return fail(base::systemFailure(error, "cannot keep the input in a file"));
  if (start.size() == kInputInMemory) {
    std::vector<char> block;
    for (;;) {
      block.clear();
      if (!readInto(block, 1 << 16)) return fail(base::systemFailure(errno));
      if (block.empty()) break;
      if (const int error = base::writeAll(copy.get(), block.data(), block.size()))
        return fail(base::systemFailure(error, "cannot keep the input in a file"));
    }
  }
  return platform::LoadPictureFrom(copy.get(), kStandardInput, limits);
}

// Writes `from` from its start to standard output.
base::Problem copyToStandardOutput(int from) {
  std::vector<char> block(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::systemFailure(errno);
    if (got == 0) return {};
    at += got;
    if (const int error = base::writeAll(STDOUT_FILENO, block.data(), static_cast<std::size_t>(got)))
      return base::systemFailure(error);
  }
}

}  // namespace

void convertToStandardOutput(const Plan& plan, const Options& options, Rows& rows, imaging::TaskPool& pool) {
  for (const Job& job : plan.jobs) {
    const auto started = Clock::now();
    const base::Path source = plan.source(job);
    const bool fromStandardInput = source.bytes() == "-";
    ReportRow row{source, base::Path("-"), kConverted, {}, job.knownSourceBytes(), {}, {}, {}};
    platform::LoadedPicture loaded =
        fromStandardInput ? loadStandardInput(options.limits) : platform::LoadPicture(source, options.limits);
    base::Problem failure;
    QString line;
    if (!loaded.picture) {
      failure = loaded.failure;
      line = sentenceOf(loaded.failure);
    } else {
      const imaging::PictureInfo& info = loaded.picture->Info();
      row.pixels = std::uint64_t{info.width} * info.height;
      imaging::Picture* const pages[] = {&loaded.picture->Pixels()};
      const imaging::UnnamedTiffResult written =
          imaging::writeUnnamedTiff(pages, imaging::OutputPlace::at(temporaryFolder().joined("fernhollow-convert.tif")),
                                    pool, writeOptionsFor(options, source));
      if (!written.failure && options.wantsChecksums()) row.sha256 = sha256Of(written.file->descriptor(), failure);
      if (!failure) failure = written.failure ? written.failure : copyToStandardOutput(written.file->descriptor());
      if (failure) {
        line = QStringLiteral("Cannot write the TIFF file of %1 to standard output: %2.")
                   .arg(core::shown(fromStandardInput ? kStandardInput : source), reasonOf(*failure));
      } else {
        struct stat info {};
        if (::fstat(written.file->descriptor(), &info) == 0) row.bytesOut = static_cast<std::uint64_t>(info.st_size);
        row.reason = notesText(written.notes);
        if (const QString warning = warningOf(fromStandardInput ? kStandardInput : source, written.notes);
            !warning.isEmpty())
          rows.warn(warning);
      }
    }
    if (failure) {
      // Past the loading, what failed was the writing of the TIFF file.
      base::Failure classed = *failure;
      if (loaded.picture) classed.target = base::Path("-");
      row.status = kFailed;
      row.reason = reasonOf(*failure);
      row.code = codeOf(classed);
      row.sha256.clear();
    }
    row.milliseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    rows.add(row, line);
  }
}

}  // namespace cli
