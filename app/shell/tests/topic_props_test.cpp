// The topic properties dialog: a component list's SQL is checked without
// running it, and only a single SELECT is kept.
#include <set>
#include <string>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "app/shell/forms/topic_props.h"
#include "app/shell/tests/topic_test_fixture.h"
#include "app/shell/topic_records.h"
#include "platform/qt/field_controls.h"
#include "platform/qt/radio_group.h"

namespace kestrova {
namespace {

// Runs the topic properties dialog on a writable copy of the sample data and checks what its OK
// and Cancel leave behind. A test moves the shared Topics dataset to one row and either edits that
// row directly or types into the dialog, then reads the stored row back with separate queries. The
// dialog works on the dataset's current row, so the dataset must stand on the intended topic
// before an edit or a show. Messages the dialog raises are collected in Modals.Messages, where the
// tests count and read them.
class TopicPropsTest : public shell_test::TopicDataTest {
 protected:
  // The tables' data files, one per table.
  std::set<std::string> DataFiles() {
    // Only names are compared, so this notices a table created or dropped but not one whose rows
    // changed; the row counts cover that.
    std::set<std::string> names;
    for (const std::string& name : shell_test::NamesIn(Global->sDataFolder))
      if (name.ends_with(".dat") && name != "System.dat") names.insert(name);
    return names;
  }
  // Edits the topic's row as the dialog's controls would.
  void EditTopic(int32_t topicId, const std::string& contentType, const std::string& sql) {
    // A failed assertion here returns from this helper only: the edit is skipped, but the calling
    // test goes on.
    ASSERT_TRUE(TTopicRecords(*Data).LocateTopic(topicId));
    // The row is left in edit state with nothing posted, so each call needs an OK or a Cancel
    // after it to end the edit.
    Data->Topics.Edit();
    Data->Topics.FieldByName("ContentType")->SetAsString(contentType);
    Data->Topics.FieldByName("SQLStatement")->SetAsString(sql);
  }
};

TEST_F(TopicPropsTest, OnlyASingleSelectIsKeptAndNothingElseRuns) {
  // The refusals with a table or column name show that the check resolves names against the data
  // and does more than parse. The word "into" counts only as a keyword: inside a string literal or
  // a trailing comment it is harmless, and in brackets it is an unknown column.
  struct Case {
    const char* Sql;
    bool Kept;
    const char* Reason = "";  // what the refusal names beneath its first line
  } const cases[] = {
      {"select * from opamps where vos < 1", true},
      {"select compname, compdesc\nfrom comparators\norder by compname", true},
      {"select * from nosuchtable", false, "nosuchtable"},
      {"select compname, nosuchcolumn from opamps", false, "nosuchcolumn"},
      {"selec * from opamps", false, "selec"},
      {"", false},
      {"delete from opamps", false, "The statement is not a SELECT"},
      {"update opamps set compname = 'X'", false, "The statement is not a SELECT"},
      {"select * from opamps; delete from opamps", false, "The text holds more than one statement"},
      {"select * into opcopy from opamps", false, "The statement writes into a table"},
      {"SELECT compname INTO \"op copy\" FROM opamps", false, "The statement writes into a table"},
      {"select * from opamps where compdesc <> 'Goes into saturation' -- into", true},
      {"select [into] from opamps", false, "[into]"},
      {"drop table opamps", false, "The statement is not a SELECT"},
  };
  const int32_t topicId = TopicIdTitled("Precision Op Amps");
  // Taken before the first case, because a SELECT INTO that ran would add a file such as one for
  // opcopy, and a DROP TABLE that ran would remove one.
  const std::set<std::string> tableFiles = DataFiles();
  TTopicProps dialog(*Data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    Modals.Messages.clear();
    // One dialog serves all the cases, so the Accepted left by a kept statement must be cleared or
    // a later refusal could not be told from it.
    dialog.setResult(QDialog::Rejected);
    EditTopic(topicId, "C", c.Sql);
    dialog.BtnOKClick();
    if (c.Kept) {
      EXPECT_TRUE(Modals.Messages.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      // Browse state means the edit was posted and not merely accepted by the dialog.
      EXPECT_EQ(Data->Topics.State(), kolvex::dsBrowse);
      // The comparison is exact, so line breaks and the trailing comment must survive as typed.
      EXPECT_EQ(TopicColumn(topicId, "sqlstatement"), c.Sql);
      // The SQL kept is the one the topic lists.
      EXPECT_EQ(TopicColumn(topicId, "contentreference"), c.Sql);
    } else {
      // An assertion, not an expectation, because the lines below index the first message.
      ASSERT_EQ(Modals.Messages.size(), 1u);
      // The fixed text, and beneath it why.
      const std::string text = Modals.Messages[0].Text;
      const std::string headline = "The component list SQL statement is invalid.\n\n";
      EXPECT_EQ(text.substr(0, headline.size()), headline);
      EXPECT_GT(text.size(), headline.size());
      // The search starts behind the headline, so the reason must stand in the second part. For
      // the empty statement Reason is "", which is found at once; there only the length check
      // above proves that some reason was given.
      EXPECT_NE(text.find(c.Reason, headline.size()), std::string::npos) << text;
      EXPECT_EQ(Modals.Messages[0].Caption, "Kestrova");
      EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Error);
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
      EXPECT_EQ(Data->Topics.State(), kolvex::dsEdit);  // the dialog stays with the changes
      // Ends the edit the refusal left open, so the next case starts from a row without pending
      // changes.
      dialog.BtnCancelClick();
    }
    // Checked after every case: a DELETE that ran would lower the 30 rows, and the UPDATE would
    // leave a component named X.
    EXPECT_EQ(RowCount("opamps"), 30);
    EXPECT_EQ(Data->CreateQuery("select count(*) as n from opamps where compname = 'X'")->FieldByName("n")->AsInteger(),
              0);
  }
  EXPECT_EQ(DataFiles(), tableFiles);
}

TEST_F(TopicPropsTest, OtherTypesAreNotCheckedAndADocumentGetsItsRow) {
  TTopicProps dialog(*Data);
  const int32_t linkId = TopicIdTitled("Online Design Tools");
  // The same DELETE that a component list refuses is only text for a topic of type H, so OK raises
  // no message and the rows stay.
  EditTopic(linkId, "H", "delete from opamps");
  dialog.BtnOKClick();
  EXPECT_TRUE(Modals.Messages.empty());
  EXPECT_EQ(RowCount("opamps"), 30);
  EXPECT_EQ(TopicColumn(linkId, "contenttype"), "H");

  const int32_t documentTopic = TTopicRecords(*Data).CreateTopic(0, 9, "Untitled", "N", "");
  const int documentsBefore = RowCount("documents");
  // The topic was created with type N, so it has no document yet; changing the type to D makes OK
  // add one.
  EditTopic(documentTopic, "D", "");
  dialog.BtnOKClick();
  EXPECT_EQ(RowCount("documents"), documentsBefore + 1);
  const std::string documentId = TopicColumn(documentTopic, "documentid");
  // Both "0" and an empty value would mean that the new document was not linked to the topic.
  EXPECT_NE(documentId, "0");
  EXPECT_NE(documentId, "");
  // A second OK keeps that document.
  EditTopic(documentTopic, "D", "");
  dialog.BtnOKClick();
  EXPECT_EQ(TopicColumn(documentTopic, "documentid"), documentId);
}

// The title box takes no more than the column holds, and the document
// panel gives the size of the topic's own document.
TEST_F(TopicPropsTest, TheTitleFitsItsColumnAndTheDocumentSizeIsTheTopics) {
  TTopicProps dialog(*Data);
  const int32_t welcome = TopicIdTitled("Welcome");
  ASSERT_TRUE(TTopicRecords(*Data).LocateTopic(welcome));
  // Read while the dataset stands on Welcome, the same row the dialog shows next.
  const size_t bytes = Data->Topics.FieldByName("Document")->AsBytes().size();
  // Without this, a label stuck at "0 bytes" could pass for the right answer.
  ASSERT_GT(bytes, 0u);
  dialog.show();
  EXPECT_EQ(dialog.LabDocumentSize->text().toStdString(), std::to_string(bytes) + " bytes");
  // Keys are typed one by one, as a user would, so the box's own limit cuts the text. The result
  // holds nothing of "Welcome", so typing replaces the old title; the first 30 characters remain,
  // ending in "rew".
  QTest::keyClicks(dialog.EditTopicTitle, "Driving Capacitive Loads - rewritten in full");
  dialog.BtnOKClick();
  EXPECT_EQ(dialog.EditTopicTitle->text(), "Driving Capacitive Loads - rew");
  EXPECT_EQ(TopicColumn(welcome, "topictitle"), "Driving Capacitive Loads - rew");

  const int32_t untitled = TTopicRecords(*Data).CreateTopic(0, 9, "Untitled", "N", "");
  ASSERT_TRUE(TTopicRecords(*Data).LocateTopic(untitled));
  // The same dialog is shown again on another row, so the size must be worked out anew and not
  // kept from Welcome.
  dialog.show();
  EXPECT_EQ(dialog.LabDocumentSize->text(), "0 bytes");
  dialog.BtnCancelClick();
}

// A title with a character the column's code page lacks is not saved with
// "?" in its place: OK says which character, and the dialog stays with the
// title as typed until the author replaces it.
TEST_F(TopicPropsTest, ATitleWithACharacterTheColumnCannotHoldIsNotSaved) {
  TTopicProps dialog(*Data);
  const int32_t topicId = TopicIdTitled("All Buffers");
  ASSERT_TRUE(TTopicRecords(*Data).LocateTopic(topicId));
  dialog.show();
  dialog.EditTopicTitle->selectAll();
  dialog.EditTopicTitle->insert(QString::fromUtf8("Choosing \u00b5 \u03a9 x"));  // as pasted
  // Pressing the real button also covers its connection to the handler, which a direct call to
  // BtnOKClick would bypass.
  dialog.BtnOK->click();
  QCoreApplication::processEvents();
  ASSERT_EQ(Modals.Messages.size(), 1u);
  // The micro sign U+00B5 exists in Windows-1252 and the omega U+03A9 does not, so the message
  // must name the omega alone.
  EXPECT_EQ(Modals.Messages[0].Text,
            "TopicTitle takes Western European (Windows-1252) characters only and cannot store U+03A9 (Greek capital "
            "letter omega). Remove or replace it, then save again.");
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Error);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(TopicColumn(topicId, "topictitle"), "All Buffers");
  EXPECT_EQ(dialog.EditTopicTitle->text(), QString::fromUtf8("Choosing \u00b5 \u03a9 x"));

