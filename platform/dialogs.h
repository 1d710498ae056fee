#pragma once
// Every message box the client shows goes through this interface, so that tests can record them
// and script the answers. Each call waits until the user has dismissed the box. Calls may come
// from any thread: the implementation shows the box on the user-interface thread while the caller
// waits.

#include <string>

namespace quelin {

// Flags and answers keep their Windows values, so engine code passes them through unchanged.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbSetForeground = 0x10000;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class IDialogs {
 public:
  virtual ~IDialogs() = default;

  // ShowMessage: a plain box with the text and an OK button, titled with the application title.
  virtual void ShowMessage(const std::string& text) = 0;
  // The application's error display: a box with the error's message.
  virtual void ShowError(const std::string& message) = 0;
  // MessageBox with a caption and Windows flags (kMbYesNo asks Yes/No); returns kIdOk, kIdYes or
  // kIdNo.
  virtual int ShowBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // The user-interface thread is closing and waits for other threads: from now on a box asked for
  // from another thread, whether open, waiting for its turn or asked for later, gets its default
  // answer (OK, or No to a question) at once and is not shown, so that the asking thread goes on.
  // Boxes of the user-interface thread itself are still shown. Call on that thread.
  virtual void StopServingOtherThreads() {}
};

}  // namespace quelin
