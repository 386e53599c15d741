/*
 * Edits the current topic row through data-aware controls bound to DataTopics, and swaps the panel
 * below them to suit the content type. Each showing first brings the matching panel forward and
 * reads the document size, since the row may differ from the last one shown. OK runs in a fixed
 * order: check a component list's SQL, copy it to ContentReference, let TTopicRecords attach a
 * missing document, post the row if it is being edited or inserted, then close. A refused
 * statement stops this before anything is written. The Cancel button drops the pending edit before
 * it closes the dialog.
 */
#include "app/shell/forms/topic_props.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/shell/topic_records.h"
#include "app/shell/topic_sql_check.h"
#include "engine/core/text/charset_1252.h"
#include "platform/dataset/field.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/field_controls.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/radio_group.h"
#include "platform/qt/screen_cursor.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

// Must stay the position of "Component List" in the SetItems call, because BtnOKClick compares it
// with ItemIndex().
constexpr int kCompListItem = 0;  // "Component List" in RGrpContentType

QPushButton* AddPushButton(QLayout& layout, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  layout.addWidget(button);
  return button;
}

// The refusal of a list's SQL, with what the check found (the engine names an
// unknown column or table) beneath it as a sentence of its own.
std::string InvalidCompListSqlText(std::string reason) {
  // front() on an empty string is undefined, hence the test. A reason "unknown column X" is shown
  // as "Unknown column X"; an empty one leaves just the general message.
  if (!reason.empty()) reason.front() = kolvex::UpperCase1252(reason.front());
  return std::string(kInvalidCompListSql) + "\n\n" + reason;
}

}  // namespace

TTopicProps::TTopicProps(TData& data, QWidget* parent)
    : QDialog(parent),
      EditTopicTitle(new TDBEdit(this)),
      RGrpContentType(new TDBRadioGroup(this)),
      Panels(new QStackedWidget(this)),
      FData(data) {
  setWindowTitle("Topic Properties");
  EditTopicTitle->Binding().SetDataSource(&data.DataTopics);
  EditTopicTitle->Binding().SetDataField("TopicTitle");
  RGrpContentType->setTitle("Content Type");
  // Captions, stored values and panels are matched by position alone: 0 is Component List, "C" and
  // the SQL panel; 1 is Document and "D"; 2 is Hyperlink and "H". A new type must go at the same
  // place in both lists and in the addWidget calls below.
  RGrpContentType->SetItems({"Component List", "Document", "Hyperlink"});
  RGrpContentType->SetValues({"C", "D", "H"});
  RGrpContentType->SetDataSource(&data.DataTopics);
  RGrpContentType->SetDataField("ContentType");
  RGrpContentType->OnClick = [this](QWidget*) { RGrpContentTypeClick(); };
  Panels->addWidget(BuildCompListPanel());
  Panels->addWidget(BuildDocumentPanel());
  Panels->addWidget(BuildHyperlinkPanel());

  auto* title = new QFormLayout;
  title->addRow("Title:", EditTopicTitle);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  BtnOK = AddPushButton(*buttons, "OK", this);
  BtnCancel = AddPushButton(*buttons, "Cancel", this);
  BtnOK->setDefault(true);
  OnClick(*BtnOK, [this](QWidget*) { BtnOKClick(); });
  OnClick(*BtnCancel, [this](QWidget*) { BtnCancelClick(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(title);
  layout->addWidget(RGrpContentType);
  layout->addWidget(Panels, 1);
  layout->addLayout(buttons);
  resize(440, 400);
}

// The panel is created without a parent; Panels takes ownership when the constructor adds it, and
// the panel owns its child widgets. The same holds for the other two builders.
QWidget* TTopicProps::BuildCompListPanel() {
  PanCompList = new QWidget;
  MemoSQL = new TDBMemo(PanCompList);
  MemoSQL->Binding().SetDataSource(&FData.DataTopics);
  MemoSQL->Binding().SetDataField("SQLStatement");
  auto* layout = new QVBoxLayout(PanCompList);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("SQL Statement:", PanCompList));
  layout->addWidget(MemoSQL);
  return PanCompList;
}

QWidget* TTopicProps::BuildDocumentPanel() {
  PanDocument = new QWidget;
  auto* layout = new QVBoxLayout(PanDocument);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("Document:", PanDocument));
  auto* size = new QHBoxLayout;
  size->addWidget(new QLabel("Current size:", PanDocument));
  LabDocumentSize = new QLabel(PanDocument);
  size->addWidget(LabDocumentSize);
  size->addStretch();
  layout->addLayout(size);
  layout->addWidget(
      new QLabel("Note:\nDouble click this document\nin the Topics pane to view\nand edit its contents.", PanDocument));
  auto* buttons = new QHBoxLayout;
  for (const char* caption : {"&Import", "&Export", "&Clear"})
    OnClick(*AddPushButton(*buttons, caption, PanDocument), [this](QWidget*) { CancelPendingChanges(); });
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();
  return PanDocument;
}

QWidget* TTopicProps::BuildHyperlinkPanel() {
  PanHyperlink = new QWidget;
  MemoHyperlink = new TDBMemo(PanHyperlink);
  MemoHyperlink->Binding().SetDataSource(&FData.DataTopics);
  MemoHyperlink->Binding().SetDataField("Hyperlink");
  auto* layout = new QVBoxLayout(PanHyperlink);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("Hyperlink:", PanHyperlink));
  layout->addWidget(MemoHyperlink);
  return PanHyperlink;
}

