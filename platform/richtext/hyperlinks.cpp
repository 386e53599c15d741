/*
 * Knows a link only by the anchor properties of its characters' format: HyperlinkAt reads them
 * back fragment by fragment, and InputHyperlink writes them.
 */
#include "platform/richtext/hyperlinks.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kestrova {

std::optional<TRichTextHyperlink> HyperlinkAt(const QTextDocument& Document, int Position) {
  const QTextBlock block = Document.findBlock(Position);
  if (!block.isValid()) return std::nullopt;
  std::optional<TRichTextHyperlink> link;
  bool reached = false;
  // Qt splits text where its format changes, so a link with a bold "ab" and a plain "cd" is put
  // together here as "abcd". The walk goes on past Position until that link ends. For a Position
  // in plain text, link is empty when reached is set, which gives nullopt.
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const QTextCharFormat format = fragment.charFormat();
    const bool holdsPosition = fragment.contains(Position);
    const bool sameLink = link && format.isAnchor() && format.anchorHref() == link->Url;
    if (sameLink) {
      link->Text += fragment.text();
    } else if (reached) {
      break;  // the link holding Position ended here
    } else if (format.isAnchor() && !format.anchorHref().isEmpty()) {
      link = TRichTextHyperlink{fragment.text(), format.anchorHref(), fragment.position()};
    } else {
      link.reset();
    }
    reached = reached || holdsPosition;
  }
  return reached ? link : std::nullopt;
}

void InputHyperlink(QTextCursor& Cursor, const QString& Url) {
  QTextCharFormat format;
  format.setAnchor(true);
  format.setAnchorHref(Url);
  format.setForeground(QColor(Qt::blue));
  format.setFontUnderline(true);
  if (Cursor.hasSelection()) {
    Cursor.mergeCharFormat(format);
  } else {
    // Starting from the cursor's own format keeps its font and size.
    QTextCharFormat inserted = Cursor.charFormat();
    inserted.merge(format);
    Cursor.insertText(Url, inserted);
  }
}

}  // namespace kestrova
