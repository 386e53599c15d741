// The template manager and editor over a copy of the sample data: the list,
// edit and post, cancel, new, delete and copy, with the editor's field and
// hyperlink commands.
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include "app/shell/forms/comp_detail.h"
#include "app/shell/forms/copy_template.h"
#include "app/shell/forms/create_hyperlink.h"
#include "app/shell/forms/db_rich_text_edit.h"
#include "app/shell/forms/edit_template.h"
#include "app/shell/forms/insert_field.h"
#include "app/shell/forms/select_text_color.h"
#include "app/shell/forms/template_manager.h"
#include "app/shell/template_catalog.h"
#include "app/shell/tests/detail_test_fixture.h"
#include "engine/core/tests/environment_size.h"
#include "platform/qt/field_controls.h"
#include "platform/qt/text_1252.h"
#include "platform/richtext/hyperlinks.h"
#include "platform/richtext/merge_fields.h"

namespace kestrova {
namespace {

class TemplateManagerTest : public shell_test::DetailDataTest {
 protected:
  void SetUp() override {
    shell_test::DetailDataTest::SetUp();
    if (HasFatalFailure()) return;
    InsertField = std::make_unique<TInsertField>(*Data);
    CreateHyperlink = std::make_unique<TCreateHyperlink>();
    SelectTextColor = std::make_unique<TSelectTextColor>();
    CopyTemplate = std::make_unique<TCopyTemplate>(*Data);
    EditTemplate = std::make_unique<TEditTemplate>(*Data, *InsertField, *CreateHyperlink, *SelectTextColor);
    Manager = std::make_unique<TTemplateManager>(*Data, *EditTemplate, *CopyTemplate);
    Manager->show();
  }
  void TearDown() override {
    Manager.reset();
    EditTemplate.reset();
    CopyTemplate.reset();
    SelectTextColor.reset();
    CreateHyperlink.reset();
    InsertField.reset();
    shell_test::DetailDataTest::TearDown();
  }

  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < Manager->ListTemps->count(); ++i) names.push_back(Manager->ListTemps->item(i)->text().toStdString());
    return names;
  }

  void ClickTemplate(const std::string& name) {
    const auto found = Manager->ListTemps->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    QListWidget& list = *Manager->ListTemps;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(found[0]).center());
  }

  // Chooses the column name in the Insert Field dialog and inserts it.
  static int ChooseField(TInsertField& insertField, const QString& name) {
    insertField.FormShow();
    insertField.ListFields->setCurrentItem(insertField.ListFields->findItems(name, Qt::MatchExactly).at(0));
    insertField.BtnInsert->click();
    return insertField.result();
  }

  // Types name into the name box of the template editor or the copy dialog
  // and presses OK.
  static void NameAndOK(QDialog& dialog, const QString& name) {
    if (auto* copy = dynamic_cast<TCopyTemplate*>(&dialog)) {
      copy->EditDestTemp->setText(name);
      copy->BtnOKClick();
      return;
    }
    auto& edit = dynamic_cast<TEditTemplate&>(dialog);
    edit.EditTempName->setText(name);
    edit.BtnOKClick();
  }

  bool ButtonsEnabled() const {
    return Manager->BtnEdit->isEnabled() && Manager->BtnDelete->isEnabled() && Manager->BtnCopy->isEnabled();
  }

  std::unique_ptr<TInsertField> InsertField;
  std::unique_ptr<TCreateHyperlink> CreateHyperlink;
  std::unique_ptr<TSelectTextColor> SelectTextColor;
  std::unique_ptr<TCopyTemplate> CopyTemplate;
  std::unique_ptr<TEditTemplate> EditTemplate;
  std::unique_ptr<TTemplateManager> Manager;
};

const std::vector<std::string> kSampleTemplateNames = {"Buffer", "Comparator", "Op Amp Precision", "Op Amp Standard",
                                                       "Op Amp Video"};

