// "Proxy Settings": edits Proxy.cfg through TProxySettingsFile; the rules live in
// TProxyDialogState, the form only moves values between it and the widgets.
#pragma once

#include <QDialog>

#include "app/update/proxy_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kestrova {

class TProxySettings : public QDialog {
 public:
  explicit TProxySettings(QWidget* parent = nullptr);

  // Loads the file into the form, shows it modally and saves on OK. A save that fails is shown
  // in a warning box; the file then stays as it was.
  void ShowDialog(const TProxySettingsFile& file);
  // Moves the file's values into the form (the first half of ShowDialog).
  void LoadFrom(const TProxyDialogState& state);
  TProxyDialogState FormState() const;
  void UpdateProxyControls();

  QRadioButton* RadioUseDefault;
  QRadioButton* RadioUseSpecific;
  QLabel* LabServer;
  QLabel* LabPort;
  QLabel* LabUsername;
  QLabel* LabPassword;
  QLineEdit* EditServer;
  QLineEdit* EditPort;
  QLineEdit* EditUsername;
  QLineEdit* EditPassword;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;
};

}  // namespace kestrova
