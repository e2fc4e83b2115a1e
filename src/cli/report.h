#pragma once
// The batch report: one CSV row per source (and per input that gave none),
// source, target, status, reason, bytes in, bytes out. Names are written as
// their bytes, so a row names the very file even when it is not UTF-8.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace cli {

struct ReportRow {
  QByteArray source;
  QByteArray target;
  QString status;  // converted, skipped, failed, refused, planned
  QString reason;
  std::optional<std::uint64_t> bytesIn;
  std::optional<std::uint64_t> bytesOut;
};

// The whole report, header first, lines ending in CR LF as CSV asks.
QByteArray reportCsv(const std::vector<ReportRow>& rows);

}  // namespace cli
