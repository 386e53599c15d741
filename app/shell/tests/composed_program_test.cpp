// The program as a user meets it, driven by clicks on the real widgets:
// start, lists and detail panes, documents, topics and dialogs.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include "app/search/forms/find_comps.h"
#include "app/shell/content_display.h"
#include "app/shell/form_registry.h"
#include "app/shell/forms/about.h"
#include "app/shell/forms/comp_detail.h"
#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/create_hyperlink.h"
#include "app/shell/forms/db_rich_text_edit.h"
#include "app/shell/forms/dlg_search_part_number.h"
#include "app/shell/forms/edit_template.h"
#include "app/shell/forms/hosted_forms.h"
#include "app/shell/forms/main_window_content_host.h"
#include "app/shell/forms/template_manager.h"
#include "app/shell/forms/topic_props.h"
#include "app/shell/forms/topic_tree.h"
#include "app/shell/tests/composed_program_fixture.h"
#include "platform/dataset/field.h"
#include "platform/qt/data_grid.h"
#include "platform/qt/field_controls.h"
#include "platform/qt/percent_splitter.h"
#include "platform/qt/radio_group.h"
#include "platform/qt/text_1252.h"

namespace kestrova::shell_test {
namespace {

using ComposedProgramTest = TComposedProgramFixture;

TEST_F(ComposedProgramTest, StartShowsTheExpandedTreeAndTheWelcomeDocument) {
  TMainWindow& window = Start();
  Shot(window, "program_start");
  TTopicTree& tree = Hosted->Get<TTopicTree>();
  EXPECT_EQ(tree.parentWidget(), window.PanTopicTree);
  EXPECT_TRUE(tree.isVisible());
  EXPECT_EQ(Content().parentWidget(), &window.SplitterTop->LowerRight());
  ASSERT_GT(Tree().topLevelItemCount(), 3);
  for (int i = 0; i < Tree().topLevelItemCount(); ++i) {
    const QTreeWidgetItem* node = Tree().topLevelItem(i);
    EXPECT_TRUE(node->childCount() == 0 || node->isExpanded()) << QStringTo1252(node->text(0));
  }
  EXPECT_EQ(Tree().currentItem(), Node("Welcome"));
  EXPECT_EQ(Content().Panels->currentWidget(), Content().PanDocument);
  EXPECT_TRUE(Content().EditRTFDoc->toPlainText().contains("Welcome"));
  EXPECT_FALSE(window.SplitterMain->LowerRight().isVisible());  // no detail panes beside a document
  EXPECT_EQ(Text(window.PanCompCount), "");
}

// Which of the dialogs only a command opens exist: the search dialog, the
// template manager, the about box and the topic properties.
std::vector<bool> CommandDialogsMade(const TFormRegistry& forms) {
  return {forms.Find<TFindComps>() != nullptr, forms.Find<TTemplateManager>() != nullptr,
          forms.Find<TAbout>() != nullptr, forms.Find<TTopicProps>() != nullptr};
}

// Calls OnFirstPaint at the first paint event of a widget of a main window.
class TFirstPaintWatch : public QObject {
 public:
  explicit TFirstPaintWatch(std::function<void()> onFirstPaint)
      : FOnFirstPaint(std::move(onFirstPaint)) {
    QApplication::instance()->installEventFilter(this);
  }
  ~TFirstPaintWatch() override { QApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && FOnFirstPaint && watched->isWidgetType() &&
        qobject_cast<QMainWindow*>(static_cast<QWidget*>(watched)->window()) != nullptr)
      std::exchange(FOnFirstPaint, nullptr)();
    return false;
  }

