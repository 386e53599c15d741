/*
 * Switches one pane between a grid of parts and a rich-text document, and passes clicks, typing
 * and format commands on to FDisplay and FHost. DisplayContent asks FDisplay which panel a topic
 * needs, prepares that page, brings it to the front and then applies the editing mode. The editor
 * works directly on the document FDisplay owns, so edits are not copied back, only reported
 * through MarkDocumentModified. The grid and the format bar are null until built; GridComps and
 * FormatBar build them on demand.
 */
#include "app/shell/forms/content_manager.h"

#include <optional>

#include <QColor>
#include <QComboBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "platform/qt/data_grid.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"
#include "platform/richtext/hyperlinks.h"

namespace kestrova {

namespace {

const char* const kFontNames[] = {"Arial", "Courier", "Courier New", "MS Sans Serif", "MS Serif", "Times New Roman"};
const int kFontSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 72};

constexpr char kGridStyle[] =
    "QTableView { border: none; background: white; }"
    "QHeaderView::section { background-color: #008080; color: white; font-weight: bold;"
    " border: none; border-right: 1px solid #006060; padding: 3px; }";
constexpr int kPartNumberColumnWidth = 160;  // pixels

// A rich-text editor whose links open with one click: a press and a
// release on the same character of a link report the link (a drag selects
// text as usual). The link under the mouse is drawn red ("hot"), over its
// own colour and without changing the document.
class TContentRichText : public QTextEdit {
 public:
  explicit TContentRichText(QWidget* parent) : QTextEdit(parent) {
    // Without tracking, move events come only while a button is held, and a link would not turn
    // red under a resting hand.
    viewport()->setMouseTracking(true);
    // A new or changed text may no longer have the hot link where it was.
    QObject::connect(this, &QTextEdit::textChanged, this, [this] { ShowHotLink(std::nullopt); });
  }
  std::function<void(const TRichTextHyperlink&)> OnHyperlinkClick;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    QTextEdit::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    // The lookup by caret position runs only when the point itself is on a link, so blank space
    // next to one does not light it.
    ShowHotLink(anchorAt(at).isEmpty() ? std::nullopt : HyperlinkAt(*document(), PositionUnder(*event)));
  }
  void leaveEvent(QEvent* event) override {
    QTextEdit::leaveEvent(event);
    // No move event follows once the mouse has left, so the red would otherwise stay.
    ShowHotLink(std::nullopt);
  }
  void mousePressEvent(QMouseEvent* event) override {
    FPressPosition = PositionUnder(*event);
    QTextEdit::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QTextEdit::mouseReleaseEvent(event);
    // A press at 12 and a release at 15 is a drag and reports nothing; both at 12 count as a
    // click.
    if (event->button() != Qt::LeftButton || !OnHyperlinkClick || PositionUnder(*event) != FPressPosition) return;
    if (const std::optional<TRichTextHyperlink> link = HyperlinkAt(*document(), FPressPosition))
      RunGuarded([&] { OnHyperlinkClick(*link); });
  }

 private:
  int PositionUnder(const QMouseEvent& event) const {
    return cursorForPosition(event.position().toPoint()).position();
  }

  // Passing no link sets an empty list, which removes the red. Each call replaces the editor's
  // whole list of extra selections, so any other use of that list would be wiped here.
  void ShowHotLink(const std::optional<TRichTextHyperlink>& link) {
    QList<ExtraSelection> hot;
    if (link) {
      ExtraSelection selection{QTextCursor(document()), {}};
      selection.cursor.setPosition(link->Start);
      // For a five-character link at 10 the anchor stays at 10 and the caret goes to 15, which
      // selects characters 10 to 14.
      selection.cursor.setPosition(link->Start + static_cast<int>(link->Text.size()), QTextCursor::KeepAnchor);
      selection.format.setForeground(QColor(Qt::red));
      hot.append(selection);
    }
    setExtraSelections(hot);
  }

  // No caret position is -1, so a release without an earlier press matches nothing.
  int FPressPosition = -1;
};

}  // namespace

