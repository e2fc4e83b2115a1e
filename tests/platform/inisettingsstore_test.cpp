/*
 * Tests for the INI settings store, which keeps its keys in one section of a file that other
 * programs and the file's earlier writer (QSettings) also use. Each test builds files in a
 * temporary folder, writes through the store, and then compares the exact bytes on disk. It also
 * checks what the store, a reopened store and QSettings read back. The small helpers read and
 * write raw bytes, compare files without regard to line order, and read keys through QSettings as
 * an independent check. AsOrdinaryUser lets the permission cases fail as they should when the
 * tests run as root.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "core/failure.h"
#include "platform/inisettingsstore.h"
#include "output/pending_files.h"
#include "core/settingkeys.h"

using platform::IniSettingsStore;

namespace {

// Returns a marker text when the file cannot be opened, so a missing file never compares equal to
// an empty one.
QByteArray bytesOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return file.readAll();
}

// The ASSERTs here leave only this helper, so the calling test keeps running after a failed write
// and then fails on its own byte checks.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Keeps every byte of the literal except its closing NUL, so embedded NULs survive; QByteArray
// built from a bare const char* would stop at the first one.
template <std::size_t N>
QByteArray withNul(const char (&literal)[N]) {
  return QByteArray(literal, N - 1);
}

// Splitting on '\n' and sorting makes the comparison ignore line order but not line contents; the
// empty piece after the final newline sorts first.
QList<QByteArray> sortedLines(const QByteArray& bytes) {
  QList<QByteArray> lines = bytes.split('\n');
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What the files' earlier writer reads from our section: the independent
// check that a value means what we meant.
std::optional<QString> readByQSettings(const QString& path, const QString& key) {
  // QSettings names a key inside a section as "section/key", so the store's section name is put in
  // front of the key.
  QSettings settings(path, QSettings::IniFormat);
  const QString full = QStringLiteral("Fernhollow/") + key;
  if (!settings.contains(full)) return std::nullopt;
  return settings.value(full).toString();
}

// Root passes every permission check; for the files of this thread it is
// made an ordinary user while the object lives.
class AsOrdinaryUser {
 public:
  // The filesystem uid and gid apply only to the calling thread, so the other tests and threads
  // keep their identity. When not running as root nothing is changed, because the checks already
  // apply.
  AsOrdinaryUser() {
    if (::geteuid() != 0) return;
    ::setfsgid(kUser);
    ::setfsuid(kUser);
  }
  // Puts back uid and gid 0 in the reverse order of the constructor.
  ~AsOrdinaryUser() {
    if (::geteuid() != 0) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  // Any nonzero id will do here, since the permission checks need no real user with it.
  static constexpr uid_t kUser = 61'234;
};

}  // namespace

// An absent key and a key saved with empty text must stay different after the file is closed and
// opened again.
TEST(IniSettingsStoreTest, AbsentAndEmptyStayDifferentAcrossReopen) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Quillmere.ini"));
  {
    IniSettingsStore store(file);
    EXPECT_FALSE(store.value(QStringLiteral("Text1")).has_value());
    store.setValue(QStringLiteral("Text1"), QString());
  }
  IniSettingsStore reopened(file);
  ASSERT_TRUE(reopened.value(QStringLiteral("Text1")).has_value());
  EXPECT_EQ(*reopened.value(QStringLiteral("Text1")), QString());
  // The key is present with empty text, so the default "dflt" is not used. For the absent Option1,
  // the setting's own default "1" comes back, and the next line checks that reading did not write
  // the key.
  EXPECT_EQ(settings::ReadSetting(reopened, settings::kText1, QStringLiteral("dflt")), QString());
  EXPECT_EQ(settings::ReadSetting(reopened, settings::kOption1), QStringLiteral("1"));
  EXPECT_FALSE(reopened.value(QStringLiteral("Option1")).has_value()) << "reading created the key";
}

// Values written by the store read back the same through it and through the
// file's earlier writer, and values that writer stored read the same here.
TEST(IniSettingsStoreTest, AnyTextComesBackUnchangedAndMeansTheSameToTheEarlierWriter) {
  QTemporaryDir dir;
  const QString ours = dir.filePath(QStringLiteral("ours.ini"));
  const QString theirs = dir.filePath(QStringLiteral("theirs.ini"));
  QString everyCode;
  // Code points 0 to 0x17f make 384 characters, including NUL, control characters, Latin-1 and
  // Latin Extended-A, all in one value.
  for (int code = 0; code <= 0x17f; ++code) everyCode.append(QChar(code));
  // Besides the full range, the list holds empty text, blanks at the ends, texts that QSettings
  // would treat as a marker ("@..."), INI delimiters, a character outside the BMP and a word that
  // looks like a bool.
  const QStringList values = {
      everyCode,
      QString(),
      QStringLiteral("  leading and trailing blanks  "),
      QStringLiteral("\tab\t"),
      QStringLiteral("@Variant(odd)"),
      QStringLiteral("@String(x)"),
      QStringLiteral("@"),
      QStringLiteral("a;b,c=d\"e\\f[g]#h"),
      QStringLiteral("\x01"
                     "abc\x02"
                     "9"),
      QStringLiteral("/home/ann/Bilder – Urlaub’s/ \U0001F600"),
      QStringLiteral("true"),
  };
  {
    IniSettingsStore store(ours);
    QSettings earlier(theirs, QSettings::IniFormat);
    // The same key and value go to both files, so any difference in how they are written shows up
    // in the byte comparison below.
    for (int i = 0; i < values.size(); ++i) {
      store.setValue(QStringLiteral("k%1").arg(i), values[i]);
      earlier.setValue(QStringLiteral("Fernhollow/k%1").arg(i), values[i]);
    }
  }
  IniSettingsStore reopened(ours);
  IniSettingsStore earlierFile(theirs);
  for (int i = 0; i < values.size(); ++i) {
    const QString key = QStringLiteral("k%1").arg(i);
    EXPECT_EQ(reopened.value(key).value_or(QStringLiteral("<absent>")), values[i]) << "value " << i;
    EXPECT_EQ(readByQSettings(ours, key).value_or(QStringLiteral("<absent>")), values[i]) << "value " << i;
    // Reading QSettings' own file through the store checks the opposite direction.
    EXPECT_EQ(earlierFile.value(key).value_or(QStringLiteral("<absent>")), values[i]) << "value " << i;
  }
  // It wrote its keys sorted, the store in the order they came.
  EXPECT_EQ(sortedLines(bytesOf(ours)), sortedLines(bytesOf(theirs))) << "the same values are written the same way";
}

// Each hand-written line is read the same by the store and by QSettings.
TEST(IniSettingsStoreTest, HandWrittenValuesReadAsTheEarlierWriterReadThem) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Quillmere.ini"));
  writeBytes(file,
             "[Fernhollow]\n"
             "a = spaced  \n"
             "b=\"quoted\" tail\n"
             "c=x ; comment\n"
             "d=\\x41\\102\\q\n"
             "e=@@at\n"
             "f=caf\xC3\xA9\n"
             "g=\"run\n"
             "on\"\n"
             "h=@Invalid()\n");
  IniSettingsStore store(file);
  // Trailing blanks are cut, quoted and unquoted parts are joined, text after ";" is dropped, \x41
  // and \102 are hex and octal escapes while \q is dropped, "@@" is a literal "@", UTF-8 is
  // decoded, a quote can run over a line break, and @Invalid() reads as empty.
  for (const auto& [key, text] : std::vector<std::pair<QString, QString>>{{"a", "spaced"},
                                                                          {"b", "quotedtail"},
                                                                          {"c", "x"},
                                                                          {"d", "AB"},
                                                                          {"e", "@at"},
                                                                          {"f", QStringLiteral("café")},
                                                                          {"g", "run\non"},
                                                                          {"h", ""}}) {
    EXPECT_EQ(store.value(key).value_or(QStringLiteral("<absent>")), text) << key.toStdString();
    EXPECT_EQ(readByQSettings(file, key).value_or(QStringLiteral("<absent>")), text) << key.toStdString();
  }
  // Where the earlier reader made a list of an unquoted "," (and read it as
  // the empty text), the value reads as written.
  writeBytes(file, "[Fernhollow]\nText1=/data/a,b\n");
  // QSettings would turn the unquoted "," into a list; the store returns the whole line.
  EXPECT_EQ(store.value(QStringLiteral("Text1")), QStringLiteral("/data/a,b"));
}

// Files that other programs share: after each write the file is the old one
// with only our key changed (or added), and the key reads back, here and in
// the file's earlier writer.
TEST(IniSettingsStoreTest, SharedFileKeepsEverythingButOurKey) {
  // "before" is the file content (or no file at all), key and text are the single write, and
  // "after" is the exact expected content.
  struct Case {
    const char* name;
    std::optional<QByteArray> before;  // nothing: no file
    const char* key;
    QString text;
    QByteArray after;
  };
  const QString out = QStringLiteral("/srv/out/");
  const QByteArray shared =
      "; shared by the Quillmere programs\n"
      "[Inkwell]\n"
      "name=caf\xE9\n"
      "# not a comment for this format\n"
      "a line without equals \xFF\xFE\n"
      "\n"
      "[Fernhollow]\n"
      "; where results go\n"
      "Text1=/old/\n"
      "Option1=True\n"
      "Zoom=3\n"
      "\n"
      "[Zephyr]\n"
      "x=1\n";
  // Only our key's line may change. A missing key is added at the end of the section, a missing
  // section at the end of the file after a blank line. With duplicate sections the later one is
  // changed or extended. Inserted lines use the file's own line endings. A replaced last line
  // keeps its missing newline, while an added line ends the previous one.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, "Text1", out, "[Fernhollow]\nText1=/srv/out/\n"},
      {"empty file", QByteArray(""), "Text1", out, "[Fernhollow]\nText1=/srv/out/\n"},
      {"comments, foreign bytes, unparseable lines, other sections", shared, "Text1", out,
       QByteArray(shared).replace("Text1=/old/", "Text1=/srv/out/")},
      {"CRLF endings, key added to our section",
       "[Inkwell]\r\nname=a\r\n\r\n[Fernhollow]\r\nText1=/old/\r\n\r\n[Zephyr]\r\nx=1\r\n", "Option2", "True",
       "[Inkwell]\r\nname=a\r\n\r\n[Fernhollow]\r\nText1=/old/\r\nOption2=True\r\n\r\n[Zephyr]\r\nx=1\r\n"},
      {"no final line ending, our key last", "[Fernhollow]\nOption2=False", "Option2", "True",
       "[Fernhollow]\nOption2=True"},
      {"no final line ending, key added", "[Fernhollow]\nText1=/a/", "Option2", "True",
       "[Fernhollow]\nText1=/a/\nOption2=True\n"},
      {"no final line ending, section added", "[Inkwell]\nname=x", "Option2", "True",
       "[Inkwell]\nname=x\n\n[Fernhollow]\nOption2=True\n"},
      {"our section header is the last line", "[Inkwell]\na=1\n[Fernhollow]", "Text1", out,
       "[Inkwell]\na=1\n[Fernhollow]\nText1=/srv/out/\n"},
      {"duplicate sections, key in the first only",
       "[Fernhollow]\nOption2=False\n[Inkwell]\na=1\n[Fernhollow]\nText1=/a/\n", "Option2", "True",
       "[Fernhollow]\nOption2=True\n[Inkwell]\na=1\n[Fernhollow]\nText1=/a/\n"},
      {"duplicate sections, key in both: the later counts", "[Fernhollow]\nOption2=False\n[Fernhollow]\nOption2=0\n",
       "Option2", "True", "[Fernhollow]\nOption2=False\n[Fernhollow]\nOption2=True\n"},
      {"duplicate sections, key added to the last",
       "[Fernhollow]\nText1=/a/\n\n[Inkwell]\na=1\n[Fernhollow]\nLastFolder=/b\n\n; tail\n", "Option2", "True",
       "[Fernhollow]\nText1=/a/\n\n[Inkwell]\na=1\n[Fernhollow]\nLastFolder=/b\nOption2=True\n\n; tail\n"},
      {"unknown keys kept, spacing and a comment on our line kept",
       "[Fernhollow]\nFuture=\"keep, me\"\nText1 = /old/  ; set by hand\nExtra\xE9=1\n", "Text1", out,
       "[Fernhollow]\nFuture=\"keep, me\"\nText1 = /srv/out/  ; set by hand\nExtra\xE9=1\n"},
      {"a value that needs quotes and escapes", "[Fernhollow]\nText1=/old/\n", "Text1", QStringLiteral("a;b \"c\"\\"),
       "[Fernhollow]\nText1=\"a;b \\\"c\\\"\\\\\"\n"},
      {"byte order mark, sections with similar names",
       "\xEF\xBB\xBF[fernhollow]\nText1=/x/\n[Fernhollow2]\nText1=/y/\n", "Text1", out,
       "\xEF\xBB\xBF[fernhollow]\nText1=/x/\n[Fernhollow2]\nText1=/y/\n\n[Fernhollow]\nText1=/srv/out/\n"},
      {"our value ran over two lines", "[Fernhollow]\nText1=\"/a\n/b\"\nOption1=True\n", "Text1", out,
       "[Fernhollow]\nText1=/srv/out/\nOption1=True\n"},
      {"foreign bytes in our section", withNul("[Fernhollow]\n\xFF\xFE binary\0junk\nText1=/old/\n"), "Text1", out,
       withNul("[Fernhollow]\n\xFF\xFE binary\0junk\nText1=/srv/out/\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Quillmere.ini"));
    // With no "before", no file exists when the store writes.
    if (c.before) writeBytes(file, *c.before);
    IniSettingsStore store(file);
    const QString key = QString::fromLatin1(c.key);
    store.setValue(key, c.text);
    // The whole file is compared byte for byte, so this also catches changes to comments, spacing,
    // other sections, the byte order mark and bytes that are not valid text.
    EXPECT_EQ(bytesOf(file), c.after);
    EXPECT_EQ(store.value(key), c.text);
    EXPECT_EQ(readByQSettings(file, key), c.text);
    // Writing the same text a second time must give back the same bytes, so the output must parse
    // to exactly the value it came from.
    store.setValue(key, c.text);
    EXPECT_EQ(bytesOf(file), c.after) << "writing the same text again changed the file";
    // The lock file stays, as the manual page says (see the co-writer test of
    // the window, StartupTest.ACoWriterThatLocksAsTheManualSaysLosesNothing).
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("Quillmere.ini"), QStringLiteral("Quillmere.ini.lock")}))
        << "a temporary file was left behind";
  }
}

// The replaced file keeps its mode; a settings file that is a link to a
// file elsewhere stays a link, and the file it leads to changes.
TEST(IniSettingsStoreTest, ReplacedFileKeepsItsModeAndALinkStaysALink) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("dotfiles")));
  const QString real = dir.filePath(QStringLiteral("dotfiles/Quillmere.ini"));
  const QString link = dir.filePath(QStringLiteral("Quillmere.ini"));
  writeBytes(real, "[Fernhollow]\nText1=/a/\n");
  // A mode other than the default, so keeping it can be told apart from creating a fresh file.
  ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
  // The relative target is resolved from the link's folder, which leads into dotfiles.
  ASSERT_TRUE(QFile::link(QStringLiteral("dotfiles/Quillmere.ini"), link));
  IniSettingsStore(link).setValue(QStringLiteral("Text1"), QStringLiteral("/b/"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(bytesOf(real), "[Fernhollow]\nText1=/b/\n");
  // Nothing else may be left in the target's folder, where a file that replaces the target would
  // be placed.
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("dotfiles"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Quillmere.ini")});
}

// A settings file that is a link stays one also when it leads to no file
// yet, through links of links: the file at the end is made, beside no
// temporary file. A link whose folder is not there says where it leads.
TEST(IniSettingsStoreTest, ADanglingLinkStaysALink) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("dotfiles/fernhollow")));
  const QString link = dir.filePath(QStringLiteral("Quillmere.ini"));
  const QString real = dir.filePath(QStringLiteral("dotfiles/fernhollow/settings.ini"));
  // Quillmere.ini -> dotfiles/quillmere.ini -> fernhollow/settings.ini (missing)
  ASSERT_TRUE(QFile::link(QStringLiteral("dotfiles/quillmere.ini"), link));
  ASSERT_TRUE(
      QFile::link(QStringLiteral("fernhollow/settings.ini"), dir.filePath(QStringLiteral("dotfiles/quillmere.ini"))));
  IniSettingsStore store(link);
  // A missing file at the end of the chain reads as no value, not as an error.
  EXPECT_EQ(store.value(QStringLiteral("Text1")), std::nullopt);
  store.setValue(QStringLiteral("Text1"), QStringLiteral("/b/"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  // Both links in the chain must remain links after the write, and the file is created only at the
  // end of the chain.
  EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("dotfiles/quillmere.ini"))).isSymLink());
  EXPECT_EQ(bytesOf(real), "[Fernhollow]\nText1=/b/\n");
  EXPECT_EQ(store.value(QStringLiteral("Text1")), QStringLiteral("/b/"));
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("dotfiles/fernhollow"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("settings.ini")});

  const QString nowhere = dir.filePath(QStringLiteral("Elsewhere.ini"));
  // The target's folder "gone" does not exist, so the expected message names that folder, with the
  // temporary path in front.
  ASSERT_TRUE(QFile::link(QStringLiteral("gone/Elsewhere.ini"), nowhere));
  try {
    IniSettingsStore(nowhere).setValue(QStringLiteral("Text1"), QStringLiteral("/b/"));
    ADD_FAILURE() << "a link into a missing folder was written";
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.description(), QStringLiteral("The setting \"Text1\" could not be saved in %1: the folder %2/gone "
                                              "cannot be opened (no such file or folder).")
                                   .arg(nowhere, dir.path()));
  }
  // The failed write must not replace the link with a regular file.
  EXPECT_TRUE(QFileInfo(nowhere).isSymLink());
}

// A write the store cannot make throws, naming the file and the reason; the
// file stays as it was and nothing is left beside it.
TEST(IniSettingsStoreTest, RefusedWritesAreReportedAndChangeNothing) {
  using Step = std::function<void(const QString& folder, const QString& file)>;
  // arrange prepares the failure before the write, undo clears it afterwards, reason is a piece of
  // the expected message, and contents is the file to start from.
  struct Case {
    const char* name;
    Step arrange;
    Step undo;
    const char* reason;
    QByteArray contents = "[Inkwell]\nname=x\n\n[Fernhollow]\nText1=/old/\n";
  };
  // Shared by reference between a case's arrange and undo, which run in the same loop pass.
  int heldLock = -1;
  rlimit sizeLimit{};
  const auto mode = [](const QString& path, mode_t m) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0);
  };
  const std::vector<Case> cases = {
      {"read-only file", [&](const QString&, const QString& f) { mode(f, 0444); }, {}, "may not be changed"},
      {"read-only folder", [&](const QString& d, const QString&) { mode(d, 0555); },
       [&](const QString& d, const QString&) { mode(d, 0777); }, "Permission denied"},
      {"lock held by another program",
       [&](const QString&, const QString& f) {
         // The lock file is opened with mode 0666 and, in case the umask narrowed that, changed
         // again with fchmod. The ordinary user can then open it, and only the exclusive lock held
         // here stops the store.
         heldLock = ::open(QFile::encodeName(f + ".lock").constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
         ASSERT_EQ(::fchmod(heldLock, 0666), 0);
         ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);
       },
       [&](const QString&, const QString& f) {
         ::unlink(QFile::encodeName(f + ".lock").constData());
         ::close(heldLock);
       },
       "another program keeps"},
      {"file-size limit (as a full disk)",
       [&](const QString&, const QString&) {
         imaging::failWritesPastTheFileSizeLimit();
         ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
         // 16 bytes is less than the 43-byte starting contents, so writing any full copy of the
         // file fails with EFBIG. The hard limit is kept so that undo can raise the soft limit
         // again.
         const rlimit small{16, sizeLimit.rlim_max};
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
       },
       [&](const QString&, const QString&) { ::setrlimit(RLIMIT_FSIZE, &sizeLimit); }, "File too large"},
      {"a quote left open above would swallow the key", {}, {}, "would not read back", "[Inkwell]\nname=\"open\n"},
      {"not a regular file",
       [&](const QString&, const QString& f) {
         // A folder with the file's name replaces the file. That is why the leftover check below
         // lists all entries and not only files.
         QFile::remove(f);
         ASSERT_TRUE(QDir().mkdir(f));
       },
       {},
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    // The folder and file are opened to everyone, so the ordinary user can write them unless a
    // case takes that right away.
    mode(dir.path(), 0777);
    const QString file = dir.filePath(QStringLiteral("Quillmere.ini"));
    writeBytes(file, c.contents);
    mode(file, 0666);
    if (c.arrange) c.arrange(dir.path(), file);
    const QByteArray was = bytesOf(file);
    QString description;
    {
      // Only the store call runs as the ordinary user; arrange, undo and the checks keep the
      // test's own identity.
      AsOrdinaryUser user;
      try {
        // The store gets a second argument of 50 ms, and the held-lock case expects a report with
        // a reason rather than a wait.
        IniSettingsStore(file, std::chrono::milliseconds(50))
            .setValue(QStringLiteral("Option2"), QStringLiteral("True"));
      } catch (const core::AppError& e) {
        description = e.description();
      }
    }
    // undo runs before the checks so that a failed check cannot leave the folder read-only, the
    // lock held or the size limit low for cleanup and the next case.
    if (c.undo) c.undo(dir.path(), file);
    EXPECT_TRUE(description.startsWith(QStringLiteral("The setting \"Option2\" could not be saved in ") + file + ": "))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QLatin1String(c.reason))) << description.toStdString();
    EXPECT_EQ(bytesOf(file), was);
    // The lock file may stay; every other leftover entry, such as a temporary copy, is an error.
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.removeOne(QStringLiteral("Quillmere.ini.lock"));
    EXPECT_EQ(left, QStringList{QStringLiteral("Quillmere.ini")});
  }
}

TEST(IniSettingsStoreTest, AFolderThatIsAFileRefusesTheWrite) {
  // /proc/version is a file, so nothing can be created beneath it and the write must throw.
  IniSettingsStore store(QStringLiteral("/proc/version/Quillmere.ini"));
  EXPECT_THROW(store.setValue(QStringLiteral("Text1"), QStringLiteral("x")), core::AppError);
}

// Two writers at once (two copies of the program): neither loses a key the
// other added.
TEST(IniSettingsStoreTest, ConcurrentWritersKeepEachOthersKeys) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Quillmere.ini"));
  writeBytes(file, "[Inkwell]\nname=x\n");
  // 40 keys from each of two threads make 80 separate writes to one file that both threads read
  // and change.
  constexpr int kKeys = 40;
  const auto writer = [&](const QString& prefix) {
    IniSettingsStore store(file);
    for (int i = 0; i < kKeys; ++i) store.setValue(prefix + QString::number(i), QString::number(i));
  };
  std::thread first(writer, QStringLiteral("A"));
  std::thread second(writer, QStringLiteral("B"));
  first.join();
  second.join();
  IniSettingsStore store(file);
  for (const QString& prefix : {QStringLiteral("A"), QStringLiteral("B")})
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(store.value(prefix + QString::number(i)), QString::number(i)) << prefix.toStdString() << i;
  // The first thread's write adds the section after a blank line, and the other section at the top
  // is left as it was.
  EXPECT_TRUE(bytesOf(file).startsWith("[Inkwell]\nname=x\n\n[Fernhollow]\n")) << bytesOf(file).constData();
}