void TTopicProps::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Called directly because showing the dialog is not a click, so the panel could otherwise still
  // be the one for the previous topic's type.
  RGrpContentTypeClick();
  ShowDocumentSize();
  EditTopicTitle->setFocus();
  EditTopicTitle->selectAll();
}

void TTopicProps::RGrpContentTypeClick() {
  const int index = RGrpContentType->ItemIndex();
  // A negative index means no type is chosen; the panel already in front then stays.
  if (index >= 0) Panels->setCurrentIndex(index);
}

void TTopicProps::ShowDocumentSize() {
  // With Topics closed no field is looked up, and the label reads "0 bytes", as it does for an
  // empty document.
  const kolvex::TField* document = FData.Topics.Active() ? FData.Topics.FieldByName("Document") : nullptr;
  const size_t bytes = document != nullptr ? document->AsBytes().size() : 0;
  LabDocumentSize->setText(QString::number(bytes) + " bytes");
}

std::optional<std::string> TTopicProps::CompListSqlFault() {
  // The guard lasts until this function returns, so the hourglass is gone before BtnOKClick opens
  // its message box.
  THourglassGuard hourglass;
  kolvex::TKolvexQuery query(nullptr);
  query.SetDatabaseName(kDatabaseName);
  // Reads the memo rather than the field, so the text checked is what the user sees, converted to
  // Windows-1252 as BtnOKClick converts it for storing.
  query.SQL().SetText(QStringTo1252(MemoSQL->toPlainText()));
  return PrepareSingleSelect(query);
}

void TTopicProps::BtnOKClick() {
  // The SQL is checked for a component list only; for the other types, whatever the hidden memo
  // holds does not block OK.
  if (RGrpContentType->ItemIndex() == kCompListItem) {
    if (const std::optional<std::string> fault = CompListSqlFault()) {
      MessageBox(InvalidCompListSqlText(*fault), kProgramName, TMessageIcon::Error, mbOK);
      MemoSQL->setFocus();
      return;
    }
  }
  kolvex::TKolvexTable& topics = FData.Topics;
  if (RGrpContentType->ItemIndex() == kCompListItem) {
    const std::string sql = QStringTo1252(MemoSQL->toPlainText());
    // Comparing first keeps an unchanged statement from putting the row into edit state, which
    // would cause a needless Post below.
    if (topics.FieldByName("ContentReference")->AsString() != sql) {
      // A row already being edited or inserted keeps its state, and with it the changes made
      // through the bound controls.
      if (topics.State() != kolvex::dsEdit && topics.State() != kolvex::dsInsert) topics.Edit();
      topics.FieldByName("ContentReference")->SetAsString(sql);
    }
  }
  // Comes before the state test, so that a row this call leaves in edit state is posted too.
  TTopicRecords(FData).AttachDocumentIfMissing();
  // A row in neither state has nothing to post, and OK then just closes the dialog.
  if (topics.State() == kolvex::dsEdit || topics.State() == kolvex::dsInsert) topics.Post();
  accept();
}

void TTopicProps::CancelPendingChanges() { FData.Topics.Cancel(); }

void TTopicProps::BtnCancelClick() {
  CancelPendingChanges();
  reject();
}

}  // namespace kestrova
