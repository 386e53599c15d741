// The content pane: component lists with their count, documents saved
// however they are left, merged rows, and the double-clicks into the
// detail panes.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/topic_manager.h"
#include "app/shell/forms/topic_props.h"
#include "app/shell/forms/topic_tree.h"
#include "app/shell/tests/topic_test_fixture.h"
#include "app/shell/topic_records.h"
#include "platform/qt/data_grid.h"
#include "platform/richtext/hyperlinks.h"
#include "platform/richtext/rtf_reader.h"

namespace kestrova {
namespace {

class ContentManagerTest : public shell_test::TopicDataTest {
 protected:
  void SetUp() override {
    TopicDataTest::SetUp();
    Content = std::make_unique<TContentManager>(*Global, *Data, Host);
    Content->resize(720, 420);
  }
  void TearDown() override {
    Content.reset();
    TopicDataTest::TearDown();
  }
  std::string StoredDocumentText(int32_t topicId) {
    const auto query = Data->CreateQuery("select document from topics where topicid = " + std::to_string(topicId));
    const kolvex::TBytes bytes = query->FieldByName("document")->AsBytes();
    QTextDocument document;
    LoadRichText(document, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return document.toPlainText().toStdString();
  }
  kolvex::TBytes StoredDocument(int32_t topicId) {
    return Data->CreateQuery("select document from topics where topicid = " + std::to_string(topicId))
        ->FieldByName("document")
        ->AsBytes();
  }
  void AddMergedRow(int32_t id, const std::string& table, int32_t tableId) {
    const auto part = Data->CreateQuery("select compid, compname from " + table + " order by compname");
    Data->Merged.Append();
    Data->Merged.FieldByName("Id")->SetAsInteger(id);
    Data->Merged.FieldByName("CompId")->SetAsInteger(part->FieldByName("compid")->AsInteger());
    Data->Merged.FieldByName("CompName")->SetAsString(part->FieldByName("compname")->AsString());
    Data->Merged.FieldByName("CompTableId")->SetAsInteger(tableId);
    Data->Merged.Post();
  }

  std::unique_ptr<TContentManager> Content;
};

TEST_F(ContentManagerTest, AllOpAmpsListsEveryOpAmpWithItsCount) {
  Content->DisplayContent(TopicIdTitled("All Op Amps"));
  EXPECT_EQ(Host.CompCountTexts.back(), "30 components");
  EXPECT_EQ(Content->Panels->currentWidget(), Content->PanCompList);
  EXPECT_EQ(Content->GridComps().model()->rowCount(), 30);
  EXPECT_EQ(Content->GridComps().model()->headerData(0, Qt::Horizontal).toString(), "Orderable Part #");
  EXPECT_EQ(Content->GridComps().model()->headerData(1, Qt::Horizontal).toString(), "Description");
  EXPECT_EQ(Host.LeftCaption, "Left double-click a component to view details here");
  EXPECT_EQ(Host.RightCaption, "Right double-click a component to view details here");
  EXPECT_EQ(Host.DetailPanesVisible, std::vector<bool>{true});
  EXPECT_EQ(Global->lCurrentTopicId, TopicIdTitled("All Op Amps"));

  // In part-number order; a double-click shows the current row's part.
  const auto parts = Data->CreateQuery("select compid, compname from opamps order by compname");
  Content->GridCompsDblClick();
  parts->Next();
  Data->CompList.Next();
  Content->GridCompsRightDblClick();
  ASSERT_EQ(Host.DetailsShown.size(), 2u);
  EXPECT_EQ(Host.DetailsShown[0].Side, TDetailSide::Left);
  EXPECT_EQ(Host.DetailsShown[1].Side, TDetailSide::Right);
  EXPECT_EQ(Host.DetailsShown[1].CompId, parts->FieldByName("compid")->AsInteger());
  parts->Prior();
  EXPECT_EQ(Host.DetailsShown[0].CompId, parts->FieldByName("compid")->AsInteger());
}

// Enter on a row shows its part in the left pane as a left double-click
// does; a double-click shows it once, though the grid's own activation
// fires on it too.
TEST_F(ContentManagerTest, EnterOrALeftDoubleClickShowsTheRowsPartOnce) {
  Content->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Content.get()));
  Content->DisplayContent(TopicIdTitled("All Op Amps"));
  TDBGrid& grid = Content->GridComps();
  QApplication::processEvents();
  const auto parts = Data->CreateQuery("select compid, compname from opamps order by compname");
  Data->CompList.MoveBy(1);
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_Return);
  parts->Next();
  ASSERT_EQ(Host.DetailsShown.size(), 1u);
  EXPECT_EQ(Host.DetailsShown[0].Side, TDetailSide::Left);
  EXPECT_EQ(Host.DetailsShown[0].CompId, parts->FieldByName("compid")->AsInteger());

