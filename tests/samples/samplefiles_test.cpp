/*
 * Tests that sample files found in a Samples folder under the program directory are recorded into
 * a settings snapshot in scrambled form, and later loaded back into a file list. The fixture
 * builds that folder in a temporary directory and calls RecordSampleFiles, then LoadSampleFiles,
 * with in-memory settings, scripted dialogs and a recording opener. It then checks the list rows,
 * the question box shown and any folder opened. Each load queues one scripted answer first,
 * because the loader asks its question on every load. The Scramble tests pin the byte arithmetic,
 * key reuse, yield calls and a round trip through an INI store.
 */
#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "core/pathtext.h"
#include "fakes.h"
#include "samples/samplefiles.h"
#include "platform/inisettingsstore.h"
#include "core/settingkeys.h"

namespace {

using samples::ScrambleText;
using samples::UnscrambleText;

// Minimal list backing for the loader: positions are 1-based, so position 1 reads rows[0], and
// appended paths are stored as their bytes decoded by fromStdString.
class Rows final : public filelist::TextRows {
 public:
  int rowCount() const override { return int(rows.size()); }
  QString rowText(int position) const override { return rows.at(position - 1); }
  base::Path rowPath(int position) const override { return core::pathOfText(rows.at(position - 1)); }
  void appendRow(const base::Path& path) override { rows << QString::fromStdString(path.bytes()); }
  QStringList rows;
};

// The exact text every recorded question box is compared against, character for character.
const QString kQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

class SampleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.isValid()); }

  // All sample paths hang off the temporary program directory, so each test starts with no Samples
  // folder until addSample or create_directories makes one.
  QString samples() const { return program.path() + QStringLiteral("/Samples"); }
  QString sample(const QString& name) const { return samples() + '/' + name; }
  void addSample(const char* name) const {
    std::filesystem::create_directories(samples().toStdString());
    // Each sample holds only the two bytes BM: the tests need a file that exists, not a valid
    // picture.
    std::ofstream(sample(QString::fromUtf8(name)).toStdString()) << "BM";
  }
  // Reads the stored snapshot and unscrambles it; at() throws if nothing was stored, so call this
  // only after RecordSampleFiles.
  QString recorded() const {
    return UnscrambleText(settings.values.at(settings::kSnapshot.name()), samples::kScrambleKey, fakes::kNoYield);
  }

  // Loads with the next answer to the question.
  void load(platform::MessageAnswer answer) {
    // The answer is queued before loading so ScriptedDialogs has it ready for the box the load
    // shows.
    dialogs.answers.push_back(answer);
    samples::LoadSampleFiles(
        list, {settings, dialogs, opener, nullptr, program.path(), QStringLiteral("Fernhollow"), fakes::kNoYield});
  }

  QTemporaryDir program;
  fakes::MemorySettings settings;
  fakes::ScriptedDialogs dialogs;
  fakes::RecordingOpener opener;
  Rows list;
};

TEST_F(SampleFilesTest, RecordsTheFilesScrambledAndLoadsThemInThatOrder) {
  addSample("b.bmp");
  addSample("a.bmp");
  addSample(".desktop.ini");
  std::filesystem::create_directories(sample("subfolder").toStdString());
  samples::RecordSampleFiles(settings, program.path(), fakes::kNoYield);

  // The recording is in name order with the dotted file first and leaves out the subfolder; the
  // stored value differing from this plain join shows it was scrambled.
  const QString expected = sample(".desktop.ini") + '|' + sample("a.bmp") + '|' + sample("b.bmp");
  const QString stored = settings.values.at(settings::kSnapshot.name());
  EXPECT_NE(stored, expected);
  EXPECT_EQ(recorded(), expected);

  // Answering No: rows follow the recorded order, one YesNo question with no icon carries the
  // given caption, and no folder is opened.
  load(platform::MessageAnswer::No);
  EXPECT_EQ(list.rows, expected.split('|'));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, kQuestion);
  EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Fernhollow"));
  EXPECT_EQ(dialogs.boxes[0].buttons, platform::MessageButtons::YesNo);
  EXPECT_EQ(dialogs.boxes[0].icon, platform::MessageIcon::None);
  EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(SampleFilesTest, SecondLoadAddsNothingButAsksAgainAndYesOpensTheFolder) {
  addSample("a.bmp");
  addSample("b.bmp");
  samples::RecordSampleFiles(settings, program.path(), fakes::kNoYield);
  load(platform::MessageAnswer::No);
  // The second load finds every recorded path already listed and adds nothing, yet asks again; Yes
  // opens the Samples folder with a trailing slash.
  load(platform::MessageAnswer::Yes);
  EXPECT_EQ(list.rows, (QStringList{sample("a.bmp"), sample("b.bmp")}));
  EXPECT_EQ(dialogs.texts(), (QStringList{kQuestion, kQuestion}));
  EXPECT_EQ(opener.opened, QStringList{samples() + '/'});
}

TEST_F(SampleFilesTest, DeletedSampleIsSkippedAndOtherLetterCaseDoesNotBlock) {
  addSample("a.bmp");
  addSample("b.bmp");
  samples::RecordSampleFiles(settings, program.path(), fakes::kNoYield);
  // a.bmp is removed after recording, so the loader skips it; B.BMP is listed beforehand, and
  // b.bmp is still appended after it, so a path differing only in letter case does not count as
  // already listed.
  std::filesystem::remove(sample("a.bmp").toStdString());
  list.rows << sample("B.BMP");
  load(platform::MessageAnswer::No);
  EXPECT_EQ(list.rows, (QStringList{sample("B.BMP"), sample("b.bmp")}));
}

