/*
 * Reads a --metadata CSV into lines, indexes each one whose file exists by its device and inode,
 * and serves those values per source while a batch is written. read parses the whole text with a
 * small RFC 4180 parser, maps the header names to columns, builds a Line per data record and fills
 * byIdentity_; lineOf, describe and unmatched then look a source up by stat'ing it the same way.
 * writeOptionsFor lays a source's line over the batch's --describe values.
 */
#include "cli/metadata.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "base/fd.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "core/pathtext.h"

namespace cli {
namespace {

// The fields of CSV records (RFC 4180: quoted fields may hold commas, line
// breaks and doubled quotes; lines end in CR LF or LF), each record with
// the number of the line it starts on.
struct Record {
  // The line the record begins on, so a quoted field spanning several lines still reports where
  // its record started.
  std::size_t line = 0;
  std::vector<QByteArray> fields;
};

std::optional<std::vector<Record>> parseCsv(const QByteArray& text, QString& error) {
  std::vector<Record> records;
  Record record{1, {}};
  QByteArray field;
  bool quoted = false, fieldStarted = false;
  std::size_t line = 1;
  auto endField = [&] {
    record.fields.push_back(field);
    field.clear();
    fieldStarted = false;
  };
  auto endRecord = [&] {
    endField();
    // A record made of one empty field is a blank line, or the end of the text after a final line
    // break, and is dropped, so neither adds a record.
    if (!(record.fields.size() == 1 && record.fields[0].isEmpty())) records.push_back(std::move(record));
    record = Record{line, {}};
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote and a single quote ends quoting; text
      // after the closing quote, up to the next comma, still joins the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // A line feed inside quotes belongs to the field, but the counter still advances so later
        // records get their true line numbers.
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    // A quote opens quoting only as a field's first character; anywhere else it is kept as plain
    // text.
    if (c == '"' && !fieldStarted) {
      quoted = fieldStarted = true;
    } else if (c == ',') {
      endField();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      ++line;
      endRecord();
    } else {
      field += c;
      fieldStarted = true;
    }
  }
  // Reaching the end while still inside quotes fails, naming the line where the unfinished record
  // began.
  if (quoted) {
    error = QStringLiteral("a quoted field that starts on line %1 has no closing quote").arg(record.line);
    return std::nullopt;
  }
  endRecord();
  return records;
}

enum class Column { kFile, kImageDescription, kArtist, kCopyright };

std::optional<Column> columnNamed(const QByteArray& name) {
  // Header names are trimmed and compared in lower case, so " Artist" and "ARTIST" both name
  // kArtist.
  const QByteArray lower = name.trimmed().toLower();
  if (lower == "file") return Column::kFile;
  if (lower == "imagedescription") return Column::kImageDescription;
  if (lower == "artist") return Column::kArtist;
  if (lower == "copyright") return Column::kCopyright;
  return std::nullopt;
}

}  // namespace

QString Metadata::read(const base::Path& file) {
  source_ = file;
  QFile in;
  // QFile reads through the descriptor without owning it; the UniqueFd closes it when read
  // returns.
  const base::UniqueFd fd(base::openAnyLength(file, O_RDONLY | O_CLOEXEC));
  if (!fd || !in.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    return QStringLiteral("cannot read the metadata file %1: %2")
        .arg(core::shown(file), QString::fromStdString(base::errnoText(errno)));
  const QByteArray text = in.readAll();
  QString error;
  const auto records = parseCsv(text, error);
  if (!records) return QStringLiteral("the metadata file %1: %2").arg(core::shown(file), error);
  // Empty here means nothing was left once blank lines were dropped.
  if (records->empty()) return QStringLiteral("the metadata file %1 is empty").arg(core::shown(file));
  std::vector<Column> columns;
  bool hasFile = false;
  for (const QByteArray& name : records->front().fields) {
    const auto column = columnNamed(name);
    if (!column)
      return QStringLiteral(
                 "the metadata file %1 has a column \"%2\": the columns are file, ImageDescription, "
                 "Artist and Copyright")
          .arg(core::shown(file), QString::fromUtf8(name));
    // A column may be named twice; its later cell then wins in the switch below.
    hasFile = hasFile || *column == Column::kFile;
    columns.push_back(*column);
  }
  if (!hasFile) return QStringLiteral("the metadata file %1 has no column \"file\"").arg(core::shown(file));
  for (std::size_t r = 1; r < records->size(); ++r) {
    const Record& record = (*records)[r];
    // Each data record must have exactly as many fields as the header names.
    if (record.fields.size() != columns.size())
      return QStringLiteral("the metadata file %1, line %2: %3 fields where the header names %4")
          .arg(core::shown(file))
          .arg(record.line)
          .arg(record.fields.size())
          .arg(columns.size());
    Line line;
    line.number = record.line;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string value = record.fields[c].toStdString();
      switch (columns[c]) {
        case Column::kFile:
          line.file = base::Path(value);
          break;
        case Column::kImageDescription:
          line.values.imageDescription = value;
          break;
        case Column::kArtist:
          line.values.artist = value;
          break;
        case Column::kCopyright:
          line.values.copyright = value;
          break;
      }
    }
    struct stat info {};
    // Only a line whose file exists gets an identity. Any other line is still kept, with found
    // false, so unmatched can report it.
    if (!line.file.empty() && base::statAnyLength(line.file, info, true) == 0) {
      line.found = true;
      line.device = static_cast<std::uint64_t>(info.st_dev);
      line.inode = static_cast<std::uint64_t>(info.st_ino);
      // The line is indexed by the position it is about to take in lines_. A second line naming
      // the same file, by any path, finds the pair taken and fails the whole read, citing the
      // earlier line.
      const auto [at, added] = byIdentity_.emplace(std::pair(line.device, line.inode), lines_.size());
      if (!added)
        return QStringLiteral("the metadata file %1, line %2: %3 has a line already (line %4)")
            .arg(core::shown(file))
            .arg(line.number)
            .arg(core::shown(line.file))
            .arg(lines_[at->second].number);
    }
    lines_.push_back(std::move(line));
  }
  return {};
}

const Metadata::Line* Metadata::lineOf(const base::Path& source) const {
  // With no identities nothing can match, so the stat is skipped.
  if (byIdentity_.empty()) return nullptr;
  struct stat info {};
  if (base::statAnyLength(source, info, true) != 0) return nullptr;
  const auto it = byIdentity_.find({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
  return it == byIdentity_.end() ? nullptr : &lines_[it->second];
}

imaging::TiffDescription Metadata::describe(const base::Path& source, const imaging::TiffDescription& batch) const {
  imaging::TiffDescription out = batch;
  const Line* line = lineOf(source);
  if (!line) return out;
  for (auto [field, value] :
       {std::pair(&out.imageDescription, &line->values.imageDescription), std::pair(&out.artist, &line->values.artist),
        std::pair(&out.copyright, &line->values.copyright)}) {
    // Only a non-empty cell overrides, so an empty one keeps the batch's --describe value.
    if (!value->empty()) *field = *value;
  }
  return out;
}

bool Metadata::setsArtist() const {
  return std::any_of(lines_.begin(), lines_.end(), [](const Line& l) { return !l.values.artist.empty(); });
}

std::vector<base::Failure> Metadata::unmatched(const Plan& plan) const {
  std::vector<bool> matched(lines_.size(), false);
  for (const Job& job : plan.jobs) {
    // The line's index is recovered from its address, since lineOf returns a pointer into lines_.
    if (const Line* line = lineOf(plan.source(job))) matched[static_cast<std::size_t>(line - lines_.data())] = true;
  }
  std::vector<base::Failure> failures;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (matched[i]) continue;
    const Line& line = lines_[i];
    failures.push_back(
        base::ownFailure(base::Fault::kOther,
                         "line " + std::to_string(line.number) + " of the metadata file " + source_.shown() +
                             " names it, but " +
                             (line.found ? "it is not among the files converted" : "there is no such file"))
            .of(base::Action::kConvert, line.file));
  }
  return failures;
}

imaging::TiffWriteOptions writeOptionsFor(const Options& options, const base::Path& source) {
  imaging::TiffWriteOptions out = options.tiff;
  // Without --metadata the batch's own options are returned unchanged.
  if (options.metadata) out.description = options.metadata->describe(source, options.tiff.description);
  return out;
}

}  // namespace cli