// The list opens with the template last worked on selected (the first when
// none was), so that Edit, Delete and Copy are ready; the selection moved by
// a click or a key is the template they act on.
TEST_F(TemplateManagerTest, TheListIsSortedAndOpensWithTheCurrentTemplateSelected) {
  const std::vector<TTemplateItem> items = LoadTemplateList(*Data);
  EXPECT_EQ(ListedNames(), kSampleTemplateNames);
  EXPECT_TRUE(Manager->BtnNew->isEnabled());
  ASSERT_NE(Manager->ListTemps->currentItem(), nullptr);
  EXPECT_EQ(Manager->ListTemps->currentItem()->text(), "Buffer");
  EXPECT_TRUE(Manager->ListTemps->currentItem()->isSelected());
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_EQ(Manager->lTempId, items[0].TemplateId);

  ClickTemplate("Comparator");
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_EQ(Manager->lTempId, items[1].TemplateId);
  QTest::keyClick(Manager->ListTemps, Qt::Key_Down);
  EXPECT_EQ(Manager->lTempId, items[2].TemplateId);

  Manager->hide();
  Manager->show();
  EXPECT_EQ(Manager->ListTemps->currentItem()->text(), "Op Amp Precision");
  EXPECT_EQ(Manager->ListTemps->selectedItems().size(), 1);
  EXPECT_TRUE(Manager->ListTemps->currentItem()->isSelected());
  EXPECT_TRUE(ButtonsEnabled());
}

// The user renames the template, puts a Price field and a link to the
// part's page at the start of the page, and posts.
TEST_F(TemplateManagerTest, EditAndPostStoresTheNameFieldsAndLinks) {
  ClickTemplate("Op Amp Standard");
  Modals.OnDialog = [](QDialog& dialog) -> int {
    if (auto* insertField = dynamic_cast<TInsertField*>(&dialog)) return ChooseField(*insertField, "Price");
    if (dynamic_cast<TCreateHyperlink*>(&dialog) != nullptr) return QDialog::Accepted;
    auto& edit = dynamic_cast<TEditTemplate&>(dialog);
    EXPECT_TRUE(edit.EditTemp->toPlainText().startsWith("[CompName]"));
    edit.EditTempName->setText("Op Amp General");
    edit.EditTemp->moveCursor(QTextCursor::Start);
    edit.BtnInsertField->click();
    QTextCursor selection = edit.EditTemp->textCursor();
    selection.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    edit.EditTemp->setTextCursor(selection);
    edit.ToolCreateHyperlink->click();
    EXPECT_FALSE(edit.ToolCreateHyperlink->isChecked());
    edit.BtnOKClick();
    return edit.result();
  };
  Manager->BtnEdit->click();
  EXPECT_EQ(Modals.Dialogs, (std::vector<std::string>{"Edit Template", "Insert Field", "Create Hyperlink"}));
  EXPECT_EQ(Data->Templates.State(), kolvex::dsBrowse);
  EXPECT_FALSE(GetTemplate(*Data, "Op Amp Standard"));
  const auto stored = GetTemplate(*Data, "Op Amp General");
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("MERGEFIELD \"Price\""), std::string::npos);
  EXPECT_NE(stored->find("HYPERLINK \"(CP)\""), std::string::npos);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Buffer", "Comparator", "Op Amp General", "Op Amp Precision",
                                                     "Op Amp Video"}));
  EXPECT_TRUE(ButtonsEnabled());
}

