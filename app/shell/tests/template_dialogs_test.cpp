// The small dialogs of the template editor and the about box, and the
// template catalogue under them, over a copy of the sample data.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextCursor>
#include <QTest>
#include <QTextEdit>

#include "app/shell/about_texts.h"
#include "app/shell/forms/about.h"
#include "app/shell/forms/copy_template.h"
#include "app/shell/forms/create_hyperlink.h"
#include "app/shell/forms/insert_field.h"
#include "app/shell/forms/insert_template.h"
#include "app/shell/forms/select_text_color.h"
#include "app/shell/forms/verify_open_hyperlink.h"
#include "app/shell/template_catalog.h"
#include "app/shell/tests/detail_test_fixture.h"
#include "platform/dataset/field.h"
#include "platform/richtext/hyperlinks.h"

namespace kestrova {
namespace {

using TemplateDialogsTest = shell_test::DetailDataTest;

// Drives the template dialogs without a user: a test sets a dialog's inputs, shows it, works its
// controls and reads its result. What a dialog stored is then checked through the catalogue
// functions and plain queries. The tests on the fixture have tables to work on, while the plain
// ones need no database. Type ids are looked up here by table name, so the insert and copy tests
// depend on no fixed id.
int32_t CompTypeIdOf(TData& data, const std::string& tableName) {
  const auto query = data.CreateQuery("select comptypeid from comptypes where comptypetable = '" + tableName + "'");
  return query->FieldByName("comptypeid")->AsInteger();
}

TEST_F(TemplateDialogsTest, TemplateListIsSortedByNameAndEveryNameFindsItsPage) {
  const std::vector<TTemplateItem> items = LoadTemplateList(*Data);
  std::vector<std::string> names;
  for (const TTemplateItem& item : items) names.push_back(item.TemplateName);
  EXPECT_EQ(names, (std::vector<std::string>{"Buffer", "Comparator", "Op Amp Precision", "Op Amp Standard",
                                             "Op Amp Video"}));
  for (const std::string& name : names) {
    const auto page = GetTemplate(*Data, name);
    ASSERT_TRUE(page) << name;
    // A search backwards from position 0 can match only there, so this asks whether the page
    // starts with the RTF opening.
    EXPECT_EQ(page->rfind("{\\rtf", 0), 0u) << name;
  }
  // Names are matched with their letter case, and an empty name finds no page.
  EXPECT_FALSE(GetTemplate(*Data, "op amp standard"));
  EXPECT_FALSE(GetTemplate(*Data, ""));
}

TEST_F(TemplateDialogsTest, InsertFieldListsTheTypesColumnsOrDisablesInsert) {
  TInsertField dialog(*Data);
  // Set before FormShow, which fills the list for this type.
  dialog.CompTypeId = CompTypeIdOf(*Data, "opamps");
  dialog.FormShow();
  ASSERT_TRUE(dialog.BtnInsert->isEnabled());
  // Must hold before the loop, which uses the list's row numbers as field indexes.
  ASSERT_EQ(dialog.ListFields->count(), Data->OpAmps.FieldCount());
  EXPECT_EQ(dialog.ListFields->item(0)->text(), "CompId");
  for (int i = 0; i < dialog.ListFields->count(); ++i)
    EXPECT_EQ(dialog.ListFields->item(i)->text().toStdString(), Data->OpAmps.Fields()[i]->FieldName());
  EXPECT_EQ(dialog.ListFields->currentRow(), 0);
  // Row 0 is already selected on showing, so choosing another row proves that Insert takes the
  // selection.
  dialog.ListFields->setCurrentRow(1);
  dialog.BtnInsert->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.sField, "CompName");

