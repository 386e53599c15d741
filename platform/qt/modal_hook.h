// Message boxes and modal dialogs, answered by the user or by a test.
//
// Every message box and every modal dialog of the program opens through
// MessageBox and ExecModal. While a TModalHook is installed, they do not
// open at all: the hook records what would have been shown and gives the
// answer. TScriptedModals is the hook tests use: answers are taken in order,
// and an unscripted message is answered with its first button.
//
// Threading: GUI thread only. At most one hook is installed at a time; a
// hook installs itself on construction and removes itself on destruction.
#pragma once

#include <deque>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace kestrova {

enum class TMessageIcon { None, Information, Warning, Error, Question };

// Buttons of a message box (a set) and the answer (one of them).
enum TMessageButton : int { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8 };

struct TMessageRecord {
  std::string Text;     // Windows-1252, as the program passed it
  std::string Caption;
  TMessageIcon Icon = TMessageIcon::None;
  int Buttons = mbOK;
  int DefaultButton = 0;  // the button Enter presses; 0 leaves it to the box
};

class TModalHook {
 public:
  TModalHook();
  virtual ~TModalHook();
  TModalHook(const TModalHook&) = delete;
  TModalHook& operator=(const TModalHook&) = delete;

  // The button that answers message; one of message.Buttons.
  virtual int AnswerMessage(const TMessageRecord& message) = 0;
  // The result the dialog closes with (QDialog::Accepted, Rejected or a
  // modal result the caller knows); the dialog is never shown.
  virtual int AnswerDialog(QDialog& dialog) = 0;
};

// Shows a modal message box over the active window; returns the button
// pressed (the Escape key and closing answer mbCancel when offered, else
// the first button). defaultButton, one of buttons, is the one Enter
// presses; 0 leaves that to the box.
int MessageBox(const std::string& text, const std::string& caption, TMessageIcon icon,
               int buttons = mbOK, int defaultButton = 0);

// Runs dialog modally; returns its result.
int ExecModal(QDialog& dialog);

class TScriptedModals : public TModalHook {
 public:
  std::vector<TMessageRecord> Messages;
  // Window titles of the dialogs asked for, Windows-1252.
  std::vector<std::string> Dialogs;
  std::deque<int> MessageAnswers;
  std::deque<int> DialogAnswers;

  int AnswerMessage(const TMessageRecord& message) override;
  int AnswerDialog(QDialog& dialog) override;
};

}  // namespace kestrova
