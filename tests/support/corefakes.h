#pragma once
// Test doubles for the core's interfaces: a reporter that records every
// failure and a settings store in memory.

#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "core/guard.h"
#include "core/settingsstore.h"
#include "core/yield.h"

namespace fakes {

// For work whose yields nothing needs to see.
inline const core::Yield kNoYield = [] {};

struct Report {
  QString description;
  QString tag;
  int line = 0;
};

class RecordingReporter final : public core::ErrorReporter {
 public:
  void reportApplicationError(const QString& description, const QString& tag, int line) override {
    reports.push_back({description, tag, line});
  }
  std::vector<Report> reports;
};

class MemorySettings final : public core::SettingsStore {
 public:
  std::optional<QString> value(const QString& key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void setValue(const QString& key, const QString& text) override {
    if (refuseWrites) throw core::AppError(core::kErrPathFileAccess, QStringLiteral("store refused"));
    values[key] = text;
    writes.push_back({key, text});
  }
  std::map<QString, QString> values;
  std::vector<std::pair<QString, QString>> writes;
  bool refuseWrites = false;
};

}  // namespace fakes