// Each post shows the page again from the record just written. The page is
// replaced whole before its editor says it changed: the merge-field shading
// that follows every change replaces cursors of the page, and doing that
// while the page was emptied left the page with freed cursors that its next
// insertions wrote to (a crash now and then). An author edits and posts
// many times; so does this test (KESTROVA_TEMPLATE_POSTS rounds).
TEST_F(TemplateManagerTest, EditAndPostOverAndOverKeepsThePageWhole) {
  const int32_t rounds = kolvex::testing::SizeFromEnvironment("KESTROVA_TEMPLATE_POSTS", 12);
  int emptyPagesSeen = 0;
  QObject::connect(EditTemplate->EditTemp, &QTextEdit::textChanged, EditTemplate.get(),
                   [&] { emptyPagesSeen += EditTemplate->EditTemp->document()->isEmpty() ? 1 : 0; });
  ClickTemplate("Op Amp Standard");
  Modals.OnDialog = [](QDialog& dialog) -> int {
    if (auto* insertField = dynamic_cast<TInsertField*>(&dialog)) return ChooseField(*insertField, "Price");
    auto& edit = dynamic_cast<TEditTemplate&>(dialog);
    edit.EditTemp->moveCursor(QTextCursor::End);
    edit.BtnInsertField->click();
    edit.EditTemp->insertPlainText(" posted");
    edit.BtnOKClick();
    return edit.result();
  };
  for (int32_t round = 0; round < rounds; ++round) Manager->BtnEdit->click();
  EXPECT_EQ(emptyPagesSeen, 0);
  const auto stored = GetTemplate(*Data, "Op Amp Standard");
  ASSERT_TRUE(stored);
  size_t posts = 0;
  for (size_t at = stored->find(" posted"); at != std::string::npos; at = stored->find(" posted", at + 1)) ++posts;
  EXPECT_EQ(posts, static_cast<size_t>(rounds));
  EXPECT_TRUE(EditTemplate->EditTemp->toPlainText().endsWith("Price posted"));
}

// The author types at the end of the line of the part's description, inserts
// the family's name and goes on typing, then moves the caret back to the
// field's end and types again: every typed character is text, shown on the
// pages beside the family's name.
TEST_F(TemplateManagerTest, TextTypedAfterAnInsertedFieldShowsOnThePages) {
  ClickTemplate("Comparator");
  Modals.OnDialog = [](QDialog& dialog) -> int {
    if (auto* insertField = dynamic_cast<TInsertField*>(&dialog)) return ChooseField(*insertField, "FamilyName");
    auto& edit = dynamic_cast<TEditTemplate&>(dialog);
    const QTextBlock line = edit.EditTemp->document()->find("[CompDesc]").block();
    EXPECT_TRUE(line.isValid());
    QTextCursor atEnd(line);
    atEnd.movePosition(QTextCursor::EndOfBlock);
    edit.EditTemp->setTextCursor(atEnd);
    QTest::keyClicks(edit.EditTemp, " A");
    edit.BtnInsertField->click();
    QTest::keyClicks(edit.EditTemp, " Zfollow");
    for (int i = 0; i < 8; ++i) QTest::keyClick(edit.EditTemp, Qt::Key_Left);
    QTest::keyClicks(edit.EditTemp, "+");
    // The shading marks the field alone.
    QStringList shaded;
    for (const QTextEdit::ExtraSelection& shade : edit.EditTemp->extraSelections())
      shaded << shade.cursor.selectedText();
    EXPECT_TRUE(shaded.contains("FamilyName"));
    EXPECT_FALSE(shaded.join('|').contains("follow")) << shaded.join('|').toStdString();
    EXPECT_FALSE(shaded.join('|').contains("+"));
    edit.BtnOKClick();
    return edit.result();
  };
  Manager->BtnEdit->click();
  ASSERT_EQ(Data->Templates.State(), kolvex::dsBrowse);

  Global->sCompTable = "comparators";
  Data->CompList.SQL().SetText("select * from comparators order by compname");
  Data->CompList.Open();
  QWidget container;
  TCompDetailLeft pane(*Global, *Data, Printer, container);
  for (int part = 0; part < 3; ++part, Data->CompList.Next()) {
    ASSERT_EQ(Data->CompList.FieldByName("CompTemplate")->AsString(), "Comparator");
    const std::string expected = Data->CompList.FieldByName("CompDesc")->AsString() + " A" +
                                 Data->CompList.FieldByName("FamilyName")->AsString() + "+ Zfollow";
    pane.iCompId = Data->CompList.FieldByName("CompId")->AsInteger();
    pane.ShowDetail();
    const QString page = pane.EditRTFDoc->document()->toPlainText();
    EXPECT_TRUE(page.contains(QStringFrom1252(expected))) << expected << "\n" << page.toStdString();
  }
}

