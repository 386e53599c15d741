#include "app/search/forms/find_form.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/qt/event_mapping.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

// The core's name for the page control, which takes the focus on a page
// change.
constexpr char kPageControlName[] = "NbkFindDriver";
constexpr int kTabWidth = 100;
constexpr int kEditWidth = 72;
constexpr int kOperatorWidth = 30;

// Grid columns of a criterion row: the caption, then per edit its label,
// its operator and the edit, then the units and the Clear button.
constexpr int kFirstEditColumn = 1;
constexpr int kColumnsPerEdit = 3;
constexpr int kUnitsColumn = kFirstEditColumn + 2 * kColumnsPerEdit;
constexpr int kClearColumn = kUnitsColumn + 1;

QString Text(std::string_view text) { return QStringFrom1252(std::string(text)); }

void SetHint(QWidget& widget, std::string_view hint) {
  if (!hint.empty()) widget.setToolTip(Text(hint));
}

// Sets widget's flag for the time of a scope, also when an exception passes.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

TFindForm::TFindForm(std::unique_ptr<TFindBase> Driver, const TFindFormDesign& Design,
                     QWidget* parent)
    : QWidget(parent), FDriver(std::move(Driver)), FQueryNowOperators(Design.QueryNowOperators) {
  setObjectName(Text(Design.Name));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FPages = new QTabWidget(this);
  FPages->setObjectName(kPageControlName);
  FPages->setStyleSheet(QString("QTabBar::tab { min-width: %1px; }").arg(kTabWidth));
  layout->addWidget(FPages);
  for (const TPageDesign& page : Design.Pages) {
    const int index = FPages->addTab(BuildPage(page), Text(page.Caption));
    if (page.Kind == TPageKind::SQL) FSqlPage = index;
  }
  // A click on a tab takes the focus before the page changes: the page
  // going away loses it to the tabs, not to the edit the page coming last
  // had it in, which would show that edit's range only for the page change
  // to clear it.
  FPages->tabBar()->setFocusPolicy(Qt::StrongFocus);
  BindFocus(*FPages->tabBar(), kPageControlName);
  OnChange(*FPages, [this](QWidget*) {
    Handle([this] { FDriver->PageChange(QStringTo1252(FPages->tabText(FPages->currentIndex()))); });
  });
  ShowDriver();
}

TFindForm::~TFindForm() {
  // The controls outlive the core by a moment (Qt deletes them after this
  // body): a focus change while they go must not reach it.
  for (const auto& [control, name] : FFocusNames) {
    OnEnter(*control, nullptr);
    OnExit(*control, nullptr);
  }
}

// ---- Building -------------------------------------------------------------------------

QWidget* TFindForm::BuildPage(const TPageDesign& Page) {
  auto* page = new QWidget;
  page->setObjectName(Text(Page.Name));
  auto* layout = new QVBoxLayout(page);
  if (Page.Kind == TPageKind::SQL) {
    FListSQL = new QListWidget(page);
    FListSQL->setObjectName("ListSQL");
    layout->addWidget(FListSQL);
    return page;
  }
  // Groups in two columns, the first half on the left.
  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right);
  const std::size_t leftCount = (Page.Groups.size() + 1) / 2;
  for (std::size_t i = 0; i < Page.Groups.size(); ++i)
    (i < leftCount ? left : right)->addWidget(BuildGroup(Page.Groups[i]));
  left->addStretch();
  right->addStretch();
  layout->addLayout(columns);
  layout->addStretch();
  if (Page.Kind == TPageKind::AC || Page.Kind == TPageKind::DC) layout->addWidget(BuildRangeArea(Page.Kind));
  return page;
}

QWidget* TFindForm::BuildGroup(const TGroupDesign& Group) {
  QWidget* group = Group.Caption.empty() ? new QWidget : new QGroupBox(Text(Group.Caption));
  auto* layout = new QVBoxLayout(group);
  if (!Group.Rows.empty()) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    // In the group before the rows: a row's widgets are shown as they are
    // added, and a widget shown without a parent would be a window of its
    // own (on some platforms activated and focused at once).
    layout->addLayout(grid);
    for (std::size_t i = 0; i < Group.Rows.size(); ++i)
      AddRow(*grid, static_cast<int>(i), Group.Rows[i]);
    grid->setColumnStretch(kClearColumn + 1, 1);
  }
  if (!Group.Boxes.empty()) {
    auto* grid = new QGridLayout;
    const int count = static_cast<int>(Group.Boxes.size());
    const int perColumn = (count + Group.Columns - 1) / Group.Columns;
    for (int i = 0; i < count; ++i) {
      const TBoxDesign& design = Group.Boxes[static_cast<std::size_t>(i)];
      auto* box = new QCheckBox(Text(design.Caption), group);
      const std::string name(design.Name);
      box->setObjectName(QString::fromStdString(name));
      SetHint(*box, design.Hint);
      grid->addWidget(box, i % perColumn, i / perColumn);
      FBoxes.emplace(name, box);
      BindFocus(*box, name);
      OnClick(*box, [this, box, name](QWidget*) {
        Handle([this, box, name] { FDriver->SetBox(name, box->isChecked()); });
      });
    }
    layout->addLayout(grid);
  }
  return group;
}

