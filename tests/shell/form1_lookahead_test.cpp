// The run converts items ahead of their turn; nothing observable may differ
// from converting each item at its turn. The same scripted scenario runs
// twice on the real window with a real pool, look-ahead on and off, in two
// temporary trees laid out alike, and everything a user sees is compared:
// the boxes (text, order), the bar and the list at every turn and box, the
// files left in the tree with their bytes, and that no output is older than
// its turn.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/pathtext.h"
#include "convert_testing.h"
#include "fakes.h"
#include "shell/form1.h"
#include "core/settingkeys.h"

namespace {

using namespace convert_testing;

// A tree for one run: sources in in/, results into out/.
class Tree {
 public:
  Tree() {
    for (const char* folder : {"program", "in", "out", "other"}) QDir(temp.path()).mkpath(QString::fromUtf8(folder));
  }
  QString root() const { return temp.path(); }
  QString at(const QString& relative) const { return temp.filePath(relative); }

  // Every file and folder under the root but the program folder, with a
  // digest of each file's bytes.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    QDirIterator it(root(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString relative = QDir(root()).relativeFilePath(path);
      if (relative.startsWith(QStringLiteral("program"))) continue;
      found[relative.toStdString()] =
          it.fileInfo().isDir()
              ? std::string("<folder>")
              : QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex().toStdString();
    }
    return found;
  }

 private:
  QTemporaryDir temp;
};

// What one run showed.
struct Seen {
  std::vector<std::string> events;  // boxes and turns in order, with the bar and the list
  std::map<std::string, std::string> files;
  std::vector<std::string> outputsOlderThanTheirTurn;
};

struct Scenario {
  const char* name;
  // The change is made while the first item's error box is open (its source
  // does not exist), or at the turn of the third item.
  enum class When { FirstErrorBox, ThirdTurn } when;
  std::function<void(shell::Form1&, const Tree&)> change;
};

timespec coarseNow() {
  timespec now{};
  // File times come from the kernel's coarse clock.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sources carry one modification time in every run: it is written into
// their files (DateTime), which the runs' files are compared by.
void giveFixedTime(const QString& path) {
  const timespec fixed[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), fixed, 0), 0);
}

const char* const kSources[][2] = {
    {"pal8.bmp", "b.bmp"}, {"rgb24.bmp", "c.bmp"}, {"pal4rle.bmp", "d.bmp"}, {"rgb32bf.bmp", "e.bmp"}};