TEST_F(TemplateManagerTest, CancelLeavesTheTemplateAsItWas) {
  const auto before = GetTemplate(*Data, "Buffer");
  ClickTemplate("Buffer");
  Modals.OnDialog = [](QDialog& dialog) -> int {
    auto& edit = dynamic_cast<TEditTemplate&>(dialog);
    edit.EditTempName->setText("Renamed");
    edit.EditTemp->insertPlainText("typed ");
    edit.reject();
    return edit.result();
  };
  Manager->BtnEdit->click();
  EXPECT_EQ(Data->Templates.State(), kolvex::dsBrowse);
  EXPECT_EQ(GetTemplate(*Data, "Buffer"), before);
  EXPECT_EQ(ListedNames(), kSampleTemplateNames);
}

TEST_F(TemplateManagerTest, NewDeleteAndCopyChangeTheTableAndTheList) {
  Modals.OnDialog = [](QDialog& dialog) -> int {
    auto& edit = dynamic_cast<TEditTemplate&>(dialog);
    edit.EditTempName->setText("A New Page");
    edit.EditTemp->insertPlainText("[CompName] costs [Price]");
    edit.BtnOKClick();
    return edit.result();
  };
  Manager->BtnNew->click();
  ASSERT_TRUE(GetTemplate(*Data, "A New Page"));
  EXPECT_EQ(ListedNames().front(), "A New Page");
  EXPECT_EQ(Manager->ListTemps->currentItem()->text(), "A New Page");
  EXPECT_EQ(Manager->lTempId, LoadTemplateList(*Data).front().TemplateId);

  Modals.OnDialog = [](QDialog& dialog) -> int {
    auto& copy = dynamic_cast<TCopyTemplate&>(dialog);
    EXPECT_EQ(copy.EditSourceTemp->text(), "Op Amp Video");
    copy.EditDestTemp->setText("Video Copy");
    copy.BtnOKClick();
    return copy.result();
  };
  ClickTemplate("Op Amp Video");
  Manager->BtnCopy->click();
  EXPECT_EQ(GetTemplate(*Data, "Video Copy"), GetTemplate(*Data, "Op Amp Video"));
  EXPECT_EQ(ListedNames().back(), "Video Copy");

  ClickTemplate("Comparator");
  Modals.MessageAnswers = {mbNo, mbYes};
  Manager->BtnDelete->click();
  EXPECT_TRUE(GetTemplate(*Data, "Comparator"));
  Manager->BtnDelete->click();
  EXPECT_FALSE(GetTemplate(*Data, "Comparator"));
  ASSERT_EQ(Modals.Messages.size(), 2u);
  EXPECT_EQ(Modals.Messages[0].Text, "Delete this template?");
  EXPECT_EQ(Modals.Messages[0].Caption, "Kestrova");
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Question);
  EXPECT_EQ(Modals.Messages[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(Modals.Messages[0].DefaultButton, mbNo);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"A New Page", "Buffer", "Op Amp Precision", "Op Amp Standard",
                                                     "Op Amp Video", "Video Copy"}));
  // The template now in the deleted one's row is the selected one.
  ASSERT_NE(Manager->ListTemps->currentItem(), nullptr);
  EXPECT_EQ(Manager->ListTemps->currentItem()->text(), "Op Amp Precision");
  EXPECT_TRUE(ButtonsEnabled());
}

