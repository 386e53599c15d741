/*
 * Shows the proxy settings in a modal form and writes them back on OK. Values go from the file
 * through TProxyDialogState into the widgets by LoadFrom, and come back by FormState, which also
 * supplies the answer to whether the server fields are enabled. An unsaved edit lives in the
 * widgets alone. Whenever the radio buttons change, by click or by code, UpdateProxyControls has
 * to follow.
 */
#include "app/update/ui/proxy_settings_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ini/ini_file.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TProxySettings::TProxySettings(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Proxy Settings");
  auto* layout = new QVBoxLayout(this);
  RadioUseDefault = new QRadioButton("Use default system settings", this);
  RadioUseSpecific = new QRadioButton("Use specific settings", this);
  // Both may be unchecked (a file without the key), which a group with exclusivity forbids
  // only once one is checked; the group keeps them mutually exclusive after a click.
  auto* group = new QButtonGroup(this);
  group->addButton(RadioUseDefault);
  group->addButton(RadioUseSpecific);
  // Holds until LoadFrom replaces it; it is set before the refresh at the end of the constructor,
  // which reads the buttons.
  RadioUseDefault->setChecked(true);
  layout->addWidget(RadioUseDefault);
  layout->addWidget(RadioUseSpecific);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(20, 0, 0, 0);
  LabServer = new QLabel("Proxy server address:", this);
  LabPort = new QLabel("Port:", this);
  LabUsername = new QLabel("Username", this);
  LabPassword = new QLabel("Password:", this);
  EditServer = new QLineEdit(this);
  EditPort = new QLineEdit(this);
  EditUsername = new QLineEdit(this);
  EditPassword = new QLineEdit(this);
  EditPassword->setEchoMode(QLineEdit::Password);
  EditPassword->setStyleSheet("lineedit-password-character: 42");  // "*" per character
  grid->addWidget(LabServer, 0, 0);
  grid->addWidget(EditServer, 0, 1);
  grid->addWidget(LabPort, 0, 2);
  grid->addWidget(EditPort, 0, 3);
  grid->addWidget(LabUsername, 1, 0);
  grid->addWidget(EditUsername, 1, 1);
  grid->addWidget(LabPassword, 2, 0);
  grid->addWidget(EditPassword, 2, 1);
  EditPort->setMaximumWidth(70);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  BtnOK = new QPushButton("OK", this);
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  layout->addLayout(buttons);
  setMinimumWidth(460);
  OnClick(*RadioUseDefault, [this](QWidget*) { UpdateProxyControls(); });
  OnClick(*RadioUseSpecific, [this](QWidget*) { UpdateProxyControls(); });
  OnClick(*BtnOK, [this](QWidget*) { accept(); });
  OnClick(*BtnCancel, [this](QWidget*) { reject(); });
  UpdateProxyControls();
}

void TProxySettings::LoadFrom(const TProxyDialogState& state) {
  // Unchecking a radio button of an exclusive group needs the group's exclusivity lifted.
  auto* group = RadioUseDefault->group();
  // For a state with both flags false, the group would refuse to uncheck the default button that
  // the constructor checked, and the form would show a choice the file does not contain.
  group->setExclusive(false);
  RadioUseDefault->setChecked(state.FUseDefaultChecked);
  RadioUseSpecific->setChecked(state.FUseSpecificChecked);
  // Turning exclusivity back on checks nothing by itself, so both buttons can stay clear until the
  // first click.
  group->setExclusive(true);
  EditServer->setText(QStringFrom1252(state.FValues.FServer));
  EditPort->setText(QStringFrom1252(state.FValues.FPort));
  EditUsername->setText(QStringFrom1252(state.FValues.FUsername));
  EditPassword->setText(QStringFrom1252(state.FValues.FPassword));
  // setChecked emits no click, so the OnClick handlers do not cover this change.
  UpdateProxyControls();
}

TProxyDialogState TProxySettings::FormState() const {
  TProxyDialogState state;
  state.FUseDefaultChecked = RadioUseDefault->isChecked();
  state.FUseSpecificChecked = RadioUseSpecific->isChecked();
  state.FValues.FServer = QStringTo1252(EditServer->text());
  state.FValues.FPort = QStringTo1252(EditPort->text());
  state.FValues.FUsername = QStringTo1252(EditUsername->text());
  state.FValues.FPassword = QStringTo1252(EditPassword->text());
  return state;
}

void TProxySettings::UpdateProxyControls() {
  // A disabled field keeps its text, so switching to the default and back loses nothing, and
  // FormState returns the text either way.
  const bool enabled = FormState().ControlsEnabled();
  for (QWidget* control : std::initializer_list<QWidget*>{
           LabServer, LabPort, LabUsername, LabPassword, EditServer, EditPort, EditUsername,
           EditPassword}) {
    control->setEnabled(enabled);
  }
}

void TProxySettings::ShowDialog(const TProxySettingsFile& file) {
  // Reading the file on each call drops what an earlier, cancelled show left in the widgets.
  LoadFrom(TProxyDialogState::FromConfig(file.Load()));
  if (exec() != QDialog::Accepted) return;
  try {
    // exec() has returned, so the dialog is hidden, but its widgets still hold the values. If Save
    // throws, the entries are not offered again: the next call reloads the file.
    file.Save(FormState().ToConfig());
  } catch (const EIniFileError& error) {
    QMessageBox::warning(this, "Kestrova", QString::fromLocal8Bit(error.what()));
  }
}

}  // namespace kestrova
