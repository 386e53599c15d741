// The detail panes over a copy of the sample data: the page a part shows,
// two panes side by side, the links and printing.
#include <QLocale>
#include <QPrinter>
#include <QTest>
#include <QTextBlock>
#include <cstdlib>

#include "app/shell/comp_detail_page.h"
#include "app/shell/detail_links.h"
#include "app/shell/forms/comp_detail.h"
#include "app/shell/tests/detail_test_fixture.h"
#include "app/shell/tests/pdf_print.h"
#include "platform/dataset/field.h"
#include "platform/qt/url_label.h"
#include "platform/richtext/hyperlinks.h"
#include "platform/richtext/paragraphs.h"

namespace kestrova {
namespace {

// One paragraph of "|"-separated fields, then the web link paragraph of the
// shipped templates.
constexpr char kMergeTableTemplate[] =
    "{\\rtf1\\ansi {\\fonttbl{\\f0 Arial;}}\\f0 [CompName]|[Price]|[DataSheet]|[FamilyName]|[Notes]|"
    "[Bandwidth]|[@hasprop(typesd)]|[IbUnits]\\par "
    "{\\field{\\*\\fldinst HYPERLINK \"(CP)\"}{\\fldrslt View Product Information live from Web}}\\par}";

// Adds a template "Merge Table" to the copied data. Its first paragraph holds eight merge fields
// separated by bars, so a test can compare a whole row of shown values as one string.
class CompDetailTest : public shell_test::DetailDataTest {
 protected:
  void SetUp() override {
    shell_test::DetailDataTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this test the
    // lines below would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    Data->Templates.Append();
    Data->Templates.FieldByName("TemplateName")->SetAsString("Merge Table");
    Data->Templates.FieldByName("CompTypeId")->SetAsInteger(1);
    Data->Templates.FieldByName("Template")->SetAsString(kMergeTableTemplate);
    Data->Templates.Post();
    // Names the table that the list's parts come from. A test that lists another table changes
    // this as well, before it shows a part.
    Global->sCompTable = "opamps";
  }
  void TearDown() override {
    // The default locale belongs to the whole process, so one set by a test would otherwise carry
    // over into the tests after it.
    QLocale::setDefault(QLocale::c());
    shell_test::DetailDataTest::TearDown();
  }

  void Execute(const std::string& sql) { Data->DBKestrova.Execute(sql); }

  // The component list on sql, on the row of part compName.
  void ShowList(const std::string& sql, const std::string& compName) {
    // The list is closed while its statement changes and opened again, so it also picks up rows
    // updated just before. A failed ASSERT leaves only this helper; the calling test runs on.
    Data->CompList.Close();
    Data->CompList.SQL().SetText(sql);
    Data->CompList.Open();
    ASSERT_TRUE(Data->CompList.Locate("CompName", kolvex::Variant(compName), 0)) << compName;
  }

  // The names of the first parts of table, by name.
  std::vector<std::string> PartNames(const std::string& table, int count) {
    // The order by name makes the choice repeatable. A table with fewer than count rows gives a
    // shorter vector.
    const auto query = Data->CreateQuery("select compname from " + table + " order by compname");
    std::vector<std::string> names;
    for (; !query->Eof() && static_cast<int>(names.size()) < count; query->Next())
      names.push_back(query->FieldByName("compname")->AsString());
    return names;
  }

  // Reads the stored value by a query of its own, so that an expectation does not depend on the
  // pane or on CompList.
  std::string Column(const std::string& table, const std::string& compName, const std::string& column) {
    const auto query = Data->CreateQuery("select " + column + " from " + table + " where compname = '" + compName + "'");
    return query->FieldByName(column)->AsString();
  }

  // Shows part compName of the open list in pane.
  void ShowPart(TCompDetail& pane, const std::string& compName) {
    // Moves the shared CompList first, since CompId is read from its current row, and gives the
    // pane its id before ShowDetail.
    ASSERT_TRUE(Data->CompList.Locate("CompName", kolvex::Variant(compName), 0)) << compName;
    pane.iCompId = Data->CompList.FieldByName("CompId")->AsInteger();
    pane.ShowDetail();
  }

