// The main window on the sample data, offscreen: what editor mode shows,
// where the bars stand, the start-up topic, the database-age check, the
// searches and the find-result tools.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QTest>
#include <QTimer>

#include "app/base/database_age.h"
#include "app/shell/forms/dlg_search_part_number.h"
#include "app/shell/main_window_layout.h"
#include "app/shell/start_topic.h"
#include "app/shell/tests/main_window_fixture.h"
#include "app/update/database_date.h"
#include "platform/dataset/field.h"
#include "platform/qt/percent_splitter.h"

namespace kestrova::shell_test {
namespace {

// Fixed moment that stands in for the current time. ShowWindow hands it to the window's Clock, and
// the tests write database dates as offsets from it, so an age comes out the same on whatever day
// they run.
const TLocalTime kMainWindowNow{2026, 3, 14, 12, 0, 0, 0};

// Binary mode keeps the encoded date from being altered on its way to disk, and trunc drops
// whatever the folder's copy held before. The stream is a temporary, so it is flushed and closed
// when the statement ends, before a caller reads the file back.
void WriteSystemDat(const std::string& folder, const std::string& bytes) {
  std::ofstream(folder + "/" + kSystemDataName, std::ios::binary | std::ios::trunc) << bytes;
}

// Saves the window's picture when KESTROVA_SCREENSHOTS names a folder.
void SaveMainWindowShot(QWidget& widget, const char* name) {
  // Without the variable nothing is drawn. The result of save is not checked, so a folder that
  // cannot be written to does not fail a test.
  if (const char* folder = std::getenv("KESTROVA_SCREENSHOTS"))
    widget.grab().save(QString(folder) + "/" + name + ".png");
}

TEST(MainWindowLayoutTest, SplitterPercentByScreenWidth) {
  // The pairs stand on both sides of each step, as each upper limit belongs to the narrower range:
  // 640 still gives 45 percent and 641 gives 33, and 1280 gives 21 where 1281 gives 20.
  const std::pair<int, int> cases[] = {{320, 45},  {640, 45},  {641, 33},  {800, 33},  {801, 25},
                                       {1024, 25}, {1025, 21}, {1280, 21}, {1281, 20}, {2560, 20}};
  for (const auto& [width, percent] : cases)
    EXPECT_EQ(MainSplitterPercent(width), percent) << width;
}

// System.dat as found at the first idle moment, against a timeout of 30 days.
TEST(DatabaseAgeTest, MissingShortAndNotANumberCountAsOld) {
  kolvex::testing::TempDirectory folder;
  const double now = DateTimeOf(kMainWindowNow);
  // Dates count in days, so a second is 1/86400 of one.
  const double oneSecond = 1.0 / 86400;
  struct TAgeCase {
    const char* Name;
    // An absent file and an empty one are separate cases: nullopt writes nothing, while an empty
    // string leaves a file of no bytes.
    std::optional<std::string> Bytes;  // nullopt: no file
    // What ReadDatabaseDate must return; nullopt where the bytes give no usable date.
    std::optional<double> Date;
    bool Old;
  };
  // The limit itself counts as old: an age of exactly 30 days is old, one second less is not.
  // Bytes after the date are ignored. NaN and infinity must be turned away on reading, because a
  // plain test for an age of at least 30 is false for both and would take them for fresh.
  const TAgeCase cases[] = {
      {"missing", std::nullopt, std::nullopt, true},
      {"exactly 30 days", EncodeDatabaseDate(now - 30), now - 30, true},
      {"one second younger", EncodeDatabaseDate(now - 30 + oneSecond), now - 30 + oneSecond, false},
      {"fresh, with more after the date", EncodeDatabaseDate(now - 1) + "tail", now - 1, false},
      {"7 bytes", EncodeDatabaseDate(now).substr(0, 7), std::nullopt, true},
      {"empty", std::string(), std::nullopt, true},
      {"not a number", EncodeDatabaseDate(std::numeric_limits<double>::quiet_NaN()), std::nullopt,
       true},
      {"infinite", EncodeDatabaseDate(std::numeric_limits<double>::infinity()), std::nullopt, true},
  };
  for (const TAgeCase& ageCase : cases) {
    SCOPED_TRACE(ageCase.Name);
    // One folder serves all the cases, so the file of the case before has to go, or "missing"
    // would find one. Removing a file that is not there is no error.
    std::filesystem::remove(folder / kSystemDataName);
    if (ageCase.Bytes) WriteSystemDat(folder.path(), *ageCase.Bytes);
    const std::optional<double> date = ReadDatabaseDate(folder.path());
    // Compared exactly, without a tolerance: encoding and reading back must give the very same
    // double.
    EXPECT_EQ(date, ageCase.Date);
    EXPECT_EQ(DatabaseIsOld(date, now, 30), ageCase.Old);
  }
}

// Works on the fixture's Window, so a test calls MakeWindow before it uses Action. Making another
// window in the same test destroys the one before.
class MainWindowTest : public TMainWindowFixture {
 protected:
  // Shows the window and lets the first idle moment pass.
  void ShowWindow(TMainWindow& window) {
    // Set before the events run, so that the work of the first idle moment already sees the fixed
    // time and not the computer's.
    window.Clock = [] { return kMainWindowNow; };
    window.show();
    QApplication::processEvents();
  }
  // Finds an action by its object name anywhere below the window. A name that does not exist
  // throws, which fails the test with that name in the message instead of going on with a null
  // pointer.
  QAction& Action(const char* name) {
    auto* action = Window->findChild<QAction*>(name);
    if (action == nullptr) throw std::logic_error(std::string("no action ") + name);
    return *action;
  }
};

TEST_F(MainWindowTest, EditorModeDecidesWhichCommandsShow) {
  // Name, shown normally, shown in editor mode.
  const std::tuple<const char*, bool, bool> rows[] = {
      {"MenuPrinterSetup", true, true},
      {"MenuExit", true, true},
      {"MenuCut", false, true},
      {"MenuCopy", false, true},
      {"MenuPaste", false, true},
      {"MenuBuffers", false, true},
      {"MenuComparators", false, true},
      {"MenuOpAmps", false, true},
      {"MenuEditSeparator", false, true},
      {"MenuSearch", true, true},
      {"MenuTopic", false, true},
      {"MenuDocument", false, true},
      {"MenuManageTemplates", false, true},
      {"MenuTableEditor", false, true},
      {"MenuProxySettings", true, true},
      {"MenuOptions", false, true},
      {"MenuCheckForUpdate", true, true},
      {"MenuAbout", true, true},
      {"ToolSearch", true, true},
      {"ToolSearchByPartNumber", true, true},
      {"ToolPrevious", true, true},
      {"ToolNext", true, true},
      {"ToolSaveDocument", false, true},
      {"ToolCut", false, true},
      {"ToolCopy", false, true},
      {"ToolPaste", false, true},
      {"ToolDelete", false, true},
      {"ToolNewTopic", false, true},
      {"ToolNewSubtopic", false, true},
      {"ToolProperties", false, true},
      {"ToolMoveTopicUp", false, true},
      {"ToolMoveTopicDown", false, true},
      {"ToolSeparatorDocument", false, true},
      {"ToolSeparatorClipboard", false, true},
      {"ToolSeparatorTopic", false, true},
  };
  for (const bool editorMode : {false, true}) {
    SCOPED_TRACE(editorMode ? "editor mode" : "normal mode");
    TMainWindow& window =
        MakeWindow(editorMode ? std::vector<std::string>{"-re"} : std::vector<std::string>{});
    // Already before the window first lays itself out, which measures what shows.
    for (const auto& [name, normally, inEditorMode] : rows)
      EXPECT_EQ(Action(name).isVisible(), editorMode ? inEditorMode : normally) << name << " before showing";
    ShowWindow(window);
    for (const auto& [name, normally, inEditorMode] : rows)
      EXPECT_EQ(Action(name).isVisible(), editorMode ? inEditorMode : normally) << name;
    // With the custom policy Qt emits a signal on a right click, from which a popup can be opened;
    // with the other one the label offers no menu of its own.
    EXPECT_EQ(Window->LabContents->contextMenuPolicy(),
              editorMode ? Qt::CustomContextMenu : Qt::NoContextMenu);
    // Every name the table of editor-mode controls lists exists.
    for (const std::string_view name : EditorModeControls())
      EXPECT_NE(Window->findChild<QAction*>(QString::fromLatin1(name.data(), name.size())), nullptr)
          << name;
  }
  // The last round of the loop was editor mode, so Window is still that window. The events are
  // processed so that the new size is laid out before the picture is taken.
  Window->resize(1024, 400);
  QApplication::processEvents();
  SaveMainWindowShot(*Window, "main_window_editor_mode");
}

// One key on two actions fires neither: every shortcut is on one action.
TEST_F(MainWindowTest, ShortcutsAreUniqueAndCtrlSSearches) {
  MakeWindow({"-re"});
  std::map<QString, QString> owners;
  // The search goes through all levels of children and takes hidden actions too, so a clash with a
  // command that does not show is found as well.
  for (QAction* action : Window->findChildren<QAction*>()) {
    if (action->shortcut().isEmpty()) continue;
    const QString key = action->shortcut().toString();
    // emplace leaves an existing entry alone and reports false, so the second action with the same
    // key fails here and the key is printed.
    EXPECT_TRUE(owners.emplace(key, action->objectName()).second) << key.toStdString();
  }
  // Indexing a key that no action owns gives an empty name, so a lost shortcut shows up as a plain
  // mismatch.
  EXPECT_EQ(owners[QString("Ctrl+S")], "MenuSearch");
  EXPECT_EQ(owners[QString("Ctrl+Shift+S")], "MenuNewSubtopic");
  EXPECT_EQ(owners[QString("Ctrl+T")], "MenuNewTopic");
  EXPECT_EQ(owners[QString("Ctrl+P")], "MenuPrint");

  int searches = 0;
  // Returning no dialog keeps the test to the key itself: the search is counted and nothing is
  // run.
  Window->Links.FindComps = [&searches]() -> QDialog* {
    ++searches;
    return nullptr;
  };
  ShowWindow(*Window);
  // Qt fires a window's shortcuts only while that window is active, and showing it offscreen need
  // not make it so.
  QApplication::setActiveWindow(Window.get());
  QTest::keyClick(Window.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(searches, 1);
}

TEST_F(MainWindowTest, StartShowsTheFirstTopicAndPlacesTheBars) {
  std::vector<std::string> calls;
  TMainWindow& window = MakeWindow();
  // The links are set before the window is shown, since showing it and its first idle moment are
  // what call them. Both write into one list, so the order is checked too: the panes are docked
  // before the topic is shown.
  window.Links.DockPanes = [&] { calls.push_back("dock"); };
  window.Links.ShowStartTopic = [&](int32_t topicId) {
    // The id is turned into its title, so the expectation does not hang on how the sample data
    // numbers its topics.
    const auto topic = Data->CreateQuery("select topictitle from topics where topicid = " +
                                         std::to_string(topicId));
    calls.push_back("show " + topic->FieldByName("topictitle")->AsString());
  };
  // Must be on disk before the first idle moment reads it. Two days is young enough for no dialog
  // to appear.
  WriteSystemDat(DataFolder(), EncodeDatabaseDate(DateTimeOf(kMainWindowNow) - 2));
  ShowWindow(window);
  EXPECT_EQ(calls, (std::vector<std::string>{"dock", "show Welcome"}));
  EXPECT_EQ(window.windowTitle(), "Kestrova");
  EXPECT_EQ(window.LabContents->text(), " Contents");
  // The main splitter depends on the screen the test runs on, so the expected value is worked out
  // from that screen's width; the top one is fixed.
  EXPECT_EQ(window.SplitterMain->Percent(),
            MainSplitterPercent(window.screen()->geometry().width()));
  EXPECT_EQ(window.SplitterTop->Percent(), 23);
  EXPECT_TRUE(window.SplitterBottom->Locked());
  EXPECT_NE(Global->lSearchResultsTopicId, -1);
  // A fresh database: no dialog, and the date kept for the update check.
  EXPECT_TRUE(Modals.Dialogs.empty());
  EXPECT_DOUBLE_EQ(window.DatabaseDate(), DateTimeOf(kMainWindowNow) - 2);
  window.resize(1024, 700);
  window.SetUpdateStatus("Database dated March 12, 2026 - Up to Date!",
                         TUpdateWindow::TStatusColour::Green);
  QApplication::processEvents();
  SaveMainWindowShot(window, "main_window_start");
}

// An empty Topics table has no first node: nothing is shown, nothing fails.
TEST_F(MainWindowTest, EmptyTopicsShowNoStartTopic) {
  // Emptied before the window is made, so that it never sees a topic.
  Data->DBKestrova.Execute("delete from topics");
  EXPECT_EQ(StartTopic(*Data), std::nullopt);
  int shown = 0;
  TMainWindow& window = MakeWindow();
  window.Links.ShowStartTopic = [&](int32_t) { ++shown; };
  ShowWindow(window);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(Global->lSearchResultsTopicId, -1);
}

// The dialog comes once per run, at the first idle moment.
TEST_F(MainWindowTest, MissingSystemDatShowsTheOldDatabaseDialogOnce) {
  std::filesystem::remove(DataFolder() + "/" + kSystemDataName);
  TMainWindow& window = MakeWindow({"-dbtimeout=45"});
  ShowWindow(window);
  ASSERT_EQ(Modals.Dialogs, std::vector<std::string>{"Database Is Old"});
  EXPECT_EQ(Global->dDatabaseDate, 0);
  EXPECT_TRUE(window.bDatabaseTimeStampChecked);
  // A second idle moment, called by hand: with the check marked as done, the count of dialogs must
  // stay at one.
  window.AppEventsIdle();
  EXPECT_EQ(Modals.Dialogs.size(), 1u);
}

TEST_F(MainWindowTest, UpdateTimerRunsOnlyWithAPositiveDelay) {
  // Zero and a negative delay both leave the timer stopped. The positive one is 60000 ms, a
  // minute, so it does not run out by itself during the test.
  for (const auto& [option, runs] : {std::pair{"-updatedelay=0", false},
                                     {"-updatedelay=-5", false},
                                     {"-updatedelay=60000", true}}) {
    SCOPED_TRACE(option);
    TMainWindow& window = MakeWindow({option});
    ShowWindow(window);
    EXPECT_EQ(window.UpdateTimer.isActive(), runs);
    if (runs) {
      EXPECT_EQ(window.UpdateTimer.interval(), 60000);
      EXPECT_TRUE(window.UpdateTimer.isSingleShot());
      // Calling the handler directly does not use up the single shot, so the timer is inactive
      // afterwards only if the handler stops it.
      window.UpdateTimerTimer();
      EXPECT_FALSE(window.UpdateTimer.isActive());
    }
  }
}

TEST_F(MainWindowTest, PartNumberSearchShowsTheResultsTopic) {
  TMainWindow& window = MakeWindow();
  std::vector<int32_t> displayed;
  window.Links.DisplayContent = [&](int32_t topicId) { displayed.push_back(topicId); };
  window.DlgSearchPartNumber->EditPartNumber->setText("");

  // Modals answers the dialog in place of a user. Cancel must neither display a topic nor mark the
  // results as merged; OK must do both, and display just once.
  Modals.DialogAnswers = {QDialog::Rejected};
  Action("ToolSearchByPartNumber").trigger();
  EXPECT_TRUE(displayed.empty());
  EXPECT_FALSE(Global->bMergedResults);

  Modals.DialogAnswers = {QDialog::Accepted};
  Action("ToolSearchByPartNumber").trigger();
  EXPECT_EQ(displayed, std::vector<int32_t>{Global->lSearchResultsTopicId});
  EXPECT_TRUE(Global->bMergedResults);
  EXPECT_EQ(Modals.Dialogs,
            (std::vector<std::string>{"Search By Part Number", "Search By Part Number"}));
}

TEST_F(MainWindowTest, ParametricSearchPublishesOnlyOnOk) {
  TMainWindow& window = MakeWindow();
  QDialog findComps;
  findComps.setWindowTitle("Find Components");
  int published = 0;
  window.Links.FindComps = [&]() -> QDialog* { return &findComps; };
  window.Links.ShowResults = [&] { ++published; };
  // The state an earlier part number search leaves behind: merged results on show and their table
  // open. Starting from it makes visible that Cancel keeps the flag and that OK clears it and
  // closes the table.
  Global->bMergedResults = true;
  Data->Merged.Open();

  // The answers are used up in order: the menu command gets Cancel and the tool button OK.
  Modals.DialogAnswers = {QDialog::Rejected, QDialog::Accepted};
  Action("MenuSearch").trigger();
  EXPECT_EQ(published, 0);
  EXPECT_TRUE(Global->bMergedResults);
  Action("ToolSearch").trigger();
  EXPECT_EQ(published, 1);
  EXPECT_FALSE(Global->bMergedResults);
  EXPECT_FALSE(Data->Merged.Active());
}

TEST_F(MainWindowTest, FindResultToolsMoveTheListAndShowTheRow) {
  TMainWindow& window = MakeWindow();
  std::vector<std::string> shown;
  // Reads whichever row the list stands on at the time of the call, so the tool has to move the
  // list before it shows the pane.
  window.Links.ShowCompDetailLeft = [&] {
    shown.push_back(Data->CompList.FieldByName("compname")->AsString());
  };
  Action("ToolNext").trigger();  // no list open: nothing
  EXPECT_TRUE(shown.empty());

  Data->CompList.SQL().SetText("select compname from buffers order by compname");
  Data->CompList.Open();
  std::vector<std::string> names;
  for (; !Data->CompList.Eof(); Data->CompList.Next())
    names.push_back(Data->CompList.FieldByName("compname")->AsString());
  // Collecting the names left the list at its end; the tools must start from the first row. From
  // row 0 the steps lead to rows 1, 2 and back to 1, so buffers needs at least three parts.
  Data->CompList.First();
  Action("ToolNext").trigger();
  Action("ToolNext").trigger();
  Action("ToolPrevious").trigger();
  EXPECT_EQ(shown, (std::vector<std::string>{names[1], names[2], names[1]}));
}

TEST_F(MainWindowTest, CommandsReachTheirLinks) {
  TMainWindow& window = MakeWindow({"-re"});
  std::vector<std::string> calls;
  // Makes a link that records its name when called. The name is captured as a pointer, which is
  // enough for string literals, as they outlive the window.
  const auto note = [&calls](const char* name) {
    return [&calls, name] { calls.push_back(name); };
  };
  window.Links.CreateNewTopic = note("new topic");
  window.Links.CreateNewSubtopic = note("new subtopic");
  window.Links.DeleteTopic = note("delete");
  window.Links.MoveTopicUp = note("up");
  window.Links.MoveTopicDown = note("down");
  window.Links.CheckSaveDocument = note("save");
  window.Links.MarkDocumentModified = note("modified");
  // Captured by reference, so the test can switch the focus between commands: MenuCut is triggered
  // without it and marks nothing as modified, ToolPaste with it.
  bool editorFocused = false;
  window.Links.DocumentEditorFocused = [&] { return editorFocused; };
  QDialog props;
  props.setWindowTitle("Topic Properties");
  window.Links.TopicProps = [&]() -> QDialog* { return &props; };

  for (const char* name :
       {"ToolNewTopic", "PopupNewSubtopic", "ToolDelete", "MenuMoveUp", "ToolMoveTopicDown",
        "ToolSaveDocument", "MenuCut", "MenuInsertPicture", "PopupProperties"})
    Action(name).trigger();
  editorFocused = true;
  Action("ToolPaste").trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"new topic", "new subtopic", "delete", "up", "down",
                                             "save", "modified", "modified"}));
  EXPECT_EQ(Modals.Dialogs, std::vector<std::string>{"Topic Properties"});

