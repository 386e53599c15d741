/*
 * Ties a rich-text editor to a dataset field: FBinding calls ShowStored to display the stored text
 * and SaveRichText to get it back.
 */
#include "app/shell/forms/db_rich_text_edit.h"

#include <QSignalBlocker>

#include "platform/richtext/rtf_reader.h"
#include "platform/richtext/rtf_writer.h"

namespace kestrova {

TDBRichTextEdit::TDBRichTextEdit(QWidget* parent)
    : QTextEdit(parent),
      FBinding([this](const std::string& stored) { ShowStored(stored); },
               [this] { return SaveRichText(*document()); }) {
  connect(this, &QTextEdit::textChanged, this, [this] { FBinding.UserChanged(); });
}

void TDBRichTextEdit::ShowStored(const std::string& stored) {
  {
    // The blocker must end with this block, or the signal emitted below would be swallowed too.
    const QSignalBlocker silent(this);
    LoadRichText(*document(), stored);
  }
  Q_EMIT textChanged();
}

void TDBRichTextEdit::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  FBinding.UpdateRecord();
}

}  // namespace kestrova
