// Parses a file that other programs write too: any bytes may be in it.
#include "platform/inifile.h"

#include <QStringDecoder>
#include <cstdint>

namespace platform::ini {
namespace {

// One logical line: [start, end) without its leading blanks and without the
// line ending (or the ";" comment) that ends it. `equals` is the first "="
// outside quotes, or -1.
struct Line {
  qsizetype start = 0;
  qsizetype end = 0;
  qsizetype equals = -1;
};

bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool isLineBreak(char ch) { return ch == '\n' || ch == '\r'; }
bool isSpace(char ch) { return isBlank(ch) || isLineBreak(ch); }

int hexValue(char16_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The next logical line from `pos` on; false at the end of the file. Blank
// lines and lines that begin with ";" are passed over. Inside quotes a line
// break does not end the line; a backslash takes the byte after it (a line
// break included) out of the line's syntax; a ";" outside quotes ends the
// line and starts a comment.
bool nextLine(QByteArrayView d, qsizetype& pos, Line& line) {
  const qsizetype n = d.size();
  qsizetype start = pos;
  while (start < n && isSpace(d[start])) ++start;
  line.equals = -1;
  bool inQuotes = false;
  qsizetype i = start;
  while (i < n) {
    const char ch = d[i++];
    if (ch == '=') {
      if (!inQuotes && line.equals == -1) line.equals = i - 1;
    } else if (isLineBreak(ch)) {
      if (i == start + 1) {
        ++start;  // a line break right after a comment
      } else if (!inQuotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      if (i < n) {
        const char escaped = d[i++];
        // "\r\n" and "\n\r" after a backslash are one line break.
        if (i < n && isLineBreak(escaped) && isLineBreak(d[i]) && d[i] != escaped) ++i;
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else if (ch == ';') {
      if (i == start + 1) {
        while (i < n && !isLineBreak(d[i])) ++i;
        start = i;
      } else if (!inQuotes) {
        --i;
        break;
      }
    }
  }
  pos = i;
  line.start = start;
  line.end = i;
  return i > start;
}

// Section and key names: "%XX" and "%UXXXX" stand for one character, "\"
// for "/"; any other byte stands for itself.
QString decodeName(QByteArrayView name) {
  QString result;
  qsizetype i = 0;
  while (i < name.size()) {
    const char ch = name[i];
    if (ch == '\\') {
      result += u'/';
      ++i;
      continue;
    }
    const bool wide = i + 1 < name.size() && name[i + 1] == 'U';
    const qsizetype first = i + (wide ? 2 : 1);
    const qsizetype digits = wide ? 4 : 2;
    bool escape = ch == '%' && first + digits <= name.size();
    int code = 0;
    for (qsizetype k = first; escape && k < first + digits; ++k) {
      const int digit = hexValue(static_cast<unsigned char>(name[k]));
      escape = digit >= 0;
      code = code * 16 + digit;
    }
    if (escape) {
      result += QChar(code);
      i = first + digits;
    } else {
      result += QChar::fromLatin1(ch);
      ++i;
    }
  }
  return result;
}

QString sectionName(QByteArrayView d, const Line& line) {
  const QByteArrayView body = d.sliced(line.start + 1, line.end - line.start - 1);
  const qsizetype close = body.indexOf(']');
  const QByteArray name = (close >= 0 ? body.first(close) : body).toByteArray().trimmed();
  // "[General]" holds the keys outside every section; a section named
  // "General" is written "[%General]".
  if (name.compare("general", Qt::CaseInsensitive) == 0) return QString();
  if (name.compare("%general", Qt::CaseInsensitive) == 0) return QString::fromLatin1(name.sliced(1));
  return decodeName(name);
}

QString keyName(QByteArrayView d, const Line& line) {
  qsizetype end = line.equals;
  while (end > line.start && isBlank(d[end - 1])) --end;
  return decodeName(d.sliced(line.start, end - line.start));
}

// Just past the line ending of the physical line that holds `at`, or the
// end of the file.
qsizetype pastLineEnd(QByteArrayView d, qsizetype at) {
  while (at < d.size() && !isLineBreak(d[at])) ++at;
  if (at == d.size()) return at;
  if (d[at] == '\r' && at + 1 < d.size() && d[at + 1] == '\n') return at + 2;
  return at + 1;
}

// The file's own line ending: that of its first line; "\n" for a file of
// one line or none.
QByteArray lineEndingOf(QByteArrayView d) {
  qsizetype at = 0;
  while (at < d.size() && !isLineBreak(d[at])) ++at;
  if (at == d.size() || d[at] == '\n') return QByteArrayLiteral("\n");
  return at + 1 < d.size() && d[at + 1] == '\n' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\r");
}

struct Found {
  bool section = false;
  qsizetype sectionEnd = 0;  // past the last line of the last section of that name
  std::optional<Line> key;   // the line that counts: the last one
};

Found find(QByteArrayView d, QStringView section, QStringView key) {
  Found found;
  // A byte order mark is not part of the first line.
  qsizetype pos = d.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  bool inSection = false;
  Line line;
  while (nextLine(d, pos, line)) {
    if (d[line.start] == '[') {
      inSection = sectionName(d, line) == section;
      if (inSection) {
        found.section = true;
        found.sectionEnd = pastLineEnd(d, line.end);
      }
      continue;
    }
    if (!inSection) continue;
    found.sectionEnd = pastLineEnd(d, line.end);
    if (line.equals >= 0 && keyName(d, line) == key) found.key = line;
  }
  return found;
}

void appendEscapedHex(QByteArray& out, char16_t code) {
  out += "\\x";
  out += QByteArray::number(code, 16);
}

}  // namespace

QByteArray EncodeKey(QStringView key) {
  static const char kHex[] = "0123456789ABCDEF";
  QByteArray out;
  for (const QChar qch : key) {
    const char16_t ch = qch.unicode();
    if (ch == '/') {
      out += '\\';
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-' || ch == '.') {
      out += static_cast<char>(ch);
    } else if (ch <= 0xFF) {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0xF];
    } else {
      out += "%U";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch >> shift) & 0xF];
    }
  }
  return out;
}

// Text that holds a NUL is wrapped in "@String(...)"; text that begins with
// "@" gets a second one, as "@" begins those wrapped forms. Control
// characters, quotes and backslashes are escaped; a hex digit right after a
// "\0" or "\xN" escape is escaped too, so it cannot be read as part of it. A
// value with ";", "," or "=" in it, or with a blank at either end, is quoted.
QByteArray EncodeValue(QStringView text) {
  QString s = text.toString();
  if (s.contains(QChar(u'\0')))
    s = QStringLiteral("@String(") + s + u')';
  else if (s.startsWith(u'@'))
    s.prepend(u'@');

  QByteArray out;
  QString plain;  // characters written as they are, in UTF-8
  const auto flush = [&] {
    out += plain.toUtf8();
    plain.clear();
  };
  bool needsQuotes = false;
  bool escapeHexDigit = false;
  for (const QChar qch : s) {
    const char16_t ch = qch.unicode();
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    if (escapeHexDigit && hexValue(ch) >= 0) {
      flush();
      appendEscapedHex(out, ch);
      continue;
    }
    escapeHexDigit = false;
    char escape = 0;
    switch (ch) {
      case u'\0':
        escape = '0';
        break;
      case u'\a':
        escape = 'a';
        break;
      case u'\b':
        escape = 'b';
        break;
      case u'\f':
        escape = 'f';
        break;
      case u'\n':
        escape = 'n';
        break;
      case u'\r':
        escape = 'r';
        break;
      case u'\t':
        escape = 't';
        break;
      case u'\v':
        escape = 'v';
        break;
      case u'"':
        escape = '"';
        break;
      case u'\\':
        escape = '\\';
        break;
      default:
        break;
    }
    if (escape) {
      flush();
      out += '\\';
      out += escape;
      escapeHexDigit = ch == u'\0';
    } else if (ch <= 0x1F) {
      flush();
      appendEscapedHex(out, ch);
      escapeHexDigit = true;
    } else {
      plain += qch;
    }
  }
  flush();
  if (needsQuotes || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' '))) {
    out.prepend('"');
    out.append('"');
  }
  return out;
}

