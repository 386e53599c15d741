#include "platform/qt/modal_hook.h"

#include <stdexcept>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QWindow>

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

// QWidget::destroy is protected; a pointer to it taken through a class of
// our own calls it on any widget.
struct TNativeWindowAccess : QWidget {
  static constexpr auto Destroy = &TNativeWindowAccess::destroy;
};

// A dialog that ends is closed, and Qt destroys the platform window of a
// closed window while the widget keeps its backing store. The frame-buffer
// platforms (Qt's VNC server among them) tie a backing store to the
// platform window it was made for, so the dialog's next showing would get
// a new platform window that nothing draws: modal, but invisible. Dropping
// the widget's native side too makes the next showing build both afresh.
void DropClosedNativeWindow(QDialog& dialog) {
  const QWindow* window = dialog.windowHandle();
  if (window != nullptr && window->handle() == nullptr && !dialog.isVisible())
    (dialog.*TNativeWindowAccess::Destroy)(/*destroyWindow=*/true, /*destroySubWindows=*/true);
}

}  // namespace

TModalHook::TModalHook() {
  if (InstalledModalHook() != nullptr) throw std::logic_error("A modal hook is already installed");
  InstalledModalHook() = this;
}

TModalHook::~TModalHook() { InstalledModalHook() = nullptr; }

int MessageBox(const std::string& text, const std::string& caption, TMessageIcon icon, int buttons,
               int defaultButton) {
  if (TModalHook* hook = InstalledModalHook())
    return hook->AnswerMessage(TMessageRecord{text, caption, icon, buttons, defaultButton});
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
  for (const TButtonPair& pair : kButtons)
    if (pair.Ours == defaultButton) box.setDefaultButton(pair.Qts);
  const int pressed = box.exec();
  for (const TButtonPair& pair : kButtons)
    if (pressed == pair.Qts) return pair.Ours;
  return (buttons & mbCancel) != 0 ? mbCancel : FirstButton(buttons);
}

int ExecModal(QDialog& dialog) {
  if (TModalHook* hook = InstalledModalHook()) return hook->AnswerDialog(dialog);
  const int result = dialog.exec();
  DropClosedNativeWindow(dialog);
  return result;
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
