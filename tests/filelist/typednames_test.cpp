// The real open-file dialog, driven by typing into it as a user would.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "filelist/commondialog.h"
#include "platform/dialogs.h"
#include "scratchtree.h"

namespace {

class TypedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialog remembers its last folder in the user's configuration; keep
    // that away from the real one.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  }

  // Shows the dialog through the "Add BMP File(s)" path and, once it is up,
  // types each text into its name field followed by Return. A dialog still
  // open after the last text is cancelled, so a failure cannot hang the test.
  QString showOpenTyping(const QStringList& texts) {
    // A box the dialog raises over itself ("File not found") is a failure;
    // closing it lets the test go on instead of waiting for a user.
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ADD_FAILURE() << "the dialog said: " << box->text().toStdString();
        box->close();
      }
    });
    boxWatch.start(20);
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
      if (!edit) {
        ADD_FAILURE() << "no open-file dialog with a name field";
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        return;
      }
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
      for (const QString& text : texts) {
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
      }
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog did not accept " << texts.join(' ').toStdString();
        dialog->reject();
      }
    });
    filelist::CommonDialog dialog(dialogs);
    dialog.DialogTitle = QStringLiteral("Add");
    dialog.Filter = QStringLiteral("BMP (*.bmp)|*.bmp|");
    dialog.ShowOpen(nullptr);
    return dialog.FileName;
  }

  QTemporaryDir config;
  platform::QtDialogs dialogs;
  ScratchTree tree;
};

}  // namespace

TEST_F(TypedNamesTest, NamesThatDoNotExistAreTakenAsTyped) {
  tree.file("there.bmp");
  const QString folder = tree.folder().chopped(1);

  // A typed folder is entered, as the dialog always did; the names typed
  // there come back in the order typed.
  EXPECT_EQ(showOpenTyping({tree.folder(), QStringLiteral("\"missing.bmp\" \"gone.bmp\"")}),
            folder + QChar(0) + QStringLiteral("missing.bmp") + QChar(0) + QStringLiteral("gone.bmp"));
  EXPECT_EQ(showOpenTyping({tree.path("gone.bmp")}), tree.path("gone.bmp"));
  EXPECT_EQ(showOpenTyping({tree.path("there.bmp")}), tree.path("there.bmp"));
}
