#pragma once
// The folder walk and the attribute reader called with paths as text, as
// the tests write them (every test path is UTF-8).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/pathtext.h"
#include "folders/addfolder.h"
#include "platform/fileattributes.h"

namespace walk_texts {

inline void GetSubDirectories2016(QStringList& list, bool recurse, core::ErrorReporter& reporter,
                                  const core::Yield& yield, const folders::WalkHooks& hooks = {}) {
  std::vector<base::Path> paths;
  for (const QString& text : list) paths.push_back(core::pathOfText(text));
  folders::GetSubDirectories2016(paths, recurse, reporter, yield, hooks);
  list.clear();
  for (const base::Path& path : paths) list << QString::fromStdString(path.bytes());
}

inline std::optional<std::uint32_t> fileAttributes(const QString& path,
                                                   const platform::MountTopTest& mountTop = platform::isMountTop) {
  return platform::fileAttributes(core::pathOfText(path), mountTop);
}

inline QString text(const base::Path& path) { return QString::fromStdString(path.bytes()); }

}  // namespace walk_texts
