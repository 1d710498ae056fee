/*
 * Lets the saved settings read and set the window's login fields, its two check boxes and the
 * cascade's remembered choices. Each accessor reaches one control directly, and the remembered
 * choices map through Choice onto the cascade's RememberedSelection, so what the settings write is
 * where the cascade reads.
 */
#include "app/main_form_settings.h"

#include <QCheckBox>
#include <QLineEdit>

namespace quelin {

QString MainFormSettings::LoginText() const {
  return window_.edLogin->text();
}

void MainFormSettings::SetLoginText(const QString& text) {
  window_.edLogin->setText(text);
}

QString MainFormSettings::PasswordText() const {
  return window_.edPassword->text();
}

void MainFormSettings::SetPasswordText(const QString& text) {
  window_.edPassword->setText(text);
}

bool MainFormSettings::SavePasswordChecked() const {
  return window_.cbSavePassword->isChecked();
}

void MainFormSettings::SetSavePasswordChecked(bool checked) {
  window_.cbSavePassword->setChecked(checked);
}

bool MainFormSettings::ShowPasswordChecked() const {
  return window_.cbUnmark->isChecked();
}

// setChecked raises the box's toggled signal on a real change, which runs the show-password
// handler as a click would.
void MainFormSettings::SetShowPasswordChecked(bool checked) {
  window_.cbUnmark->setChecked(checked);
}

QString MainFormSettings::Remembered(RememberedChoice choice) const {
  return QString::fromStdU16String(Choice(choice));
}

void MainFormSettings::SetRemembered(RememberedChoice choice, const QString& text) {
  // A plain string assignment: no list is refilled or reselected here.
  Choice(choice) = text.toStdU16String();
}

// Const, yet it hands out a writable field, because the window is held by reference.
std::u16string& MainFormSettings::Choice(RememberedChoice choice) const {
  RememberedSelection& remembered = window_.Remembered();
  switch (choice) {
    case RememberedChoice::Country:
      return remembered.selCountry;
    case RememberedChoice::Server:
      return remembered.selServer;
    case RememberedChoice::Protocol:
      return remembered.selProtocol;
    case RememberedChoice::Port:
      break;
  }
  // Port, and any value outside the listed cases, falls through to selPort.
  return remembered.selPort;
}

}  // namespace quelin
