// Tab stops: "\txN" sets a paragraph's stops in twips until the next
// "\pard"; they are written back and read the same.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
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

}  // namespace
}  // namespace kestrova::test
