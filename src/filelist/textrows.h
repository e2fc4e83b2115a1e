#pragma once
// The rows of a list by 1-based position: what IsInList reads and what the
// adders append to. Each row holds one file's path, shown as its text.

#include <QString>

#include "base/path.h"

namespace filelist {

class TextRows {
 public:
  virtual ~TextRows() = default;
  virtual int rowCount() const = 0;
  // The row's text: its path as people see it.
  virtual QString rowText(int position) const = 0;
  virtual base::Path rowPath(int position) const = 0;
  virtual void appendRow(const base::Path& path) = 0;
};

}  // namespace filelist
