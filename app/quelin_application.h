#pragma once
// The application object. An error that escapes an event handler while the message loop runs is
// shown by the application's error display, and the loop goes on.

#include <QApplication>

#include "platform/dialogs.h"

namespace quelin {

class QuelinApplication : public QApplication {
  Q_OBJECT

 public:
  // errorDisplay must outlive the application object.
  QuelinApplication(int& argc, char** argv, IDialogs& errorDisplay);

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  IDialogs& errorDisplay_;
};

}  // namespace quelin
