#pragma once
// Message boxes with Qt Widgets. A box asked for on another thread is shown on the
// user-interface thread while the asking thread waits; the user-interface thread must therefore
// never wait for such a thread while it may be showing a box, unless it has stopped serving other
// threads first (StopServingOtherThreads, at the window's close).

#include <QString>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dialogs.h"

namespace quelin {

class QtDialogs : public IDialogs {
 public:
  // Made on the thread that runs the user interface. applicationTitle: the title of plain message
  // boxes and error boxes.
  explicit QtDialogs(QString applicationTitle = {});

  // Before any box may be asked for from another thread.
  void SetTitle(QString applicationTitle);

  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& message) override;
  int ShowBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void StopServingOtherThreads() override;

 private:
  struct Box;
  struct Request;

  // Shows the box on the user-interface thread and returns the button pressed.
  int Show(const Box& box);

  QString title_;
  // Known without the application object, which a late caller may find gone.
  const std::thread::id uiThread_;
  std::mutex lock_;
  bool stopped_ = false;
  // Boxes asked for from other threads whose askers are waiting.
  std::vector<std::shared_ptr<Request>> requests_;
};

}  // namespace quelin
