// Hyperlinks: runs of text whose format carries a target.
#pragma once

#include <QString>
#include <optional>

class QTextCursor;
class QTextDocument;

namespace kestrova {

struct TRichTextHyperlink {
  QString Text;   // the whole visible text of the link
  QString Url;    // its target
  int Start = 0;  // the document position of the link's first character
};

// The link whose text holds the character at Position, if any. A link's
// text is every character next to it in its paragraph with the same target.
std::optional<TRichTextHyperlink> HyperlinkAt(const QTextDocument& Document, int Position);

// Makes Cursor's selection a link to Url, drawn blue and underlined as the
// panes show links; with nothing selected, inserts Url as the link's text.
void InputHyperlink(QTextCursor& Cursor, const QString& Url);

}  // namespace kestrova
