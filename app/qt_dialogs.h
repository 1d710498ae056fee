#pragma once
// Message boxes with Qt Widgets. A box asked for on another thread is shown on the
// user-interface thread while the asking thread waits; the user-interface thread must therefore
// never wait for such a thread while it may be showing a box.

#include <QString>

#include "platform/dialogs.h"

namespace quelin {

class QtDialogs : public IDialogs {
 public:
  // applicationTitle: the title of plain message boxes and error boxes.
  explicit QtDialogs(QString applicationTitle = {});

  // Before any box may be asked for from another thread.
  void SetTitle(QString applicationTitle);

  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& message) override;
  int ShowBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;

 private:
  QString title_;
};

}  // namespace quelin
