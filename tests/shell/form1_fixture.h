#pragma once
// Builds the window offscreen with fake services and a temporary program
// folder.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

#include "fakes.h"
#include "shell/form1.h"

class Form1Fixture : public ::testing::Test {
 protected:
  QString programFolder() const { return programDir.path(); }

  void writeProgramFile(const QString& relative, const QByteArray& bytes) {
    const QString path = programDir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  shell::Form1& makeForm(bool load = true) {
    shell::Form1Services services{.dialogs = dialogs,
                                  .settings = store ? *store : settings,
                                  .opener = opener,
                                  .gdiPlus = encoders,
                                  .pool = pool,
                                  .programFolder = programFolder(),
                                  .desktopLocation = [this] { return desktop; },
                                  .cursorPosition = [this] { return cursor; },
                                  .endProgram = [this] { ++endCalls; },
                                  .fontFamilies = fontFamilies,
                                  .highContrast = highContrast,
                                  .ownTitleBar = ownTitleBar};
    form = std::make_unique<shell::Form1>(services);
    if (load) form->Form_Load();
    return *form;
  }

  // Starts a run over the listed rows (into the program folder) and calls
  // `body` once, at the first point where the run lets waiting events in.
  // The rows need not exist: each then fails to load, which the run reports
  // and goes on.
  void duringARun(const std::function<void()>& body) {
    form->Text1()->setText(programFolder());
    bool done = false;
    QTimer atYield;
    atYield.setInterval(0);
    QObject::connect(&atYield, &QTimer::timeout, [&] {
      if (done || !form->IsConverting()) return;
      done = true;
      body();
    });
    atYield.start();
    form->PushButton2_Click();
    EXPECT_TRUE(done) << "the run never let events in";
  }

  QStringList rows() const {
    QStringList result;
    for (int i = 1; i <= form->ListView1()->rowCount(); ++i) result << form->ListView1()->rowText(i);
    return result;
  }

  QTemporaryDir programDir;
  imaging::TaskPool pool{2};
  QString desktop = QStringLiteral("/home/ann/Desktop");
  QPoint cursor{100, 330};
  int endCalls = 0;
  shell::HighContrast highContrast = shell::HighContrast::kOff;
  bool ownTitleBar = false;
  std::function<QStringList()> fontFamilies = [] { return QFontDatabase::families(); };
  fakes::ScriptedDialogs dialogs;
  fakes::MemorySettings settings;
  core::SettingsStore* store = nullptr;  // a store of the test's own instead of `settings`
  fakes::RecordingOpener opener;
  fakes::FakeEncoderService encoders;
  std::unique_ptr<shell::Form1> form;
};