// The reverse of EncodeValue, and lenient as the file's earlier reader was:
// blanks around an unquoted value are dropped, an unknown escape drops its
// character, text outside and inside quotes joins up. Where that reader took
// an unquoted "," to make a list of texts (which it then read as the empty
// text), the "," is kept as written.
QString DecodeValue(QByteArrayView s) {
  QString out;
  const qsizetype n = s.size();
  qsizetype i = 0;
  qsizetype keep = 0;  // trailing blanks are not cut below this length
  bool inQuotes = false;
  bool quoted = false;
  const auto skipBlanks = [&] {
    while (i < n && isBlank(s[i])) ++i;
    keep = out.size();
  };
  const auto readNumber = [&](int base) {
    std::uint32_t code = 0;
    while (i < n) {
      const int digit = hexValue(static_cast<unsigned char>(s[i]));
      if (digit < 0 || digit >= base) break;
      code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
      ++i;
    }
    out += QChar(static_cast<char16_t>(code & 0xFFFF));
  };
  // Runs between escapes and quotes are decoded one by one: a U+FEFF at the
  // start of one is text, not a byte order mark to drop.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  skipBlanks();
  while (i < n) {
    const char ch = s[i];
    if (ch == '\\') {
      if (++i >= n) break;
      const char e = s[i++];
      switch (e) {
        case 'a':
          out += u'\a';
          break;
        case 'b':
          out += u'\b';
          break;
        case 'f':
          out += u'\f';
          break;
        case 'n':
          out += u'\n';
          break;
        case 'r':
          out += u'\r';
          break;
        case 't':
          out += u'\t';
          break;
        case 'v':
          out += u'\v';
          break;
        case '"':
        case '?':
        case '\'':
        case '\\':
          out += QChar::fromLatin1(e);
          break;
        case 'x':
          if (i < n && hexValue(static_cast<unsigned char>(s[i])) >= 0) readNumber(16);
          break;
        case '\n':
        case '\r':
          // A backslash before a line break continues the line.
          if (i < n && isLineBreak(s[i]) && s[i] != e) ++i;
          break;
        default:
          if (e >= '0' && e <= '7') {
            --i;
            readNumber(8);
          }
          break;
      }
      keep = out.size();
    } else if (ch == '"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) skipBlanks();
    } else {
      qsizetype j = i + 1;
      while (j < n && s[j] != '\\' && s[j] != '"') ++j;
      out += utf8.decode(s.sliced(i, j - i));
      i = j;
    }
  }
  if (!quoted) {
    qsizetype end = out.size();
    while (end > keep && (out[end - 1] == u' ' || out[end - 1] == u'\t')) --end;
    out.truncate(end);
  }

  if (out.startsWith(u'@')) {
    if (out.endsWith(u')')) {
      if (out.startsWith(QLatin1String("@ByteArray("))) return QString::fromUtf8(out.sliced(11).chopped(1).toLatin1());
      if (out.startsWith(QLatin1String("@String("))) return out.sliced(8).chopped(1);
      if (out == QLatin1String("@Invalid()")) return QString();
    }
    if (out.startsWith(QLatin1String("@@"))) return out.sliced(1);
  }
  return out;
}

