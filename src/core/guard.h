#pragma once
// The guard of a procedure that reports failures and carries on.
//
// A guarded procedure is written as its list of numbered steps:
//
//   Guard g(reporter, "in Kestrabyn2021/08/31.Form1.Form_Load ");
//   g.step(100, [&] { ApplySkin(); });
//   if (g.test(102, [&] { return PathExists(cursorFile); }))
//     g.step(104, [&] { loadCursor(); });
//
// A failure inside a step (or inside anything the step calls that has no
// guard of its own) is reported with the procedure's tag and the step's line,
// and the procedure goes on with its next step:
//   - step():      the rest of the failed step is not done;
//   - test():      a failed test counts as holding, so the branch it guards runs;
//   - leaveTest(): for a test whose only consequence is leaving: a failed test
//                  does not leave;
//   - inside a loop the loop goes on, as each pass runs its own steps.
// A guarded procedure called from a step reports its own failures with its own
// Guard; the caller never hears of them.
//
// The tags and line numbers are part of the messages that users see in the
// error box, and of what they quote when they report a fault: they stay as
// they are when code moves.

#include <QString>
#include <exception>
#include <functional>
#include <new>
#include <utility>

#include "core/failure.h"

namespace core {

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // Shows the failure with the procedure's tag and current line; returns when
  // the person has acknowledged it.
  virtual void reportApplicationError(const QString& description, const QString& tag, int line) = 0;
};

class Guard {
 public:
  // Decides how one failure is handled instead of the common report. Returns
  // true when the procedure must end at once (every later step is skipped).
  using Intercept = std::function<bool(const AppError&)>;

  Guard(ErrorReporter& reporter, QString tag) : reporter_(reporter), tag_(std::move(tag)) {}

  void setIntercept(Intercept intercept) { intercept_ = std::move(intercept); }

  template <class F>
  void step(int line, F&& body) {
    if (ended_) return;
    line_ = line;
    attempt(std::forward<F>(body));
  }

  template <class F>
  bool test(int line, F&& condition) {
    if (ended_) return false;
    line_ = line;
    bool holds = true;
    attempt([&] { holds = static_cast<bool>(condition()); });
    return !ended_ && holds;
  }

  template <class F>
  bool leaveTest(int line, F&& condition) {
    if (ended_) return true;
    line_ = line;
    bool holds = false;
    attempt([&] { holds = static_cast<bool>(condition()); });
    return ended_ || holds;
  }

  bool ended() const { return ended_; }
  const QString& tag() const { return tag_; }

 private:
  template <class F>
  void attempt(F&& body) {
    try {
      body();
    } catch (const AppError& e) {
      handle(e);
    } catch (const std::bad_alloc&) {
      handle(AppError(kErrOutOfMemory, QStringLiteral("Out of memory.")));
    } catch (const std::exception& e) {
      handle(AppError(kErrUnexpected, QString::fromUtf8(e.what())));
    }
  }

  void handle(const AppError& e) {
    if (intercept_ && intercept_(e)) {
      ended_ = true;
      return;
    }
    reporter_.reportApplicationError(e.description(), tag_, line_);
  }

  ErrorReporter& reporter_;
  QString tag_;
  Intercept intercept_;
  int line_ = 0;
  bool ended_ = false;
};

}  // namespace core
