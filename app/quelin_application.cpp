/*
 * Wraps every event delivery in the error display, so an exception from a handler becomes a shown
 * box and notify returns false.
 */
#include "app/quelin_application.h"

#include "app/error_display.h"

namespace quelin {

QuelinApplication::QuelinApplication(int& argc, char** argv, IDialogs& errorDisplay)
    : QApplication(argc, argv), errorDisplay_(errorDisplay) {}

bool QuelinApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  RunShowingErrors(errorDisplay_, [&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace quelin