void TFindForm::AddRow(QGridLayout& Grid, int Row, const TRowDesign& Design) {
  std::vector<QWidget*> widgets;
  auto* caption = new QLabel(Text(Design.Caption));
  Grid.addWidget(caption, Row, 0);
  widgets.push_back(caption);
  int column = kFirstEditColumn;
  for (const TEditDesign& editDesign : Design.Edits) {
    if (!editDesign.Label.empty()) {
      auto* label = new QLabel(Text(editDesign.Label));
      Grid.addWidget(label, Row, column);
      widgets.push_back(label);
    }
    if (!editDesign.Operator.empty()) {
      auto* button = new QPushButton;
      const std::string name(editDesign.Operator);
      button->setObjectName(QString::fromStdString(name));
      button->setFixedWidth(kOperatorWidth);
      Grid.addWidget(button, Row, column + 1);
      if (!editDesign.OperatorHidden) widgets.push_back(button);
      button->setVisible(false);
      FOperators.emplace(name, button);
      BindFocus(*button, name);
      OnClick(*button, [this, name](QWidget*) {
        Handle([this, name] { FDriver->OperatorClick(name); });
        if (EnableQueryNow && std::ranges::find(FQueryNowOperators, name) != FQueryNowOperators.end())
          EnableQueryNow();
      });
    }
    auto* edit = new QLineEdit;
    edit->setObjectName(Text(editDesign.Name));
    edit->setFixedWidth(kEditWidth);
    SetHint(*edit, editDesign.Hint);
    Grid.addWidget(edit, Row, column + 2);
    widgets.push_back(edit);
    BindEdit(*edit);
    column += kColumnsPerEdit;
  }
  auto* units = new QLabel(Text(Design.Units));
  Grid.addWidget(units, Row, column, 1, kUnitsColumn - column + 1);
  widgets.push_back(units);
  if (!Design.Clear.empty()) {
    auto* clear = new QPushButton("Clear");
    const std::string name(Design.Clear);
    clear->setObjectName(QString::fromStdString(name));
    Grid.addWidget(clear, Row, kClearColumn);
    widgets.push_back(clear);
    BindFocus(*clear, name);
    OnClick(*clear, [this, name](QWidget*) { Handle([this, name] { FDriver->ClearClick(name); }); });
  }
  // Widgets out of a layout's parent stay hidden until shown; each one the
  // row shows is shown here, the others stay hidden for good.
  for (QWidget* widget : widgets) widget->setVisible(!Design.Hidden);
  if (!Design.Clear.empty()) FRows[std::string(Design.Clear)] = std::move(widgets);
}

void TFindForm::SetRowEnabled(std::string_view Clear, bool Enabled) {
  for (QWidget* widget : FRows.find(Clear)->second) widget->setEnabled(Enabled);
}

QWidget* TFindForm::BuildRangePanel(std::string_view Name, std::string_view Prefix,
                                    TRangeLabels& Labels) {
  auto* panel = new QFrame;
  panel->setObjectName(Text(Name));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setToolTip(kRangeHint);
  auto* grid = new QGridLayout(panel);
  const QString prefix = Text(Prefix);
  const auto label = [&](const QString& name, int row, int column) {
    auto* made = new QLabel(panel);
    made->setObjectName(prefix + name);
    made->setToolTip(kRangeHint);
    made->setMinimumWidth(column == 0 ? 110 : 160);
    grid->addWidget(made, row, column);
    return made;
  };
  Labels.MinLabel = label("MinValueLabel", 0, 0);
  Labels.MinValue = label("MinValue", 0, 1);
  Labels.MaxLabel = label("MaxValueLabel", 1, 0);
  Labels.MaxValue = label("MaxValue", 1, 1);
  grid->setColumnStretch(2, 1);
  return panel;
}

