#pragma once
// The rows of a list by 1-based position: what IsInList reads and what the
// adders append to.

#include <QString>

namespace filelist {

class TextRows {
 public:
  virtual ~TextRows() = default;
  virtual int rowCount() const = 0;
  virtual QString rowText(int position) const = 0;
  virtual void appendRow(const QString& text) = 0;
};

}  // namespace filelist
