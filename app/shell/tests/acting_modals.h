// Scripted modals whose dialogs, once OnDialog is set, are answered by it:
// it acts in the dialog as the user would and returns the dialog's result.
// Without OnDialog they answer as TScriptedModals does.
#pragma once

#include <functional>

#include <QDialog>

#include "platform/qt/modal_hook.h"
#include "platform/qt/text_1252.h"

namespace kestrova::shell_test {

class TActingModals : public TScriptedModals {
 public:
  int AnswerDialog(QDialog& dialog) override {
    if (!OnDialog) return TScriptedModals::AnswerDialog(dialog);
    Dialogs.push_back(QStringTo1252(dialog.windowTitle()));
    return OnDialog(dialog);
  }
  std::function<int(QDialog& dialog)> OnDialog;
};

}  // namespace kestrova::shell_test