Seen runScenario(const Scenario& scenario, bool lookAhead) {
  Tree tree;
  fakes::ScriptedDialogs dialogs;
  fakes::MemorySettings settings;
  fakes::RecordingOpener opener;
  fakes::FakeEncoderService encoders;
  imaging::TaskPool pool(2);
  settings.values[settings::kText1.name()] = tree.at(QStringLiteral("out/"));
  shell::Form1Services services{.dialogs = dialogs,
                                .settings = settings,
                                .opener = opener,
                                .gdiPlus = encoders,
                                .pool = pool,
                                .programFolder = tree.at(QStringLiteral("program")),
                                .desktopLocation = [&] { return tree.root(); },
                                .cursorPosition = [] { return QPoint(); },
                                .endProgram = {},
                                .lookAhead = lookAhead ? std::nullopt : std::optional<int>(0)};
  shell::Form1 form(services);
  form.Form_Load();
  dialogs.boxes.clear();
  form.ListView1()->appendRow(core::pathOfText(tree.at(QStringLiteral("in/gone.bmp"))));
  for (const auto& [suiteName, name] : kSources) {
    const QString source =
        copySuiteFile(QString::fromUtf8(suiteName), tree.at(QStringLiteral("in")), QString::fromUtf8(name));
    giveFixedTime(source);
    form.ListView1()->appendRow(core::pathOfText(source));
  }

  Seen seen;
  auto state = [&] {
    QStringList rows;
    for (int i = 1; i <= form.ListView1()->rowCount(); ++i) rows << form.ListView1()->rowText(i);
    return QStringLiteral("bar %1 \"%2\" rows [%3]")
        .arg(form.ProgressBar1()->Value())
        .arg(form.ProgressBar1()->Text(), rows.join(QLatin1Char(',')))
        .replace(tree.root(), QStringLiteral("<root>"));
  };
  // Work ahead gets the time to finish before the change, so that the
  // change meets finished files waiting for their turn.
  auto change = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    scenario.change(form, tree);
  };
  std::map<QString, timespec> turnStarted;  // by the output's name
  int turns = 0;
  QString lastText;
  QTimer atYield;
  atYield.setInterval(0);
  QObject::connect(&atYield, &QTimer::timeout, [&] {
    const QString text = form.ProgressBar1()->Text();
    if (!form.IsConverting() || text == lastText) return;
    lastText = text;
    ++turns;
    seen.events.push_back((QStringLiteral("turn: ") + state()).toStdString());
    turnStarted[text.mid(text.indexOf(QLatin1Char(' ')) + 1).replace(QStringLiteral(".bmp"), QStringLiteral(".tif"))] =
        coarseNow();
    if (scenario.when == Scenario::When::ThirdTurn && turns == 3) change();
  });
  atYield.start();
  int boxes = 0;
  dialogs.onBox = [&](const platform::MessageBoxRequest& box) {
    seen.events.push_back(
        (QStringLiteral("box \"%1\": %2 / ").arg(box.caption, box.text).replace(tree.root(), QStringLiteral("<root>")) +
         state())
            .toStdString());
    if (++boxes == 1 && scenario.when == Scenario::When::FirstErrorBox) change();
  };
  form.PushButton2_Click();

  seen.files = tree.contents();
  for (const auto& [name, digest] : seen.files) {
    const QString relative = QString::fromStdString(name);
    if (!relative.endsWith(QStringLiteral(".tif"))) continue;
    struct stat status {};
    const auto started = turnStarted.find(QFileInfo(relative).fileName());
    if (::stat(QFile::encodeName(tree.at(relative)).constData(), &status) == 0 && started != turnStarted.end() &&
        before(status.st_mtim, started->second))
      seen.outputsOlderThanTheirTurn.push_back(name);
  }
  return seen;
}

void rewrite(const QString& path, const QByteArray& bytes) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  giveFixedTime(path);
}

// Replaces `path` by a new file, as a program saving over it does.
void replaceByRename(const QString& path, const QByteArray& bytes) {
  const QString fresh = path + QStringLiteral(".new");
  rewrite(fresh, bytes);
  ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
}

