// A find form as widgets: the pages, check boxes, criterion rows, range
// panels and SQL list of a TFindFormDesign, thin over the form's core
// (TFindBase). Every widget event goes to the core's handler operation and
// the widgets then show the core's state again; the widgets hold no state
// of their own.
//
// Events: a changed edit text, a check box's state, an operator or Clear
// button's click, a page change, Enter in an edit, and the focus entering a
// control of the form or leaving the form. The focus leaving an edit for
// another control of the form is the core's business when that control is
// entered; leaving for a control outside the form (the dialog's buttons) is
// told to the core as the focus moving to none.
//
// Errors: what a core operation raises (an engine error of a count or a
// range) propagates to the guarded handler of the event, which shows it;
// the widgets show the core's state all the same.
//
// Threading: GUI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "app/search/find_base.h"
#include "app/search/forms/find_form_design.h"

class QAbstractButton;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace kestrova {

class TFindForm : public QWidget {
 public:
  TFindForm(std::unique_ptr<TFindBase> Driver, const TFindFormDesign& Design,
            QWidget* parent = nullptr);
  ~TFindForm() override;

  TFindBase& Driver() { return *FDriver; }

  // Shows the core's state in the widgets; runs after every event, and
  // after the dialog called the core itself.
  void ShowDriver();

  // Runs Action on the core and shows its state afterwards, also when it
  // throws; nothing while the widgets are being set from the core (their
  // own change events then only echo it).
  void Handle(const std::function<void()>& Action);

  // Set by the dialog: after every event (the count caption may have
  // changed), and after an operator toggle that enables Query Now.
  std::function<void()> AfterEvent;
  std::function<void()> EnableQueryNow;
  // Whether the program runs in editor mode: the SQL page's tab shows then.
  std::function<bool()> EditorMode;

 protected:
  // What a form shows beyond the common controls.
  virtual void ShowDriverExtras() {}
  QWidget& PageWidget(std::string_view Name) const;
  // Enables or disables every widget of the row with this Clear button.
  void SetRowEnabled(std::string_view Clear, bool Enabled);

  void showEvent(QShowEvent* event) override;

 private:
  struct TRangeLabels {
    QLabel *MinLabel = nullptr, *MinValue = nullptr, *MaxLabel = nullptr, *MaxValue = nullptr;
  };

  QWidget* BuildPage(const TPageDesign& Page);
  QWidget* BuildGroup(const TGroupDesign& Group);
  void AddRow(QGridLayout& Grid, int Row, const TRowDesign& Design);
  QWidget* BuildRangePanel(std::string_view Name, std::string_view Prefix, TRangeLabels& Labels);
  QWidget* BuildRangeArea(TPageKind Kind);

  // Binds a control's focus entering (the core's focus moves to Name).
  void BindFocus(QWidget& Control, const std::string& Name);
  void BindEdit(QLineEdit& Edit);
  void FocusLeft();
  void ShowRange(const TRangePanel& Panel, const TRangeLabels& Labels);
  void ShowFocus();

  std::unique_ptr<TFindBase> FDriver;
  std::vector<std::string_view> FQueryNowOperators;
  bool bShowingDriver = false;

  QTabWidget* FPages = nullptr;
  // The core's active page as last shown.
  std::string FShownPage;
  std::map<std::string, QLineEdit*, std::less<>> FEdits;
  std::map<std::string, QPushButton*, std::less<>> FOperators;
  std::map<std::string, QCheckBox*, std::less<>> FBoxes;
  // The widgets of each row, by its Clear button's name.
  std::map<std::string, std::vector<QWidget*>, std::less<>> FRows;
  // Every control whose focus the core follows, by the core's name for it.
  std::map<QWidget*, std::string> FFocusNames;
  TRangeLabels FACLabels, FDCLabels;
  QStackedWidget* FDCArea = nullptr;
  QWidget* FDCRangePanel = nullptr;
  QWidget* FMessagePanel = nullptr;
  QLabel* FLabMessage = nullptr;
  QListWidget* FListSQL = nullptr;
  int FSqlPage = -1;
};

}  // namespace kestrova
