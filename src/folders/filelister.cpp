// The file lister and the tests that keep names which cannot be handed on
// out of the file list.
#include <QStringView>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "folders/addfolder.h"
#include "platform/directorysearch.h"
#include "core/failure.h"

namespace folders {
namespace {}  // namespace

WildcardPattern::WildcardPattern(const QString& pattern) : whole_(fold(pattern)) {
  if (pattern.endsWith(QLatin1String(".*"))) withoutDotStar_ = fold(pattern.left(pattern.size() - 2));
}

bool WildcardPattern::matches(const QString& name) const {
  const std::u32string folded = fold(name);
  return matchesFolded(whole_, folded) || (withoutDotStar_ && matchesFolded(*withoutDotStar_, folded));
}

std::u32string WildcardPattern::fold(const QString& text) {
  const QList<uint> units = text.toCaseFolded().toUcs4();
  return std::u32string(units.begin(), units.end());
}

// Linear in the usual cases: on a mismatch the last "*" takes one more
// character, and nothing before it is tried again.
bool WildcardPattern::matchesFolded(std::u32string_view pattern, std::u32string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::u32string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::u32string_view::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

std::vector<std::string> ListFiles(const base::Path& folder, const QString& pattern) {
  std::vector<platform::DirectoryEntry> entries;
  try {
    entries = platform::readDirectory(folder);
  } catch (const core::AppError& failure) {
    if (failure.number() == core::kErrPathNotFound) return {};
    throw;
  }
  const WildcardPattern wildcard(pattern);
  std::vector<std::string> names;
  for (platform::DirectoryEntry& entry : entries) {
    if (entry.isFolder || !wildcard.matches(entry.name)) continue;
    if (IsExistingFile(folder.joined(entry.nativeName))) names.push_back(std::move(entry.nativeName));
  }
  return names;
}

bool IsExistingFile(const base::Path& path) {
  if (path.empty()) return false;
  // Looking the file up asks the system for exactly what an open without
  // reading would: every folder on the way must be searchable, the file's own
  // permissions do not matter. A pipe or device is never opened, so the
  // answer cannot block.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode);
}

bool HasBadNameCharacters(const QString& name) {
  for (const char32_t codePoint : QStringView(name).toUcs4()) {
    if (codePoint < 32 || (codePoint >= 127 && codePoint <= 159) || codePoint == U'?') return true;
  }
  return false;
}

}  // namespace folders
