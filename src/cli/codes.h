#pragma once
// The report's failure classes: a short, stable word per row that a farm's
// scripts can sort on without reading the reason, made from a failure's
// kind and system error in one place. The words stay as they are within
// this major release; the manual lists them.

#include <QString>

#include "base/failure.h"

namespace cli {

// Codes of rows that no failure gave.
inline const QString kCodeExists = QStringLiteral("exists");
inline const QString kCodeUpToDate = QStringLiteral("up-to-date");
inline const QString kCodeClash = QStringLiteral("clash");
inline const QString kCodeSourceIsTarget = QStringLiteral("source-is-target");
inline const QString kCodeNotStarted = QStringLiteral("not-started");
inline const QString kCodeNoSpace = QStringLiteral("no-space");
inline const QString kCodeOutputGone = QStringLiteral("output-gone");

// The code of `failure`.
QString codeOf(const base::Failure& failure);

}  // namespace cli
