// Controls bound to fields of an engine table: they show the current
// record, follow scrolling, edit, post and cancel, and write what the user
// changes.

#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QFocusEvent>
#include <QRadioButton>
#include <QTextCursor>
#include <QTest>
#include <gtest/gtest.h>

#include "engine/components/tests/engine_table_data_set.h"
#include "platform/dataset/data_source.h"
#include "platform/qt/data_set_excursion.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/field_controls.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/radio_group.h"
#include "platform/qt/text_1252.h"
#include "platform/qt/tests/qt_application.h"

namespace kolvex::components_test {
namespace {

using kestrova::TDBEdit;
using kestrova::TDBLookupComboBox;
using kestrova::TDBMemo;
using kestrova::TDBRadioGroup;

// "Topics" (Num, Kind "C"/"D"/"H", TypeId, Title) and the look-up list
// "Types" (TypeId, TypeName).
class FieldControls : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateTable("Topics",
                {testing::Field(1, "Num", kDataTypeInteger), testing::Field(2, "Kind", kDataTypeString, 0, 1),
                 testing::Field(3, "TypeId", kDataTypeInteger), testing::Field(4, "Title", kDataTypeString, 0, 40)},
                {testing::Index("", {1}, true)});
    CreateTable("Types",
                {testing::Field(1, "TypeId", kDataTypeInteger), testing::Field(2, "TypeName", kDataTypeString, 0, 20)},
                {testing::Index("", {1}, true)});
    Topics = std::make_unique<TEngineTableDataSet>(Database, "Topics");
    Types = std::make_unique<TEngineTableDataSet>(Database, "Types");
    Topics->Open();
    Types->Open();
    AddRow(*Types, {1, "Op Amps"});
    AddRow(*Types, {2, "Comparators"});
    AddRow(*Topics, {1, "C", 2, "Fast comparators"});
    AddRow(*Topics, {2, "D", 1, "About op amps"});
    Topics->First();
    Types->First();
    TopicSource.SetDataSet(Topics.get());
    TypeSource.SetDataSet(Types.get());
  }
  void TearDown() override {
    TopicSource.SetDataSet(nullptr);
    TypeSource.SetDataSet(nullptr);
    Topics.reset();
    Types.reset();
    TEngineTableTest::TearDown();
  }

  static void AddRow(TDataSet& table, const std::vector<Variant>& values) {
    table.Append();
    for (size_t i = 0; i < values.size(); ++i) table.Fields()[static_cast<int>(i)]->SetAsVariant(values[i]);
    table.Post();
  }
  std::string Title() const { return Topics->FieldByName("Title")->AsString(); }
  // Binds a control to field of the current Topics row.
  void BindToTopic(kestrova::TFieldBinding& binding, const std::string& field) {
    binding.SetDataSource(&TopicSource);
    binding.SetDataField(field);
  }

  std::unique_ptr<TEngineTableDataSet> Topics;
  std::unique_ptr<TEngineTableDataSet> Types;
  TDataSource TopicSource{nullptr};
  TDataSource TypeSource{nullptr};
};

TEST_F(FieldControls, EditAndMemoFollowTheRecordAndWriteTheUsersText) {
  TDBEdit edit;
  TDBMemo memo;
  BindToTopic(edit.Binding(), "Title");
  BindToTopic(memo.Binding(), "Title");
  EXPECT_EQ(edit.text(), "Fast comparators");
  Topics->Next();
  EXPECT_EQ(edit.text(), "About op amps");
  EXPECT_EQ(memo.toPlainText(), "About op amps");
  EXPECT_EQ(Topics->State(), dsBrowse);

  // Typing starts an edit (a form's own change handler beside the
  // binding's); the post writes the text.
  int changes = 0;
  kestrova::OnChange(edit, [&](QWidget*) { changes = -1; });
  kestrova::OnChange(edit, [&](QWidget*) { ++changes; });
  edit.selectAll();
  QTest::keyClicks(&edit, "Op amps \xC2\xB1" "5V");
  EXPECT_EQ(Topics->State(), dsEdit);
  EXPECT_EQ(changes, 11);
  EXPECT_EQ(Title(), "About op amps");
  Topics->Post();
  EXPECT_EQ(Title(), "Op amps \xB1" "5V");
  EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("Op amps ±5V"));

  // A cancel brings the stored text back.
  memo.setPlainText("Scrapped");
  EXPECT_EQ(Topics->State(), dsEdit);
  Topics->Cancel();
  EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("Op amps ±5V"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("Op amps ±5V"));

  // A closed dataset shows nothing.
  Topics->Close();
  EXPECT_EQ(edit.text(), "");
}

// A text field keeps no more than its width: the edit and the memo take no
// more, so what the user sees is what is stored (never cut when posted).
TEST_F(FieldControls, EditAndMemoTakeNoMoreThanTheFieldsWidth) {
  const QString typed = QString(45, QChar('x'));
  TDBEdit edit;
  BindToTopic(edit.Binding(), "Title");
  edit.selectAll();
  QTest::keyClicks(&edit, typed);
  EXPECT_EQ(edit.text().size(), 40);
  Topics->Post();
  EXPECT_EQ(QString::fromStdString(Title()), edit.text());

  // The memo drops what a paste put past the width, before the caret: the
  // text after it stays.
  TDBMemo memo;
  BindToTopic(memo.Binding(), "Title");
  memo.setPlainText("short title");
  QTextCursor cursor = memo.textCursor();
  cursor.setPosition(5);
  memo.setTextCursor(cursor);
  memo.insertPlainText(typed);
  EXPECT_EQ(memo.toPlainText(), "short" + QString(29, QChar('x')) + " title");
  Topics->Post();
  EXPECT_EQ(QString::fromStdString(Title()), memo.toPlainText());

  // The limit follows the field the control is bound to.
  edit.Binding().SetDataField("Kind");
  EXPECT_EQ(edit.maxLength(), 1);
  edit.Binding().SetDataField("Num");
  EXPECT_GT(edit.maxLength(), 40);
}

