// Tab stops and indents: "\txN", "\liN" and "\fiN" set a paragraph's
// stops and indents in twips until the next "\pard"; they are written back
// and read the same.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <vector>

#include "platform/richtext/rtf_reader.h"
#include "platform/richtext/rtf_writer.h"
#include "platform/richtext/tests/gui_application.h"

namespace kestrova::test {
namespace {

std::vector<double> TabStopsOf(const QTextBlock& block) {
  std::vector<double> stops;
  for (const QTextOption::Tab& tab : block.blockFormat().tabPositions()) stops.push_back(tab.position);
  return stops;
}

TEST(RtfTabStopsTest, StopsHoldTillTheNextParagraphDefaultAndSurviveARoundTrip) {
  EnsureGuiApplication();
  QTextDocument document;
  LoadRichText(document,
               "{\\rtf1\\ansi\\pard\\tx3200\\tx1500 Supply\\tab 5 V\\par Gain\\tab 9\\par"
               "\\pard Plain\\par\\pard\\tx-40\\tx99999 Clamped\\par}");
  const std::vector<std::vector<double>> expected = {{3200 / 15.0, 100}, {3200 / 15.0, 100}, {}, {0, 31680 / 15.0}};
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(document.blockCount(), 5) << pass;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TabStopsOf(document.findBlockByNumber(i)), expected[i]) << pass << " " << i;
    const std::string saved = SaveRichText(document);
    LoadRichText(document, saved);
  }
}

// A bulleted paragraph: the bullet hangs left of the indent, and the text
// after its tab lines up with the paragraph's wrapped lines.
TEST(RtfTabStopsTest, AHangingBulletsTextLinesUpWithItsWrappedLines) {
  EnsureGuiApplication();
  QTextDocument document;
  document.setTextWidth(240);
  LoadRichText(document,
               "{\\rtf1\\ansi\\pard\\li360\\fi-240 \\'95\\tab one two three four five six seven "
               "eight nine ten eleven twelve\\par\\pard After\\par}");
  for (int pass = 0; pass < 2; ++pass) {
    const QTextBlock bullet = document.firstBlock();
    EXPECT_DOUBLE_EQ(bullet.blockFormat().leftMargin(), 360 / 15.0) << pass;
    EXPECT_DOUBLE_EQ(bullet.blockFormat().textIndent(), -240 / 15.0) << pass;
    EXPECT_DOUBLE_EQ(bullet.next().blockFormat().leftMargin(), 0) << pass;
    document.documentLayout();  // lays the blocks out
    const QTextLayout* layout = bullet.layout();
    ASSERT_GE(layout->lineCount(), 2) << pass;
    const int afterTab = static_cast<int>(bullet.text().indexOf('\t')) + 1;
    const qreal textX = layout->lineAt(0).cursorToX(afterTab);
    const qreal wrappedX = layout->lineAt(1).cursorToX(layout->lineAt(1).textStart());
    EXPECT_NEAR(textX, wrappedX, 0.5) << pass;
    EXPECT_LT(layout->lineAt(0).cursorToX(0), wrappedX) << pass;
    LoadRichText(document, SaveRichText(document));
  }
}

}  // namespace
}  // namespace kestrova::test
