#pragma once
// The settings the program keeps between runs, with their readers' defaults,
// and the two operations every reader and writer goes through.

#include <QString>

#include "settingsstore.h"

namespace settings {

// Key             Written by                           Default when absent
// "Text1"         the output folder field, every change  the desktop folder + "/"
// "Option1"       either output option, on click         "1" (selected)
// "Option2"       either output option, on click         "0" (not selected)
// "LastFolder"    "Add All BMP File(s) In Folder"        ""
// "LastFolderDot" the output folder browse button        ""
// "Snapshot"      sample recording (scrambled list)      "" at start-up, "False" when loading
inline const QString kText1 = QStringLiteral("Text1");
inline const QString kOption1 = QStringLiteral("Option1");
inline const QString kOption2 = QStringLiteral("Option2");
inline const QString kLastFolder = QStringLiteral("LastFolder");
inline const QString kLastFolderDot = QStringLiteral("LastFolderDot");
inline const QString kSnapshot = QStringLiteral("Snapshot");

inline const QString kOption1Default = QStringLiteral("1");
inline const QString kOption2Default = QStringLiteral("0");
inline const QString kSnapshotDefaultAtStartUp = QString();
inline const QString kSnapshotDefaultWhenLoading = QStringLiteral("False");

// The stored text, or `fallback` when the key was never written. Reading
// never creates a key.
inline QString ReadSetting(const core::SettingsStore& store, const QString& key,
                           const QString& fallback) {
  return store.value(key).value_or(fallback);
}

inline void WriteSetting(core::SettingsStore& store, const QString& key, const QString& text) {
  store.setValue(key, text);
}

// "True" / "False" in any letter case, or a number (zero is False). Any other
// text is a type mismatch.
bool ToBoolean(const QString& text);

inline QString FromBoolean(bool value) {
  return value ? QStringLiteral("True") : QStringLiteral("False");
}

}  // namespace settings