// A character the field's code page lacks is never stored as another: the
// post is refused, naming it, and the row keeps its text until the user
// replaces it. Leaving the control with it says nothing yet.
TEST_F(FieldControls, EditAndMemoRefuseToPostCharactersTheFieldCannotHold) {
  TDBEdit edit;
  TDBMemo memo;
  BindToTopic(edit.Binding(), "Title");
  BindToTopic(memo.Binding(), "Title");
  for (QWidget* control : {static_cast<QWidget*>(&edit), static_cast<QWidget*>(&memo)}) {
    SCOPED_TRACE(control == &edit ? "edit" : "memo");
    const std::string before = Title();
    if (control == &edit)
      edit.setText(QString::fromUtf8("Choosing \u00b5 \u03a9 x"));
    else
      memo.setPlainText(QString::fromUtf8("Choosing \u00b5 \u03a9 x"));
    EXPECT_EQ(Topics->State(), dsEdit);
    kestrova::TScriptedModals modals;
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(control, &focusOut);
    QCoreApplication::processEvents();
    EXPECT_TRUE(modals.Messages.empty());
    EXPECT_EQ(Title(), before);
    try {
      Topics->Post();
      ADD_FAILURE() << "posted";
    } catch (const kestrova::EUnstorableText& error) {
      EXPECT_NE(std::string(error.what()).find("Title takes Western European (Windows-1252) characters only and "
                                               "cannot store U+03A9 (Greek capital letter omega)"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(Topics->State(), dsEdit);
    EXPECT_EQ(Title(), before);
    Topics->Cancel();
    EXPECT_EQ(Title(), before);
  }
  edit.setText(QString::fromUtf8("Choosing \u00b5 \u03a9 x"));
  edit.setText(QString::fromUtf8("Choosing \u00b5 x"));
  Topics->Post();
  EXPECT_EQ(Title(), "Choosing \xB5 x");
}

TEST_F(FieldControls, LookupComboBoxListsNamesAndWritesKeys) {
  TDBLookupComboBox combo;
  combo.SetListSource(&TypeSource, "TypeId", "TypeName");
  BindToTopic(combo.Binding(), "TypeId");
  ASSERT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.itemText(1), "Comparators");
  EXPECT_EQ(combo.currentText(), "Comparators");
  Topics->Next();
  EXPECT_EQ(combo.currentText(), "Op Amps");
  combo.setCurrentIndex(1);
  EXPECT_EQ(Topics->State(), dsEdit);
  Topics->Post();
  EXPECT_EQ(Topics->FieldByName("TypeId")->AsInteger(), 2);
  // Reading the list left the list dataset where it stood.
  Types->Last();
  AddRow(*Types, {3, "Buffers"});
  EXPECT_EQ(combo.count(), 3);
  EXPECT_EQ(Types->FieldByName("TypeId")->AsInteger(), 3);
}

TEST_F(FieldControls, RadioGroupShowsTheValueAndWritesTheChoice) {
  TDBRadioGroup group;
  group.SetItems({"Component List", "Document", "Hyperlink"});
  group.SetValues({"C", "D", "H"});
  group.SetDataSource(&TopicSource);
  group.SetDataField("Kind");
  EXPECT_EQ(group.ItemIndex(), 0);
  Topics->Next();
  EXPECT_EQ(group.ItemIndex(), 1);
  group.findChildren<QRadioButton*>()[2]->click();
  EXPECT_EQ(Topics->State(), dsEdit);
  EXPECT_EQ(Topics->FieldByName("Kind")->AsString(), "H");
  Topics->Cancel();
  EXPECT_EQ(group.ItemIndex(), 1);
  // A value no item has shows no choice.
  Topics->Edit();
  Topics->FieldByName("Kind")->SetAsString("X");
  EXPECT_EQ(group.ItemIndex(), -1);
  Topics->Cancel();
  // A source that does not edit takes no choice.
  TopicSource.AutoEdit = false;
  group.findChildren<QRadioButton*>()[0]->click();
  EXPECT_EQ(Topics->State(), dsBrowse);
  EXPECT_EQ(group.ItemIndex(), 1);
}

TEST_F(FieldControls, AFailedExcursionStillGoesBackAndEnablesTheControls) {
  TDBEdit edit;
  BindToTopic(edit.Binding(), "Title");
  Topics->Next();
  bool busy = false;
  EXPECT_THROW(kestrova::RunDataSetExcursion(*Topics, busy,
                                             [&] {
                                               EXPECT_TRUE(busy);
                                               Topics->First();
                                               throw std::runtime_error("read failed");
                                             }),
               std::runtime_error);
  EXPECT_FALSE(busy);
  EXPECT_FALSE(Topics->ControlsDisabled());
  EXPECT_EQ(Topics->FieldByName("Num")->AsInteger(), 2);
  EXPECT_EQ(edit.text(), "About op amps");
}

}  // namespace
}  // namespace kolvex::components_test