  // As a window system sends it: press, release, double-click, release.
  const QPoint thirdRow = grid.visualRect(grid.model()->index(2, 0)).center();
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, thirdRow);
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, thirdRow);
  QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, thirdRow);
  parts->Next();
  ASSERT_EQ(Host.DetailsShown.size(), 2u);
  EXPECT_EQ(Host.DetailsShown[1].Side, TDetailSide::Left);
  EXPECT_EQ(Host.DetailsShown[1].CompId, parts->FieldByName("compid")->AsInteger());
}

// A list filled anew starts at its first row, current and at the top of
// the view, whatever row and scroll position the list before it had; read
// live (in index order) or from a result table alike.
TEST_F(ContentManagerTest, ANewListStartsAtItsFirstRow) {
  Content->resize(720, 130);  // a few rows in view
  Content->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Content.get()));
  // Search results in an order no index gives, so in a result table.
  Data->DBKestrova.Execute(
      "update topics set contentreference = 'select * from opamps where ic <> null order by ic, compname' "
      "where topictitle = 'Search Results'");
  struct Case {
    const char* Before;
    const char* After;
  } const cases[] = {
      {"Search Results", "All Op Amps"},
      {"All Op Amps", "All Comparators"},
      {"All Comparators", "Search Results"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Before) + " then " + c.After);
    Content->DisplayContent(TopicIdTitled(c.Before));
    TDBGrid& grid = Content->GridComps();
    QApplication::processEvents();
    Data->CompList.MoveBy(4);
    QApplication::processEvents();
    ASSERT_EQ(grid.currentIndex().row(), 4);
    // The first four rows scrolled out of view.
    grid.scrollTo(grid.currentIndex(), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(grid.rowAt(0), 4);

    Content->DisplayContent(TopicIdTitled(c.After));
    QApplication::processEvents();
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);
    EXPECT_EQ(grid.rowAt(0), 0);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(grid.Model().CurrentRow(), 0);
  }
}

