// The program's main window: the tool bar with the database status, the
// topic tree and content panes above the two component detail panes, the
// status bar, the menus, the once-per-run check of the database's age, the
// automatic update check and the search by part number.
//
// Most commands belong to the panes and dialogs the window hosts; it reaches
// them through TMainWindowLinks, which the program fills once they exist. A
// link left empty makes its command do nothing.
//
// Lifetime: made after the data module, whose tables it reads; closing the
// window ends the program. Threading: GUI thread only; every handler runs
// guarded, so an error is shown and the window goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QTimer>

#include "app/base/log_file.h"
#include "app/base/part_number_search.h"
#include "app/shell/forms/program_printer.h"
#include "app/update/update_ports.h"
#include "engine/components/query/kolvex_query.h"

class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QMenu;
class QToolBar;

namespace kestrova {

class TData;
class TDlgSearchPartNumber;
class TGlobal;
class TPercentSplitter;
class TUpdateMgr;

// What the window asks of the panes and dialogs it hosts.
struct TMainWindowLinks {
  // Fills the topic tree and docks it into PanTopicTree, and docks the
  // content pane into the right pane of SplitterTop.
  std::function<void()> DockPanes;
  // Selects the topic in the tree and runs the tree's click and double-click.
  std::function<void(int32_t topicId)> ShowStartTopic;
  // The start topic is shown, if there is one: the content pane completes
  // the page in front before the window's first frame.
  std::function<void()> StartContentShown;
  // The topic manager's commands on the tree.
  std::function<void()> CreateNewTopic, CreateNewSubtopic, DeleteTopic, MoveTopicUp, MoveTopicDown;
  // The content pane: display a topic, save a modified document, show the
  // component list's current row in the left detail pane.
  std::function<void(int32_t topicId)> DisplayContent;
  std::function<void()> CheckSaveDocument;
  std::function<void()> ShowCompDetailLeft;
  // Whether the content pane's document editor has the focus, and marking
  // its document modified.
  std::function<bool()> DocumentEditorFocused;
  std::function<void()> MarkDocumentModified;
  // The dialogs the window centres and shows modally.
  std::function<QDialog*()> FindComps, TopicProps, TemplateManager, About;
  // The search dialog's publication of its result.
  std::function<void()> ShowResults;
};

class TMainWindow : public QMainWindow, public TUpdateWindow {
 public:
  // FormCreate: arguments are the command line without the program's name,
  // read after "system.cfg".
  TMainWindow(TGlobal& global, TData& data, const std::vector<std::string>& arguments);
  ~TMainWindow() override;

  TMainWindowLinks Links;
  // The clock of the database-age check.
  TLogFile::TClock Clock = LocalTimeNow;
  void SetUpdateMgr(TUpdateMgr* updateMgr) { FUpdateMgr = updateMgr; }
  // The search dialog's MergeQuery, which the part-number search then runs
  // its statements through; it must outlive the window.
  void SetMergeQuery(kolvex::TKolvexQuery& mergeQuery) { FPartNumberSearch.SetMergeQuery(mergeQuery); }
  // Shows the window in front of others, restored if it was minimised.
  void BringToFront();

  // Left = parent's left + (parent's width - subform's width) / 2; top alike.
  void CenterSubform(const QWidget& parent, QWidget& subform);
  // Opens a URL or a file path with the desktop's handler.
  void OpenHyperlink(const std::string& url);
  // Shows or hides what only editor mode offers.
  void SetControls();
  // The print dialog; true when it closed with OK. The detail panes print
  // through it.
  bool ExecPrintDialog();
  TProgramPrinter& Printer() { return FPrinter; }
  // The tree's and tool bar's pictures: 0 document, 1 folder, 7 component
  // list, 18 search results.
  const std::vector<QIcon>& ImageList() const { return FImageList; }

  // TUpdateWindow.
  void SetUpdateStatus(const std::string& text, TStatusColour colour) override;
  void UpdateCheckResult(bool isActiveRequest, bool isAvailable) override;
  double DatabaseDate() const override;
  void ShowInformation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowUpdateDialog() override;
  void Terminate() override;

  bool bDatabaseTimeStampChecked = false;
  bool bSkipPrintDialog = false;

  QToolBar* ToolBar;
  QLabel* LabUpdStatus;
  QComboBox* ComboZoom;
  TPercentSplitter* SplitterMain;
  TPercentSplitter* SplitterTop;
  TPercentSplitter* SplitterBottom;
  QLabel* LabContents;
  QWidget* PanTopicTree;
  QLabel* PanCompDetailLeft;
  QLabel* PanCompDetailRight;
  QLabel* PanStatus;
  QLabel* PanCompCount;
  QMenu* SMenuTopic;
  QTimer UpdateTimer;
  TDlgSearchPartNumber* DlgSearchPartNumber;

  // Handlers.
  void FormShow();
  void AppEventsIdle();
  void UpdateTimerTimer();
  void BtnSearchByPartNumberClick();
  void MenuSearchClick();
  void MenuPrintClick();
  void MenuPrinterSetupClick();
  void MenuCutPasteClick();
  void MenuPictureTableClick();
  void MenuNewTopicClick();
  void MenuNewSubtopicClick();
  void MenuDeleteClick();
  void MenuMoveUpClick();
  void MenuMoveDownClick();
  void MenuPropertiesClick();
  void MenuManageTemplatesClick();
  void MenuProxySettingsClick();
  void MenuOptionsClick();
  void MenuCheckForUpdateClick();
  void MenuAboutClick();
  void ToolPreviousClick();
  void ToolNextClick();
  void ToolSaveDocumentClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildToolBar();
  void BuildPanes();
  void BuildStatusBar();
  void BuildMenus();
  // A menu item or tool button named name running handler, guarded.
  QAction* MakeAction(const char* name, const QString& caption, void (TMainWindow::*handler)());
  // Centres dialog over the window and shows it modally; its result.
  int ShowCentred(QDialog& dialog);
  void ShowLinkedDialog(const std::function<QDialog*()>& link);
  void ShowFindResult(bool forward);

  TGlobal& FGlobal;
  TData& FData;
  TUpdateMgr* FUpdateMgr = nullptr;
  // Runs the part-number search's statements until the search dialog's own
  // query takes its place.
  kolvex::TKolvexQuery FMergeQuery{nullptr};
  TPartNumberSearch FPartNumberSearch;
  TProgramPrinter FPrinter;
  std::vector<QIcon> FImageList;
  // The actions named by EditorModeControls.
  std::vector<QAction*> FEditorModeControls;
};

}  // namespace kestrova
