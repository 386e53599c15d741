/*
 * Draws an inch scale and three indent marks from the editor's present state. No position is
 * stored: a change of caret, text, scroll or layout just asks for a repaint, and paintEvent works
 * the positions out afresh. They all build on OriginX, so a scrolled editor shifts the scale and
 * the marks together.
 */
#include "app/shell/forms/text_ruler.h"

#include <cmath>

#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace kestrova {

namespace {

constexpr int kRulerHeight = 22;     // pixels
constexpr int kTicksPerInch = 8;
constexpr int kMarkHalfWidth = 4;    // pixels each side of a mark's point
constexpr int kMarkHeight = 5;       // pixels

int Round(qreal pixels) { return static_cast<int>(std::lround(pixels)); }

}  // namespace

TTextRuler::TTextRuler(QTextEdit& editor, QWidget* parent) : QWidget(parent), FEditor(editor) {
  setObjectName("Ruler");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // update() only schedules a paint, so several of these signals in a row, as when typing moves
  // the caret too, cost one repaint.
  const auto refresh = [this] { update(); };
  connect(&FEditor, &QTextEdit::cursorPositionChanged, this, refresh);
  connect(&FEditor, &QTextEdit::textChanged, this, refresh);
  connect(FEditor.horizontalScrollBar(), &QScrollBar::valueChanged, this, refresh);
  connect(FEditor.document(), &QTextDocument::documentLayoutChanged, this, refresh);
}

QSize TTextRuler::sizeHint() const { return {FEditor.sizeHint().width(), kRulerHeight}; }

int TTextRuler::PixelsPerInch() const { return FEditor.logicalDpiX(); }

int TTextRuler::OriginX() const {
  // Falls below 0 once the editor is scrolled: a frame of 1, a margin of 4 and a scroll of 30 give
  // -25.
  return FEditor.frameWidth() + Round(FEditor.document()->documentMargin()) -
         FEditor.horizontalScrollBar()->value();
}

int TTextRuler::TextRightX() const {
  const QTextDocument& document = *FEditor.document();
  // The document's width includes both margins: with a width of 600, a margin of 4 and the origin
  // at 5, the right edge is 5 + 592 = 597.
  return OriginX() + Round(document.size().width() - 2 * document.documentMargin());
}

int TTextRuler::FirstLineIndentX() const {
  const QTextBlockFormat format = FEditor.textCursor().blockFormat();
  // The text indent counts from the left indent and may be negative for a hanging first line: a
  // left indent at 45 with -20 puts the mark at 25.
  return LeftIndentX() + Round(format.textIndent());
}

int TTextRuler::LeftIndentX() const {
  const QTextBlockFormat format = FEditor.textCursor().blockFormat();
  // A block is moved in by its own margin and by whole indent levels: a margin of 10 and 2 levels
  // of 40 give 90 pixels from the origin.
  return OriginX() + Round(format.leftMargin() + format.indent() * FEditor.document()->indentWidth());
}

int TTextRuler::RightIndentX() const {
  return TextRightX() - Round(FEditor.textCursor().blockFormat().rightMargin());
}

void TTextRuler::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  // The text's width in white, as the paper it is written on.
  const int bottom = height() - 1;
  painter.fillRect(QRect(QPoint(OriginX(), 2), QPoint(TextRightX(), bottom - 2)), Qt::white);

  painter.setPen(palette().color(QPalette::WindowText));
  QFont numbers = font();
  numbers.setPointSizeF(numbers.pointSizeF() * 0.8);
  painter.setFont(numbers);
  // Kept as a fraction and rounded per tick, so that errors do not add up: at 100 pixels per inch
  // a tick is 12.5, and tick 8 still falls on 100.
  const qreal tickPixels = static_cast<qreal>(PixelsPerInch()) / kTicksPerInch;
  for (int tick = 0;; ++tick) {
    const int x = OriginX() + Round(tick * tickPixels);
    // The loop's one way out; ticks left of the widget are still passed through, and the painter
    // clips them.
    if (x > TextRightX()) break;
    if (tick % kTicksPerInch == 0) {
      if (tick > 0) {
        const QString inch = QString::number(tick / kTicksPerInch);
        painter.drawText(QRect(x - 10, 0, 20, height()), Qt::AlignCenter, inch);
      }
    } else {
      // Tick 4 is a half inch and gets the longer line, while ticks 3 and 5 get the short one.
      const int length = tick % (kTicksPerInch / 2) == 0 ? 6 : 3;
      painter.drawLine(x, height() / 2 - length / 2, x, height() / 2 + length / 2);
    }
  }

  // The indent marks: triangles pointing at their position.
  painter.setBrush(palette().color(QPalette::Button));
  const auto mark = [&painter](int x, int baseY, int pointY) {
    painter.drawPolygon(QPolygon({QPoint(x - kMarkHalfWidth, baseY), QPoint(x + kMarkHalfWidth, baseY),
                                  QPoint(x, pointY)}));
  };
  mark(FirstLineIndentX(), 0, kMarkHeight);
  mark(LeftIndentX(), bottom, bottom - kMarkHeight);
  mark(RightIndentX(), bottom, bottom - kMarkHeight);
}

}  // namespace kestrova
