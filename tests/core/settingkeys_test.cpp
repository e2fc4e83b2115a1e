#include "settingkeys.h"

#include <gtest/gtest.h>

#include "failure.h"

TEST(ToBooleanTest, Table) {
  struct Case {
    const char* text;
    bool value;
  };
  for (const Case& c : {Case{"True", true}, Case{"false", false}, Case{"TRUE", true}, Case{"1", true},
                        Case{"-1", true}, Case{"0", false}, Case{"2.5", true}, Case{" 0 ", false}})
    EXPECT_EQ(settings::ToBoolean(QString::fromUtf8(c.text)), c.value) << c.text;
  for (const char* bad : {"abc", "", "yes", "1x"}) {
    try {
      settings::ToBoolean(QString::fromUtf8(bad));
      ADD_FAILURE() << "accepted " << bad;
    } catch (const core::AppError& e) {
      EXPECT_EQ(e.number(), core::kErrTypeMismatch);
    }
  }
}
