// Radio groups: a framed set of radio buttons chosen by index, and the
// data-aware one that shows and writes one field.
//
// TRadioGroup lays its items out column by column (Columns columns, the
// first columns one item longer when they do not divide evenly). OnClick
// fires on every change of ItemIndex, a click's or the program's.
//
// TDBRadioGroup binds to DataField of DataSource: it checks the item whose
// value (Values, or the caption when Values is shorter) equals the field's
// text, and none for any other text; it follows scrolling, edit, post and
// cancel. A click puts the dataset in edit mode and writes the item's value
// to the field at once; when the dataset cannot be edited, the choice goes
// back to the field's value.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QGroupBox>

class QButtonGroup;

namespace kolvex {
class TDataSource;
class TFieldDataLink;
}  // namespace kolvex

namespace kestrova {

class TRadioGroup : public QGroupBox {
 public:
  explicit TRadioGroup(QWidget* parent = nullptr);
  ~TRadioGroup() override;

  // Windows-1252 captions; replacing them clears the choice.
  void SetItems(const std::vector<std::string>& items);
  const std::vector<std::string>& Items() const { return FItems; }
  void SetColumns(int columns);
  // -1 for none.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  // The index of the item with this caption, or -1.
  int IndexOf(const std::string& caption) const;

  std::function<void(QWidget* Sender)> OnClick;

 protected:
  // A user's click chose index; the default takes it.
  virtual void ButtonClicked(int index) { SetItemIndex(index); }

 private:
  void LayOut();
  void CheckButton(int index);

  std::vector<std::string> FItems;
  int FColumns = 1;
  int FItemIndex = -1;
  QButtonGroup* FButtons;
};

class TDBRadioGroup : public TRadioGroup {
 public:
  explicit TDBRadioGroup(QWidget* parent = nullptr);
  ~TDBRadioGroup() override;

  void SetDataSource(kolvex::TDataSource* source);
  void SetDataField(const std::string& fieldName);
  // Windows-1252 values of the items, in order.
  void SetValues(const std::vector<std::string>& values) { FValues = values; }
  // The value of the chosen item; empty for none.
  std::string Value() const;

 protected:
  void ButtonClicked(int index) override;

 private:
  std::string ValueOf(int index) const;
  void ShowField();

  std::vector<std::string> FValues;
  std::unique_ptr<kolvex::TFieldDataLink> FDataLink;
};

}  // namespace kestrova
