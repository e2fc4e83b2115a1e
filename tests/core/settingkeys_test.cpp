/*
 * Checks two setting helpers. ToBoolean reads True or False in any letter case, or any finite
 * decimal number with spaces around it, as true unless the value is zero, and throws
 * kErrTypeMismatch for anything else. ReadSetting returns a stored text whenever one exists, even
 * an empty one, and otherwise returns the setting's own default, without writing any key.
 */
#include "core/settingkeys.h"

#include <gtest/gtest.h>

#include "corefakes.h"
#include "core/failure.h"

TEST(ToBooleanTest, Table) {
  struct Case {
    const char* text;
    bool value;
  };
  // Exponents count toward the value: "0e7" is zero, so false, while "-1E-3" is nonzero, so true.
  for (const Case& c : {Case{"True", true}, Case{"false", false}, Case{"TRUE", true}, Case{"1", true}, Case{"-1", true},
                        Case{"0", false}, Case{"2.5", true}, Case{" 0 ", false}, Case{"+1", true}, Case{".5", true},
                        Case{"5.", true}, Case{"0e7", false}, Case{"-1E-3", true}})
    EXPECT_EQ(settings::ToBoolean(QString::fromUtf8(c.text)), c.value) << c.text;
  for (const char* bad :
       {"abc", "", "yes", "1x", "nan", "NaN", "inf", "-inf", "1e999", "0x10", "1,000", ".", "e5", "1e"}) {
    try {
      settings::ToBoolean(QString::fromUtf8(bad));
      ADD_FAILURE() << "accepted " << bad;
    } catch (const core::AppError& e) {
      EXPECT_EQ(e.number(), core::kErrTypeMismatch);
    }
  }
}

TEST(ReadSettingTest, EachRowHasItsOwnDefaultAndAStoredTextWins) {
  fakes::MemorySettings store;
  // ReadSetting takes kText1's default from this argument.
  const QString desktop = QStringLiteral("/home/ann/Desktop/");
  struct Case {
    const settings::Setting& setting;
    const char* absent;
  };
  const Case cases[] = {
      {settings::kText1, "/home/ann/Desktop/"},
      {settings::kOption1, "1"},
      {settings::kOption2, "0"},
      {settings::kLastFolder, ""},
      {settings::kLastFolderDot, ""},
      {settings::kSnapshot, ""},
      {settings::kSnapshotLoading, "False"},
  };
  for (const Case& c : cases) {
    const std::string name = c.setting.name().toStdString();
    EXPECT_EQ(settings::ReadSetting(store, c.setting, desktop).toStdString(), c.absent) << name;
    EXPECT_TRUE(store.values.empty()) << "reading " << name << " created a key";
  }
  store.values[QStringLiteral("Snapshot")] = QString();
  store.values[QStringLiteral("Text1")] = QStringLiteral("/out/");
  // The stored empty text is returned instead of the absent-value default "False".
  EXPECT_EQ(settings::ReadSetting(store, settings::kSnapshotLoading), QString());
  EXPECT_EQ(settings::ReadSetting(store, settings::kText1, desktop), QStringLiteral("/out/"));
}