const Scenario kScenarios[] = {
    {"a source deleted", Scenario::When::FirstErrorBox,
     [](shell::Form1&, const Tree& t) { QFile::remove(t.at(QStringLiteral("in/d.bmp"))); }},
    {"a source deleted", Scenario::When::ThirdTurn,
     [](shell::Form1&, const Tree& t) { QFile::remove(t.at(QStringLiteral("in/d.bmp"))); }},
    {"a source truncated", Scenario::When::FirstErrorBox,
     [](shell::Form1&, const Tree& t) {
       const QString path = t.at(QStringLiteral("in/c.bmp"));
       rewrite(path, fileBytes(path).left(200));
     }},
    {"a source replaced by another picture", Scenario::When::FirstErrorBox,
     [](shell::Form1&, const Tree& t) {
       replaceByRename(t.at(QStringLiteral("in/d.bmp")), fileBytes(suitePath(QStringLiteral("pal1.bmp"))));
     }},
    {"a source rewritten in place with another picture", Scenario::When::ThirdTurn,
     [](shell::Form1&, const Tree& t) {
       rewrite(t.at(QStringLiteral("in/e.bmp")), fileBytes(suitePath(QStringLiteral("rgb16-565.bmp"))));
     }},
    {"a source replaced by a non-picture", Scenario::When::ThirdTurn,
     [](shell::Form1&, const Tree& t) { replaceByRename(t.at(QStringLiteral("in/e.bmp")), "not a picture"); }},
    {"a source made a folder", Scenario::When::FirstErrorBox,
     [](shell::Form1&, const Tree& t) {
       QFile::remove(t.at(QStringLiteral("in/c.bmp")));
       QDir().mkdir(t.at(QStringLiteral("in/c.bmp")));
     }},
    {"the output folder renamed away and made anew", Scenario::When::FirstErrorBox,
     [](shell::Form1&, const Tree& t) {
       QDir().rename(t.at(QStringLiteral("out")), t.at(QStringLiteral("out.old")));
       QDir().mkdir(t.at(QStringLiteral("out")));
     }},
    {"the output folder renamed away and made anew", Scenario::When::ThirdTurn,
     [](shell::Form1&, const Tree& t) {
       QDir().rename(t.at(QStringLiteral("out")), t.at(QStringLiteral("out.old")));
       QDir().mkdir(t.at(QStringLiteral("out")));
     }},
    {"the output folder removed", Scenario::When::ThirdTurn,
     [](shell::Form1&, const Tree& t) { QDir(t.at(QStringLiteral("out"))).removeRecursively(); }},
    {"the output folder replaced by another", Scenario::When::FirstErrorBox,
     [](shell::Form1&, const Tree& t) {
       QDir().rename(t.at(QStringLiteral("out")), t.at(QStringLiteral("out.old")));
       QDir().rename(t.at(QStringLiteral("other")), t.at(QStringLiteral("out")));
     }},
    {"the output folder made read-only", Scenario::When::FirstErrorBox,
     [](shell::Form1&, const Tree& t) {
       QFile::setPermissions(t.at(QStringLiteral("out")), QFile::ReadOwner | QFile::ExeOwner);
     }},
    {"a target that appears meanwhile", Scenario::When::ThirdTurn,
     [](shell::Form1&, const Tree& t) { rewrite(t.at(QStringLiteral("out/e.tif")), "an older file"); }},
    {"results switched to beside their sources", Scenario::When::FirstErrorBox,
     [](shell::Form1& f, const Tree&) { f.Option2()->click(); }},
    {"results switched to beside their sources", Scenario::When::ThirdTurn,
     [](shell::Form1& f, const Tree&) { f.Option2()->click(); }},
    {"the output folder edited", Scenario::When::ThirdTurn,
     [](shell::Form1& f, const Tree& t) { f.Text1()->setText(t.at(QStringLiteral("other"))); }},
};

TEST(LookAhead, EveryScenarioEndsAsItWouldConvertingEachItemAtItsTurn) {
  if (!haveSuite()) GTEST_SKIP() << "the BMP suite is missing";
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(std::string(scenario.name) +
                 (scenario.when == Scenario::When::FirstErrorBox ? ", while an error box is open" : ", between items"));
    const Seen alone = runScenario(scenario, false);
    const Seen ahead = runScenario(scenario, true);
    EXPECT_EQ(ahead.events, alone.events);
    EXPECT_EQ(ahead.files, alone.files);
    EXPECT_EQ(ahead.outputsOlderThanTheirTurn, std::vector<std::string>());
    EXPECT_EQ(alone.outputsOlderThanTheirTurn, std::vector<std::string>());
  }
}

// The case users meet most: a source deleted after it was added gives one
// error box at the load's step and no output, the others are converted.
TEST(LookAhead, ASourceDeletedAfterItWasAddedIsOneErrorBoxAndNoOutput) {
  if (!haveSuite()) GTEST_SKIP() << "the BMP suite is missing";
  const Seen seen = runScenario(kScenarios[1], true);
  std::vector<std::string> errors;
  for (const std::string& event : seen.events)
    if (event.starts_with("box \"Application Error\"")) errors.push_back(event);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("gone.bmp"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("d.bmp"), std::string::npos) << errors[1];
  EXPECT_NE(errors[1].find("at line 140"), std::string::npos) << errors[1];
  EXPECT_EQ(seen.files.count("out/d.tif"), 0u);
  for (const char* name : {"out/b.tif", "out/c.tif", "out/e.tif"}) EXPECT_EQ(seen.files.count(name), 1u) << name;
  EXPECT_NE(seen.events.back().find("\": Done. / "), std::string::npos) << seen.events.back();
}

}  // namespace
