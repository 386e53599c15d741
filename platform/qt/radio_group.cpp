/*
 * Keeps a group of radio buttons in step with FItemIndex, and in the data-aware group with a
 * field. Clicks arrive through the virtual ButtonClicked, and changes of the field through
 * ShowField; both end in SetItemIndex, which checks the button and fires OnClick on a change. The
 * data link's OnUpdateData goes the other way, writing the chosen item's value to the field.
 */
#include "platform/qt/radio_group.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

#include "platform/dataset/data_links.h"
#include "platform/dataset/field.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), FButtons(new QButtonGroup(this)) {
  new QGridLayout(this);
  QObject::connect(FButtons, &QButtonGroup::idClicked, this,
                   [this](int index) { RunGuarded([&] { ButtonClicked(index); }); });
}

TRadioGroup::~TRadioGroup() = default;

void TRadioGroup::SetItems(const std::vector<std::string>& items) {
  FItems = items;
  FItemIndex = -1;
  for (QAbstractButton* button : FButtons->buttons()) delete button;
  // The button's id is its item index, which idClicked and LayOut rely on.
  for (size_t i = 0; i < FItems.size(); ++i)
    FButtons->addButton(new QRadioButton(QStringFrom1252(FItems[i]), this), static_cast<int>(i));
  LayOut();
}

void TRadioGroup::SetColumns(int columns) {
  FColumns = std::max(columns, 1);
  LayOut();
}

void TRadioGroup::LayOut() {
  auto* grid = static_cast<QGridLayout*>(layout());
  const int count = static_cast<int>(FItems.size());
  // Rounded up: 5 items in 2 columns need 3 rows, so items 0 to 2 fill the first column and 3 and
  // 4 the second. With no items rows is 0, but the loop that divides by it does not run.
  const int rows = (count + FColumns - 1) / FColumns;
  for (int i = 0; i < count; ++i) grid->addWidget(FButtons->button(i), i % rows, i / rows);
}

int TRadioGroup::IndexOf(const std::string& caption) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == caption) return static_cast<int>(i);
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  if (index < -1 || index >= static_cast<int>(FItems.size())) index = -1;
  // Done even when the index stays the same: after a click that is refused, Qt has checked the
  // clicked button while FItemIndex still names the old one.
  CheckButton(index);
  if (index == FItemIndex) return;
  FItemIndex = index;
  if (OnClick) RunGuarded([this] { OnClick(this); });
}

void TRadioGroup::CheckButton(int index) {
  if (index >= 0) {
    FButtons->button(index)->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked: let go of it for none.
  FButtons->setExclusive(false);
  for (QAbstractButton* button : FButtons->buttons()) button->setChecked(false);
  FButtons->setExclusive(true);
}

TDBRadioGroup::TDBRadioGroup(QWidget* parent)
    : TRadioGroup(parent), FDataLink(std::make_unique<kolvex::TFieldDataLink>()) {
  FDataLink->OnDataChange = [this] { ShowField(); };
  FDataLink->OnActiveChange = [this] { ShowField(); };
  FDataLink->OnUpdateData = [this] { FDataLink->Field()->SetAsString(Value()); };
}

// Defined here because deleting the link needs the complete TFieldDataLink, which the header only
// declares.
TDBRadioGroup::~TDBRadioGroup() = default;

void TDBRadioGroup::SetDataSource(kolvex::TDataSource* source) { FDataLink->SetDataSource(source); }

void TDBRadioGroup::SetDataField(const std::string& fieldName) { FDataLink->SetFieldName(fieldName); }

std::string TDBRadioGroup::ValueOf(int index) const {
  if (index < 0) return {};
  const auto i = static_cast<size_t>(index);
  // Falls back item by item: with one value and two captions, item 1 has its caption as value. The
  // index must be below the number of items.
  return i < FValues.size() ? FValues[i] : Items()[i];
}

std::string TDBRadioGroup::Value() const { return ValueOf(ItemIndex()); }

void TDBRadioGroup::ShowField() {
  const kolvex::TField* field = FDataLink->Field();
  int index = -1;
  if (field != nullptr) {
    const std::string text = field->AsString();
    // The first match wins when two items share a value.
    for (int i = 0; i < static_cast<int>(Items().size()) && index < 0; ++i)
      if (ValueOf(i) == text) index = i;
  }
  SetItemIndex(index);
}

void TDBRadioGroup::ButtonClicked(int index) {
  if (FDataLink->Field() == nullptr || !FDataLink->Edit()) {
    ShowField();
    return;
  }
  // The choice comes before the write, since OnUpdateData takes Value from it. OnClick therefore
  // runs before UpdateRecord is called.
  SetItemIndex(index);
  FDataLink->Modified();
  FDataLink->UpdateRecord();
}

}  // namespace kestrova
