#pragma once
// Shows the window and runs the message loop until the window has closed. The close button,
// SIGTERM, SIGINT, SIGHUP and the end of the desktop session all take the same close sequence,
// once.

#include <QApplication>

#include "app/fMainForm.h"

namespace quelin {

void RunMainWindow(QApplication& application, TfrmMainForm& window);

}  // namespace quelin
