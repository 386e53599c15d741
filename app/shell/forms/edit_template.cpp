/*
 * Edits one row of the Templates dataset through three data-bound controls: a name box, a type
 * lookup and a rich text page. The tool panel, the ruler and the popup menu all act on that page,
 * and the field, hyperlink and colour dialogs are borrowed by reference and run modally. Nothing
 * reaches the table until BtnOKClick has moved the controls' text into the row, checked the name
 * and posted. Every other way out ends in done, which cancels the row's changes.
 */
#include "app/shell/forms/edit_template.h"

#include <QComboBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/shell/forms/create_hyperlink.h"
#include "app/shell/forms/db_rich_text_edit.h"
#include "app/shell/forms/insert_field.h"
#include "app/shell/forms/select_text_color.h"
#include "app/shell/forms/text_ruler.h"
#include "app/shell/template_catalog.h"
#include "platform/dataset/field.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/text_1252.h"
#include "platform/richtext/merge_fields.h"

namespace kestrova {

namespace {

constexpr int kTemplateFontSizes[] = {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 72};

QToolButton* MakeTool(QWidget* parent, const QString& text, const QString& hint, bool checkable = false) {
  auto* tool = new QToolButton(parent);
  tool->setText(text);
  tool->setToolTip(hint);
  tool->setCheckable(checkable);
  tool->setAutoRaise(true);
  return tool;
}

// Shades the merge fields of the page so that the author tells them from
// text. The shade is a selection of the view only: it changes neither the
// page nor its stored form, and so puts no dataset into edit mode.
void ShadeMergeFields(QTextEdit& editor) {
  static const QColor mergeFieldShade(0xDD, 0xE6, 0xF0);
  QList<QTextEdit::ExtraSelection> shades;
  // Walks each block's fragments, a fragment being a run of text with one character format. A
  // fragment at position 12 with length 9 is selected from anchor 12 to position 21.
  for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!IsMergeField(fragment.charFormat())) continue;
      QTextEdit::ExtraSelection shade;
      shade.cursor = QTextCursor(editor.document());
      shade.cursor.setPosition(fragment.position());
      shade.cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      shade.format.setBackground(mergeFieldShade);
      shades.append(shade);
    }
  // Replaces the previous set as a whole, so shades of deleted fields vanish, and an empty list
  // clears them all.
  editor.setExtraSelections(shades);
}

// The tool is both sender and context, so the connection and the handler it owns go when the tool
// is destroyed. What the handler captures must live at least that long.
void ConnectGuarded(QToolButton* tool, std::function<void()> handler) {
  QObject::connect(tool, &QToolButton::clicked, tool, [handler = std::move(handler)] { RunGuarded(handler); });
}

}  // namespace