// Parts find their page by its name: a template without one, or with
// another template's, would never be found. New, a rename and Copy refuse
// such a name, and a name with characters the column cannot store, with a
// message; nothing is saved and the dialog stays.
TEST_F(TemplateManagerTest, EmptyTakenAndUnstorableNamesAreRefusedAndNothingIsSaved) {
  const std::string noName = "The template has no name. Type a name for it.";
  const struct {
    QString Name;
    std::string Message;
  } refused[] = {{"", noName},
                 {"   ", noName},
                 {"Buffer", "There is already a template named \"Buffer\". Type another name."}};
  // Types the refused names, one unstorable and then accepted into the
  // dialog's name box, each followed by OK.
  const auto refuseAllThenAccept = [&](const QString& accepted) {
    return [&, accepted](QDialog& dialog) -> int {
      dialog.setResult(QDialog::Rejected);
      for (const auto& name : refused) {
        SCOPED_TRACE(name.Name.toStdString());
        Modals.Messages.clear();
        NameAndOK(dialog, name.Name);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        std::vector<std::string> messages;
        for (const TMessageRecord& message : Modals.Messages) messages.push_back(message.Text);
        EXPECT_EQ(messages, std::vector<std::string>{name.Message});
      }
      try {
        NameAndOK(dialog, QString::fromUtf8("Comparator Copy \u00b5\u03a9"));
        ADD_FAILURE() << "an unstorable name was taken";
      } catch (const EUnstorableText& error) {
        EXPECT_NE(std::string(error.what()).find("TemplateName takes Western European (Windows-1252) characters only "
                                                 "and cannot store U+03A9 (Greek capital letter omega)"),
                  std::string::npos)
            << error.what();
      }
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
      Modals.Messages.clear();
      NameAndOK(dialog, accepted);
      EXPECT_TRUE(Modals.Messages.empty());
      return dialog.result();
    };
  };
  const std::vector<std::string> before = TemplateNamesInTableOrder(*Data);

  Modals.OnDialog = refuseAllThenAccept("Buffer Two");
  Manager->BtnNew->click();
  ClickTemplate("Comparator");
  Modals.OnDialog = refuseAllThenAccept("Comparator");  // its own name stays its own
  Manager->BtnEdit->click();
  Modals.OnDialog = refuseAllThenAccept(QString::fromUtf8("Comparator Copy \u00b5"));
  Manager->BtnCopy->click();
  EXPECT_EQ(Data->Templates.State(), kolvex::dsBrowse);
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), {"Buffer Two", "Comparator Copy \xB5"});
  EXPECT_EQ(TemplateNamesInTableOrder(*Data), expected);
  EXPECT_EQ(GetTemplate(*Data, "Comparator Copy \xB5"), GetTemplate(*Data, "Comparator"));
}

// Names compare as the column's index compares them: letter case counts
// unless the index ignores it.
TEST_F(TemplateManagerTest, ANameIsTakenAsTheNameIndexComparesIt) {
  const int32_t bufferId = LoadTemplateList(*Data)[0].TemplateId;
  EXPECT_EQ(TemplateNameProblem(*Data, "buffer", 0), "");
  EXPECT_EQ(TemplateNameProblem(*Data, "BUFFER", bufferId), "");
  Data->Templates.Close();
  Data->DBKestrova.Execute("DROP INDEX Templates.TemplatesName");
  Data->DBKestrova.Execute("CREATE NOCASE INDEX TemplatesName ON Templates (TemplateName)");
  Data->Templates.Open();
  EXPECT_EQ(TemplateNameProblem(*Data, "buffer", 0),
            "There is already a template named \"Buffer\". Type another name.");
  EXPECT_EQ(TemplateNameProblem(*Data, "BUFFER", bufferId), "");
  EXPECT_EQ(TemplateNameProblem(*Data, "Buffers", 0), "");
}

}  // namespace
}  // namespace kestrova
