/*
 * Writes the converter's messages and a one-line progress display, under one mutex so that
 * concurrent callers do not interleave. Each message first erases a drawn progress line. advance()
 * redraws that line at most every 100 ms. lost() reports a failed write to standard output once,
 * and tells the caller whether output was lost.
 */
#include "cli/console.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <QByteArray>

#include "base/failure.h"

namespace cli {
namespace {

// Redrawn at most this often: a terminal is slower than the conversion of
// small files.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

QString megabytes(double bytes) { return QString::number(bytes / 1e6, 'f', 1) + QStringLiteral(" MB"); }

QString duration(double seconds) {
  const long long whole = std::llround(seconds);
  if (whole < 60) return QStringLiteral("%1 s").arg(whole);
  // For example, 75.4 s rounds to 75 and shows as 1:15.
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

Console::Console(bool messagesToStandardError, bool progress)
    : messages_(messagesToStandardError ? stderr : stdout), progress_(progress) {}

void Console::clearProgress() {
  if (!drawn_) return;
  // A carriage return and erase-to-end-of-line wipe the progress text in place.
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void Console::flush(std::FILE* stream) {
  errno = 0;
  // errno is cleared first so that a stream error that sets no errno still records EIO. Only the
  // first error on stdout is kept.
  if ((std::fflush(stream) != 0 || std::ferror(stream)) && stream == stdout && outputError_ == 0)
    outputError_ = errno != 0 ? errno : EIO;
}

void Console::write(std::FILE* stream, const QString& line, char priority) {
  clearProgress();
  QByteArray text = line.toLocal8Bit();
  if (journal_) {
    // Every line of the text is a record of its own in the journal.
    const QByteArray prefix = QByteArray("<") + priority + '>';
    // In journal mode a priority prefix, such as <3> for failures, starts every line, so a
    // two-line message becomes two records.
    text.replace('\n', '\n' + prefix);
    text.prepend(prefix);
  }
  std::fputs(text.constData(), stream);
  std::fputc('\n', stream);
  flush(stream);
}

void Console::failure(const QString& line) {
  std::lock_guard lock(mutex_);
  write(stderr, line, '3');
}

void Console::warning(const QString& line) {
  std::lock_guard lock(mutex_);
  write(stderr, line, '4');
}

void Console::message(const QString& line) {
  std::lock_guard lock(mutex_);
  write(messages_, line, '6');
}

void Console::advance(std::size_t done, std::size_t total, std::uint64_t bytes, std::uint64_t totalBytes) {
  if (!progress_) return;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // The final call with done equal to total is always drawn whatever the interval, so the display
  // ends at total/total.
  if (done < total && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const double rate = seconds > 0 ? bytes / seconds : 0;
  QString line = QStringLiteral("%1/%2 files, %3").arg(done).arg(total).arg(megabytes(bytes));
  if (rate > 0) {
    line += QStringLiteral(", %1/s").arg(megabytes(rate));
    // For example, 50 MB left at 10 MB/s gives "5 s left".
    if (totalBytes > bytes) line += QStringLiteral(", %1 left").arg(duration((totalBytes - bytes) / rate));
  }
  std::fputs(("\r\033[K" + line).toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Console::endProgress() {
  std::lock_guard lock(mutex_);
  clearProgress();
  std::fflush(stderr);
}

bool Console::lost() {
  std::lock_guard lock(mutex_);
  flush(stdout);
  const bool outputLost = outputError_ != 0;
  if (outputLost && !outputLossSaid_) {
    outputLossSaid_ = true;
    std::fprintf(stderr, "fernhollow-convert: standard output could not be written: %s\n",
                 base::errnoText(outputError_).c_str());
  }
  // Standard error counts as lost when flushing it fails or its error flag is set.
  return outputLost || std::fflush(stderr) != 0 || std::ferror(stderr);
}

}  // namespace cli
