// A rich-text editor bound to a BLOB field: shows the field's stored page
// (rich text, or plain text) and writes the page back as rich text when the
// dataset posts or the editor loses the focus. The user's first change puts
// the dataset in edit mode (field_controls.h).
#pragma once

#include <QTextEdit>

#include "platform/qt/field_controls.h"

namespace kestrova {

class TDBRichTextEdit : public QTextEdit {
 public:
  explicit TDBRichTextEdit(QWidget* parent = nullptr);
  TFieldBinding& Binding() { return FBinding; }

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TFieldBinding FBinding;
};

}  // namespace kestrova
