// The yardstick for the start-up benchmark: the smallest Qt Widgets program that shows a dialog
// of the client's size, reporting "window shown" the same way the client does. With
// MINIMAL_DIALOG_LINE_EDIT set it also holds one line edit, the least that shows what text costs
// (the font configuration and the font database are read at the first text).

#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include "app/shown_report.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QDialog dialog;
  dialog.setFixedSize(232, 409);
  if (qEnvironmentVariableIsSet("MINIMAL_DIALOG_LINE_EDIT"))
    (new QLineEdit(&dialog))->setGeometry(80, 120, 137, 21);
  quelin::ReportWhenShown(dialog);
  dialog.show();
  return application.exec();
}
