#pragma once
// The sample files delivered in the program's "Samples" folder: recorded once
// in the settings store, loaded into the file list on request.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "platform/dialogs.h"
#include "pathutil/pathutil.h"
#include "filelist/textrows.h"
#include "core/yield.h"
#include "core/settingsstore.h"
#include "platform/shellopener.h"

class QWidget;

namespace samples {

// The key that hides the recorded list in the settings store.
inline const QString kScrambleKey = QStringLiteral("marigold");

// What loading the samples needs from the window and the platform.
struct SampleServices {
  core::SettingsStore& settings;
  platform::Dialogs& dialogs;
  platform::ShellOpener& opener;
  QWidget* owner = nullptr;
  QString programFolder;  // without a trailing "/"
  QString shortTitle;     // the question's caption
  core::Yield yield;      // called while the recorded list is unscrambled
};

// The scramble, one byte at a time: each byte plus the key's byte at the
// same place (the key repeats from its start), wrapping past 255 by 255.
// Bytes 1 to 255 come back unchanged from unscrambleBytes; 0 comes back as
// 255. An empty key is an invalid argument.
// A long list keeps the window answering: `yield` is called before each byte.
QByteArray scrambleBytes(QByteArrayView plain, QByteArrayView key, const core::Yield& yield);
QByteArray unscrambleBytes(QByteArrayView scrambled, QByteArrayView key, const core::Yield& yield);

// Scrambles the UTF-8 form of `text`; each resulting byte becomes the
// character of the same code (U+0001 to U+00FF), so that the text survives a
// text store unchanged.
QString ScrambleText(const QString& text, const QString& key, const core::Yield& yield);
// The reverse of ScrambleText. A character above U+00FF (never produced by
// the scramble) counts as "?".
QString UnscrambleText(const QString& text, const QString& key, const core::Yield& yield);

// Records the files now in <programFolder>/Samples, scrambled, in the setting
// "Snapshot" (the empty text when there are none).
void RecordSampleFiles(core::SettingsStore& settings, const QString& programFolder, const core::Yield& yield);

// Appends each recorded sample file that still exists and is not yet listed
// with exactly the same text, then offers to open the Samples folder.
void LoadSampleFiles(filelist::TextRows& list, const SampleServices& services);

}  // namespace samples