TContentManager::TContentManager(TGlobal& global, TData& data, TContentHost& host, QWidget* parent)
    : QWidget(parent),
      Panels(new QStackedWidget(this)),
      PanCompList(new QWidget),
      PanDocument(new QWidget),
      FGlobal(global),
      FData(data),
      FHost(host),
      FDisplay(global, data, host) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Panels);
  auto* documentLayout = new QVBoxLayout(PanDocument);
  documentLayout->setContentsMargins(0, 0, 0, 0);
  documentLayout->setSpacing(0);
  // Before the editor, as it comes before it on the pane.
  if (FGlobal.Options.bEditorMode) BuildFormatBar();
  // The format bar's handlers read EditRTFDoc when they run, not when they are made, so the bar
  // can be built first. BuildDocument uses the editor at once and has to follow.
  EditRTFDoc = new TContentRichText(PanDocument);
  BuildDocument();
  // The stack takes ownership of both pages, which were made without a parent, and the first page
  // added becomes the current one.
  Panels->addWidget(PanCompList);
  Panels->addWidget(PanDocument);
}

// Members are destroyed before the QWidget base deletes its children, so without the explicit
// delete the document would go before its editor. A deleted child leaves its parent's list and is
// not deleted twice.
TContentManager::~TContentManager() {
  // The editor shows the document FDisplay owns: it goes while that exists.
  delete EditRTFDoc;
}

TDBGrid& TContentManager::GridComps() {
  if (FGridComps == nullptr) BuildCompList();
  return *FGridComps;
}

void TContentManager::FrontPageShown() {
  if (Panels->currentWidget() == PanCompList) GridComps();
}

void TContentManager::BuildCompList() {
  auto* grid = new TDBGrid(PanCompList);
  auto* layout = new QVBoxLayout(PanCompList);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(grid);
  grid->setStyleSheet(kGridStyle);
  grid->setShowGrid(true);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The columns must exist before a width can be set. Only the first needs one, as the last
  // section stretches over the rest.
  grid->SetColumns({{"CompName", "Orderable Part #"}, {"CompDesc", "Description"}});
  grid->setColumnWidth(0, kPartNumberColumnWidth);
  grid->OnDblClick = [this](QWidget*) { GridCompsDblClick(); };
  // Enter on a row shows its part as a left double-click does.
  OnActivate(*grid, [this](QWidget*) { GridCompsDblClick(); });
  grid->OnRightDblClick = [this](QWidget*) { GridCompsRightDblClick(); };
  FGridComps = grid;
  // Made into a shown page, it shows and takes its place at once, as one
  // made with the page would have.
  if (PanCompList->isVisible()) {
    // Qt keeps a child added to a visible parent hidden until it is shown; activate() places it
    // now instead of on a later pass of the event loop.
    grid->show();
    layout->activate();
  }
}

void TContentManager::BuildDocument() {
  PanDocument->layout()->addWidget(EditRTFDoc);
  EditRTFDoc->setDocument(&FDisplay.Document());
  EditRTFDoc->setReadOnly(true);
  EditRTFDoc->setUndoRedoEnabled(true);
  // Connected after setDocument, so that attaching the document does not count as a change.
  QObject::connect(EditRTFDoc, &QTextEdit::textChanged, this, [this] { FDisplay.MarkDocumentModified(); });
  // The member is declared as a plain QTextEdit because TContentRichText is local to this source;
  // the constructor makes no other kind, so the cast holds.
  static_cast<TContentRichText*>(EditRTFDoc)->OnHyperlinkClick = [this](const TRichTextHyperlink& link) {
    FHost.OpenHyperlink(QStringTo1252(link.Url));
  };
}

QToolBar& TContentManager::FormatBar() {
  if (FFormatBar == nullptr) BuildFormatBar();
  return *FFormatBar;
}

// Needs FFormatBar to be set already. The mark is explicit because a format applied with no
// selection affects only text typed next and may not raise textChanged.
QAction* TContentManager::AddFormatAction(const QString& text, const std::function<void()>& apply) {
  QAction* action = FFormatBar->addAction(text);
  QObject::connect(action, &QAction::triggered, this, [this, apply] {
    RunGuarded([&] {
      apply();
      FDisplay.MarkDocumentModified();
    });
  });
  return action;
}

