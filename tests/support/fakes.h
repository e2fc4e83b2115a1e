#pragma once
// Test doubles for the platform services: every box is recorded and answered
// from a script, so no test ever waits for a person.

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "corefakes.h"
#include "platform/dialogs.h"
#include "platform/gdiplusservice.h"
#include "platform/shellopener.h"

namespace fakes {

class ScriptedDialogs final : public platform::Dialogs {
 public:
  platform::MessageAnswer messageBox(QWidget*, const platform::MessageBoxRequest& request) override {
    boxes.push_back(request);
    // onBox runs after the request is recorded and before any answer is taken, so a callback
    // already finds the box in boxes.
    if (onBox) onBox(request);
    // Ok-only boxes never consume an entry from answers, so a script lists answers only for boxes
    // that offer a choice.
    if (request.buttons == platform::MessageButtons::Ok) return platform::MessageAnswer::Ok;
    if (answers.empty()) throw std::logic_error("unexpected question: " + request.text.toStdString());
    const auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QStringList openFiles(QWidget*, const QString& title, const QString& filter) override {
    openCalls.push_back({title, filter});
    if (fileChoices.empty()) throw std::logic_error("unexpected open-file dialog");
    auto choice = fileChoices.front();
    fileChoices.pop_front();
    return choice;
  }
  QString chooseFolder(QWidget*, const QString& prompt, const QString& startFolder) override {
    folderCalls.push_back({prompt, startFolder});
    if (folderChoices.empty()) throw std::logic_error("unexpected folder dialog");
    auto choice = folderChoices.front();
    folderChoices.pop_front();
    return choice;
  }

  QStringList texts() const {
    QStringList result;
    for (const auto& box : boxes) result << box.text;
    return result;
  }

  std::vector<platform::MessageBoxRequest> boxes;
  std::deque<platform::MessageAnswer> answers;
  std::deque<QStringList> fileChoices;
  std::deque<QString> folderChoices;
  std::vector<std::pair<QString, QString>> openCalls;
  std::vector<std::pair<QString, QString>> folderCalls;
  std::function<void(const platform::MessageBoxRequest&)> onBox;
};

class RecordingOpener final : public platform::ShellOpener {
 public:
  void openFolder(const QString& folder) override { opened << folder; }
  QStringList opened;
};

class FakeEncoderService final : public platform::GdiPlusService {
 public:
  explicit FakeEncoderService(bool starts = true) : starts_(starts) {}
  bool Start() override {
    ++startCalls;
    // throwOnStart is checked before starts_ is returned, so a start that throws still counts in
    // startCalls.
    if (throwOnStart) throw core::AppError(core::kErrUnexpected, QStringLiteral("component missing"));
    return starts_;
  }
  void Stop() override { ++stopCalls; }
  int startCalls = 0;
  int stopCalls = 0;
  bool throwOnStart = false;

 private:
  bool starts_;
};

}  // namespace fakes
