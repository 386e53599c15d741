// The properties of the current topic row (Topics through DataTopics):
// its title, its content type, and per type the list's SQL, the document
// or the hyperlink, each on a panel of its own that the type brings to the
// front.
//
// OK keeps the changes only when a component list's SQL is a single SELECT
// (topic_sql_check.h: prepared, never run); otherwise it says so, with the
// reason beneath (the engine's message for a statement it cannot prepare),
// and the dialog stays open with the SQL focused. The SQL kept is also the one the
// content pane lists (ContentReference), so the two never differ. A document topic without a
// document gets an empty one. Cancel, Import, Export and Clear drop the
// pending changes.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace kestrova {

class TData;
class TDBEdit;
class TDBMemo;
class TDBRadioGroup;

inline constexpr char kInvalidCompListSql[] = "The component list SQL statement is invalid.";

class TTopicProps : public QDialog {
 public:
  explicit TTopicProps(TData& data, QWidget* parent = nullptr);

  void BtnOKClick();
  void BtnCancelClick();
  void RGrpContentTypeClick();

  TDBEdit* EditTopicTitle;
  TDBRadioGroup* RGrpContentType;
  QStackedWidget* Panels;
  QWidget* PanCompList;
  TDBMemo* MemoSQL;
  QWidget* PanDocument;
  QLabel* LabDocumentSize;  // the topic's document, in bytes
  QWidget* PanHyperlink;
  TDBMemo* MemoHyperlink;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildCompListPanel();
  QWidget* BuildDocumentPanel();
  QWidget* BuildHyperlinkPanel();
  // Why the SQL memo's text is not a single SELECT; nullopt when it is.
  std::optional<std::string> CompListSqlFault();
  void CancelPendingChanges();
  void ShowDocumentSize();

  TData& FData;
};

}  // namespace kestrova