TEST_F(SampleFilesTest, NoSamplesRecordsTheEmptyTextAndStillAsks) {
  samples::RecordSampleFiles(settings, program.path(), fakes::kNoYield);  // no Samples folder at all
  // A missing Samples folder, and below an empty one, both store an empty string under the key
  // rather than leaving it unset.
  EXPECT_EQ(settings.values.at(settings::kSnapshot.name()), QString());
  std::filesystem::create_directories(samples().toStdString());
  samples::RecordSampleFiles(settings, program.path(), fakes::kNoYield);
  EXPECT_EQ(settings.values.at(settings::kSnapshot.name()), QString());

  // Even with nothing to add, the question is shown and Yes opens the folder.
  load(platform::MessageAnswer::Yes);
  EXPECT_TRUE(list.rows.isEmpty());
  EXPECT_EQ(dialogs.texts(), QStringList{kQuestion});
  EXPECT_EQ(opener.opened, QStringList{samples() + '/'});
}

TEST_F(SampleFilesTest, NeverRecordedAddsNothingAndStillAsks) {
  // With no snapshot key at all, the loader adds nothing but still asks.
  load(platform::MessageAnswer::No);
  EXPECT_TRUE(list.rows.isEmpty());
  EXPECT_EQ(dialogs.texts(), QStringList{kQuestion});
}

TEST(Scramble, KnownOutputAndKeyReuse) {
  // Empty text scrambles to empty text.
  EXPECT_EQ(ScrambleText(QString(), samples::kScrambleKey, fakes::kNoYield), QString());
  // 'a' + 'm' = 206, 'b' + 'a' = 195.
  EXPECT_EQ(ScrambleText(QStringLiteral("ab"), samples::kScrambleKey, fakes::kNoYield),
            QString(QChar(206)) + QChar(195));
  // The ninth character meets the key's first again.
  const QString nine = ScrambleText(QStringLiteral("aaaaaaaaa"), samples::kScrambleKey, fakes::kNoYield);
  EXPECT_EQ(nine.at(8), QChar(206));
  // Past 255 wraps by 255: 200 + 'm' (109) = 309 - 255 = 54.
  int yields = 0;
  // A counting yield replaces kNoYield to see how often the byte functions call back.
  const core::Yield counting = [&] { ++yields; };
  EXPECT_EQ(samples::scrambleBytes("\xc8", "m", counting), QByteArray("\x36"));
  EXPECT_EQ(samples::unscrambleBytes("\x36", "m", counting), QByteArray("\xc8"));
  EXPECT_EQ(yields, 2) << "one yield per byte";
}

TEST(Scramble, EveryByteFromOneTo255RoundTripsAndZeroComesBackAs255) {
  QByteArray bytes;
  // Bytes 1 to 255 all round-trip and no scrambled byte is zero; because wrapping is by 255, bytes
  // 0 and 255 fall together, so a zero comes back as 255.
  for (int b = 1; b <= 255; ++b) bytes.append(char(b));
  const QByteArray key = samples::kScrambleKey.toUtf8();
  const QByteArray scrambled = samples::scrambleBytes(bytes, key, fakes::kNoYield);
  EXPECT_FALSE(scrambled.contains('\0'));
  EXPECT_EQ(samples::unscrambleBytes(scrambled, key, fakes::kNoYield), bytes);
  EXPECT_EQ(
      samples::unscrambleBytes(samples::scrambleBytes(QByteArray(1, '\0'), key, fakes::kNoYield), key, fakes::kNoYield),
      QByteArray(1, char(255)));
}

TEST(Scramble, TextsOfAnyLettersAndLengthRoundTripThroughTheSettingsFile) {
  // A path with dashes, accented letters, a curly quote, a four-byte character and a pipe, doubled
  // until its UTF-8 form passes 40000 bytes.
  QString longPath = QStringLiteral("/home/ann/Fotos \u2013 caf\u00e9 \u2019n ") +
                     QString::fromUtf8("\xf0\x9f\x98\x80") + QStringLiteral("/a.bmp|");
  while (longPath.toUtf8().size() <= 40000) longPath += longPath;
  const QString scrambled = ScrambleText(longPath, samples::kScrambleKey, fakes::kNoYield);
  // The scrambled text has one character per UTF-8 byte of the input, so its length matches the
  // byte count, not the QString length.
  EXPECT_EQ(scrambled.size(), longPath.toUtf8().size());
  EXPECT_EQ(UnscrambleText(scrambled, samples::kScrambleKey, fakes::kNoYield), longPath);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("settings.ini"));
  // A fresh IniSettingsStore writes and another reads, so the scrambled characters must survive
  // the file itself unchanged.
  platform::IniSettingsStore(file).setValue(settings::kSnapshot.name(), scrambled);
  const auto readBack = platform::IniSettingsStore(file).value(settings::kSnapshot.name());
  ASSERT_TRUE(readBack.has_value());
  EXPECT_EQ(*readBack, scrambled);
  EXPECT_EQ(UnscrambleText(*readBack, samples::kScrambleKey, fakes::kNoYield), longPath);
}

TEST(Scramble, EmptyKeyIsRefused) {
  // An empty key is rejected with AppError rather than producing output.
  EXPECT_THROW(ScrambleText(QStringLiteral("a"), QString(), fakes::kNoYield), core::AppError);
}

}  // namespace
