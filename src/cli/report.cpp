#include "cli/report.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/failure.h"
#include "core/pathtext.h"

namespace cli {
namespace {

QByteArray field(const QByteArray& value) {
  if (!value.contains(',') && !value.contains('"') && !value.contains('\n') && !value.contains('\r')) return value;
  QByteArray quoted = value;
  quoted.replace('"', "\"\"");
  return '"' + quoted + '"';
}

QByteArray number(const std::optional<std::uint64_t>& value, const QByteArray& none) {
  return value ? QByteArray::number(static_cast<qulonglong>(*value)) : none;
}

void appendEscaped(QByteArray& out, char16_t unit) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// A JSON string of `bytes`: UTF-8 passes through, controls, quotes and
// backslashes are escaped, and a byte that is not part of UTF-8 becomes the
// lone surrogate U+DC80 + byte.
QByteArray jsonString(const QByteArray& bytes) {
  QByteArray out = "\"";
  for (qsizetype i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\')
        out += '\\', out += static_cast<char>(byte);
      else if (byte < 0x20 || byte == 0x7F)
        appendEscaped(out, byte);
      else
        out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // The length of a valid UTF-8 sequence starting here, or 0.
    qsizetype length = 0;
    for (qsizetype n = 2; n <= 4 && i + n <= bytes.size() && length == 0; ++n) {
      if (base::isUtf8Text(std::string_view(bytes.constData() + i, static_cast<std::size_t>(n)))) length = n;
    }
    if (length == 0) {
      appendEscaped(out, static_cast<char16_t>(0xDC80 + (byte - 0x80)));
      ++i;
    } else {
      out += bytes.mid(i, length);
      i += length;
    }
  }
  return out + '"';
}

}  // namespace

QByteArray reportCsvHeader() {
  return "source,target,status,reason,bytes_in,bytes_out,pixels,milliseconds,sha256,code,run_id\r\n";
}

QByteArray newRunId() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without the system's random bytes (a kernel before 3.17), the time
    // and the process still tell runs apart.
    if (n <= 0) {
      const auto mixed =
          static_cast<std::uint64_t>(::time(nullptr)) * 1000003u ^ static_cast<std::uint64_t>(::getpid());
      std::memcpy(bytes, &mixed, sizeof mixed);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

QByteArray runRecordLine(const RunRecord& run) {
  QByteArray options = "[";
  for (const QByteArray& argument : run.arguments) options += (options.size() > 1 ? "," : "") + jsonString(argument);
  return "{\"record\":\"run\",\"run_id\":\"" + run.runId + "\",\"started\":" + jsonString(run.started.toUtf8()) +
         ",\"host\":" + jsonString(run.host.toUtf8()) + ",\"version\":" + jsonString(run.version.toUtf8()) +
         ",\"options\":" + options + "]}\n";
}

QByteArray summaryLine(const QByteArray& runId, const RunSummary& summary) {
  return "{\"record\":\"summary\",\"run_id\":\"" + runId +
         "\",\"converted\":" + QByteArray::number(static_cast<qulonglong>(summary.converted)) +
         ",\"skipped\":" + QByteArray::number(static_cast<qulonglong>(summary.skipped)) +
         ",\"failed\":" + QByteArray::number(static_cast<qulonglong>(summary.failed)) +
         ",\"seconds\":" + QByteArray::number(summary.seconds, 'f', 3) +
         ",\"exit_status\":" + QByteArray::number(summary.exitStatus) + "}\n";
}

QByteArray reportLine(const ReportRow& row, ReportFormat format, const QByteArray& runId) {
  if (format == ReportFormat::kCsv) {
    return field(core::bytesOf(row.source)) + ',' + field(core::bytesOf(row.target)) + ',' +
           field(row.status.toUtf8()) + ',' + field(row.reason.toUtf8()) + ',' + number(row.bytesIn, {}) + ',' +
           number(row.bytesOut, {}) + ',' + number(row.pixels, {}) + ',' + number(row.milliseconds, {}) + ',' +
           row.sha256 + ',' + row.code.toUtf8() + ',' + runId + "\r\n";
  }
  return "{\"source\":" + jsonString(core::bytesOf(row.source)) +
         ",\"target\":" + jsonString(core::bytesOf(row.target)) + ",\"status\":" + jsonString(row.status.toUtf8()) +
         ",\"reason\":" + jsonString(row.reason.toUtf8()) + ",\"bytes_in\":" + number(row.bytesIn, "null") +
         ",\"bytes_out\":" + number(row.bytesOut, "null") + ",\"pixels\":" + number(row.pixels, "null") +
         ",\"milliseconds\":" + number(row.milliseconds, "null") +
         ",\"sha256\":" + (row.sha256.isEmpty() ? QByteArray("null") : '"' + row.sha256 + '"') +
         ",\"code\":" + jsonString(row.code.toUtf8()) + ",\"run_id\":\"" + runId + "\"}\n";
}

ReportWriter::ReportWriter(const Options& options, RunRecord run) : options_(options), run_(std::move(run)) {}

QString ReportWriter::open() {
  if (options_.report.empty()) return {};
  bool empty = true;
  if (options_.reportToStandardOutput()) {
    fd_ = STDOUT_FILENO;
  } else {
    const int keep = options_.reportAppend ? O_APPEND : O_TRUNC;
    file_ = base::UniqueFd(::open(options_.report.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | keep, 0666));
    if (!file_) return QString::fromStdString(base::errnoText(errno));
    fd_ = file_.get();
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return QString::fromStdString(base::errnoText(errno));
    whole_ = static_cast<std::uint64_t>(info.st_size);
    empty = info.st_size == 0;
  }
  if (options_.reportFormat == ReportFormat::kJsonLines) return writeBytes(runRecordLine(run_));
  if (options_.reportHeader && empty) return writeBytes(reportCsvHeader());
  return {};
}

QString ReportWriter::write(const ReportRow& row) {
  if (fd_ < 0 || broken_) return {};
  return writeBytes(reportLine(row, options_.reportFormat, run_.runId));
}

QString ReportWriter::finish(const RunSummary& summary) {
  if (fd_ < 0 || broken_ || options_.reportFormat != ReportFormat::kJsonLines) return {};
  return writeBytes(summaryLine(run_.runId, summary));
}

// One system write for the whole row, so that rows of runs that share the
// report's stream (shards appending to one file) never mix. Should the
// system take only part of it, the rest is written after it, and if that
// fails, what was written of the row is cut away again where the report is
// this run's own file and nothing was appended after it meanwhile;
// elsewhere nothing can be taken back and the report ends there.
QString ReportWriter::writeBytes(const QByteArray& bytes) {
  qsizetype done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : ENOSPC;
      break;
    }
    done += wrote;
  }
  if (error == 0) {
    whole_ += static_cast<std::uint64_t>(done);
    return {};
  }
  broken_ = true;
  struct stat info {};
  const bool ours = file_ && ::fstat(fd_, &info) == 0 &&
                    static_cast<std::uint64_t>(info.st_size) == whole_ + static_cast<std::uint64_t>(done);
  if (done > 0 && ours && ::ftruncate(fd_, static_cast<off_t>(whole_)) != 0) {
    return QStringLiteral("%1, and its last row could not be cut away: %2")
        .arg(QString::fromStdString(base::errnoText(error)), QString::fromStdString(base::errnoText(errno)));
  }
  return QString::fromStdString(base::errnoText(error));
}

QString ReportWriter::reopenAppending() {
  if (!file_) return {};
  QString closing = close();
  file_ = base::UniqueFd(::open(options_.report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  struct stat info {};
  if (!file_ || ::fstat(file_.get(), &info) != 0) {
    broken_ = true;
    return QString::fromStdString(base::errnoText(errno));
  }
  fd_ = file_.get();
  whole_ = static_cast<std::uint64_t>(info.st_size);
  broken_ = false;
  if (!closing.isEmpty()) return closing;
  // A new file (the old one rotated away) starts as a report does: with the
  // run record or the header.
  if (info.st_size != 0) return {};
  if (options_.reportFormat == ReportFormat::kJsonLines) return writeBytes(runRecordLine(run_));
  if (options_.reportHeader) return writeBytes(reportCsvHeader());
  return {};
}

QString ReportWriter::close() {
  if (!file_) return {};
  fd_ = -1;
  if (::close(file_.release()) != 0) return QString::fromStdString(base::errnoText(errno));
  return {};
}

}  // namespace cli