  // No type has this id. The same dialog is shown again, so the columns listed before must go and
  // Insert must turn off.
  dialog.CompTypeId = 999;
  dialog.FormShow();
  EXPECT_FALSE(dialog.BtnInsert->isEnabled());
  EXPECT_EQ(dialog.ListFields->count(), 0);
}

TEST_F(TemplateDialogsTest, CopyMakesACopyOfTheChosenTemplateUnderTheNewName) {
  const std::vector<TTemplateItem> items = LoadTemplateList(*Data);
  const TTemplateItem& video = items.back();  // not the table's first row
  ASSERT_EQ(video.TemplateName, "Op Amp Video");
  TCopyTemplate dialog(*Data);
  dialog.SetSourceTemplate(video.TemplateId, video.TemplateName);
  dialog.show();
  EXPECT_TRUE(dialog.EditDestTemp->text().isEmpty());
  EXPECT_EQ(dialog.EditSourceTemp->text(), "Op Amp Video");
  dialog.EditDestTemp->setText("Op Amp Video Copy");
  dialog.BtnOKClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // Two missing pages would compare equal as well; the row count below proves that the copy
  // exists.
  EXPECT_EQ(GetTemplate(*Data, "Op Amp Video Copy"), GetTemplate(*Data, "Op Amp Video"));
  const auto copy = Data->CreateQuery("select comptypeid from templates where templatename = 'Op Amp Video Copy'");
  EXPECT_EQ(copy->RecordCount(), 1);
  EXPECT_EQ(copy->FieldByName("comptypeid")->AsInteger(), CompTypeIdOf(*Data, "opamps"));
  EXPECT_EQ(LoadTemplateList(*Data).size(), items.size() + 1);

  // An unknown source id is refused and adds no row.
  EXPECT_FALSE(CopyTemplate(*Data, 999, "Nothing"));
  EXPECT_EQ(LoadTemplateList(*Data).size(), items.size() + 1);

  // A name takes no more than TemplateName holds, so it is stored as shown.
  dialog.show();
  // The earlier name must be gone from the box when the dialog is shown again, or these keys would
  // follow it. Of the 42 characters typed, the first 30 stay.
  QTest::keyClicks(dialog.EditDestTemp, "Op Amp Video for the applications handbook");
  EXPECT_EQ(dialog.EditDestTemp->text(), "Op Amp Video for the applicati");
  dialog.BtnOKClick();
  EXPECT_EQ(Data->CreateQuery("select count(*) as n from templates where templatename = 'Op Amp Video for the applicati'")
                ->FieldByName("n")
                ->AsInteger(),
            1);
  EXPECT_EQ(LoadTemplateList(*Data).size(), items.size() + 2);
}

TEST_F(TemplateDialogsTest, InsertTemplateListsTheTableInKeyOrder) {
  TInsertTemplate dialog(*Data);
  dialog.FormShow();
  ASSERT_EQ(dialog.ListTemps->count(), 5);
  // By name, Buffer would come first; this list keeps the table's own order.
  EXPECT_EQ(dialog.ListTemps->item(0)->text(), "Op Amp Standard");
  dialog.ListTemps->setCurrentRow(3);
  EXPECT_EQ(dialog.ListTemps->currentItem()->text(), "Comparator");
}

TEST(TemplateDialogsFormTest, AColourClickClosesWithOKAndKeepsTheColour) {
  TSelectTextColor dialog;
  ASSERT_EQ(dialog.ColorGrid().size(), 16u);
  dialog.ColorGrid()[9]->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.SelectedColor(), QColor(Qt::red));
}