std::optional<QString> Value(QByteArrayView file, QStringView section, QStringView key) {
  const Found found = find(file, section, key);
  if (!found.key) return std::nullopt;
  const Line& line = *found.key;
  return DecodeValue(file.sliced(line.equals + 1, line.end - line.equals - 1));
}

QByteArray WithValue(QByteArrayView file, QStringView section, QStringView key, QStringView text) {
  QByteArray out = file.toByteArray();
  const Found found = find(file, section, key);
  if (found.key) {
    // Only the value changes: the blanks around it and a comment after it stay.
    qsizetype from = found.key->equals + 1;
    qsizetype to = found.key->end;
    while (from < to && isBlank(file[from])) ++from;
    while (to > from && isBlank(file[to - 1])) --to;
    out.replace(from, to - from, EncodeValue(text));
    return out;
  }
  const QByteArray eol = lineEndingOf(file);
  const QByteArray keyLine = EncodeKey(key) + '=' + EncodeValue(text) + eol;
  if (found.section) {
    const qsizetype at = found.sectionEnd;
    const bool ended = at > 0 && isLineBreak(file[at - 1]);
    out.insert(at, ended ? keyLine : eol + keyLine);
    return out;
  }
  if (!out.isEmpty()) {
    if (!isLineBreak(out.back())) out += eol;
    out += eol;
  }
  out += '[' + EncodeKey(section) + ']' + eol + keyLine;
  return out;
}

}  // namespace platform::ini