void TContentManager::BuildFormatBar() {
  FFormatBar = new QToolBar(PanDocument);
  auto* comboFontName = new QComboBox(FFormatBar);
  auto* comboFontSize = new QComboBox(FFormatBar);
  for (const char* name : kFontNames) comboFontName->addItem(QString::fromLatin1(name));
  for (int size : kFontSizes) comboFontSize->addItem(QString::number(size));
  FFormatBar->addWidget(comboFontName);
  FFormatBar->addWidget(comboFontSize);
  // textActivated fires only when the user picks an entry, so filling the box does not format
  // anything.
  QObject::connect(comboFontName, &QComboBox::textActivated, this, [this](const QString& name) {
    EditRTFDoc->setFontFamily(name);
    FDisplay.MarkDocumentModified();
  });
  QObject::connect(comboFontSize, &QComboBox::textActivated, this, [this](const QString& size) {
    EditRTFDoc->setFontPointSize(size.toDouble());
    FDisplay.MarkDocumentModified();
  });
  FFormatBar->addSeparator();
  // Each of B, I and U drawn in the style it applies.
  QFont style = FFormatBar->font();
  style.setBold(true);
  AddFormatAction("B", [this] {
    // Toggles by weight: bold (700) is above normal (400) and goes back to normal, while normal
    // turns bold.
    EditRTFDoc->setFontWeight(EditRTFDoc->fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
  })->setFont(style);
  style.setBold(false);
  style.setItalic(true);
  AddFormatAction("I", [this] { EditRTFDoc->setFontItalic(!EditRTFDoc->fontItalic()); })->setFont(style);
  style.setItalic(false);
  style.setUnderline(true);
  AddFormatAction("U", [this] { EditRTFDoc->setFontUnderline(!EditRTFDoc->fontUnderline()); })->setFont(style);
  // Not made by AddFormatAction, which marks the document every time: this dialog can be
  // cancelled, so its handler marks only a real change. The same goes for Create Hyperlink below.
  QObject::connect(FFormatBar->addAction("Color"), &QAction::triggered, this,
                   [this] { RunGuarded([this] { BtnColorClick(); }); });
  FFormatBar->addSeparator();
  AddFormatAction("Left", [this] { EditRTFDoc->setAlignment(Qt::AlignLeft); });
  AddFormatAction("Center", [this] { EditRTFDoc->setAlignment(Qt::AlignHCenter); });
  AddFormatAction("Right", [this] { EditRTFDoc->setAlignment(Qt::AlignRight); });
  AddFormatAction("Justify", [this] { EditRTFDoc->setAlignment(Qt::AlignJustify); });
  FFormatBar->addSeparator();
  QObject::connect(FFormatBar->addAction("Create Hyperlink"), &QAction::triggered, this,
                   [this] { RunGuarded([this] { BtnCreateHyperlinkClick(); }); });
  // Shown with a document. Hidden till then it is left out of the pane's
  // size, which would otherwise measure its buttons (and load the italic
  // font for "I") before the first frame.
  FFormatBar->hide();
  // Index 0 puts the bar above the editor even when it is built later, with the editor already in
  // the layout.
  static_cast<QVBoxLayout*>(PanDocument->layout())->insertWidget(0, FFormatBar);
}

void TContentManager::BtnColorClick() {
  if (FHost.SelectTextColor()) FDisplay.MarkDocumentModified();
}

void TContentManager::BtnCreateHyperlinkClick() {
  // textCursor returns a copy, so the link is made on the text that was selected when the button
  // was clicked. A cancelled dialog gives no target and leaves the document as it was.
  QTextCursor selection = EditRTFDoc->textCursor();
  const std::optional<std::string> target =
      FHost.CreateHyperlink(QStringTo1252(selection.selectedText()), FGlobal.Options.sWebPath);
  if (!target) return;
  InputHyperlink(selection, QStringFrom1252(*target));
  FDisplay.MarkDocumentModified();
}

void TContentManager::DisplayContent(int32_t lTopicId) {
  switch (FDisplay.DisplayContent(lTopicId)) {
    case TContentPanel::CompList:
      GridComps().SetDataSource(&FData.DataCompList);
      Panels->setCurrentWidget(PanCompList);
      break;
    case TContentPanel::Document:
      // Outside editor mode the pointer is tested directly, since FormatBar() would build a bar
      // just to hide it.
      if (FGlobal.Options.bEditorMode)
        FormatBar().show();
      else if (FFormatBar != nullptr)
        FFormatBar->hide();
      Panels->setCurrentWidget(PanDocument);
      EditRTFDoc->moveCursor(QTextCursor::Start);  // a document is read from its top
      break;
    case TContentPanel::Unchanged:
      break;
  }
  // Runs for an unchanged panel too, so a document already in front still takes on the current
  // editor mode.
  SetControls();
}

void TContentManager::SetControls() {
  if (FDisplay.ActiveContentType() != TContentType::ctDocument) return;
  const bool editable = FGlobal.Options.bEditorMode;
  // setReadOnly resets the interaction flags, so it comes first; in the other order the flags
  // chosen below would be lost.
  EditRTFDoc->setReadOnly(!editable);
  EditRTFDoc->setTextInteractionFlags(editable ? Qt::TextEditorInteraction
                                               : Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
}

}  // namespace kestrova
