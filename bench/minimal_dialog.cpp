// The yardstick for the start-up benchmark: the smallest Qt Widgets program that shows a dialog
// of the client's size, reporting "window shown" the same way the client does.

#include <QApplication>
#include <QDialog>

#include "app/shown_report.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QDialog dialog;
  dialog.setFixedSize(232, 409);
  quelin::ReportWhenShown(dialog);
  dialog.show();
  return application.exec();
}
