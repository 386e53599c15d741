// A ruler over a rich-text editor: a scale in inches (ticks every eighth,
// numbers every inch) from the left edge of the text, and the paragraph at
// the caret's indents: the first line's (a mark at the top), the left (at
// the bottom) and the right (at the bottom, from the right edge of the
// text). It follows the caret, the horizontal scroll and the editor's size;
// it shows and changes nothing of the document.
//
// Positions are x pixels in the ruler, which lies straight above the editor
// and as wide. Threading: GUI thread only.
#pragma once

#include <QWidget>

class QTextEdit;

namespace kestrova {

class TTextRuler : public QWidget {
 public:
  explicit TTextRuler(QTextEdit& editor, QWidget* parent = nullptr);

  // Where the text's left edge is: the scale's 0.
  int OriginX() const;
  int PixelsPerInch() const;
  int FirstLineIndentX() const;
  int LeftIndentX() const;
  int RightIndentX() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text's right edge, at the document's width.
  int TextRightX() const;

  QTextEdit& FEditor;
};

}  // namespace kestrova
