// Controls bound to one field of a data source: an edit, a memo and a
// look-up combo box. Each shows the field's text of the current record and
// follows scrolling, edit, post and cancel. The user's first change puts
// the dataset in edit mode (when the source allows it; otherwise the
// field's value comes back); the control's text is written to the field
// when the dataset posts and when the control loses the focus.
//
// TFieldBinding holds what the three share: the field data link and the
// rule that text shown from the field is not a change of the user's.
// Texts are Windows-1252 in the fields, one byte a character, so a text
// field's width in bytes is the most characters its edit takes: the edit
// and the memo refuse more, rather than the field cutting it when posted.
// A character the code page lacks is not changed into another either: the
// post raises EUnstorableText (text_1252.h) naming it, and nothing is
// written; leaving the control with such text keeps the change pending.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace kolvex {
class TDataSource;
class TField;
class TFieldDataLink;
}  // namespace kolvex

namespace kestrova {

// The most characters a field holds: a text field's width; 0 (no limit)
// for any other field and for none.
int FieldTextWidth(const kolvex::TField* field);

class TFieldBinding {
 public:
  // show puts a field's text into the control; read gives the control's;
  // limit gets the most characters the field holds (0: no limit) whenever
  // the bound field may have changed.
  TFieldBinding(std::function<void(const std::string&)> show, std::function<std::string()> read,
                std::function<void(int)> limit = {});
  ~TFieldBinding();

  void SetDataSource(kolvex::TDataSource* source);
  void SetDataField(const std::string& fieldName);
  kolvex::TField* Field() const;

  // The user changed the control.
  void UserChanged();
  // The control lost the focus: a pending change goes to the field.
  void UpdateRecord();

 private:
  void ShowField();

  std::unique_ptr<kolvex::TFieldDataLink> FDataLink;
  std::function<void(const std::string&)> FShow;
  std::function<std::string()> FRead;
  std::function<void(int)> FLimit;
  bool FShowing = false;
  bool FStartingEdit = false;
};

class TDBEdit : public QLineEdit {
 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  TFieldBinding& Binding() { return FBinding; }

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TFieldBinding FBinding;
};

class TDBMemo : public QPlainTextEdit {
 public:
  explicit TDBMemo(QWidget* parent = nullptr);
  TFieldBinding& Binding() { return FBinding; }

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Drops what the user's last change put past the field's width.
  void KeepWithinWidth();

  int FMaxLength = 0;  // characters; 0: no limit
  TFieldBinding FBinding;
};

// Lists ListField of the records of a list source and writes the chosen
// record's KeyField to the bound field (a key not in the list shows
// nothing chosen). The list is read when set and again with every change
// of the list dataset.
class TDBLookupComboBox : public QComboBox {
 public:
  explicit TDBLookupComboBox(QWidget* parent = nullptr);
  ~TDBLookupComboBox() override;
  TFieldBinding& Binding() { return FBinding; }
  void SetListSource(kolvex::TDataSource* source, const std::string& keyField, const std::string& listField);

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  class TListLink;
  void ReadList();
  void ShowKey(const std::string& key);

  std::vector<std::string> FKeys;
  std::string FKeyField;
  std::string FListField;
  std::string FShownKey;
  std::unique_ptr<TListLink> FListLink;
  TFieldBinding FBinding;
};

}  // namespace kestrova
