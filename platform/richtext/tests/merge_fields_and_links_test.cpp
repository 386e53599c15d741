// Merge fields made from "[name]" tokens and filled by a resolver, links and
// their visible text, the paragraph added after a found one, and printing.
#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/richtext/hyperlinks.h"
#include "platform/richtext/merge_fields.h"
#include "platform/richtext/paragraphs.h"
#include "platform/richtext/rich_text_printer.h"
#include "platform/richtext/rtf_reader.h"
#include "platform/richtext/rtf_writer.h"
#include "platform/richtext/tests/document_description.h"
#include "platform/richtext/tests/gui_application.h"

namespace kestrova::test {
namespace {

using TMergeValues = std::map<std::string, std::string>;

// Answers from a table, "????" for names it lacks (as the program does),
// and records every name asked for.
class TTableResolver : public TMergeFieldResolver {
 public:
  explicit TTableResolver(TMergeValues Values) : FValues(std::move(Values)) {}

  std::string ResolveMergeField(const std::string& FieldName) override {
    // Recorded before the failure below, so a name that throws is listed as well.
    Asked.push_back(FieldName);
    if (FieldName == "Throws") throw std::runtime_error("not a number");
    const auto found = FValues.find(FieldName);
    return found == FValues.end() ? "????" : found->second;
  }

  std::vector<std::string> Asked;

 private:
  TMergeValues FValues;
};

class MergeFieldsAndLinksTest : public ::testing::Test {
 protected:
  MergeFieldsAndLinksTest() { EnsureGuiApplication(); }

  // Wraps the body in a minimal header and replaces whatever the document held, so loops over
  // cases can share FDocument.
  void Load(const std::string& Body) {
    LoadRichText(FDocument, "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}" + Body + "}");
  }