  // The dialog is not reopened: a refused save must leave it able to save once the title is
  // corrected.
  dialog.EditTopicTitle->setText(QString::fromUtf8("Choosing \u00b5 x"));
  dialog.BtnOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The column gives back the single Windows-1252 byte B5, not the two bytes that UTF-8 uses for
  // the micro sign.
  EXPECT_EQ(TopicColumn(topicId, "topictitle"), "Choosing \xB5 x");
}

TEST_F(TopicPropsTest, CancelDropsTheChangesAndTheTypeChoosesThePanel) {
  const int32_t topicId = TopicIdTitled("All Buffers");
  TTopicProps dialog(*Data);
  ASSERT_TRUE(TTopicRecords(*Data).LocateTopic(topicId));
  // Ties each position in the radio group to its panel, so reordering the items without the panels
  // fails here.
  struct Case {
    int Item;
    QWidget* Panel;
  } const cases[] = {{0, dialog.PanCompList}, {1, dialog.PanDocument}, {2, dialog.PanHyperlink}};
  for (const Case& c : cases) {
    dialog.RGrpContentType->SetItemIndex(c.Item);
    EXPECT_EQ(dialog.Panels->currentWidget(), c.Panel);
  }
  // Changes the row through the dataset, so Cancel has a pending edit to drop.
  Data->Topics.Edit();
  Data->Topics.FieldByName("TopicTitle")->SetAsString("Renamed");
  dialog.BtnCancelClick();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(TopicColumn(topicId, "topictitle"), "All Buffers");
  // The loop left the radio group on item 2, the hyperlink panel, so this also shows that the
  // chosen type did not reach the row.
  EXPECT_EQ(TopicColumn(topicId, "contenttype"), "C");
}

}  // namespace
}  // namespace kestrova
