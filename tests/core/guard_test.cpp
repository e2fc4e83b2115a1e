/*
 * Checks how core::Guard runs numbered steps, reports each failure with its line and tag to a
 * reporter, and goes on with the next step. A failing test answers true, so its then branch runs,
 * while a failing leaveTest answers false, so the procedure stays. An intercept that claims a
 * failure ends the procedure: later steps are skipped, test answers false and leaveTest true. A
 * failure inside nested Guards is reported once, by the innermost one.
 */
#include "core/guard.h"

#include <QStringList>
#include <gtest/gtest.h>

#include "corefakes.h"

using core::AppError;
using core::Guard;

namespace {

// Every report from a guard carries this tag verbatim, trailing space included.
const QString kTag = QStringLiteral("in Test.Module.Proc ");

// The default number 53 is one the intercept test leaves unclaimed.
[[noreturn]] void fail(int number = 53, const char* text = "boom") { throw AppError(number, QString::fromUtf8(text)); }

void unguardedHelper(QStringList& trace) {
  trace << QStringLiteral("helper start");
  fail(76, "path gone");
}

}  // namespace

TEST(GuardTest, ResumeRuleCases) {
  fakes::RecordingReporter reporter;
  QStringList trace;
  {
    Guard g(reporter, kTag);
    // The rest of the step is abandoned at the throw, so "not reached" never enters the trace.
    g.step(100, [&] {
      fail();
      trace << QStringLiteral("not reached");
    });  // first line fails
    g.step(102, [&] { trace << QStringLiteral("102"); });
    // A failed test runs the branch it guards, and skips the other.
    if (g.test(104, [&]() -> bool { fail(); }))
      g.step(106, [&] { trace << QStringLiteral("106 then"); });
    else
      g.step(108, [&] { trace << QStringLiteral("108 else"); });
    // A failed test whose only consequence is leaving does not leave.
    if (g.leaveTest(110, [&]() -> bool { fail(); })) return;
    // Inside a loop the loop goes on.
    for (int i = 1; i <= 3; ++i)
      g.step(112, [&] {
        // Only the second iteration's step fails, so items 1 and 3 still run.
        if (i == 2) fail();
        trace << QStringLiteral("item %1").arg(i);
      });
    // An unguarded callee's failure is reported at the caller's line.
    g.step(114, [&] {
      unguardedHelper(trace);
      trace << QStringLiteral("after helper");
    });
    g.step(116, [&] { trace << QStringLiteral("116"); });
  }
  EXPECT_EQ(trace, (QStringList{"102", "106 then", "item 1", "item 3", "helper start", "116"}));
  ASSERT_EQ(reporter.reports.size(), 5u);
  // There is one report per failure: 112 appears once, for i == 2.
  const int lines[] = {100, 104, 110, 112, 114};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reporter.reports[i].line, lines[i]);
    EXPECT_EQ(reporter.reports[i].tag, kTag);
  }
  EXPECT_EQ(reporter.reports[4].description, QStringLiteral("path gone"));
}

TEST(GuardTest, NestedGuardReportsItsOwnFailure) {
  fakes::RecordingReporter reporter;
  std::function<void(int)> walk = [&](int depth) {
    Guard g(reporter, QStringLiteral("in Walker ") + QString::number(depth));
    g.step(100, [&] {});
    if (depth < 2) g.step(150, [&] { walk(depth + 1); });
    g.step(160, [&] {
      // Only the innermost guard sees this throw, so the outer walker's guard reports nothing.
      if (depth == 2) fail();
    });
  };
  walk(1);
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].tag, QStringLiteral("in Walker 2"));
  EXPECT_EQ(reporter.reports[0].line, 160);
}

TEST(GuardTest, InterceptEndsTheProcedureWithoutTheCommonReport) {
  fakes::RecordingReporter reporter;
  QStringList trace;
  Guard g(reporter, kTag);
  // Returning true claims the failure and ends the procedure; returning false lets the common
  // report go ahead.
  g.setIntercept([&](const AppError& e) {
    trace << QStringLiteral("intercepted %1").arg(e.number());
    return e.number() == core::kErrBufferTooSmall;
  });
  g.step(100, [&] { fail(53); });  // not intercepted: common report, go on
  g.step(102, [&] { fail(core::kErrBufferTooSmall); });
  g.step(104, [&] { trace << QStringLiteral("104"); });
  EXPECT_FALSE(g.test(106, [] { return true; }));
  EXPECT_TRUE(g.leaveTest(108, [] { return false; }));
  EXPECT_TRUE(g.ended());
  // Both failures pass through the intercept, but only the claimed one stops the procedure.
  EXPECT_EQ(trace, (QStringList{"intercepted 53", "intercepted 20476"}));
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].line, 100);
}

TEST(GuardTest, OtherExceptionsAreReportedToo) {
  fakes::RecordingReporter reporter;
  Guard g(reporter, kTag);
  // Exceptions that are not AppError are reported too: bad_alloc with a fixed out-of-memory text,
  // and other exceptions with their what() text.
  g.step(100, [] { throw std::bad_alloc(); });
  g.step(102, [] { throw std::runtime_error("odd"); });
  ASSERT_EQ(reporter.reports.size(), 2u);
  EXPECT_EQ(reporter.reports[0].description, QStringLiteral("Out of memory."));
  EXPECT_EQ(reporter.reports[1].description, QStringLiteral("odd"));
}