 private:
  std::function<void()> FOnFirstPaint;
};

// Whether the content pane's list grid and the two detail panes exist.
std::vector<bool> ListAndDetailPanesMade(const TFormRegistry& forms) {
  return {forms.Get<TContentManager>().PanCompList->findChild<TDBGrid*>() != nullptr,
          forms.Find<TCompDetailLeft>() != nullptr, forms.Find<TCompDetailRight>() != nullptr};
}

TEST_F(ComposedProgramTest, TheFirstFrameWaitsForNoDialogListGridOrDetailPane) {
  std::optional<std::vector<bool>> dialogsAtFirstPaint, panesAtFirstPaint;
  const TFirstPaintWatch watch([&] {
    dialogsAtFirstPaint = CommandDialogsMade(*Hosted);
    panesAtFirstPaint = ListAndDetailPanesMade(*Hosted);
  });
  Start();
  ASSERT_TRUE(dialogsAtFirstPaint.has_value());
  EXPECT_EQ(*dialogsAtFirstPaint, std::vector<bool>(4, false));
  EXPECT_EQ(*panesAtFirstPaint, std::vector<bool>(3, false));  // the start document is in front
  // Made right after it, before the user can ask for one.
  EXPECT_TRUE(QTest::qWaitFor([this] {
    return CommandDialogsMade(*Hosted) == std::vector<bool>(4, true) &&
           ListAndDetailPanesMade(*Hosted) == std::vector<bool>(3, true);
  }));
  EXPECT_EQ(Content().Panels->currentWidget(), Content().PanDocument);
  EXPECT_FALSE(Content().GridComps().isVisible());
}

TEST_F(ComposedProgramTest, ACommandBeforeTheFirstFrameMakesItsDialogThen) {
  TMainWindow& window = Compose();
  QApplication::processEvents();
  EXPECT_EQ(CommandDialogsMade(*Hosted), std::vector<bool>(4, false));  // never painted

  QDialog* search = window.Links.FindComps();
  EXPECT_EQ(search, Hosted->Find<TFindComps>());
  EXPECT_EQ(window.Links.FindComps(), search);
  QDialog* about = window.Links.About();
  EXPECT_EQ(about, Hosted->Find<TAbout>());
  // Made by the command first: the two sides of a comparison may be
  // evaluated in either order.
  QDialog* templates = window.Links.TemplateManager();
  EXPECT_EQ(templates, Hosted->Find<TTemplateManager>());
  EXPECT_EQ(CommandDialogsMade(*Hosted), (std::vector<bool>{true, true, true, false}));
}

// Without a start topic the pane shows its first page, the list: its first
// frame already has the grid with its header, as the grid would otherwise
// appear a frame late.
TEST_F(ComposedProgramTest, WithoutAStartTopicTheFirstFrameShowsTheEmptyList) {
  Data->DBKestrova.Execute("delete from topics where topictitle = 'Welcome'");
  std::optional<bool> gridShownAtFirstPaint;
  const TFirstPaintWatch watch([&] {
    const auto* grid = Content().PanCompList->findChild<TDBGrid*>();
    gridShownAtFirstPaint = grid != nullptr && grid->isVisible() && grid->geometry() == Content().PanCompList->rect();
  });
  Start();
  ASSERT_TRUE(gridShownAtFirstPaint.has_value());
  EXPECT_TRUE(*gridShownAtFirstPaint);
  EXPECT_EQ(Content().Panels->currentWidget(), Content().PanCompList);
  EXPECT_EQ(Content().GridComps().model()->rowCount(), 0);
  EXPECT_EQ(Content().GridComps().model()->headerData(0, Qt::Horizontal).toString(), "Orderable Part #");
}

// A list and its parts asked for before the window was ever drawn are made
// then, and show what they would have shown after it.
TEST_F(ComposedProgramTest, AListAndItsPartsBeforeTheFirstFrameAreMadeThen) {
  TMainWindow& window = Compose();
  QApplication::processEvents();
  EXPECT_EQ(ListAndDetailPanesMade(*Hosted), std::vector<bool>(3, false));  // never painted

  const int32_t allOpAmps =
      Data->CreateQuery("select topicid from topics where topictitle = 'All Op Amps'")->FieldByName("topicid")->AsInteger();
  window.Links.DisplayContent(allOpAmps);
  EXPECT_EQ(Content().Panels->currentWidget(), Content().PanCompList);
  const std::vector<std::string> names = GridPartNumbers();
  ASSERT_GT(names.size(), 1U);
  window.Links.ShowCompDetailLeft();
  Content().GridCompsRightDblClick();
  EXPECT_EQ(ListAndDetailPanesMade(*Hosted), std::vector<bool>(3, true));
  EXPECT_EQ(Hosted->Get<TCompDetailLeft>().parentWidget(), window.PanCompDetailLeft);
  EXPECT_EQ(Text(Hosted->Get<TCompDetailLeft>().LabCompName), " " + names[0]);
  EXPECT_EQ(Text(Hosted->Get<TCompDetailRight>().LabCompName), " " + names[0]);
}

TEST_F(ComposedProgramTest, TwoPartsSideBySideFromTheList) {
  TMainWindow& window = Start();
  DoubleClickNode("All Op Amps");
  const int opAmps = Data->CreateQuery("select count(*) as n from opamps")->FieldByName("n")->AsInteger();
  ASSERT_GT(opAmps, 2);
  EXPECT_EQ(Content().Panels->currentWidget(), Content().PanCompList);
  EXPECT_EQ(static_cast<int>(GridPartNumbers().size()), opAmps);
  EXPECT_EQ(Text(window.PanCompCount), CompCountText(opAmps));
  EXPECT_TRUE(window.SplitterMain->LowerRight().isVisible());

  const std::vector<std::string> names = GridPartNumbers();
  DoubleClickGridRow(0, Qt::LeftButton);
  DoubleClickGridRow(2, Qt::RightButton);
  const TCompDetail& left = Hosted->Get<TCompDetailLeft>();
  const TCompDetail& right = Hosted->Get<TCompDetailRight>();
  EXPECT_EQ(left.parentWidget(), window.PanCompDetailLeft);
  EXPECT_EQ(right.parentWidget(), window.PanCompDetailRight);
  EXPECT_EQ(Text(left.LabCompName), " " + names[0]);
  EXPECT_EQ(Text(right.LabCompName), " " + names[2]);
  EXPECT_TRUE(left.EditRTFDoc->toPlainText().contains(QStringFrom1252(names[0])));
  Shot(window, "program_list_and_panes");

  DoubleClickGridRow(1, Qt::RightButton);  // the right pane changes, the left one stays
  EXPECT_EQ(Text(right.LabCompName), " " + names[1]);
  EXPECT_EQ(Text(left.LabCompName), " " + names[0]);
  // The find-results buttons step the list and show its part on the left.
  TriggerAction("ToolNext");
  EXPECT_EQ(Text(left.LabCompName), " " + names[2]);
}

TEST_F(ComposedProgramTest, AnEditedDocumentIsSavedWhenAnotherTopicIsChosen) {
  Start({"-re"});
  QTextEdit& editor = *Content().EditRTFDoc;
  ASSERT_FALSE(editor.isReadOnly());
  editor.setFocus();
  editor.moveCursor(QTextCursor::End);
  QTest::keyClicks(&editor, " Edited in place.");
  EXPECT_EQ(TopicDocument("Welcome").find("Edited in place."), std::string::npos);
  DoubleClickNode("All Op Amps");
  EXPECT_NE(TopicDocument("Welcome").find("Edited in place."), std::string::npos);
  // Shown again, the stored text comes back.
  DoubleClickNode("Welcome");
  EXPECT_TRUE(editor.toPlainText().contains("Edited in place."));

  // Saved by the Save Document tool, and before a published search.
  editor.setFocus();
  QTest::keyClicks(&editor, " Saved by the tool.");
  TriggerAction("ToolSaveDocument");
  EXPECT_NE(TopicDocument("Welcome").find("Saved by the tool."), std::string::npos);
  QTest::keyClicks(&editor, " Saved before the search.");
  Modals.OnDialog = [](QDialog&) { return static_cast<int>(QDialog::Accepted); };
  TriggerAction("ToolSearchByPartNumber");
  EXPECT_EQ(Global->lCurrentTopicId, Global->lSearchResultsTopicId);
  EXPECT_NE(TopicDocument("Welcome").find("Saved before the search."), std::string::npos);
}

// Searches by part number for fragment as the user does: the dialog, then OK.
void SearchByPartNumber(TActingModals& modals, TMainWindow& window, const std::string& fragment) {
  modals.OnDialog = [&fragment](QDialog& dialog) {
    auto& search = dynamic_cast<TDlgSearchPartNumber&>(dialog);
    search.EditPartNumber->setText(QStringFrom1252(fragment));
    return static_cast<int>(QDialog::Accepted);
  };
  window.findChild<QAction*>("ToolSearchByPartNumber")->trigger();
  QApplication::processEvents();
}

// The part numbers of the three tables that hold fragment, by name.
std::vector<std::string> PartsContaining(TData& data, const std::string& fragment) {
  std::vector<std::string> names;
  const auto found = data.CreateQuery(
      "select compname from opamps where compname like '%" + fragment + "%' union all "
      "select compname from comparators where compname like '%" + fragment + "%' union all "
      "select compname from buffers where compname like '%" + fragment + "%' order by compname");
  for (; !found->Eof(); found->Next()) names.push_back(found->FieldByName("compname")->AsString());
  return names;
}

TEST_F(ComposedProgramTest, PartNumberSearchListsTheFoundPartsByName) {
  TMainWindow& window = Start();
  DoubleClickNode("All Op Amps");
  // The first three letters of a listed part number.
  const std::string prefix = GridPartNumbers().front().substr(0, 3);
  SearchByPartNumber(Modals, window, prefix);
  EXPECT_EQ(Global->lCurrentTopicId, Global->lSearchResultsTopicId);
  EXPECT_TRUE(Global->bMergedResults);
  const std::vector<std::string> expected = PartsContaining(*Data, prefix);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(GridPartNumbers(), expected);
  EXPECT_EQ(Text(window.PanCompCount), CompCountText(static_cast<int>(expected.size())));
  // A found part opens from Merged in its own table.
  DoubleClickGridRow(0, Qt::LeftButton);
  EXPECT_EQ(Text(Hosted->Get<TCompDetailLeft>().LabCompName), " " + expected[0]);
}

// The list of a search holds Merged until the next search, which must still
// empty and refill it: right after, with a document or a list topic shown in
// between, and after a search that found nothing.
TEST_F(ComposedProgramTest, EverySearchByPartNumberListsItsParts) {
  TMainWindow& window = Start();
  // A fragment to search for, or a topic to show first.
  const std::vector<std::pair<std::string, const char*>> steps = {
      {"KV1", nullptr}, {"KC", nullptr}, {"KB", "Welcome"}, {"NO SUCH PART", nullptr}, {"KC", nullptr},
      {"KV1", "All Op Amps"},
  };
  for (const auto& [fragment, topicBefore] : steps) {
    SCOPED_TRACE("\"" + fragment + "\" after " + (topicBefore ? topicBefore : "the last search"));
    if (topicBefore != nullptr) DoubleClickNode(topicBefore);
    SearchByPartNumber(Modals, window, fragment);
    const std::vector<std::string> expected = PartsContaining(*Data, fragment);
    EXPECT_EQ(GridPartNumbers(), expected);
    EXPECT_EQ(Text(window.PanCompCount), CompCountText(static_cast<int>(expected.size())));
  }
  for (const TMessageRecord& message : Modals.Messages) ADD_FAILURE() << message.Text;
}

TEST_F(ComposedProgramTest, TopicCommandsActOnTheTreeInEditorMode) {
  Start({"-re"});
  const auto topicCount = [this] {
    return Data->CreateQuery("select count(*) as n from topics")->FieldByName("n")->AsInteger();
  };
  const int before = topicCount();
  QTreeWidgetItem* precision = Node("Precision Op Amps");
  ASSERT_NE(precision, nullptr);
  QTreeWidgetItem* folder = precision->parent();
  ASSERT_EQ(folder->indexOfChild(precision), 1);

  Tree().setCurrentItem(precision);
  TriggerAction("MenuNewTopic");
  EXPECT_EQ(topicCount(), before + 1);
  EXPECT_EQ(Data->CreateQuery("select topicparentid from topics where topictitle = 'Untitled'")
                ->FieldByName("topicparentid")
                ->AsInteger(),
            TTopicTree::GetKeyFieldValue(folder));

  Tree().setCurrentItem(precision);
  TriggerAction("MenuMoveUp");
  EXPECT_EQ(folder->indexOfChild(precision), 0);
  EXPECT_EQ(Tree().currentItem(), precision);

  Modals.MessageAnswers = {mbYes};
  TriggerAction("MenuDelete");
  EXPECT_EQ(Node("Precision Op Amps"), nullptr);
  EXPECT_NE(Node("All Op Amps"), nullptr);
}

// An author's new topic shows at once; Properties edits the selected topic
// (not the one last shown), and the list SQL typed there is what the topic
// lists.
TEST_F(ComposedProgramTest, AnAuthorsNewListTopicIsNamedAndListsItsParts) {
  Start({"-re"});
  Tree().setCurrentItem(Node("Search Results"));
  TriggerAction("MenuNewTopic");
  QTreeWidgetItem* created = Node("Untitled");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Tree().currentItem(), created);
  // Another topic shown since, the new one selected again.
  DoubleClickNode("All Op Amps");
  Tree().setCurrentItem(created);