  // The window's own dialogs.
  Modals.Dialogs.clear();
  for (const char* name : {"MenuOptions", "MenuPrint", "MenuPrinterSetup"}) Action(name).trigger();
  // Four commands but three dialogs: with the flag set, the second MenuPrint must go ahead without
  // asking.
  window.bSkipPrintDialog = true;
  Action("MenuPrint").trigger();
  ASSERT_EQ(Modals.Dialogs.size(), 3u);
  EXPECT_EQ(Modals.Dialogs[0], "Options");
}

// A printed page keeps its text clear of the paper's edge until Page Setup
// says otherwise.
TEST_F(MainWindowTest, PrintedPagesHaveMarginsClearOfThePapersEdge) {
  TMainWindow& window = MakeWindow();
  const QMarginsF margins = window.Printer().Get().pageLayout().margins(QPageLayout::Millimeter);
  for (const qreal margin : {margins.left(), margins.top(), margins.right(), margins.bottom()})
    EXPECT_GE(margin, 15.0);
}

// What the update reports through the window: the status label and the
// message boxes captioned "Kestrova".
TEST_F(MainWindowTest, UpdateReportsReachTheLabelAndTheBoxes) {
  TMainWindow& window = MakeWindow();
  // Called through the base class, the way the update sees the window.
  TUpdateWindow& updateWindow = window;
  updateWindow.SetUpdateStatus("Database dated March 1, 2026 - Update is Avaialble",
                               TUpdateWindow::TStatusColour::Red);
  EXPECT_EQ(window.LabUpdStatus->text(), "Database dated March 1, 2026 - Update is Avaialble");
  // The window is not shown in this test, and Qt applies a style sheet only when a widget is
  // polished, normally on showing. Without this call the palette might not have the new colour
  // yet.
  window.LabUpdStatus->ensurePolished();
  EXPECT_EQ(window.LabUpdStatus->palette().color(QPalette::WindowText), QColor(Qt::red));
  updateWindow.SetUpdateStatus("Up", TUpdateWindow::TStatusColour::Green);
  window.LabUpdStatus->ensurePolished();
  EXPECT_EQ(window.LabUpdStatus->palette().color(QPalette::WindowText), QColor(Qt::darkGreen));

  // One answer for each question, in order: No gives false, Yes gives true. The two reports that
  // follow bring the records to four.
  Modals.MessageAnswers = {mbNo, mbYes};
  EXPECT_FALSE(updateWindow.AskYesNo("Download?"));
  EXPECT_TRUE(updateWindow.AskYesNo("Download?"));
  updateWindow.ShowInformation("Latest");
  updateWindow.ShowWarning("Failed");
  ASSERT_EQ(Modals.Messages.size(), 4u);
  EXPECT_EQ(Modals.Messages[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Question);
  EXPECT_EQ(Modals.Messages[2].Icon, TMessageIcon::Information);
  EXPECT_EQ(Modals.Messages[3].Icon, TMessageIcon::Warning);
  for (const TMessageRecord& message : Modals.Messages) EXPECT_EQ(message.Caption, "Kestrova");
}

// Closing the main window ends the program, other windows open or not; the
// update asks for it through Terminate.
TEST_F(MainWindowTest, TerminateClosesTheWindowAndEndsTheEventLoop) {
  // Qt by itself ends the loop only when the last window closes. This one stays open, so the end
  // has to come from the main window.
  QWidget otherWindow;
  otherWindow.show();
  ShowWindow(MakeWindow());
  // Runs before exec, and an exit asked for while no loop is running has no effect in Qt, so the
  // request must still take hold once the loop starts. The timer turns a loop that would never end
  // into exit code 1.
  Window->Terminate();
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });  // the loop went on
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(Window->isVisible());
}

TEST(DlgSearchPartNumberTest, TypedLettersAreCapitalsAndTheLastTextComesBackSelected) {
  TDlgSearchPartNumber dialog;
  dialog.show();
  QTest::keyClicks(dialog.EditPartNumber, "ad8a");
  EXPECT_EQ(dialog.PartNumber(), "AD8A");
  // The same dialog is hidden and shown again: the text must survive and come back selected, so
  // that typing replaces it.
  dialog.hide();
  dialog.show();
  EXPECT_EQ(dialog.EditPartNumber->selectedText(), "AD8A");
  SaveMainWindowShot(dialog, "search_by_part_number");
}

}  // namespace
}  // namespace kestrova::shell_test