  QTextDocument FDocument;
};

TEST_F(MergeFieldsAndLinksTest, TokensBecomeFieldsInTheFormatOfTheirBracket) {
  // Fields is the count ReplaceTokens must return, Tokenised the document afterwards. In the split
  // case the token runs through bold, italic and plain text, and the field takes the bold of its
  // opening bracket for the whole name. In the table case the empty "L|" lines are the paragraphs
  // before and after the table.
  const struct {
    const char* Name;
    std::string Body;
    int Fields;
    std::string Tokenised;
  } cases[] = {
      {"adjacent", "[CompName][Price]", 2, "L|[m=CompName]CompName[m=Price]Price\n"},
      {"split across runs", "Part {\\b [Comp}{\\i Na}me] end", 1,
       "L|[]Part [b m=CompName]CompName[] end\n"},
      {"not tokens", "a [] b ] c [d", 0, "L|[]a [] b ] c [d\n"},
      {"names may hold blanks", "[Supply V]", 1, "L|[m=Supply V]Supply V\n"},
      {"innermost bracket wins", "[a [b] c]", 1, "L|[][a [m=b]b[] c]\n"},
      {"one per paragraph only", "[Com\\par pName]", 0, "L|[][Com\nL|[]pName]\n"},
      {"in a table cell", "\\trowd\\cellx1000\\intbl\\qc [Notes]\\cell\\row", 1,
       "L|\ntable 1x1\ncell 0,0:C|[m=Notes]Notes\nL|\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    Load(testCase.Body);
    EXPECT_EQ(ReplaceTokens(FDocument), testCase.Fields);
    EXPECT_EQ(DescribeDocument(FDocument), testCase.Tokenised);
  }
}

TEST_F(MergeFieldsAndLinksTest, MergingPutsEachResolvedTextInItsFieldsFormat) {
  Load("{\\b [CompName]}[CompName]: [Price]\\par [Notes]|[Unknown]|[Symbol]");
  ASSERT_EQ(ReplaceTokens(FDocument), 6);
  // The values are Windows-1252 bytes: 0xB1 is the plus-minus sign and 0xB5 the micro sign. The
  // literals are split because a hex escape takes in every hex digit after it, so "\xb15" would be
  // read as one character.
  TTableResolver resolver(TMergeValues{{"CompName", "KX741"}, {"Price", "$12.50"}, {"Notes", ""},
                           {"Symbol", "\xb1" "5 \xb5" "A"}});
  // The count includes the field whose value is empty, although no text of it remains.
  EXPECT_EQ(MergeFields(FDocument, resolver), 6);
  // Names are asked for in document order and once per field, so "CompName" appears twice.
  EXPECT_EQ(resolver.Asked,
            (std::vector<std::string>{"CompName", "CompName", "Price", "Notes", "Unknown",
                                      "Symbol"}));
  // The two neighbouring CompName fields stay separate, the first bold and the second not. The
  // second line starts with the plain "|" because Notes resolved to nothing.
  EXPECT_EQ(DescribeDocument(FDocument),
            "L|[b m=CompName]KX741[m=CompName]KX741[]: [m=Price]$12.50\n"
            "L|[]|[m=Unknown]????[]|[m=Symbol]\u00b15 \u00b5A\n");
}

TEST_F(MergeFieldsAndLinksTest, FieldsSurviveSavingAndAnInsertedFieldShowsItsNameAndEndsThere) {
  Load("Price: ");
  QTextCursor cursor(&FDocument);
  cursor.movePosition(QTextCursor::End);
  InputMergeField(cursor, "Price");
  InputMergeField(cursor, "Price");  // two fields, though side by side and alike
  cursor.insertText(" each");        // text after a field, not more of it
  QTextDocument reloaded;
  LoadRichText(reloaded, SaveRichText(FDocument));
  TTableResolver resolver(TMergeValues{{"Price", "$1.00"}});
  // Two fields must come back. Had saving joined the neighbours of the same name into one, the
  // count would be 1 and the price would show once.
  EXPECT_EQ(MergeFields(reloaded, resolver), 2);
  EXPECT_EQ(reloaded.toPlainText(), "Price: $1.00$1.00 each");
}

// Text typed with the caret put at a field's edge goes beside the field;
// only text typed between two of its characters joins it.
TEST_F(MergeFieldsAndLinksTest, TextTypedAtAFieldsEdgeGoesBesideIt) {
  // Position counts characters after the tokens became fields, when the brackets are gone: in
  // "Field x" the field ends at 5. Changed is the expected result of TypeBesideMergeField, true
  // where plain typing would have joined the field. After "a" it is false, as inserted text takes
  // the format of the character before it, which is already plain.
  const struct {
    const char* Name;
    const char* Body;
    int Position;
    bool Changed;
    std::string Typed;
  } cases[] = {
      {"at its end", "[Field] x", 5, true, "L|[m=Field]Field[]! x\n"},
      {"at its start, the paragraph's start", "[Field] x", 0, true, "L|[]![m=Field]Field[] x\n"},
      {"between two fields", "[A][B]", 1, true, "L|[m=A]A[]![m=B]B\n"},
      {"inside it", "[Field] x", 2, false, "L|[m=Field]Fi!eld[] x\n"},
      {"after text, before a field", "a[Field]", 1, false, "L|[]a![m=Field]Field\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    Load(testCase.Body);
    ReplaceTokens(FDocument);
    QTextCursor cursor(&FDocument);
    cursor.setPosition(testCase.Position);
    // Must come before the insertion, since it prepares the format that the cursor gives to the
    // typed text.
    EXPECT_EQ(TypeBesideMergeField(cursor), testCase.Changed);
    cursor.insertText("!");
    EXPECT_EQ(DescribeDocument(FDocument), testCase.Typed);
  }
}

TEST_F(MergeFieldsAndLinksTest, AResolverFailureKeepsTheFieldsFilledBeforeIt) {
  Load("[A] [Throws] [B]");
  ReplaceTokens(FDocument);
  TTableResolver resolver(TMergeValues{{"A", "first"}, {"B", "last"}});
  EXPECT_THROW(MergeFields(FDocument, resolver), std::runtime_error);
  // The failing field still shows its name, and B, which comes after it, was not filled.
  EXPECT_EQ(FDocument.toPlainText(), "first Throws B");
}

TEST_F(MergeFieldsAndLinksTest, ALinkGivesItsWholeVisibleTextAndTarget) {
  // The two links touch without a blank, "View from CDnext", so only the change of target
  // separates them. The bold word inside the first must not split it.
  Load("Go {\\field{\\*\\fldinst HYPERLINK \"http://a.example/x\"}{\\fldrslt View {\\b from} "
       "CD}}{\\field{\\*\\fldinst HYPERLINK \"http://b.example\"}{\\fldrslt next}} after");
  const QString text = FDocument.toPlainText();
  // Looks up the link at the first character of the part; in this single paragraph an index into
  // the plain text equals a document position.
  const auto at = [&](const QString& part) {
    return HyperlinkAt(FDocument, static_cast<int>(text.indexOf(part)));
  };
  for (const QString part : {"View", "from", "CD"}) {
    SCOPED_TRACE(part.toStdString());
    ASSERT_TRUE(at(part).has_value());
    EXPECT_EQ(at(part)->Text, "View from CD");
    EXPECT_EQ(at(part)->Url, "http://a.example/x");
  }
  ASSERT_TRUE(at("next").has_value());
  EXPECT_EQ(at("next")->Text, "next");
  EXPECT_FALSE(at("Go").has_value());
  EXPECT_FALSE(at("after").has_value());
  // The position behind the last character is a valid argument and belongs to no link.
  EXPECT_FALSE(HyperlinkAt(FDocument, static_cast<int>(text.size())).has_value());
}

TEST_F(MergeFieldsAndLinksTest, TheCdParagraphIsAddedAfterTheWebOneAsALinkOfItsOwn) {
  Load("\\qc{\\field{\\*\\fldinst HYPERLINK \"(WEB)\"}{\\fldrslt\\b View Product Information "
       "live from Web}}\\par [Price]");
  const QTextBlock web = FindParagraph(FDocument, "View Product Information live from Web");
  ASSERT_TRUE(web.isValid());
  // Shows that the paragraph is not there yet, so what is found further down comes from the
  // append.
  EXPECT_FALSE(FindParagraph(FDocument, "from CD").isValid());
  // The new paragraph takes over the centring and the bold of the one before it but not its link,
  // as the description below shows. The cursor comes back with the new text selected, which is
  // what InputHyperlink then turns into a link.
  QTextCursor cursor = AppendParagraphAfter(web, "View Product Information from CD");
  EXPECT_EQ(cursor.selectedText(), "View Product Information from CD");
  EXPECT_EQ(DescribeDocument(FDocument),
            "C|[b a=(WEB)]View Product Information live from Web\n"
            "C|[b]View Product Information from CD\n"
            "C|[][Price]\n");
  InputHyperlink(cursor, "(CP)");
  // Three characters into the selection, so the lookup has to find the link's start to the left as
  // well as its end.
  const auto link = HyperlinkAt(FDocument, cursor.selectionStart() + 3);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->Text, "View Product Information from CD");
  EXPECT_EQ(link->Url, "(CP)");
  // With nothing selected, the target becomes the link's text.
  cursor.movePosition(QTextCursor::End);
  // Moving to the end has dropped the selection. The cursor then stands behind the inserted text,
  // so the position before it is the link's last character.
  InputHyperlink(cursor, "http://c.example");
  EXPECT_EQ(HyperlinkAt(FDocument, cursor.position() - 1)->Text, "http://c.example");
}

TEST_F(MergeFieldsAndLinksTest, PrintingToPdfGivesAPageForEachPageOfText) {
  QTemporaryDir folder;
  // Prints the text to a PDF file and counts its pages. Both calls use the same file name, so the
  // second print replaces the first.
  const auto pagesPrinted = [&](const QString& text) {
    FDocument.setPlainText(text);
    const QString fileName = folder.filePath("page.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    PrintRichText(FDocument, printer);
    // The printer still exists here, so PrintRichText must have finished the file by the time it
    // returns.
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    // The character after "/Type /Page" is part of each pattern so that the page tree's "/Type
    // /Pages" is not counted as a page.
    return pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page ") +
           pdf.count("/Type /Page/");
  };
  EXPECT_EQ(pagesPrinted("one line"), 1);
  const qsizetype longPages = pagesPrinted(QString("line\n").repeated(200));
  // A range rather than an exact number, because line height and page size depend on the fonts and
  // the printer defaults of the machine.
  EXPECT_GE(longPages, 3);
  EXPECT_LE(longPages, 6);
  // A width of -1 is Qt's value for a page size that was never set.
  EXPECT_EQ(FDocument.pageSize().width(), -1);  // the document itself keeps its layout
}

}  // namespace
}  // namespace kestrova::test
