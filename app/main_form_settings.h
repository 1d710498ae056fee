#pragma once
// The window as the saved settings see it: its login controls and the cascade's remembered
// selection.

#include "app/fMainForm.h"
#include "app/saved_settings.h"

namespace quelin {

class MainFormSettings final : public ISettingsForm {
 public:
  // The window must outlive this adapter.
  explicit MainFormSettings(TfrmMainForm& window) : window_(window) {}

  QString LoginText() const override;
  void SetLoginText(const QString& text) override;
  QString PasswordText() const override;
  void SetPasswordText(const QString& text) override;
  bool SavePasswordChecked() const override;
  void SetSavePasswordChecked(bool checked) override;
  bool ShowPasswordChecked() const override;
  void SetShowPasswordChecked(bool checked) override;
  QString Remembered(RememberedChoice choice) const override;
  void SetRemembered(RememberedChoice choice, const QString& text) override;

 private:
  std::u16string& Choice(RememberedChoice choice) const;

  TfrmMainForm& window_;
};

}  // namespace quelin