  std::string shownTitle;
  Modals.OnDialog = [&shownTitle](QDialog& dialog) {
    auto& props = dynamic_cast<TTopicProps&>(dialog);
    shownTitle = QStringTo1252(props.EditTopicTitle->text());
    props.EditTopicTitle->selectAll();
    QTest::keyClicks(props.EditTopicTitle, "Cheap Op Amps");
    QTest::mouseClick(props.RGrpContentType->findChildren<QRadioButton*>().front(), Qt::LeftButton);
    props.MemoSQL->setPlainText("select * from opamps where price <= 1");
    props.BtnOKClick();
    return props.result();
  };
  TriggerAction("ToolProperties");
  EXPECT_EQ(shownTitle, "Untitled");
  EXPECT_EQ(created->text(0), "Cheap Op Amps");
  EXPECT_NE(Node("All Op Amps"), nullptr);

  DoubleClickNode("Cheap Op Amps");
  const int expected =
      Data->CreateQuery("select count(*) as n from opamps where price <= 1")->FieldByName("n")->AsInteger();
  ASSERT_GT(expected, 0);
  EXPECT_EQ(static_cast<int>(GridPartNumbers().size()), expected);
}

// Each dialog opens from its command, centred over the window, in editor
// mode where the commands show.
TEST_F(ComposedProgramTest, CommandsAndTheFormatBarOpenTheirDialogs) {
  Start({"-re"});
  std::string linkText;
  Modals.OnDialog = [&linkText](QDialog& dialog) {
    if (auto* link = dynamic_cast<TCreateHyperlink*>(&dialog)) {
      linkText = QStringTo1252(link->EditHyperlinkText->text());
      return static_cast<int>(QDialog::Accepted);
    }
    return static_cast<int>(QDialog::Rejected);
  };
  for (const char* command : {"MenuAbout", "ToolProperties", "MenuManageTemplates"}) TriggerAction(command);

  QTextEdit& editor = *Content().EditRTFDoc;
  QTextCursor word = editor.document()->find("Kestrova");
  ASSERT_FALSE(word.isNull());
  editor.setTextCursor(word);
  Content().BtnColorClick();
  Content().BtnCreateHyperlinkClick();
  EXPECT_EQ(Modals.Dialogs, (std::vector<std::string>{"About", "Topic Properties", "Manage Templates",
                                                      "Select Text Color", "Create Hyperlink"}));
  EXPECT_EQ(linkText, "Kestrova");
  QTextCursor linked(editor.document());
  linked.setPosition(word.selectionStart() + 1);
  EXPECT_EQ(QStringTo1252(linked.charFormat().anchorHref()), Global->Options.sWebPath);
}

