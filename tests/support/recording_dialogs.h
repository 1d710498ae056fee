/*
 * Implements IDialogs by appending each call to a list under a mutex and answering Yes/No
 * questions from a queue of scripted answers. AskYesNo and Yes/No ShowBox calls each take the next
 * answer from the queue. Tests read the records back with Boxes or Texts.
 */
#pragma once
// A Dialogs double for tests: records every box and answers Yes/No questions from a script.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace quelin::testing {

struct RecordedBox {
  enum class Kind { Message, Error, Box, YesNo } kind;
  std::string text;
  std::string caption;
  unsigned flags = 0;
};

class RecordingDialogs : public IDialogs {
 public:
  void ShowMessage(const std::string& text) override {
    Record({RecordedBox::Kind::Message, text, {}, 0});
  }
  void ShowError(const std::string& message) override {
    Record({RecordedBox::Kind::Error, message, {}, 0});
  }
  int ShowBox(const std::string& text, const std::string& caption, unsigned flags) override {
    Record({RecordedBox::Kind::Box, text, caption, flags});
    // Only the low four bits, the button group, are compared, so other flag bits do not stop a
    // Yes/No box from taking an answer.
    if ((flags & 0xF) == kMbYesNo)
      return NextAnswer() ? kIdYes : kIdNo;
    // Every other box returns kIdOk and takes no scripted answer.
    return kIdOk;
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    Record({RecordedBox::Kind::YesNo, text, caption, 0});
    return NextAnswer();
  }

  // Answers for the next Yes/No questions, in order; when none is left the answer is No.
  void ScriptAnswers(std::initializer_list<bool> answers) {
    std::lock_guard lock(mutex_);
    // Answers are appended, so several calls queue up in order.
    answers_.insert(answers_.end(), answers);
  }
  std::vector<RecordedBox> Boxes() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while other threads keep recording.
    return boxes_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : Boxes())
      texts.push_back(box.text);
    return texts;
  }

 private:
  void Record(RecordedBox box) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(std::move(box));
  }
  bool NextAnswer() {
    std::lock_guard lock(mutex_);
    if (answers_.empty())
      return false;
    bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::vector<RecordedBox> boxes_;
  std::deque<bool> answers_;
};

}  // namespace quelin::testing
