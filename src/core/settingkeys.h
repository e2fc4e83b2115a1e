#pragma once
// The settings the program keeps between runs as one table, with their
// readers' defaults, and the two operations every reader and writer goes
// through.

#include <QString>

#include "core/settingsstore.h"

namespace settings {

// What a reader gets for a key that was never written: a fixed text, or the
// desktop folder + "/", which only the window can find out and hands in.
enum class Fallback { Text, DesktopFolder };

struct Setting {
  const char16_t* key;
  Fallback fallback;
  const char16_t* text;  // the fallback when it is Fallback::Text

  QString name() const { return QString::fromUtf16(key); }
};

// Every key the program keeps, with what its reader gets when it is absent.
// "Snapshot" has two readers with different defaults, hence two rows.
//
// Written by: Text1 the output folder field, on every change; Option1 and
// Option2 either output option, on click; LastFolder "Add All BMP File(s) In
// Folder"; LastFolderDot the output folder browse button; Snapshot the sample
// recording at start-up.
//                                         key               default
inline constexpr Setting kText1{u"Text1", Fallback::DesktopFolder, u""};
inline constexpr Setting kOption1{u"Option1", Fallback::Text, u"1"};
inline constexpr Setting kOption2{u"Option2", Fallback::Text, u"0"};
inline constexpr Setting kLastFolder{u"LastFolder", Fallback::Text, u""};
inline constexpr Setting kLastFolderDot{u"LastFolderDot", Fallback::Text, u""};
inline constexpr Setting kSnapshot{u"Snapshot", Fallback::Text, u""};              // at start-up
inline constexpr Setting kSnapshotLoading{u"Snapshot", Fallback::Text, u"False"};  // loading samples

// The stored text, or the setting's default when the key was never written.
// `desktopFolder` is used only by a setting whose default is the desktop
// folder. Reading never creates a key.
QString ReadSetting(const core::SettingsStore& store, const Setting& setting, const QString& desktopFolder = QString());

inline void WriteSetting(core::SettingsStore& store, const Setting& setting, const QString& text) {
  store.setValue(setting.name(), text);
}

// "True" / "False" in any letter case, or a finite number in plain decimals,
// exponent allowed (zero is False). Any other text is a type mismatch.
bool ToBoolean(const QString& text);

inline QString FromBoolean(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace settings
