/*
 * Builds the application's main window and turns its menu and tool bar commands into calls.
 * Commands that concern topics, the document or hosted dialogs go through Links, a set of
 * functions filled from outside, and an unset one is passed over. The constructor creates the
 * controls and loads the options; the first show docks the panes, opens the start topic and arms
 * the update timer, and the database's age is tested once the event loop is idle. Modal dialogs
 * mostly go through ShowCentred. The remaining methods give the update code its messages, status
 * text and shutdown.
 */
#include "app/shell/forms/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/base/data_module.h"
#include "app/base/database_age.h"
#include "app/base/global.h"
#include "app/shell/forms/dlg_search_part_number.h"
#include "app/shell/forms/options_dialog.h"
#include "app/shell/main_window_layout.h"
#include "app/shell/start_topic.h"
#include "app/update/proxy_settings.h"
#include "app/update/ui/database_old_dialog.h"
#include "app/update/ui/proxy_settings_dialog.h"
#include "app/update/ui/update_dialog.h"
#include "app/update/update_mgr.h"
#include "platform/dataset/field.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/hint_style.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/percent_splitter.h"
#include "platform/qt/screen_cursor.h"
#include "platform/qt/stock_icon.h"
#include "platform/qt/text_1252.h"
#include "platform/qt/tool_bar_strips.h"