TEditTemplate::TEditTemplate(TData& data, TInsertField& insertField, TCreateHyperlink& createHyperlink,
                             TSelectTextColor& selectTextColor, QWidget* parent)
    : QDialog(parent),
      EditTempName(new TDBEdit(this)),
      EditCompType(new TDBLookupComboBox(this)),
      EditTemp(new TDBRichTextEdit(this)),
      ToolCreateHyperlink(nullptr),
      BtnInsertField(new QPushButton("&Insert Field", this)),
      PopupTemplate(new QMenu(this)),
      FData(data),
      FInsertField(insertField),
      FCreateHyperlink(createHyperlink),
      FSelectTextColor(selectTextColor) {
  setWindowTitle("Edit Template");
  resize(720, 560);
  // The three controls share the source DataTemplates, so they stay on the same row. The lookup
  // box also needs DataCompTypes for its list.
  EditTempName->Binding().SetDataSource(&data.DataTemplates);
  EditTempName->Binding().SetDataField("TemplateName");
  EditCompType->Binding().SetDataSource(&data.DataTemplates);
  EditCompType->Binding().SetDataField("CompTypeId");
  EditCompType->SetListSource(&data.DataCompTypes, "CompTypeId", "CompTypeName");
  EditTemp->Binding().SetDataSource(&data.DataTemplates);
  EditTemp->Binding().SetDataField("Template");
  // Setting extra selections is no change of the document, so the shading does not raise
  // textChanged again and cannot loop.
  connect(EditTemp, &QTextEdit::textChanged, this, [this] { ShadeMergeFields(*EditTemp); });
  // Wherever the caret goes, what is typed at a field's edge is text of its
  // own, not more of the field.
  connect(EditTemp, &QTextEdit::cursorPositionChanged, this, [this] {
    // textCursor returns a copy. What the call does to it reaches the editor only through
    // setTextCursor.
    QTextCursor cursor = EditTemp->textCursor();
    if (TypeBesideMergeField(cursor)) EditTemp->setTextCursor(cursor);
  });

  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout;
  fields->addRow("Template Name:", EditTempName);
  fields->addRow("Component Type:", EditCompType);
  layout->addLayout(fields);
  layout->addWidget(new QLabel("Template:", this));
  // MakeToolPanel connects to EditTemp and sets ToolCreateHyperlink, which is null until this
  // call.
  layout->addWidget(MakeToolPanel());
  auto* page = new QVBoxLayout;
  page->setSpacing(0);
  Ruler = new TTextRuler(*EditTemp, this);
  page->addWidget(Ruler);
  page->addWidget(EditTemp, 1);
  layout->addLayout(page, 1);

  // With this policy the page emits customContextMenuRequested in place of opening its standard
  // edit menu.
  EditTemp->setContextMenuPolicy(Qt::CustomContextMenu);
  QAction* insertFieldEntry = PopupTemplate->addAction("Insert &Field...");
  PopupTemplate->addAction("Insert &Picture...");  // no action, as the menu offers it
  connect(insertFieldEntry, &QAction::triggered, this, [this] { RunGuarded([this] { BtnInsertFieldClick(); }); });
  connect(EditTemp, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupTemplate->popup(EditTemp->mapToGlobal(at)); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BtnInsertField);
  buttons->addStretch();
  auto* ok = new QPushButton("OK", this);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  OnClick(*ok, [this](QWidget*) { BtnOKClick(); });
  OnClick(*BtnInsertField, [this](QWidget*) { BtnInsertFieldClick(); });
  // reject leads to done with a result other than Accepted, and the row's changes are cancelled
  // there.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The page still changes while the children go (its field's data link
// shows an empty page as it lets go); the shading must not run then.
TEditTemplate::~TEditTemplate() { EditTemp->disconnect(this); }

// Builds the row of formatting tools over the page. Each tool acts on EditTemp's current selection
// or, where nothing is selected, on the format of what is typed next. The alignment tools act on
// whole paragraphs instead.
QWidget* TEditTemplate::MakeToolPanel() {
  auto* panel = new QWidget(this);
  auto* tools = new QHBoxLayout(panel);
  tools->setContentsMargins(0, 0, 0, 0);
  auto* fontName = new QFontComboBox(panel);
  auto* fontSize = new QComboBox(panel);
  for (const int size : kTemplateFontSizes) fontSize->addItem(QString::number(size));
  // The box is not editable, so this only picks an entry that exists: 10 has to stay in
  // kTemplateFontSizes. The connection is made further down, so the page is not touched by it.
  fontSize->setCurrentText("10");
  tools->addWidget(fontName);
  tools->addWidget(fontSize);
  connect(fontName, &QFontComboBox::currentFontChanged, EditTemp,
          [this](const QFont& font) { EditTemp->setFontFamily(font.family()); });
  // textActivated is raised by the user's choice and not by a change from code.
  connect(fontSize, &QComboBox::textActivated, EditTemp,
          [this](const QString& size) { EditTemp->setFontPointSize(size.toDouble()); });

  QToolButton* color = MakeTool(panel, "Color", "Text colour");
  ConnectGuarded(color, [this] { ApplyColor(); });
  tools->addWidget(color);
  const std::pair<const char*, Qt::Alignment> alignments[] = {
      {"Right", Qt::AlignRight}, {"Center", Qt::AlignHCenter}, {"Left", Qt::AlignLeft}};
  for (const auto& [caption, alignment] : alignments) {
    // toLower works on the finished text, so "Right" gives the hint "align right" while the
    // caption keeps its capital.
    QToolButton* align = MakeTool(panel, caption, QString("Align %1").arg(caption).toLower());
    // The init-capture copies the value: a structured binding cannot be captured by name before
    // C++20, and the loop variable is gone by the time of the click.
    ConnectGuarded(align, [this, alignment = alignment] { EditTemp->setAlignment(alignment); });
    tools->addWidget(align);
  }
  QToolButton* bold = MakeTool(panel, "B", "Bold");
  ConnectGuarded(bold, [this] {
    // Only an exact Bold is switched off. Any other weight, such as DemiBold, turns Bold at the
    // first click and Normal at the second.
    EditTemp->setFontWeight(EditTemp->fontWeight() == QFont::Bold ? QFont::Normal : QFont::Bold);
  });
  QToolButton* italic = MakeTool(panel, "I", "Italic");
  ConnectGuarded(italic, [this] { EditTemp->setFontItalic(!EditTemp->fontItalic()); });
  QToolButton* justify = MakeTool(panel, "Justify", "Justify");
  ConnectGuarded(justify, [this] { EditTemp->setAlignment(Qt::AlignJustify); });
  QToolButton* underline = MakeTool(panel, "U", "Underline");
  ConnectGuarded(underline, [this] { EditTemp->setFontUnderline(!EditTemp->fontUnderline()); });
  ToolCreateHyperlink = MakeTool(panel, "Hyperlink", "Link the selection to the part's product page", true);
  ConnectGuarded(ToolCreateHyperlink, [this] { ToolCreateHyperlinkClick(); });
  for (QToolButton* tool : {bold, italic, justify, underline, ToolCreateHyperlink}) tools->addWidget(tool);
  QFont boldFont = bold->font();
  boldFont.setBold(true);
  bold->setFont(boldFont);
  tools->addStretch();
  return panel;
}

void TEditTemplate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The page was loaded with the caret after its last character; it reads
  // from the top.
  EditTemp->moveCursor(QTextCursor::Start);
  EditTemp->verticalScrollBar()->setValue(0);
  EditTempName->setFocus();
}