  static std::string PageText(const TCompDetail& pane) {
    return pane.EditRTFDoc->document()->toPlainText().toStdString();
  }
  // Paragraphs end in '\n' in the plain text, so this cuts "Merge Table" pages before the web
  // link. Without a line break find gives npos and the whole text is returned.
  static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  // Parents of the panes. As members they outlive the panes that tests make on the stack; a
  // container destroyed first would try to delete its child pane.
  QWidget LeftContainer, RightContainer;
};

// Shown ends with a bar and leaves out the last field, IbUnits, whose expected value is read from
// the data.
struct TMergeRowCase {
  const char* Update;  // the part's changed columns
  const char* Locale;
  const char* Shown;  // the fields after the part number
};

// The merge through a real pane: each case changes one part and shows it
// with the "Merge Table" template.
TEST_F(CompDetailTest, ThePageShowsThePartsValuesByTheDisplayRules) {
  const std::string part = PartNames("opamps", 1)[0];
  // The cases build on each other, so their order matters: the second changes only the price and
  // still shows KV1.pdf and the other values of the first. A price of 12.5 reads $12.50 or $12,50
  // by locale, with the dollar sign kept. A null price gives "Contact Sales", an empty or "-"
  // column "--", and null notes nothing.
  const TMergeRowCase cases[] = {
      {"price = 12.5, datasheet = 'KV1.pdf', familyname = 'KV1', notes = 'Low cost', compprops = 'typesd|'",
       "en_US", "$12.50|KV1.pdf|KV1|Low cost|????|Yes|"},
      {"price = 12.5", "de_DE", "$12,50|KV1.pdf|KV1|Low cost|????|Yes|"},
      {"price = null, datasheet = '', familyname = '-', notes = null, compprops = 'typechop|'", "en_US",
       "Contact Sales|--|--||????|No|"},
  };
  int unresolvedLines = 0;
  for (const TMergeRowCase& mergeCase : cases) {
    // The update runs before ShowList reopens the list, so the pane merges the changed row.
    Execute("update opamps set comptemplate = 'Merge Table', " + std::string(mergeCase.Update) +
            " where compname = '" + part + "'");
    QLocale::setDefault(QLocale(mergeCase.Locale));
    ShowList("select * from opamps", part);
    TCompDetailLeft pane(*Global, *Data, Printer, LeftContainer);
    ShowPart(pane, part);
    const std::string ibUnits = Column("opamps", part, "IbUnits");
    // No case sets IbUnits, so the expectation applies the display rule to the stored value: empty
    // or "-" shows as "--".
    EXPECT_EQ(FirstLine(PageText(pane)),
              part + "|" + mergeCase.Shown + (ibUnits.empty() || ibUnits == "-" ? "--" : ibUnits))
        << mergeCase.Update;
    EXPECT_EQ(pane.LabCompName->text().toStdString(), " " + part);
    // The log is not emptied between cases and each showing adds one line about Bandwidth, so one,
    // two and then three lines are expected.
    ++unresolvedLines;
    int logged = 0;
    for (const std::string& line : LogLines())
      if (line.find("Unable to resolve merge variable 'Bandwidth' from (select * from opamps)") != std::string::npos)
        ++logged;
    EXPECT_EQ(logged, unresolvedLines);
  }
}

TEST_F(CompDetailTest, TwoPanesShowTwoPartsAndTheLeftStaysWhenTheRightChanges) {
  const std::vector<std::string> parts = PartNames("opamps", 3);
  ShowList("select * from opamps", parts[0]);
  TCompDetailLeft left(*Global, *Data, Printer, LeftContainer);
  TCompDetailRight right(*Global, *Data, Printer, RightContainer);
  ShowPart(left, parts[0]);
  ShowPart(right, parts[1]);
  const std::string leftPage = PageText(left);
  EXPECT_EQ(FirstLine(leftPage), parts[0]);
  EXPECT_EQ(FirstLine(PageText(right)), parts[1]);
  EXPECT_EQ(left.parentWidget(), &LeftContainer);
  EXPECT_EQ(right.parentWidget(), &RightContainer);

  // Showing the third part also moves the CompList that both panes share; the left pane must keep
  // its page and its name all the same.
  ShowPart(right, parts[2]);
  EXPECT_EQ(FirstLine(PageText(right)), parts[2]);
  EXPECT_EQ(PageText(left), leftPage);
  EXPECT_EQ(left.LabCompName->text().toStdString(), " " + parts[0]);
  // A shipped page: price and the web link, and no CD link without a CD folder.
  EXPECT_NE(leftPage.find("Price (1,000 pieces):"), std::string::npos);
  EXPECT_TRUE(FindParagraph(*left.EditRTFDoc->document(), kWebLinkParagraphText).isValid());
  EXPECT_FALSE(FindParagraph(*left.EditRTFDoc->document(), kCDLinkParagraphText).isValid());
}

TEST_F(CompDetailTest, AnEmptyListOrAnUnknownTemplateLeavesThePageEmpty) {
  // No part has a negative id, so the list is open but has no current row. ShowDetail is called
  // directly here, as ShowPart would fail to locate a part.
  Data->CompList.SQL().SetText("select * from opamps where compid < 0");
  Data->CompList.Open();
  TCompDetailLeft pane(*Global, *Data, Printer, LeftContainer);
  pane.ShowDetail();
  EXPECT_EQ(pane.LabCompName->text(), " ");
  EXPECT_TRUE(pane.EditRTFDoc->document()->isEmpty());

  const std::string part = PartNames("opamps", 1)[0];
  // A part whose template does not exist still gets its name in the label; only the page stays
  // empty.
  Execute("update opamps set comptemplate = 'No Such Page' where compname = '" + part + "'");
  ShowList("select * from opamps", part);
  ShowPart(pane, part);
  EXPECT_EQ(pane.LabCompName->text().toStdString(), " " + part);
  EXPECT_TRUE(pane.EditRTFDoc->document()->isEmpty());
}

// Records what a pane's links open.
class CompDetailLinkTest : public CompDetailTest {
 protected:
  // Takes the place of the pane's opener, so that a click records the address instead of starting
  // a browser. It has to be set before the first click.
  void WatchLinks(TCompDetail& pane) {
    pane.OpenHyperlink = [this](const std::string& url) { Opened.push_back(url); };
  }
  // Clicks the link whose paragraph holds text, with the mouse.
  void ClickLink(TCompDetail& pane, const QString& text) {
    // The window is sized and shown first, because the click needs a laid-out page to find the
    // link's place on the screen.
    pane.window()->resize(500, 700);
    pane.window()->show();
    const QTextBlock paragraph = FindParagraph(*pane.EditRTFDoc->document(), text);
    ASSERT_TRUE(paragraph.isValid()) << text.toStdString();
    QTextCursor cursor(paragraph);
    // Three characters into the paragraph lies inside the link text, clear of its left edge.
    cursor.setPosition(paragraph.position() + 3);
    const QPoint at = pane.EditRTFDoc->cursorRect(cursor).center();
    QTest::mouseClick(pane.EditRTFDoc->viewport(), Qt::LeftButton, {}, at);
  }
  std::vector<std::string> Opened;
};

TEST_F(CompDetailLinkTest, CDLinksOpenTheCDFileOrAskForTheWebPage) {
  const std::string part = PartNames("opamps", 1)[0];
  const std::string dataSheet = Column("opamps", part, "DataSheet");
  const std::string webRef = Column("opamps", part, "CompWebRef");
  // The expectations below are built from these two reference forms, so the test stops here if the
  // sample data has others.
  ASSERT_EQ(Column("opamps", part, "CompCDRef"), "%base%/datasheets/" + dataSheet);
  ASSERT_EQ(webRef.rfind("%base%/", 0), 0u);
  // substr(6) drops the six characters of "%base%" and keeps the slash: "%base%/p/x" becomes
  // "/p/x" after the web path.
  const std::string webPage = Global->Options.sWebPath + webRef.substr(6);
  kolvex::testing::TempDirectory cd;
  // Set before the page is shown, as the CD link paragraph appears only when there is a CD folder.
  Global->Options.sCDPath = cd.path();
  ShowList("select * from opamps", part);
  TCompDetailLeft pane(*Global, *Data, Printer, LeftContainer);
  WatchLinks(pane);
  ShowPart(pane, part);
  const QTextBlock cdParagraph = FindParagraph(*pane.EditRTFDoc->document(), kCDLinkParagraphText);
  ASSERT_TRUE(cdParagraph.isValid());
  EXPECT_EQ(cdParagraph.previous().text(), kWebLinkParagraphText);
  const auto cdLink = HyperlinkAt(*pane.EditRTFDoc->document(), cdParagraph.position());
  ASSERT_TRUE(cdLink);
  EXPECT_EQ(cdLink->Text, kCDLinkParagraphText);
  // The web link has the same address "(CP)", so the two links are told apart by their text.
  EXPECT_EQ(cdLink->Url, "(CP)");

  // The CD file is missing: No opens nothing, Yes the web page.
  Modals.MessageAnswers = {mbNo, mbYes};
  ClickLink(pane, kCDLinkParagraphText);
  EXPECT_TRUE(Opened.empty());
  ClickLink(pane, kCDLinkParagraphText);
  ASSERT_EQ(Modals.Messages.size(), 2u);
  EXPECT_EQ(Modals.Messages[0].Text, kCDLinkNotAvailable);
  EXPECT_EQ(Modals.Messages[0].Caption, "Kestrova");
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Question);
  EXPECT_EQ(Modals.Messages[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(Opened, std::vector<std::string>{webPage});

  // With the file on the CD it opens, without a question.
  std::filesystem::create_directory(cd / "datasheets");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // click.
  std::ofstream(cd / ("datasheets/" + dataSheet)) << "%PDF-1.4";
  ClickLink(pane, kCDLinkParagraphText);
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_EQ(Opened[1], "file://" + (cd / ("datasheets/" + dataSheet)));
  // Still the two messages from before: the third click asked nothing.
  EXPECT_EQ(Modals.Messages.size(), 2u);

  // The web link opens the web page at once.
  ClickLink(pane, kWebLinkParagraphText);
  EXPECT_EQ(Opened.back(), webPage);
}

TEST_F(CompDetailLinkTest, APaneKeepsItsPartsTableWhenAnotherListIsShown) {
  const std::string opAmp = PartNames("opamps", 1)[0];
  ShowList("select * from opamps", opAmp);
  TCompDetailLeft left(*Global, *Data, Printer, LeftContainer);
  WatchLinks(left);
  ShowPart(left, opAmp);

  const std::string comparator = PartNames("comparators", 1)[0];
  // The global table name changes while the left pane is open. That pane must go on using
  // "opamps", the table its part was shown from.
  Global->sCompTable = "comparators";
  ShowList("select * from comparators", comparator);
  TCompDetailRight right(*Global, *Data, Printer, RightContainer);
  WatchLinks(right);
  ShowPart(right, comparator);

  // The link events are called directly, so no window is needed. Both carry "(CP)", and the two
  // different addresses can come only from each pane's own part and table.
  left.EditRTFDocHyperLinkEvent(kWebLinkParagraphText, "(CP)");
  right.EditRTFDocHyperLinkEvent(kWebLinkParagraphText, "(CP)");
  const std::string& base = Global->Options.sWebPath;
  EXPECT_EQ(Opened, (std::vector<std::string>{base + Column("opamps", opAmp, "CompWebRef").substr(6),
                                              base + Column("comparators", comparator, "CompWebRef").substr(6)}));
  EXPECT_EQ(left.CompTable(), "opamps");
}

TEST_F(CompDetailLinkTest, ReferencesThatAreNoWebPageOrDocumentAreNotOpened) {
  const std::string part = PartNames("opamps", 1)[0];
  const std::string dataSheet = Column("opamps", part, "DataSheet");
  kolvex::testing::TempDirectory cd;
  Global->Options.sCDPath = cd.path();
  std::ofstream(cd / "run.sh") << "#!/bin/sh\n";
  ShowList("select * from opamps", part);
  TCompDetailLeft pane(*Global, *Data, Printer, LeftContainer);
  WatchLinks(pane);
  // A file address, a plain path, a script, and a reference that begins properly with %base% but
  // has blanks after it.
  for (const char* webRef : {"file:///bin/sh", "/usr/bin/env", "javascript:alert(1)", "%base% && rm -rf ~"}) {
    Execute("update opamps set compcdref = '%base%/run.sh', compwebref = '" + std::string(webRef) +
            "' where compname = '" + part + "'");
    ShowPart(pane, part);
    // Should a pane ask whether to open the web page instead, Yes takes it on to the web
    // reference, which must be refused too.
    Modals.MessageAnswers = {mbYes};
    pane.EditRTFDocHyperLinkEvent(kCDLinkParagraphText, "(CP)");
    pane.EditRTFDocHyperLinkEvent(kWebLinkParagraphText, "(CP)");
  }
  EXPECT_TRUE(Opened.empty());
  int refused = 0;
  for (const std::string& line : LogLines()) refused += line.find("Link not opened") != std::string::npos;
  // Four references, each tried through the CD link and the web link, give eight refusals. The
  // loop above counts a line once, as a bool adds 0 or 1.
  EXPECT_EQ(refused, 8);
}

TEST(DetailLinksTest, OnlyWebAddressesAndExistingDocumentsAreOpenable) {
  kolvex::testing::TempDirectory folder;
  std::ofstream(folder / "sheet.PDF") << "%PDF";
  std::ofstream(folder / "tool.exe") << "MZ";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://www.example.com/p?q=1", "https://www.example.com/p?q=1"},
      {"HTTP://www.example.com", "HTTP://www.example.com"},
      {"http://", std::nullopt},
      {"https://www.example.com/a b", std::nullopt},
      {"ftp://www.example.com/x.pdf", std::nullopt},
      {"mailto:sales@example.com", std::nullopt},
      {folder / "sheet.PDF", "file://" + (folder / "sheet.PDF")},
      {folder / "missing.pdf", std::nullopt},
      {folder / "tool.exe", std::nullopt},
      {folder.path(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(OpenableUrl(target), expected) << target;

  // Backslashes become slashes, and a path without %base% is put under the CD folder as well. In a
  // web reference only the leading %base% is replaced; a later one stays as text.
  EXPECT_EQ(CDLinkPath("%base%\\sheets\\a.pdf", "/cd"), "/cd/sheets/a.pdf");
  EXPECT_EQ(CDLinkPath("sheets/a.pdf", "/cd"), "/cd/sheets/a.pdf");
  EXPECT_EQ(WebLinkAddress("%base%/p/%base%", "https://x"), "https://x/p/%base%");
  EXPECT_TRUE(IsCDLinkText("View Product Information from CD"));
  EXPECT_FALSE(IsCDLinkText("View Product Information live from Web"));
}

TEST(DetailLinksTest, ThePartRowStatementTakesOnlyAPlainTableName) {
  // The table name becomes part of the statement's text, so anything but a plain name throws,
  // including an empty name and one with a blank.
  EXPECT_EQ(PartRowStatement("opamps", 7), "select * from opamps\nwhere compid = 7\norder by compid");
  for (const char* table : {"", "opamps; delete from opamps", "opamps where 1=1 --", "op amps"})
    EXPECT_THROW(PartRowStatement(table, 7), std::invalid_argument) << table;
}

TEST_F(CompDetailTest, PrintingAPaneGivesAPageWithThePartsNameAndValues) {
  const std::string part = PartNames("opamps", 1)[0];
  // A fixed price gives a known text, "$3.25", to look for in the printed page.
  Execute("update opamps set price = 3.25 where compname = '" + part + "'");
  ShowList("select * from opamps", part);
  TCompDetailLeft pane(*Global, *Data, Printer, LeftContainer);
  ShowPart(pane, part);
  const std::string pdf = Temp / "pane.pdf";
  // Set before the print link is used, since the dialog is answered from inside that call. The
  // lambda refers to pdf, which lives until the test ends.
  Modals.OnDialog = [&pdf](QDialog& dialog) { return shell_test::AnswerPrintDialogToPdf(dialog, pdf); };
  pane.LabPrint->OnClick(pane.LabPrint);
  // Stops here when nothing was printed, as the checks below read the file.
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string text = shell_test::PdfText(pdf);
  EXPECT_NE(text.find(part), std::string::npos) << text;
  EXPECT_NE(text.find("$3.25"), std::string::npos) << text;
  EXPECT_NE(text.find(Column("opamps", part, "PackageDesc")), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrova
