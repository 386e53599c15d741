/*
 * Finds a paragraph by scanning from the document's start, and builds a new one from the formats
 * of an existing one.
 */
#include "platform/richtext/paragraphs.h"

#include <QTextDocument>

#include "platform/richtext/merge_fields.h"

namespace kestrova {

QTextBlock FindParagraph(const QTextDocument& Document, const QString& Text) {
  for (QTextBlock block = Document.begin(); block.isValid(); block = block.next()) {
    // An empty Text matches the first paragraph.
    if (block.text().contains(Text)) return block;
  }
  return {};
}

QTextCursor AppendParagraphAfter(const QTextBlock& Paragraph, const QString& Text) {
  QTextCursor cursor(Paragraph);
  cursor.movePosition(QTextCursor::EndOfBlock);
  QTextCharFormat format = cursor.charFormat();
  format.setAnchor(false);
  format.clearProperty(QTextFormat::AnchorHref);
  ClearMergeField(format);
  cursor.insertBlock(Paragraph.blockFormat(), format);
  const int start = cursor.position();
  cursor.insertText(Text, format);
  // The anchor stays behind the new text and the position moves back to its start.
  cursor.setPosition(start, QTextCursor::KeepAnchor);
  return cursor;
}

}  // namespace kestrova