// Each dialog at its first showing: the size it shows with, centred over
// the window (a dialog opened from another dialog over that one, centred in
// turn), and whole on the screen; a template's page from its top. Shown for
// real, one after another.
TEST_F(ComposedProgramTest, EveryDialogShowsCentredAndWholeAtItsFirstShowing) {
  TMainWindow& window = Start({"-re"});
  const QRect screen = window.screen()->availableGeometry();
  window.setGeometry(screen);
  QApplication::processEvents();
  std::vector<std::string> shown;
  Modals.OnDialog = [&](QDialog& dialog) {
    dialog.show();
    QApplication::processEvents();
    const std::string title = QStringTo1252(dialog.windowTitle());
    shown.push_back(title);
    ShotScreen("dialog_" + std::to_string(shown.size()));
    const QRect frame = dialog.frameGeometry();
    EXPECT_LE((frame.center() - window.frameGeometry().center()).manhattanLength(), 2)
        << title << " at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_TRUE(screen.contains(frame)) << title;
    // From the template manager on to the editor, and from there to its
    // field list.
    if (auto* manager = dynamic_cast<TTemplateManager*>(&dialog)) {
      QListWidget& list = *manager->ListTemps;
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(0)).center());
      manager->BtnEdit->click();
    }
    if (auto* editor = dynamic_cast<TEditTemplate*>(&dialog)) {
      EXPECT_EQ(editor->EditTemp->verticalScrollBar()->value(), 0) << "the page does not show from its top";
      editor->BtnInsertField->click();
    }
    dialog.hide();
    return static_cast<int>(QDialog::Rejected);
  };
  for (const char* command : {"ToolSearch", "ToolSearchByPartNumber", "MenuAbout", "ToolProperties",
                              "MenuManageTemplates", "MenuPrint", "MenuPrinterSetup"})
    TriggerAction(command);
  EXPECT_EQ(shown.size(), 9u);
}

// A document's link comes with the data: a program is never started from it.
TEST_F(ComposedProgramTest, ADocumentLinkToAProgramIsLoggedNotOpened) {
  Start();
  Hosted->Get<TMainWindowContentHost>().OpenHyperlink("/bin/sh");
  std::ifstream log(Temp / kLogFileName);
  std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("A document's link was not opened: /bin/sh"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::shell_test
