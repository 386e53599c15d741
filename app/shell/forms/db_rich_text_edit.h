// A rich-text editor bound to a BLOB field: shows the field's stored page
// (rich text, or plain text) and writes the page back as rich text when the
// dataset posts or the editor loses the focus. The user's first change puts
// the dataset in edit mode (field_controls.h).
//
// A page shown from the field is replaced whole before the editor says its
// text changed, once: listeners never see the emptied page in between.
// While a document empties itself it keeps no track of the cursors made or
// freed on it, so a listener that answers a change by replacing cursors
// (the template editor's shading of merge fields) would leave the page with
// freed cursors that its next insertions write to.
#pragma once

#include <string>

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
  void ShowStored(const std::string& stored);

  TFieldBinding FBinding;
};

}  // namespace kestrova
