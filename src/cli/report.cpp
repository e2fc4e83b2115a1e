#include "cli/report.h"

namespace cli {
namespace {

QByteArray field(const QByteArray& value) {
  if (!value.contains(',') && !value.contains('"') && !value.contains('\n') && !value.contains('\r'))
    return value;
  QByteArray quoted = value;
  quoted.replace('"', "\"\"");
  return '"' + quoted + '"';
}

QByteArray number(const std::optional<std::uint64_t>& value) {
  return value ? QByteArray::number(static_cast<qulonglong>(*value)) : QByteArray();
}

}  // namespace

QByteArray reportCsv(const std::vector<ReportRow>& rows) {
  QByteArray csv = "source,target,status,reason,bytes_in,bytes_out\r\n";
  for (const ReportRow& row : rows) {
    csv += field(row.source) + ',' + field(row.target) + ',' + field(row.status.toUtf8()) + ',' +
           field(row.reason.toUtf8()) + ',' + number(row.bytesIn) + ',' + number(row.bytesOut) + "\r\n";
  }
  return csv;
}

}  // namespace cli
