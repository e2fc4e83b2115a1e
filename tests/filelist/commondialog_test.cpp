/*
 * Checks how CommonDialog turns the paths a scripted dialog returns into FileName. No selection
 * gives an empty string, and one file gives its full path. Several files give their nearest shared
 * folder, followed by the names relative to it, each after a NUL. The test also checks what the
 * dialog is shown, and that a selection longer than MaxFileChars raises an error and clears
 * FileName.
 */
#include "filelist/commondialog.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "fakes.h"

using filelist::CommonDialog;

TEST(CommonDialogTest, ThreeResultForms) {
  fakes::ScriptedDialogs dialogs;
  CommonDialog dialog(dialogs);
  dialog.Filter = QStringLiteral("BMP (*.bmp)|*.bmp|");
  dialog.DialogTitle = QStringLiteral("Add");

  // Each ShowOpen call consumes the next scripted selection in order, starting with an empty one.
  dialogs.fileChoices = {{},
                         {QStringLiteral("/p/a.bmp")},
                         {QStringLiteral("/p/a.bmp"), QStringLiteral("/p/b c.bmp")},
                         {QStringLiteral("/r.bmp"), QStringLiteral("/s.bmp")},
                         {QStringLiteral("/p/q/a.bmp"), QStringLiteral("/p/qr/b.bmp"), QStringLiteral("/p/c.bmp")}};
  dialog.ShowOpen(nullptr);
  EXPECT_EQ(dialog.FileName, QString());
  dialog.ShowOpen(nullptr);
  EXPECT_EQ(dialog.FileName, QStringLiteral("/p/a.bmp"));
  dialog.ShowOpen(nullptr);
  EXPECT_EQ(dialog.FileName,
            QStringLiteral("/p") + QChar(0) + QStringLiteral("a.bmp") + QChar(0) + QStringLiteral("b c.bmp"));
  dialog.ShowOpen(nullptr);
  // Files directly under the root share "/" as their folder, and no extra separator is added after
  // it.
  EXPECT_EQ(dialog.FileName,
            QStringLiteral("/") + QChar(0) + QStringLiteral("r.bmp") + QChar(0) + QStringLiteral("s.bmp"));
  // Files of several folders: their nearest common folder, names relative to it.
  dialog.ShowOpen(nullptr);
  EXPECT_EQ(dialog.FileName, QStringLiteral("/p") + QChar(0) + QStringLiteral("q/a.bmp") + QChar(0) +
                                 QStringLiteral("qr/b.bmp") + QChar(0) + QStringLiteral("c.bmp"));
  // The first recorded call received the title and only the description part of Filter, before its
  // first bar.
  EXPECT_EQ(dialogs.openCalls.front(),
            (std::pair<QString, QString>{QStringLiteral("Add"), QStringLiteral("BMP (*.bmp)")}));
}

TEST(CommonDialogTest, SelectionLargerThanTheBufferIsError20476) {
  fakes::ScriptedDialogs dialogs;
  CommonDialog dialog(dialogs);
  // "/p" NUL "abcdefgh.bmp" NUL "x.bmp" is 21 characters; with the closing
  // NUL it just fits, and one more letter does not.
  dialog.MaxFileChars = 22;
  dialogs.fileChoices = {{QStringLiteral("/p/abcdefgh.bmp"), QStringLiteral("/p/x.bmp")},
                         {QStringLiteral("/p/abcdefgh.bmp"), QStringLiteral("/p/xy.bmp")}};
  dialog.ShowOpen(nullptr);
  EXPECT_EQ(dialog.FileName.size(), 2 + 1 + 12 + 1 + 5);
  try {
    dialog.ShowOpen(nullptr);
    FAIL() << "an oversized selection fitted";
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.number(), core::kErrBufferTooSmall);
    // The oversized selection raises an error instead of coming back cut short, and FileName is
    // left empty.
    EXPECT_TRUE(dialog.FileName.isEmpty());
  }
}
