// The one input's TIFF file to standard output. TIFF is written with seeks,
// so it is made complete in an unnamed temporary file first and then sent.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A picture on standard input, kept in an anonymous file: the reader
// needs a file it may seek in, which a pipe is not.
platform::LoadedPicture loadStandardInput(const imaging::Limits& limits) {
  platform::LoadedPicture loaded;
  auto fail = [&](int error) {
    loaded.failure = base::systemFailure(error).of(base::Action::kLoad, kStandardInput);
    return std::move(loaded);
  };
  const base::UniqueFd copy(::memfd_create("standard-input", MFD_CLOEXEC));
  if (!copy) return fail(errno);
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(copy.get(), block.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return fail(errno);
      done += wrote;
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
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(STDOUT_FILENO, block.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return base::systemFailure(errno);
      done += wrote;
    }
  }
}

base::Path temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return base::Path(folder && *folder ? folder : "/tmp");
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
      row.status = kFailed;
      row.reason = reasonOf(*failure);
      row.sha256.clear();
    }
    row.milliseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    rows.add(row, line);
  }
}

}  // namespace cli
