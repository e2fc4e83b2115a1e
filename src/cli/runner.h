#pragma once
// The converter from its arguments to its exit status: parse, plan, convert
// (or only say what would be done), report.

#include <QByteArray>
#include <QString>
#include <vector>

namespace cli {

inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// `arguments` are the program's raw arguments, its name first.
int runConverter(const std::vector<QByteArray>& arguments, const QString& version);

}  // namespace cli
