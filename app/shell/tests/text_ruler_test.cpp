// The template editor's ruler: its scale starts at the text's left edge and
// its marks stand at the indents of the paragraph at the caret.
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/base/tests/shell_test_data.h"
#include "app/shell/forms/text_ruler.h"

namespace kestrova {
namespace {

TEST(TextRulerTest, MarksFollowTheCaretsParagraphAndTheScaleTheScroll) {
  QWidget page;
  auto* editor = new QTextEdit;
  auto* ruler = new TTextRuler(*editor);
  auto* layout = new QVBoxLayout(&page);
  layout->addWidget(ruler);
  layout->addWidget(editor);
  page.resize(600, 300);
  page.show();
  editor->setPlainText("Plain paragraph\nIndented paragraph");
  QTextCursor cursor(editor->document()->findBlockByNumber(1));
  QTextBlockFormat indented;
  indented.setLeftMargin(48);
  indented.setTextIndent(24);
  indented.setRightMargin(30);
  cursor.setBlockFormat(indented);

  editor->moveCursor(QTextCursor::Start);
  const int origin = ruler->OriginX();
  EXPECT_GT(origin, 0);
  EXPECT_EQ(ruler->LeftIndentX(), origin);
  EXPECT_EQ(ruler->FirstLineIndentX(), origin);
  const int rightEdge = ruler->RightIndentX();
  EXPECT_GT(rightEdge, origin + 400);
  EXPECT_LE(rightEdge, editor->width());

  editor->setTextCursor(cursor);
  EXPECT_EQ(ruler->LeftIndentX(), origin + 48);
  EXPECT_EQ(ruler->FirstLineIndentX(), origin + 72);
  EXPECT_EQ(ruler->RightIndentX(), rightEdge - 30);
  EXPECT_GT(ruler->PixelsPerInch(), 0);

  // A page wider than the editor scrolls, and the scale with it.
  editor->setLineWrapMode(QTextEdit::FixedPixelWidth);
  editor->setLineWrapColumnOrWidth(2000);
  QApplication::processEvents();
  ASSERT_GT(editor->horizontalScrollBar()->maximum(), 100);
  editor->horizontalScrollBar()->setValue(100);
  EXPECT_EQ(ruler->OriginX(), origin - 100);
  EXPECT_EQ(ruler->LeftIndentX(), origin - 100 + 48);
}

}  // namespace
}  // namespace kestrova