TEST(TemplateDialogsFormTest, CreateHyperlinkMakesTheSelectionAComponentPageLink) {
  QTextEdit editor;
  editor.setPlainText("See the data sheet here");
  QTextCursor selection = editor.textCursor();
  // Positions 8 to 18 enclose "data sheet". The cursor is a copy, so the selection counts only
  // once it is set back on the editor.
  selection.setPosition(8);
  selection.setPosition(18, QTextCursor::KeepAnchor);
  editor.setTextCursor(selection);

  TCreateHyperlink dialog;
  // A target left from earlier use, which Open has to clear.
  dialog.EditHyperlinkTarget->setText("https://old.example");
  TScriptedModals modals;
  // Answers the two Open calls in turn: the first is cancelled and must leave the text unlinked,
  // the second accepted.
  modals.DialogAnswers = {QDialog::Rejected, QDialog::Accepted};
  EXPECT_FALSE(dialog.Open(editor, true));
  EXPECT_FALSE(HyperlinkAt(*editor.document(), 10));
  EXPECT_TRUE(dialog.Open(editor, true));
  EXPECT_EQ(dialog.EditHyperlinkText->text(), "data sheet");
  EXPECT_TRUE(dialog.EditHyperlinkTarget->text().isEmpty());
  // Position 10 lies inside the selected words, so a link over them is found there.
  const auto link = HyperlinkAt(*editor.document(), 10);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Text, "data sheet");
  EXPECT_EQ(link->Url, "(CP)");
  // The link takes the place of the selected words; their text is neither lost nor doubled.
  EXPECT_EQ(editor.toPlainText(), "See the data sheet here");
}

TEST(TemplateDialogsFormTest, TheCaptionDecidesWhetherTheTargetIsEditable) {
  for (const bool componentLink : {false, true}) {
    TCreateHyperlink dialog;
    // Set before show, when the caption is acted on: the component caption leaves both boxes
    // usable, the other makes the target read-only and disables the text.
    dialog.setWindowTitle(componentLink ? "Create Component Hyperlink" : "Create Hyperlink");
    dialog.EditHyperlinkTarget->setText("https://www.example.com");
    dialog.EditHyperlinkTarget->setCursorPosition(0);
    dialog.show();
    EXPECT_EQ(dialog.EditHyperlinkTarget->isReadOnly(), !componentLink);
    EXPECT_EQ(dialog.EditHyperlinkText->isEnabled(), componentLink);
    if (!componentLink) {
      // The address has 23 characters, so showing the dialog moved the cursor from 0 to the end.
      EXPECT_EQ(dialog.EditHyperlinkTarget->cursorPosition(), 23);
    }
  }
}

TEST(TemplateDialogsFormTest, OpenHyperlinkFocusesTheCommandAndOpenCloses) {
  TVerifyOpenHyperlink dialog;
  EXPECT_EQ(dialog.windowTitle(), "Open Hyperlink");
  EXPECT_EQ(dialog.BtnOpen->text(), "&Open");
  EXPECT_EQ(dialog.BtnCancel->text(), "Cancel");
  dialog.show();
  // Asks for the dialog's own focus child, which does not depend on the window being active.
  EXPECT_EQ(dialog.focusWidget(), dialog.EditCommand);
  dialog.BtnOpen->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Shown again after Open accepted it, so Cancel has to replace the earlier result.
  dialog.show();
  dialog.BtnCancel->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(TemplateDialogsTest, AboutWithoutSystemDatShowsDayZero) {
  // Removed before FormShow, so the date falls back to day 0, which is December 30, 1899.
  std::filesystem::remove(std::filesystem::path(Exe / "Data") / kSystemDataName);
  TAbout about(*Global);
  about.FormShow();
  EXPECT_EQ(about.LabVersion->text(), "Software Version 1.0.0.0");
  // The month comes from the running locale, as in the dialog, so the check holds in other
  // languages too.
  const QString december = QLocale().standaloneMonthName(12, QLocale::LongFormat);
  EXPECT_EQ(about.LabDatabaseDate->text(), "Database dated " + december + " 30, 1899");
}

TEST(AboutTextsTest, DatesHaveTheFullMonthAndNoLeadingZero) {
  const std::array<std::string, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
  EXPECT_EQ(DatabaseDateText(0, months), "Database dated December 30, 1899");
  // Whole days count from December 30, 1899; the fraction .75 is the time 18:00 and does not
  // change the date.
  EXPECT_EQ(DatabaseDateText(46023.75, months), "Database dated January 1, 2026");
  EXPECT_EQ(SoftwareVersionText({4, 36, 0, 12}), "Software Version 4.36.0.12");
}

}  // namespace
}  // namespace kestrova