// A row that is neither being edited nor inserted has nothing to store, and the dialog just
// closes. If the name is refused, the function returns before Post and accept, and the row stays
// in its edit state with the typed text.
void TEditTemplate::BtnOKClick() {
  kolvex::TDataSet& templates = FData.Templates;
  if (templates.State() == kolvex::dsEdit || templates.State() == kolvex::dsInsert) {
    // The boxes' text into the row first: the name is checked as it would
    // be stored.
    templates.UpdateRecord();
    const kolvex::TField* templateId = templates.FieldByName("TemplateId");
    // The id tells the check which row is being saved. A row whose TemplateId is still null passes
    // 0.
    const std::string problem = TemplateNameProblem(FData, templates.FieldByName("TemplateName")->AsString(),
                                                    templateId->IsNull() ? 0 : templateId->AsInteger());
    if (!problem.empty()) {
      MessageBox(problem, kProgramName, TMessageIcon::Error, mbOK);
      EditTempName->setFocus();
      return;
    }
    // If Post throws, accept is not reached and the dialog stays open.
    templates.Post();
  }
  accept();
}

// QDialog brings accept, reject, Escape and the window's close button here, so one test covers all
// ways of closing. After OK the row is already posted and must not be cancelled.
void TEditTemplate::done(int result) {
  // Closing without OK leaves the row as it was.
  if (result != QDialog::Accepted) RunGuarded([this] { FData.Templates.Cancel(); });
  QDialog::done(result);
}

void TEditTemplate::BtnInsertFieldClick() {
  const kolvex::TField* compType = FData.Templates.FieldByName("CompTypeId");
  // Set before the dialog runs, because its show event reads CompTypeId to fill the list. A null
  // type is passed as 0.
  FInsertField.CompTypeId = compType->IsNull() ? 0 : compType->AsInteger();
  CenterSubform(*this, FInsertField);
  if (ExecModal(FInsertField) != QDialog::Accepted) return;
  // The field goes in through a copy of the cursor, which is then set back so that the editor's
  // caret follows the insertion.
  QTextCursor cursor = EditTemp->textCursor();
  InputMergeField(cursor, QStringFrom1252(FInsertField.sField));
  EditTemp->setTextCursor(cursor);
  EditTemp->setFocus();
}

// The tool is checkable, and a click flips its state before the signal arrives: a click on the
// raised tool finds it checked here. It is raised again afterwards, so the next click opens the
// dialog too. setChecked does not raise clicked, so this does not run twice.
void TEditTemplate::ToolCreateHyperlinkClick() {
  if (ToolCreateHyperlink->isChecked()) FCreateHyperlink.Open(*EditTemp, true);
  ToolCreateHyperlink->setChecked(false);
}

void TEditTemplate::ApplyColor() {
  CenterSubform(*this, FSelectTextColor);
  if (ExecModal(FSelectTextColor) == QDialog::Accepted) EditTemp->setTextColor(FSelectTextColor.SelectedColor());
}

}  // namespace kestrova
