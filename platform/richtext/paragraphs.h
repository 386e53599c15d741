// Finding a paragraph by its text and adding one after it.
#pragma once

#include <QString>
#include <QTextBlock>
#include <QTextCursor>

class QTextDocument;

namespace kestrova {

// The first paragraph whose text contains Text (case-sensitive); an invalid
// block when none does.
QTextBlock FindParagraph(const QTextDocument& Document, const QString& Text);

// Adds a paragraph holding Text after Paragraph, in its paragraph format and
// in the format of its last character without link or merge field (the new
// text belongs to neither). Returns a cursor selecting the new text.
QTextCursor AppendParagraphAfter(const QTextBlock& Paragraph, const QString& Text);

}  // namespace kestrova
