#pragma once
// Engine message N: every failure the engine reports is a numbered sentence shown in a box
// captioned "Morvane". The number is the failure's identity; the sentence names the cause and,
// where there is one, the argument.

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace quelin {

inline constexpr const char* kEngineCaption = "Morvane";
inline constexpr std::size_t kEngineMessageMaxLength = 255;

// The box sink of the engine. Set once, before the engine is first used (the manager does so
// before it initialises the engine); not owned. Without a sink, messages go to standard error.
void SetEngineDialogs(IDialogs* dialogs);

// One argument of a message, turned into text when the call is made, so that a message never
// reads an argument of the wrong type.
class EngineMessageArgument {
 public:
  EngineMessageArgument(const char* text) : text_(text ? text : "") {}
  EngineMessageArgument(std::string_view text) : text_(text) {}
  EngineMessageArgument(const std::string& text) : text_(text) {}
  template <std::integral Number>
  EngineMessageArgument(Number number) : text_(std::to_string(number)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The text of message N: its sentence with the arguments put in place of its %s placeholders in
// order (a missing argument reads as empty), followed by the number, cut at 255 bytes.
std::string FormatEngineMessage(int number,
                                std::initializer_list<EngineMessageArgument> arguments = {});

// Shows message N with caption "Morvane" and MB_SETFOREGROUND, and waits until it is dismissed.
void ShowEngineMessage(int number, std::initializer_list<EngineMessageArgument> arguments = {});

// Asks the question of message N with Yes and No, a warning icon and No as the default button.
// True only for Yes; false without a sink.
bool AskEngineQuestion(int number);

}  // namespace quelin
