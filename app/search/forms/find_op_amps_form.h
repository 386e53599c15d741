// The op-amp find form as widgets over TFindOpAmps: the "OpAmp Type",
// "Properties", "AC Parameters", "DC Parameters" and "SQL" pages; the SQL
// page also shows the last count statement in a memo.
#pragma once

#include "app/search/forms/find_form.h"

class QPlainTextEdit;

namespace kestrova {

class TFindOpAmpsForm : public TFindForm {
 public:
  explicit TFindOpAmpsForm(const TFindEnvironment& Environment, QWidget* parent = nullptr);

 protected:
  void ShowDriverExtras() override;

 private:
  QPlainTextEdit* FMemoSQL;
};

}  // namespace kestrova