namespace kestrova {

namespace {

// Read from the low byte up: red FF, green FF, blue E1, which is RGB 255, 255, 225.
constexpr uint32_t kHintColour = 0xE1FFFF;  // $BBGGRR: pale yellow
constexpr int kHintHidePauseMs = 20000;
constexpr int kToolBarHeight = 29;
constexpr int kTopicTreePercent = 23;
// The highest index filled in the constructor is 18, so 19 is the least that holds it.
constexpr int kImageCount = 19;

// Calling an empty std::function throws, so a command whose link is not set does nothing here.
void Forward(const std::function<void()>& link) {
  if (link) link();
}

}  // namespace

TMainWindow::TMainWindow(TGlobal& global, TData& data, const std::vector<std::string>& arguments)
    : FGlobal(global), FData(data), FPartNumberSearch(global, data, FMergeQuery) {
  setObjectName("MainWindow");
  setWindowTitle(QStringFrom1252(kProgramName));
  FMergeQuery.SetDatabaseName(kDatabaseName);
  // Positions matter, since an image is found by its index. Only 0, 1, 7 and 18 get a picture, and
  // the others remain null icons.
  FImageList.resize(kImageCount);
  FImageList[0] = StockIcon(QStyle::SP_FileIcon);
  FImageList[1] = StockIcon(QStyle::SP_DirIcon);
  FImageList[7] = StockIcon(QStyle::SP_FileDialogListView);
  FImageList[18] = StockIcon(QStyle::SP_FileDialogContentsView);
  BuildToolBar();
  BuildPanes();
  BuildStatusBar();
  BuildMenus();
  // Matches controls by object name, so this has to follow BuildToolBar and BuildMenus, and
  // renaming an action there silently drops it from the list. Names that match no action are
  // skipped. The size is passed along because a string_view need not end in a null character.
  for (const std::string_view name : EditorModeControls())
    if (auto* action = findChild<QAction*>(QString::fromLatin1(name.data(), name.size())))
      FEditorModeControls.push_back(action);
  DlgSearchPartNumber = new TDlgSearchPartNumber(this);
  UpdateTimer.setSingleShot(true);
  connect(&UpdateTimer, &QTimer::timeout, this,
          [this] { RunGuarded([this] { UpdateTimerTimer(); }); });

  // FormCreate.
  bDatabaseTimeStampChecked = false;
  bSkipPrintDialog = false;
  SetHintStyle(ColorFromBgr(kHintColour), kHintHidePauseMs);
  FGlobal.LoadOptions(arguments);  // also logs the start of the run
  // Editor mode is known from here: what it hides is hidden before the
  // window first lays itself out, which would otherwise measure it.
  SetControls();
  // -1 stands for no search results topic.
  FGlobal.lSearchResultsTopicId = LocateSearchResultsTopic(FData).value_or(-1);
  // The interval is in milliseconds: 5000 waits five seconds. With zero or less FormShow does not
  // start the timer either, so no check comes from it.
  if (FGlobal.Options.iUpdateDelay > 0) UpdateTimer.setInterval(FGlobal.Options.iUpdateDelay);
}

TMainWindow::~TMainWindow() = default;

// Makes an action owned by the window, with a name by which findChild can find it. The handler is
// a member function pointer called through RunGuarded; with nullptr the action is left
// unconnected, and the caller may connect it or leave it without effect.
QAction* TMainWindow::MakeAction(const char* name, const QString& caption,
                                 void (TMainWindow::*handler)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  if (handler != nullptr)
    connect(action, &QAction::triggered, this,
            [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
  return action;
}

void TMainWindow::BuildToolBar() {
  ToolBar = addToolBar("ToolBar");
  ToolBar->setObjectName("ToolBar");
  ToolBar->setMovable(false);
  ToolBar->setFixedHeight(kToolBarHeight);
  ToolBar->setIconSize(QSize(16, 16));
  DrawToolBarInStrips(*ToolBar);
  const auto addTextButton = [this](QAction* action) {
    ToolBar->addAction(action);
    // widgetForAction finds the button only after addAction has created it. For a plain action the
    // tool bar makes a QToolButton, which is what the cast relies on.
    static_cast<QToolButton*>(ToolBar->widgetForAction(action))
        ->setToolButtonStyle(Qt::ToolButtonTextOnly);
  };
  QAction* search = MakeAction("ToolSearch", "&Search", &TMainWindow::MenuSearchClick);
  search->setToolTip("Click here to perform a parametric search");
  addTextButton(search);
  QAction* byPartNumber = MakeAction("ToolSearchByPartNumber", "Search By &Part Number",
                                     &TMainWindow::BtnSearchByPartNumberClick);
  byPartNumber->setToolTip(
      "Click here to search for a full or partial part number. Use % as wildcard.");
  addTextButton(byPartNumber);
  ToolBar->addSeparator();

  // One row for each icon button, in the order of display. The separators carry names because they
  // are actions as well, so the editor mode list can hide a group's separator along with its
  // buttons.
  struct TToolButton {
    const char* Name;
    const char* Hint;
    QIcon Icon;
    void (TMainWindow::*Handler)();
    const char* SeparatorBefore;  // named separator in front of the button, or nullptr
  };
  const TToolButton buttons[] = {
      {"ToolPrevious", "Previous In Find Results", StockIcon(QStyle::SP_ArrowLeft),
       &TMainWindow::ToolPreviousClick, nullptr},
      {"ToolNext", "Next In Find Results", StockIcon(QStyle::SP_ArrowRight),
       &TMainWindow::ToolNextClick, nullptr},
      {"ToolSaveDocument", "Save Document", StockIcon(QStyle::SP_DialogSaveButton),
       &TMainWindow::ToolSaveDocumentClick, "ToolSeparatorDocument"},
      {"ToolCut", "Cut", QIcon::fromTheme("edit-cut"), &TMainWindow::MenuCutPasteClick,
       "ToolSeparatorClipboard"},
      // Copy: the editors copy their own selection.
      {"ToolCopy", "Copy", QIcon::fromTheme("edit-copy"), nullptr, nullptr},
      {"ToolPaste", "Paste", QIcon::fromTheme("edit-paste"), &TMainWindow::MenuCutPasteClick,
       nullptr},
      {"ToolDelete", "Delete", StockIcon(QStyle::SP_TrashIcon), &TMainWindow::MenuDeleteClick,
       "ToolSeparatorTopic"},
      {"ToolNewTopic", "New Topic", StockIcon(QStyle::SP_FileIcon), &TMainWindow::MenuNewTopicClick,
       nullptr},
      {"ToolNewSubtopic", "New Subtopic", StockIcon(QStyle::SP_FileDialogNewFolder),
       &TMainWindow::MenuNewSubtopicClick, nullptr},
      {"ToolProperties", "Properties", StockIcon(QStyle::SP_FileDialogDetailedView),
       &TMainWindow::MenuPropertiesClick, nullptr},
      {"ToolMoveTopicUp", "Move Topic Up", StockIcon(QStyle::SP_ArrowUp),
       &TMainWindow::MenuMoveUpClick, nullptr},
      {"ToolMoveTopicDown", "Move Topic Down", StockIcon(QStyle::SP_ArrowDown),
       &TMainWindow::MenuMoveDownClick, nullptr},
  };
  for (const TToolButton& button : buttons) {
    // For ToolSaveDocument this puts ToolSeparatorDocument in front of the button; ToolPaste has
    // nullptr and follows ToolCopy directly.
    if (button.SeparatorBefore != nullptr)
      ToolBar->addSeparator()->setObjectName(button.SeparatorBefore);
    QAction* action = MakeAction(button.Name, button.Hint, button.Handler);
    action->setIcon(button.Icon);
    action->setToolTip(button.Hint);
    ToolBar->addAction(action);
  }

  // Stored percentages that no pane applies; hidden.
  ComboZoom = new QComboBox(ToolBar);
  ComboZoom->setObjectName("ComboZoom");
  ComboZoom->addItems({"50%", "75%", "100%", "125%", "150%", "200%"});
  ComboZoom->setCurrentText("100%");
  // addWidget returns the action that stands for the widget. The visibility is set on that action
  // because the tool bar's layout follows it and not the widget's own flag.
  ToolBar->addWidget(ComboZoom)->setVisible(false);
  auto* test = new QToolButton(ToolBar);
  test->setObjectName("BtnTest");
  test->setText("Test");
  ToolBar->addWidget(test)->setVisible(false);

  auto* spacer = new QWidget(ToolBar);
  // The empty widget takes all spare width and so pushes the status label to the right end.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ToolBar->addWidget(spacer);
  LabUpdStatus = new QLabel(ToolBar);
  LabUpdStatus->setObjectName("LabUpdStatus");
  LabUpdStatus->setToolTip("Database Status");
  LabUpdStatus->setContentsMargins(4, 0, 8, 0);
  ToolBar->addWidget(LabUpdStatus);
}

// Nests three splitters. The vertical one is the central widget; its upper part holds a splitter
// for topic tree and content, and its lower part one for the two detail panes. The panels made
// here are empty, and the forms that fill them are docked later.
void TMainWindow::BuildPanes() {
  SplitterMain = new TPercentSplitter(Qt::Vertical, this);
  SplitterMain->setObjectName("SplitterMain");
  setCentralWidget(SplitterMain);

  SplitterTop = new TPercentSplitter(Qt::Horizontal, &SplitterMain->UpperLeft());
  SplitterTop->setObjectName("SplitterTop");
  SplitterTop->SetPercent(kTopicTreePercent);
  auto* upper = new QVBoxLayout(&SplitterMain->UpperLeft());
  upper->setContentsMargins(0, 0, 0, 0);
  upper->addWidget(SplitterTop);

  auto* treeSide = new QVBoxLayout(&SplitterTop->UpperLeft());
  treeSide->setContentsMargins(0, 0, 0, 0);
  treeSide->setSpacing(0);
  LabContents = new QLabel(" Contents", &SplitterTop->UpperLeft());
  LabContents->setObjectName("LabContents");
  LabContents->setStyleSheet(
      "QLabel { background: #008080; color: white; font-weight: bold; padding: 2px; }");
  treeSide->addWidget(LabContents);
  PanTopicTree = new QWidget(&SplitterTop->UpperLeft());
  PanTopicTree->setObjectName("PanTopicTree");
  // Stretch 1 gives the tree all the height that the caption above it leaves.
  treeSide->addWidget(PanTopicTree, 1);
  SplitterTop->LowerRight().setObjectName("PanContent");

  SplitterBottom = new TPercentSplitter(Qt::Horizontal, &SplitterMain->LowerRight());
  SplitterBottom->setObjectName("SplitterBottom");
  SplitterBottom->SetPercent(50);
  SplitterBottom->SetLocked(true);
  auto* lower = new QVBoxLayout(&SplitterMain->LowerRight());
  lower->setContentsMargins(0, 0, 0, 0);
  lower->addWidget(SplitterBottom);
  // Puts one framed label into a pane with no margin, so it fills the pane, and returns it as the
  // container for a detail form.
  const auto makeDetailPanel = [](QWidget& pane, const char* name) {
    auto* panel = new QLabel(&pane);
    panel->setObjectName(name);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    return panel;
  };
  PanCompDetailLeft = makeDetailPanel(SplitterBottom->UpperLeft(), "PanCompDetailLeft");
  PanCompDetailRight = makeDetailPanel(SplitterBottom->LowerRight(), "PanCompDetailRight");
}

void TMainWindow::BuildStatusBar() {
  PanStatus = new QLabel(statusBar());
  PanStatus->setObjectName("PanStatus");
  statusBar()->addWidget(PanStatus, 1);
  PanCompCount = new QLabel(statusBar());
  PanCompCount->setObjectName("PanCompCount");
  PanCompCount->setMinimumWidth(120);
  PanCompCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A permanent widget sits at the right and is not covered by temporary status messages, as
  // PanStatus would be.
  statusBar()->addPermanentWidget(PanCompCount);
}

// Creates the menu bar and the topic popup. An action made here with nullptr does nothing when
// chosen, except Exit, which is connected by hand. Tool bar, menu and popup have separate actions
// for the same command, each with its own name, which share one handler.
void TMainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu("&File");
  // Print is in no menu; its shortcut reaches it through the window.
  QAction* print = MakeAction("MenuPrint", "&Print...", &TMainWindow::MenuPrintClick);
  print->setShortcut(QKeySequence("Ctrl+P"));
  addAction(print);
  file->addAction(
      MakeAction("MenuPrinterSetup", "Printer &Setup...", &TMainWindow::MenuPrinterSetupClick));
  file->addSeparator();
  QAction* exit = MakeAction("MenuExit", "E&xit", nullptr);
  // Goes to close, so leaving by the menu runs closeEvent just as the window's close button does.
  connect(exit, &QAction::triggered, this, &QWidget::close);
  file->addAction(exit);

  QMenu* edit = bar->addMenu("&Edit");
  QAction* cut = MakeAction("MenuCut", "Cu&t", &TMainWindow::MenuCutPasteClick);
  cut->setShortcut(QKeySequence("Ctrl+X"));
  edit->addAction(cut);
  edit->addAction(
      MakeAction("MenuCopy", "&Copy", nullptr));  // the editors copy their own selection
  QAction* paste = MakeAction("MenuPaste", "&Paste", &TMainWindow::MenuCutPasteClick);
  paste->setShortcut(QKeySequence("Ctrl+V"));
  edit->addAction(paste);
  edit->addAction(MakeAction("MenuBuffers", "&Buffers...", nullptr));
  edit->addAction(MakeAction("MenuComparators", "Compa&rators...", nullptr));
  edit->addAction(MakeAction("MenuOpAmps", "&Operational Amplifiers...", nullptr));
  edit->addSeparator()->setObjectName("MenuEditSeparator");
  QAction* search = MakeAction("MenuSearch", "&Search...", &TMainWindow::MenuSearchClick);
  search->setShortcut(QKeySequence("Ctrl+S"));
  edit->addAction(search);

  QMenu* topic = bar->addMenu("&Topic");
  // A menu is shown or hidden through its menuAction. The name lets the editor mode list reach the
  // whole menu as one control.
  topic->menuAction()->setObjectName("MenuTopic");
  QAction* newTopic = MakeAction("MenuNewTopic", "New &Topic...", &TMainWindow::MenuNewTopicClick);
  newTopic->setShortcut(QKeySequence("Ctrl+T"));
  topic->addAction(newTopic);
  // Ctrl+S stays on Search: one key on two actions would fire neither.
  QAction* newSubtopic =
      MakeAction("MenuNewSubtopic", "New &Subtopic...", &TMainWindow::MenuNewSubtopicClick);
  newSubtopic->setShortcut(QKeySequence("Ctrl+Shift+S"));
  topic->addAction(newSubtopic);
  topic->addAction(MakeAction("MenuDelete", "De&lete", &TMainWindow::MenuDeleteClick));
  topic->addSeparator();
  for (const auto& [name, caption] :
       {std::pair{"MenuExpandAll", "Expand All"}, {"MenuCollapseAll", "Collapse All"}}) {
    // Shown greyed out, with no handler behind it.
    QAction* disabled = MakeAction(name, caption, nullptr);
    disabled->setEnabled(false);
    topic->addAction(disabled);
  }
  topic->addSeparator();
  topic->addAction(MakeAction("MenuMoveUp", "Move &Up", &TMainWindow::MenuMoveUpClick));
  topic->addAction(MakeAction("MenuMoveDown", "Move &Down", &TMainWindow::MenuMoveDownClick));
  topic->addSeparator();
  topic->addAction(MakeAction("MenuProperties", "&Properties", &TMainWindow::MenuPropertiesClick));

  QMenu* document = bar->addMenu("&Document");
  document->menuAction()->setObjectName("MenuDocument");
  QMenu* insert = document->addMenu("&Insert");
  insert->addAction(
      MakeAction("MenuInsertPicture", "&Picture...", &TMainWindow::MenuPictureTableClick));
  insert->addAction(
      MakeAction("MenuInsertTable", "&Table...", &TMainWindow::MenuPictureTableClick));
  for (const auto& [name, caption] :
       {std::pair{"MenuInsertField", "&Field..."}, {"MenuInsertTemplate", "Te&mplate..."}}) {
    // Present under its name but invisible, and not connected to anything.
    QAction* hidden = MakeAction(name, caption, nullptr);
    hidden->setVisible(false);
    insert->addAction(hidden);
  }
  QMenu* table = document->addMenu("T&able");
  table->addAction(MakeAction("MenuDeleteCells", "Delete Cells", nullptr));
  table->addAction(MakeAction("MenuInsertRow", "Insert Row", nullptr));
  table->addAction(MakeAction("MenuInsertColumn", "Insert Column", nullptr));

  QMenu* tools = bar->addMenu("T&ools");
  tools->addAction(MakeAction("MenuManageTemplates", "&Manage Templates...",
                              &TMainWindow::MenuManageTemplatesClick));
  tools->addAction(MakeAction("MenuTableEditor", "&Table Editor...", nullptr));
  tools->addAction(
      MakeAction("MenuProxySettings", "&Proxy Settings...", &TMainWindow::MenuProxySettingsClick));
  tools->addAction(MakeAction("MenuOptions", "&Options...", &TMainWindow::MenuOptionsClick));

  QMenu* help = bar->addMenu("&Help");
  help->addAction(MakeAction("MenuCheckForUpdate", "&Check for Update...",
                             &TMainWindow::MenuCheckForUpdateClick));
  help->addAction(MakeAction("MenuAbout", "&About...", &TMainWindow::MenuAboutClick));

  SMenuTopic = new QMenu(this);
  SMenuTopic->setObjectName("SMenuTopic");
  SMenuTopic->addAction(MakeAction("PopupNewTopic", "New Topic", &TMainWindow::MenuNewTopicClick));
  SMenuTopic->addAction(
      MakeAction("PopupNewSubtopic", "New Subtopic", &TMainWindow::MenuNewSubtopicClick));
  SMenuTopic->addAction(MakeAction("PopupDelete", "&Delete", &TMainWindow::MenuDeleteClick));
  SMenuTopic->addAction(
      MakeAction("PopupProperties", "&Properties", &TMainWindow::MenuPropertiesClick));
  // The signal comes only while the label's policy is CustomContextMenu, which SetControls sets in
  // editor mode. Outside it a right click on the caption opens no popup.
  connect(LabContents, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { SMenuTopic->popup(LabContents->mapToGlobal(at)); });
}

// Applies the editor mode option to the listed actions and to the caption's popup. It only reads
// the option and sets states, so it can be called repeatedly; the constructor and FormShow both
// do.
void TMainWindow::SetControls() {
  const bool editorMode = FGlobal.Options.bEditorMode;
  for (QAction* action : FEditorModeControls) action->setVisible(editorMode);
  LabContents->setContextMenuPolicy(editorMode ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

void TMainWindow::BringToFront() {
  // Clears only the minimized bit and keeps the rest, so a maximized window that was minimized
  // comes back maximized. In flag values 3 (minimized 1, maximized 2) becomes 2, and active, 8,
  // makes it 10.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void TMainWindow::CenterSubform(const QWidget& parent, QWidget& subform) {
  // The namespace must be written out. Unqualified, the name would find this member, and the
  // function would call itself without end.
  kestrova::CenterSubform(parent, subform);
}

void TMainWindow::OpenHyperlink(const std::string& url) {
  // fromUserInput also takes text without a scheme and completes it to a URL, where a plain QUrl
  // would treat it as a relative path.
  QDesktopServices::openUrl(QUrl::fromUserInput(QStringFrom1252(url)));
}

// Places the dialog over the window and runs it, returning its result once it is closed. Ownership
// stays with the caller, so a dialog on the stack works as well as one that is kept.
int TMainWindow::ShowCentred(QDialog& dialog) {
  CenterSubform(*this, dialog);
  return ExecModal(dialog);
}

void TMainWindow::ShowLinkedDialog(const std::function<QDialog*()>& link) {
  // An unset link and a link that returns null end the same way, with nothing shown. Properties
  // relies on this when no topic can be located.
  if (QDialog* dialog = link ? link() : nullptr) ShowCentred(*dialog);
}

void TMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A spontaneous show comes from the window system, for instance when a minimized window is
  // restored. Skipping it keeps the start-up work from running again then.
  if (!event->spontaneous()) RunGuarded([this] { FormShow(); });
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // Ends the event loop explicitly, so the program stops even if another top-level window is still
  // open.
  QCoreApplication::quit();
}

// The order matters: the panes are docked and the tree filled before a start topic is shown in
// them, and StartContentShown follows when that topic is in place.
void TMainWindow::FormShow() {
  Forward(Links.DockPanes);
  SetControls();
  // Needs both a topic and a link to show it. Without either the start-up goes on with no topic
  // selected here.
  if (const std::optional<int32_t> topicId = StartTopic(FData); topicId && Links.ShowStartTopic)
    Links.ShowStartTopic(*topicId);
  Forward(Links.StartContentShown);
  // The split depends on the width of the screen the window is on. If the window reports no
  // screen, the primary one is measured.
  const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  SplitterMain->SetPercent(MainSplitterPercent(shown->geometry().width()));
  // The single-shot countdown begins at the show and not at construction, so time spent on
  // starting up does not shorten it.
  if (FGlobal.Options.iUpdateDelay > 0) UpdateTimer.start();
  // The first moment the event loop has nothing else to do.
  QTimer::singleShot(0, this, [this] { RunGuarded([this] { AppEventsIdle(); }); });
}

// Tests the database's age once in the window's life, although each show of the window by the
// program schedules a call.
void TMainWindow::AppEventsIdle() {
  if (bDatabaseTimeStampChecked) return;
  // Set before the work, because the modal dialog below runs its own event loop, in which a second
  // call could arrive.
  bDatabaseTimeStampChecked = true;
  const std::optional<double> date = ReadDatabaseDate(FGlobal.sDataFolder);
  // An unreadable date leaves the stored one as it was, but the age test still receives the empty
  // value and decides on it.
  if (date) FGlobal.dDatabaseDate = *date;
  if (!DatabaseIsOld(date, DateTimeOf(Clock()), FGlobal.Options.iDbTimeout)) return;
  TDlgDatabaseOld dialog(this);
  dialog.SetDbTimeout(FGlobal.Options.iDbTimeout);
  // Lets the dialog start the same check as the Help menu. The captured window outlives the
  // dialog, which is local to this call.
  dialog.OnCheckForUpdate = [this] { MenuCheckForUpdateClick(); };
  ShowCentred(dialog);
}

void TMainWindow::UpdateTimerTimer() {
  UpdateTimer.stop();
  // false marks a check the user did not ask for; the menu command passes true. Without an update
  // manager no check is made.
  if (FUpdateMgr != nullptr) FUpdateMgr->CheckUpdateAvailability(/*isActiveRequest=*/false);
}

void TMainWindow::BtnSearchByPartNumberClick() {
  if (ShowCentred(*DlgSearchPartNumber) != QDialog::Accepted) return;
  // Made only after the dialog has closed, so it lasts from the search until the result is
  // displayed and the function returns.
  THourglassGuard hourglass;
  const std::optional<int32_t> topicId =
      FPartNumberSearch.Search(DlgSearchPartNumber->PartNumber());
  // A search that yields no topic leaves the content as it is.
  if (topicId && Links.DisplayContent) Links.DisplayContent(*topicId);
}

void TMainWindow::MenuSearchClick() {
  QDialog* findComps = Links.FindComps ? Links.FindComps() : nullptr;
  // An unset link, a null dialog and a cancelled one all return before the existing results are
  // touched.
  if (findComps == nullptr || ShowCentred(*findComps) != QDialog::Accepted) return;
  // The merged set is closed and its flag cleared before ShowResults, so the new results are not
  // taken for merged ones.
  FData.Merged.Close();
  FGlobal.bMergedResults = false;
  Forward(Links.ShowResults);
}

// Runs the print dialog on the window's printer object, which takes over the user's choices, and
// returns true only for an accepted dialog.
bool TMainWindow::ExecPrintDialog() {
  QPrintDialog dialog(&FPrinter.Get(), this);
  return ShowCentred(dialog) == QDialog::Accepted;
}

// What to print from here is open; the detail panes print their own pages.
void TMainWindow::MenuPrintClick() {
  if (!bSkipPrintDialog) ExecPrintDialog();
}

void TMainWindow::MenuPrinterSetupClick() {
  QPageSetupDialog dialog(&FPrinter.Get(), this);
  ShowCentred(dialog);
}

// Sent by a menu item or tool button, never by an edit box: the editors do
// their own clipboard work, so only the document's modified mark is left.
void TMainWindow::MenuCutPasteClick() {
  // An unset link counts as no focus. A cut or paste chosen while another control has the focus
  // leaves the document unmarked.
  if (Links.DocumentEditorFocused && Links.DocumentEditorFocused())
    Forward(Links.MarkDocumentModified);
}

// Marks the document without asking where the focus is, unlike cut and paste.
void TMainWindow::MenuPictureTableClick() {
  Forward(Links.MarkDocumentModified);
}
void TMainWindow::MenuNewTopicClick() {
  Forward(Links.CreateNewTopic);
}
void TMainWindow::MenuNewSubtopicClick() {
  Forward(Links.CreateNewSubtopic);
}
void TMainWindow::MenuDeleteClick() {
  Forward(Links.DeleteTopic);
}
void TMainWindow::MenuMoveUpClick() {
  Forward(Links.MoveTopicUp);
}
void TMainWindow::MenuMoveDownClick() {
  Forward(Links.MoveTopicDown);
}
void TMainWindow::MenuPropertiesClick() {
  ShowLinkedDialog(Links.TopicProps);
}
void TMainWindow::MenuManageTemplatesClick() {
  ShowLinkedDialog(Links.TemplateManager);
}
void TMainWindow::MenuAboutClick() {
  ShowLinkedDialog(Links.About);
}
void TMainWindow::ToolSaveDocumentClick() {
  Forward(Links.CheckSaveDocument);
}

void TMainWindow::MenuProxySettingsClick() {
  TProxySettings dialog(this);
  // Centred by hand because ShowDialog needs the settings file as an argument and so cannot go
  // through ShowCentred. That file object is a temporary, alive until ShowDialog returns.
  CenterSubform(*this, dialog);
  dialog.ShowDialog(TProxySettingsFile(FGlobal.sDataFolder,
                                       [this](const std::string& line) { FGlobal.Log(line); }));
}

void TMainWindow::MenuOptionsClick() {
  TOptions dialog(this);
  ShowCentred(dialog);
}

void TMainWindow::MenuCheckForUpdateClick() {
  if (FUpdateMgr != nullptr) FUpdateMgr->CheckUpdateAvailability(/*isActiveRequest=*/true);
}

void TMainWindow::ToolPreviousClick() {
  ShowFindResult(/*forward=*/false);
}
void TMainWindow::ToolNextClick() {
  ShowFindResult(/*forward=*/true);
}

// Moves the cursor of the result list by one row and then has the content pane open the row it
// stands on. While the list is not active there is no row to move to, and nothing happens.
void TMainWindow::ShowFindResult(bool forward) {
  if (!FData.CompList.Active()) return;
  if (forward)
    FData.CompList.Next();
  else
    FData.CompList.Prior();
  Forward(Links.ShowCompDetailLeft);
}

void TMainWindow::SetUpdateStatus(const std::string& text, TStatusColour colour) {
  LabUpdStatus->setText(QStringFrom1252(text));
  // Dark green: plain green is hard to read on the tool bar. A style sheet,
  // as the program's hint style is one.
  LabUpdStatus->setStyleSheet(colour == TStatusColour::Red ? "QLabel { color: #ff0000; }"
                                                           : "QLabel { color: #008000; }");
}

void TMainWindow::UpdateCheckResult(bool isActiveRequest, bool isAvailable) {
  if (FUpdateMgr != nullptr) FUpdateMgr->UpdateCheckResult(isActiveRequest, isAvailable);
}

// Holds what the options or start-up left there until AppEventsIdle has read a date from the data
// folder.
double TMainWindow::DatabaseDate() const {
  return FGlobal.dDatabaseDate;
}

void TMainWindow::ShowInformation(const std::string& text) {
  MessageBox(text, kProgramName, TMessageIcon::Information, mbOK);
}

void TMainWindow::ShowWarning(const std::string& text) {
  MessageBox(text, kProgramName, TMessageIcon::Warning, mbOK);
}

bool TMainWindow::AskYesNo(const std::string& text) {
  // Only Yes gives true; every other answer counts as no.
  return MessageBox(text, kProgramName, TMessageIcon::Question, mbYes | mbNo) == mbYes;
}

void TMainWindow::ShowUpdateDialog() {
  // Tested first because the dialog takes the manager by reference, and a null pointer must not be
  // dereferenced.
  if (FUpdateMgr == nullptr) return;
  TUpdateDialog dialog(*FUpdateMgr, this);
  ShowCentred(dialog);
}

void TMainWindow::Terminate() {
  // Queued, so the window closes only when control is back in the event loop and the caller's own
  // code has finished. With the window as context, the call is dropped if the window is destroyed
  // before.
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

}  // namespace kestrova