QWidget* TFindForm::BuildRangeArea(TPageKind Kind) {
  if (Kind == TPageKind::AC) return BuildRangePanel("Panel1", "LabAC", FACLabels);
  FDCArea = new QStackedWidget;
  FDCRangePanel = BuildRangePanel("Panel2", "LabDC", FDCLabels);
  FMessagePanel = new QFrame;
  FMessagePanel->setObjectName("PanMessage");
  static_cast<QFrame*>(FMessagePanel)->setFrameShape(QFrame::StyledPanel);
  FMessagePanel->setToolTip(kRangeHint);
  FLabMessage = new QLabel(FMessagePanel);
  FLabMessage->setObjectName("LabMessage");
  FLabMessage->setWordWrap(true);
  FLabMessage->setToolTip(kRangeHint);
  (new QVBoxLayout(FMessagePanel))->addWidget(FLabMessage);
  FDCArea->addWidget(FDCRangePanel);
  FDCArea->addWidget(FMessagePanel);
  return FDCArea;
}

// ---- Events ----------------------------------------------------------------------------

void TFindForm::BindFocus(QWidget& Control, const std::string& Name) {
  FFocusNames[&Control] = Name;
  OnEnter(Control, [this, Name](QWidget*) { Handle([this, Name] { FDriver->SetFocus(Name); }); });
  OnExit(Control, [this](QWidget*) { FocusLeft(); });
}

void TFindForm::BindEdit(QLineEdit& Edit) {
  const std::string name = Edit.objectName().toStdString();
  FEdits.emplace(name, &Edit);
  BindFocus(Edit, name);
  OnChange(Edit, [this, &Edit, name](QWidget*) {
    Handle([this, &Edit, name] { FDriver->SetEditText(name, QStringTo1252(Edit.text())); });
  });
  OnKeyPress(Edit, [this, &Edit, name](QWidget*, char& Key) {
    Handle([this, name, &Key] { Key = FDriver->EditKeyPress(name, Key); });
    if (Key == 0) Edit.selectAll();
  });
}

void TFindForm::FocusLeft() {
  // The focus has moved by now; a control of the form tells the core itself.
  if (FFocusNames.contains(QApplication::focusWidget())) return;
  Handle([this] { FDriver->SetFocus(""); });
}

void TFindForm::Handle(const std::function<void()>& Action) {
  if (bShowingDriver) return;
  try {
    Action();
  } catch (...) {
    ShowDriver();
    throw;
  }
  ShowDriver();
}

// ---- Showing the core's state ----------------------------------------------------------

void TFindForm::ShowDriver() {
  {
    const TFlagGuard showing(bShowingDriver);
    for (const auto& [name, edit] : FEdits) {
      const QString text = QStringFrom1252(FDriver->EditText(name));
      if (edit->text() != text) edit->setText(text);
    }
    for (const auto& [name, button] : FOperators)
      button->setText(QStringFrom1252(FDriver->OperatorCaption(name)));
    for (const auto& [name, box] : FBoxes) box->setChecked(FDriver->BoxTicked(name));
    // Only a page the core chose itself: while the user's page change is
    // under way (the focus leaving the hidden page fires first), the core
    // still names the old page.
    if (FDriver->ActivePage() != FShownPage) {
      FShownPage = FDriver->ActivePage();
      for (int i = 0; i < FPages->count(); ++i)
        if (QStringTo1252(FPages->tabText(i)) == FShownPage) FPages->setCurrentIndex(i);
    }
    ShowRange(FDriver->ACRange, FACLabels);
    ShowRange(FDriver->DCRange, FDCLabels);
    FDCArea->setCurrentWidget(FDriver->bMessageInFront ? FMessagePanel : FDCRangePanel);
    FLabMessage->setText(QStringFrom1252(FDriver->LabMessage));
    FListSQL->clear();
    for (const std::string& line : FDriver->ListSQL) FListSQL->addItem(QStringFrom1252(line));
    ShowDriverExtras();
    ShowFocus();
  }
  if (AfterEvent) AfterEvent();
}

void TFindForm::ShowRange(const TRangePanel& Panel, const TRangeLabels& Labels) {
  Labels.MinLabel->setText(QStringFrom1252(Panel.MinLabel));
  Labels.MinValue->setText(QStringFrom1252(Panel.MinValue));
  Labels.MaxLabel->setText(QStringFrom1252(Panel.MaxLabel));
  Labels.MaxValue->setText(QStringFrom1252(Panel.MaxValue));
}

void TFindForm::ShowFocus() {
  const std::string& focused = FDriver->FocusedControl();
  if (focused.empty()) return;
  for (const auto& [widget, name] : FFocusNames)
    if (name == focused && QApplication::focusWidget() != widget && widget->isVisible()) {
      widget->setFocus(Qt::OtherFocusReason);
      return;
    }
}

QWidget& TFindForm::PageWidget(std::string_view Name) const {
  return *FPages->findChild<QWidget*>(Text(Name));
}

void TFindForm::showEvent(QShowEvent* event) {
  FPages->setTabVisible(FSqlPage, EditorMode && EditorMode());
  QWidget::showEvent(event);
}

}  // namespace kestrova
