#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "failure.h"
#include "settingkeys.h"
#include "inisettingsstore.h"

using platform::IniSettingsStore;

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
  EXPECT_EQ(settings::ReadSetting(reopened, settings::kText1, QStringLiteral("dflt")), QString());
  EXPECT_EQ(settings::ReadSetting(reopened, settings::kOption1), QStringLiteral("1"));
  EXPECT_FALSE(reopened.value(QStringLiteral("Option1")).has_value()) << "reading created the key";
}

TEST(IniSettingsStoreTest, AnyTextComesBackUnchanged) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Quillmere.ini"));
  QString everyCode;
  for (int code = 0; code <= 0x17f; ++code) everyCode.append(QChar(code));
  const QStringList values = {
      everyCode,
      QStringLiteral("  leading and trailing blanks  "),
      QStringLiteral("@Variant(odd)"),
      QStringLiteral("a;b,c=d\"e\\f[g]#h"),
      QStringLiteral("/home/ann/Bilder – Urlaub’s/"),
      QStringLiteral("true"),
  };
  {
    IniSettingsStore store(file);
    for (int i = 0; i < values.size(); ++i) store.setValue(QStringLiteral("k%1").arg(i), values[i]);
  }
  IniSettingsStore reopened(file);
  for (int i = 0; i < values.size(); ++i)
    EXPECT_EQ(reopened.value(QStringLiteral("k%1").arg(i)).value_or(QStringLiteral("<absent>")), values[i])
        << "value " << i;
}

TEST(IniSettingsStoreTest, KeysLiveInTheProgramSection) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Quillmere.ini"));
  IniSettingsStore(file).setValue(QStringLiteral("Option1"), QStringLiteral("True"));
  QFile ini(file);
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray text = ini.readAll();
  EXPECT_TRUE(text.contains("[Fernhollow]")) << text.constData();
  EXPECT_TRUE(text.contains("Option1=True")) << text.constData();
}

TEST(IniSettingsStoreTest, RefusedWriteIsAFailure) {
  IniSettingsStore store(QStringLiteral("/proc/version/Quillmere.ini"));
  EXPECT_THROW(store.setValue(QStringLiteral("Text1"), QStringLiteral("x")), core::AppError);
}
