#include "platform/qt/modal_hook.h"

#include <stdexcept>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include "platform/qt/text_1252.h"

namespace kestrova {
namespace {

TModalHook*& InstalledModalHook() {
  static TModalHook* hook = nullptr;
  return hook;
}

int FirstButton(int buttons) {
  for (int button : {mbOK, mbYes, mbNo, mbCancel})
    if ((buttons & button) != 0) return button;
  return mbOK;
}

QMessageBox::Icon QtIconOf(TMessageIcon icon) {
  switch (icon) {
    case TMessageIcon::Information: return QMessageBox::Information;
    case TMessageIcon::Warning: return QMessageBox::Warning;
    case TMessageIcon::Error: return QMessageBox::Critical;
    case TMessageIcon::Question: return QMessageBox::Question;
    case TMessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TModalHook::TModalHook() {
  if (InstalledModalHook() != nullptr) throw std::logic_error("A modal hook is already installed");
  InstalledModalHook() = this;
}

TModalHook::~TModalHook() { InstalledModalHook() = nullptr; }

int MessageBox(const std::string& text, const std::string& caption, TMessageIcon icon, int buttons) {
  if (TModalHook* hook = InstalledModalHook())
    return hook->AnswerMessage(TMessageRecord{text, caption, icon, buttons});
  struct TButtonPair {
    TMessageButton Ours;
    QMessageBox::StandardButton Qts;
  };
  static constexpr TButtonPair kButtons[] = {{mbOK, QMessageBox::Ok},
                                             {mbYes, QMessageBox::Yes},
                                             {mbNo, QMessageBox::No},
                                             {mbCancel, QMessageBox::Cancel}};
  QMessageBox::StandardButtons qtButtons;
  for (const TButtonPair& pair : kButtons)
    if ((buttons & pair.Ours) != 0) qtButtons |= pair.Qts;
  QMessageBox box(QtIconOf(icon), QStringFrom1252(caption), QStringFrom1252(text), qtButtons,
                  QApplication::activeWindow());
  const int pressed = box.exec();
  for (const TButtonPair& pair : kButtons)
    if (pressed == pair.Qts) return pair.Ours;
  return (buttons & mbCancel) != 0 ? mbCancel : FirstButton(buttons);
}

int ExecModal(QDialog& dialog) {
  if (TModalHook* hook = InstalledModalHook()) return hook->AnswerDialog(dialog);
  return dialog.exec();
}

int TScriptedModals::AnswerMessage(const TMessageRecord& message) {
  Messages.push_back(message);
  if (MessageAnswers.empty()) return FirstButton(message.Buttons);
  const int answer = MessageAnswers.front();
  MessageAnswers.pop_front();
  return answer;
}

int TScriptedModals::AnswerDialog(QDialog& dialog) {
  Dialogs.push_back(QStringTo1252(dialog.windowTitle()));
  if (DialogAnswers.empty()) return QDialog::Rejected;
  const int answer = DialogAnswers.front();
  DialogAnswers.pop_front();
  dialog.setResult(answer);
  return answer;
}

}  // namespace kestrova