// A list ordered by an index is read through the table's own cursor, its
// rows as the grid shows them: no result table is made, and with a WHERE
// the rows, their order and the count are those of a result table.
TEST_F(ContentManagerTest, AListInIndexOrderIsReadLiveWithTheRowsAndCountOfItsStatement) {
  struct Case {
    const char* Title;
    bool Live;
  } const cases[] = {
      {"All Op Amps", true},
      {"Precision Op Amps", true},
      {"Rail-to-Rail Op Amps", true},
      {"All Buffers", true},
      {"Low-Power Op Amps", false},  // ordered by Ic, which no index leads with
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    const int32_t topicId = TopicIdTitled(c.Title);
    const auto canned = Data->CreateQuery(CompListSql(TopicColumn(topicId, "ContentReference")));
    std::vector<std::string> expected;
    for (; !canned->Eof(); canned->Next()) expected.push_back(canned->FieldByName("CompName")->AsString());
    ASSERT_FALSE(expected.empty());

    const std::vector<std::string> made = FilesMadeBy([&] { Content->DisplayContent(topicId); });
    EXPECT_EQ(Data->CompList.ResultIsLive(), c.Live);
    EXPECT_EQ(made.empty(), c.Live);
    EXPECT_EQ(Host.CompCountTexts.back(), CompCountText(static_cast<int>(expected.size())));
    QAbstractItemModel& grid = *Content->GridComps().model();
    std::vector<std::string> shown;
    for (int row = 0; row < grid.rowCount(); ++row) shown.push_back(grid.index(row, 0).data().toString().toStdString());
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(ContentManagerTest, AListTopicsSqlIsOpenedOnlyAsASingleSelect) {
  struct Case {
    const char* Reference;
    const char* Count;
    bool Logged;
  } const cases[] = {
      {"select * from buffers", "6 components", false},
      {"select compid, compname, compdesc from comparators order by compid", "12 components", false},
      {"", "", false},
      // "order by CompName" is added after an upper-case ORDER BY too.
      {"select * from opamps ORDER BY compname", "", true},
      {"select * from opamps; delete from opamps", "", true},
      {"select compid, compname from opamps order by compname;\ndelete from opamps", "", true},
      {"delete from opamps", "", true},
      {"select * into opcopy from opamps", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Reference);
    const size_t logLines = LogLines().size();
    const int32_t topicId = TTopicRecords(*Data).CreateTopic(0, 50, "List", "C", c.Reference);
    try {
      Content->DisplayContent(topicId);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_EQ(Host.CompCountTexts.back(), c.Count);
    EXPECT_EQ(Data->CompList.Active(), *c.Count != 0);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(lines.size(), logLines + (c.Logged ? 1 : 0));
    if (c.Logged && lines.size() > logLines) {
      EXPECT_NE(lines.back().find("is not shown"), std::string::npos);
    }
    EXPECT_EQ(RowCount("opamps"), 30);
  }
  // A topic that does not exist shows nothing.
  const size_t counts = Host.CompCountTexts.size();
  Content->DisplayContent(999999);
  EXPECT_EQ(Host.CompCountTexts.size(), counts);
}

// A topic's SQL may come with a downloaded database: it reads tables of the
// data folder only. A table named by path, in another folder or the
// in-memory database, is refused before the statement is prepared, so the
// other folder is not even opened; so is an INTO after a comment that ends
// with a lone CR, as the engine ends it.
TEST_F(ContentManagerTest, AListTopicReadsOnlyTablesOfTheDataFolder) {
  kolvex::testing::TempDirectory other;
  for (const std::string& name : shell_test::NamesIn(Global->sDataFolder))
    if (name.starts_with("Buffers."))
      std::filesystem::copy_file(Global->sDataFolder + "/" + name, other / name);
  const std::string otherTable = other / "buffers";
  const std::string ownTableByPath = Global->sDataFolder + "/buffers";
  struct Case {
    std::string Reference;
    const char* Count;
  } const cases[] = {
      {"select * from buffers where compdesc <> 'a/b:c\\d' and vos / 2 < 1e9 -- [/x]", "6 components"},
      {"select * from [" + otherTable + "]", ""},
      {"select * from \"" + otherTable + "\"", ""},
      {"select * from [" + ownTableByPath + "]", ""},
      {"select * from buffers where compid in (select compid from [" + otherTable + "])", ""},
      {"select * from buffers b join [" + otherTable + "] o on o.compid = b.compid", ""},
      {"select * from memory\\buffers", ""},
      {"select * -- a note\rinto buffercopy from buffers", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Reference);
    const size_t logLines = LogLines().size();
    const int32_t topicId = TTopicRecords(*Data).CreateTopic(0, 50, "List", "C", c.Reference);
    try {
      Content->DisplayContent(topicId);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_EQ(Host.CompCountTexts.back(), c.Count);
    EXPECT_EQ(LogLines().size(), logLines + (*c.Count == 0 ? 1 : 0));
  }
  for (const std::string& name : shell_test::NamesIn(other.path())) EXPECT_TRUE(name.starts_with("Buffers.")) << name;
  for (const std::string& name : shell_test::NamesIn(Global->sDataFolder))
    EXPECT_FALSE(name.starts_with("buffercopy")) << name;
}

TEST_F(ContentManagerTest, AnEditedDocumentIsSavedHoweverItIsLeft) {
  Global->Options.bEditorMode = true;
  const int32_t welcome = TopicIdTitled("Welcome");
  struct Case {
    const char* Way;
    std::function<void()> Leave;
  } const cases[] = {
      {"another topic", [&] { Content->DisplayContent(TopicIdTitled("All Buffers")); }},
      {"a published search", [&] { Content->DisplayContent(Global->lSearchResultsTopicId); }},
      {"a document topic", [&] { Content->DisplayContent(TopicIdTitled("Single-Supply Design")); }},
      // The Save Document tool, after something else moved Topics.
      {"the save tool",
       [&] {
         TTopicRecords(*Data).LocateTopic(TopicIdTitled("All Op Amps"));
         Content->CheckSaveDocument();
       }},
  };
  int edit = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Way);
    Content->DisplayContent(welcome);
    EXPECT_EQ(Content->Panels->currentWidget(), Content->PanDocument);
    EXPECT_FALSE(Content->Display().DocumentModified());
    const std::string text = "Edit number " + std::to_string(++edit) + ". ";
    QTextCursor typing = Content->EditRTFDoc->textCursor();
    typing.movePosition(QTextCursor::Start);
    typing.insertText(QString::fromStdString(text));
    EXPECT_TRUE(Content->Display().DocumentModified());
    EXPECT_TRUE(Content->Display().Document().isUndoAvailable());
    c.Leave();
    EXPECT_FALSE(Content->Display().DocumentModified());
    EXPECT_EQ(StoredDocumentText(welcome).rfind(text, 0), 0u) << StoredDocumentText(welcome).substr(0, 60);
  }
  // Viewing alone writes nothing, and undo cannot go before the stored text.
  const kolvex::TBytes stored = StoredDocument(welcome);
  Content->DisplayContent(welcome);
  EXPECT_FALSE(Content->Display().Document().isUndoAvailable());
  Content->DisplayContent(TopicIdTitled("All Op Amps"));
  EXPECT_EQ(StoredDocument(welcome), stored);
  // A flag set while a list shows only clears.
  Content->MarkDocumentModified();
  Content->CheckSaveDocument();
  EXPECT_FALSE(Content->Display().DocumentModified());
  EXPECT_EQ(StoredDocument(welcome), stored);
  EXPECT_TRUE(shell_test::NamesIn(Temp.path()).count("kestrova.rtf") == 0);
}

TEST_F(ContentManagerTest, DocumentsAreEditableWithTheirFormatBarOnlyInEditorMode) {
  for (const bool editorMode : {false, true}) {
    Global->Options.bEditorMode = editorMode;
    Content->DisplayContent(TopicIdTitled("Welcome"));
    // Outside editor mode the bar is never made: a first frame does without it.
    if (!editorMode) {
      EXPECT_EQ(Content->PanDocument->findChild<QToolBar*>(), nullptr);
    }
    EXPECT_EQ(Content->EditRTFDoc->isReadOnly(), !editorMode);
    EXPECT_EQ(Content->FormatBar().isVisibleTo(Content.get()), editorMode);
    EXPECT_EQ(Host.DetailPanesVisible.back(), false);
    EXPECT_EQ(Host.CompCountTexts.back(), "");
  }
  // The format bar applies itself to the selection and marks the document.
  QAction* center = nullptr;
  for (QAction* action : Content->FormatBar().actions())
    if (action->text() == "Center") center = action;
  ASSERT_NE(center, nullptr);
  QTextCursor second(Content->Display().Document().findBlockByNumber(2));
  Content->EditRTFDoc->setTextCursor(second);
  center->trigger();
  EXPECT_EQ(Content->Display().Document().findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
            Qt::AlignHCenter);
  EXPECT_TRUE(Content->Display().DocumentModified());
  Content->DisplayContent(TopicIdTitled("Welcome"));

  // The colour dialog marks the document modified on OK only; Create
  // Hyperlink makes the selection a link to the dialog's target.
  Host.ColorAnswer = false;
  Content->BtnColorClick();
  EXPECT_FALSE(Content->Display().DocumentModified());
  Host.ColorAnswer = true;
  Content->BtnColorClick();
  EXPECT_TRUE(Content->Display().DocumentModified());
  Content->DisplayContent(TopicIdTitled("Welcome"));
  QTextCursor selection(&Content->Display().Document());
  selection.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
  Content->EditRTFDoc->setTextCursor(selection);
  Host.HyperlinkAnswer = "https://www.example.com/kestrova";
  Content->BtnCreateHyperlinkClick();
  const std::optional<TRichTextHyperlink> link = HyperlinkAt(Content->Display().Document(), 0);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->Url, "https://www.example.com/kestrova");
  EXPECT_TRUE(Content->Display().DocumentModified());
}

TEST_F(ContentManagerTest, OneClickOnALinkOfADocumentOpensIt) {
  Content->show();
  Content->DisplayContent(TopicIdTitled("Welcome"));
  QApplication::processEvents();
  const QTextCursor link = Content->Display().Document().find("quotation");
  ASSERT_FALSE(link.isNull());
  const std::optional<TRichTextHyperlink> expected = HyperlinkAt(Content->Display().Document(), link.position() - 1);
  ASSERT_TRUE(expected.has_value());
  QTextCursor inside(&Content->Display().Document());
  inside.setPosition(link.position() - 3);
  Content->EditRTFDoc->setTextCursor(inside);
  Content->EditRTFDoc->ensureCursorVisible();
  const QPoint onLink = Content->EditRTFDoc->cursorRect(inside).center();
  QTest::mouseClick(Content->EditRTFDoc->viewport(), Qt::LeftButton, {}, onLink);
  EXPECT_EQ(Host.HyperlinksOpened, std::vector<std::string>{expected->Url.toStdString()});
  // A click on plain text opens nothing.
  Content->EditRTFDoc->moveCursor(QTextCursor::Start);
  QTest::mouseClick(Content->EditRTFDoc->viewport(), Qt::LeftButton, {},
                    Content->EditRTFDoc->cursorRect().center());
  EXPECT_EQ(Host.HyperlinksOpened.size(), 1u);
}

// The link under the mouse is drawn red, the whole link and only while the
// mouse is on it; the document itself keeps its blue link, unmodified.
TEST_F(ContentManagerTest, TheLinkUnderTheMouseIsDrawnRed) {
  Content->show();
  Content->DisplayContent(TopicIdTitled("Welcome"));
  QApplication::processEvents();
  QTextEdit& editor = *Content->EditRTFDoc;
  const QTextCursor word = Content->Display().Document().find("quotation");
  ASSERT_FALSE(word.isNull());
  const std::optional<TRichTextHyperlink> link = HyperlinkAt(Content->Display().Document(), word.position() - 1);
  ASSERT_TRUE(link.has_value());
  QTextCursor inside(&Content->Display().Document());
  inside.setPosition(word.position() - 3);
  editor.setTextCursor(inside);
  editor.ensureCursorVisible();
  const auto moveTo = [&editor](const QPoint& at) {
    QMouseEvent move(QEvent::MouseMove, at, editor.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &move);
  };
  moveTo(editor.cursorRect(inside).center());
  ASSERT_EQ(editor.extraSelections().size(), 1);
  const QTextEdit::ExtraSelection hot = editor.extraSelections().front();
  EXPECT_EQ(hot.cursor.selectedText(), link->Text);
  EXPECT_EQ(hot.format.foreground().color(), QColor(Qt::red));
  QTextCursor drawn(&Content->Display().Document());
  drawn.setPosition(word.position() - 1);
  EXPECT_EQ(drawn.charFormat().foreground().color(), QColor(Qt::blue));
  EXPECT_FALSE(Content->Display().DocumentModified());

  editor.moveCursor(QTextCursor::Start);
  moveTo(editor.cursorRect().center());
  EXPECT_TRUE(editor.extraSelections().isEmpty());
}

TEST_F(ContentManagerTest, MergedRowsOpenTheirPartOrAreSkippedAndLogged) {
  Data->Merged.Open();
  AddMergedRow(1, "opamps", 3);
  AddMergedRow(2, "comparators", 2);
  AddMergedRow(3, "buffers", 7);
  const int32_t comparator =
      Data->CreateQuery("select compid, compname from comparators order by compname")->FieldByName("compid")->AsInteger();

  EXPECT_EQ(Content->LoadMergedItem(2), comparator);
  EXPECT_EQ(Global->sCompTable, "comparators");
  ASSERT_TRUE(Data->MergeItem.Active());
  EXPECT_EQ(Data->MergeItem.RecordCount(), 1);
  EXPECT_EQ(Data->MergeItem.FieldByName("CompId")->AsInteger(), comparator);

  const size_t logLines = LogLines().size();
  EXPECT_EQ(Content->LoadMergedItem(3), std::nullopt);
  EXPECT_EQ(Content->LoadMergedItem(99), std::nullopt);
  ASSERT_EQ(LogLines().size(), logLines + 2);
  EXPECT_NE(LogLines()[logLines].find("names component table 7"), std::string::npos);
  EXPECT_EQ(Global->sCompTable, "comparators");

  // The search results list shows Merged; a double-click opens the part
  // behind the row, and a row with a bad table shows nothing.
  Global->bMergedResults = true;
  Content->DisplayContent(Global->lSearchResultsTopicId);
  EXPECT_EQ(Host.CompCountTexts.back(), "3 components");
  ASSERT_TRUE(Data->CompList.Locate("Id", kolvex::Variant(int32_t{2}), 0));
  Content->GridCompsRightDblClick();
  ASSERT_TRUE(Data->CompList.Locate("Id", kolvex::Variant(int32_t{3}), 0));
  Content->GridCompsDblClick();
  ASSERT_EQ(Host.DetailsShown.size(), 1u);
  EXPECT_EQ(Host.DetailsShown[0].Side, TDetailSide::Right);
  EXPECT_EQ(Host.DetailsShown[0].CompId, comparator);
}

// The tree beside a list with the count below, as the main window lays
// them out, saved for a look.
TEST_F(ContentManagerTest, ScreenshotsOfTheTreeAndAList) {
  QWidget window;
  window.resize(900, 520);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(&window);
  auto* tree = new TTopicTree(*Data, splitter);
  Content->setParent(splitter);
  splitter->addWidget(tree);
  splitter->addWidget(Content.get());
  splitter->setSizes({230, 670});
  auto* status = new QStatusBar(&window);
  auto* count = new QLabel(status);
  status->addPermanentWidget(count);
  layout->addWidget(splitter, 1);
  layout->addWidget(status);
  TTopicManager manager(*Global, *Data, *tree, *Content, Host);
  // Stand-ins for the main window's images: document, folder, list, results.
  std::vector<QIcon> images(19);
  images[0] = window.style()->standardIcon(QStyle::SP_FileIcon);
  images[1] = window.style()->standardIcon(QStyle::SP_DirIcon);
  images[7] = window.style()->standardIcon(QStyle::SP_FileDialogListView);
  images[18] = window.style()->standardIcon(QStyle::SP_FileDialogContentsView);
  tree->PopulateTree(images);
  tree->Control().expandAll();
  tree->Control().setCurrentItem(
      tree->Control().findItems("All Op Amps", Qt::MatchExactly | Qt::MatchRecursive).front());
  manager.DoListTopicsDblClick();
  count->setText(QString::fromStdString(Host.CompCountTexts.back()));
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(Host.CompCountTexts.back(), "30 components");
  // The pictures are taken only when KESTROVA_SCREENSHOTS names a folder (to look at the panes).
  const char* shotFolder = std::getenv("KESTROVA_SCREENSHOTS");
  if (shotFolder != nullptr && std::filesystem::is_directory(shotFolder)) {
    const std::string folder = shotFolder;
    EXPECT_TRUE(window.grab().save(QString::fromStdString(folder + "/topic_tree_and_list.png")));
    tree->Control().setCurrentItem(tree->Control().topLevelItem(0));
    manager.DoListTopicsDblClick();
    count->setText(QString::fromStdString(Host.CompCountTexts.back()));
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(QString::fromStdString(folder + "/document.png")));
    Global->Options.bEditorMode = true;
    manager.DoListTopicsDblClick();
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(QString::fromStdString(folder + "/document_editor_mode.png")));
    TTopicRecords(*Data).LocateTopic(TopicIdTitled("Precision Op Amps"));
    Data->Topics.Edit();
    Data->Topics.FieldByName("SQLStatement")->SetAsString("select * from opamps\nwhere vos <> null and vos <= 0.5");
    TTopicProps props(*Data);
    props.show();
    QApplication::processEvents();
    EXPECT_TRUE(props.grab().save(QString::fromStdString(folder + "/topic_properties.png")));
    props.BtnCancelClick();
    EXPECT_EQ(Host.CompCountTexts.back(), "");
  }
  Content.release();  // the window owns the pane now
}

}  // namespace
}  // namespace kestrova
