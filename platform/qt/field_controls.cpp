/*
 * Ties a widget's text to one field of a dataset in both directions. Notifications from the data
 * link run ShowField, which puts the field's text into the widget; the widget's change signal runs
 * UserChanged, which asks for edit mode and marks the change pending. The text itself is read back
 * only when the link asks for it, through OnUpdateData. Two flags in the binding separate these
 * paths, because the widget signals the program's changes and the user's alike. The look-up combo
 * box adds a second link that fills its list.
 */
#include "platform/qt/field_controls.h"

#include <algorithm>

#include <QTextCursor>
#include <QTextDocument>

#include "platform/dataset/data_links.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/field.h"
#include "platform/qt/data_set_excursion.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

// QLineEdit's own default, its "no limit".
constexpr int kNoLineEditLimit = 32767;

}  // namespace

// Memos and BLOBs have no width; numbers are not typed as text of one.
int FieldTextWidth(const kolvex::TField* field) {
  if (field == nullptr) return 0;
  const kolvex::TFieldType type = field->DataType();
  // A string field of Size 20 gives 20; an integer field gives 0, which the callers take as no
  // limit.
  return type == kolvex::ftString || type == kolvex::ftFixedChar || type == kolvex::ftWideString ? field->Size() : 0;
}

TFieldBinding::TFieldBinding(std::function<void(const std::string&)> show, std::function<std::string()> read,
                             std::function<void(int)> limit)
    : FDataLink(std::make_unique<kolvex::TFieldDataLink>()),
      FShow(std::move(show)),
      FRead(std::move(read)),
      FLimit(std::move(limit)) {
  FDataLink->OnDataChange = [this] { ShowField(); };
  FDataLink->OnActiveChange = [this] { ShowField(); };
  // FRead runs before SetAsString, so when it throws, the field keeps its old value.
  FDataLink->OnUpdateData = [this] { FDataLink->Field()->SetAsString(FRead()); };
}

TFieldBinding::~TFieldBinding() = default;

void TFieldBinding::SetDataSource(kolvex::TDataSource* source) { FDataLink->SetDataSource(source); }

void TFieldBinding::SetDataField(const std::string& fieldName) { FDataLink->SetFieldName(fieldName); }

kolvex::TField* TFieldBinding::Field() const { return FDataLink->Field(); }

void TFieldBinding::ShowField() {
  // Going into edit mode for the user's change must not put the field's
  // value back over what the user typed.
  if (FStartingEdit) return;
  // The limit goes first: a line edit cuts text set beyond its maximum length, so a narrower
  // previous field's limit would shorten this value.
  if (FLimit) FLimit(FieldTextWidth(FDataLink->Field()));
  FShowing = true;
  try {
    FShow(FDataLink->Field() != nullptr ? FDataLink->Field()->AsString() : std::string());
  } catch (...) {
    // Left set, the flag would make UserChanged ignore everything typed from then on.
    FShowing = false;
    throw;
  }
  FShowing = false;
}

void TFieldBinding::UserChanged() {
  if (FShowing) return;
  RunGuarded([this] {
    bool editing = false;
    if (FDataLink->Field() != nullptr) {
      FStartingEdit = true;
      try {
        editing = FDataLink->Edit();
      } catch (...) {
        FStartingEdit = false;
        // This works only after FStartingEdit is lowered, since ShowField returns at once while it
        // is set.
        ShowField();
        throw;
      }
      FStartingEdit = false;
    }
    // Either no field is bound or Edit() refused; the user's change is replaced by the field's
    // text, or by nothing without a field.
    if (!editing) {
      ShowField();
      return;
    }
    FDataLink->Modified();
  });
}

void TFieldBinding::UpdateRecord() {
  if (!FDataLink->IsModified()) return;
  RunGuarded([this] {
    try {
      FDataLink->UpdateRecord();
    } catch (const EUnstorableText&) {
      // Leaving the control saves nothing: the change stays pending, and
      // the post that would save it says what cannot be stored.
    }
  });
}

TDBEdit::TDBEdit(QWidget* parent)
    : QLineEdit(parent),
      FBinding([this](const std::string& text) { setText(QStringFrom1252(text)); },
               [this] { return QStringTo1252Storable(text(), FBinding.Field()->DisplayName()); },
               [this](int width) { setMaxLength(width > 0 ? width : kNoLineEditLimit); }) {
  connect(this, &QLineEdit::textChanged, this, [this] { FBinding.UserChanged(); });
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  FBinding.UpdateRecord();
}

TDBMemo::TDBMemo(QWidget* parent)
    : QPlainTextEdit(parent),
      FBinding([this](const std::string& text) { setPlainText(QStringFrom1252(text)); },
               [this] { return QStringTo1252Storable(toPlainText(), FBinding.Field()->DisplayName()); },
               [this](int width) { FMaxLength = width; }) {
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // Trimming comes first, so the link is told of a change only once the text fits.
    KeepWithinWidth();
    FBinding.UserChanged();
  });
}

void TDBMemo::KeepWithinWidth() {
  // characterCount() includes the document's final paragraph separator, hence the 1. With a limit
  // of 10 and 12 characters it returns 13, so the excess is 2.
  const int excess = FMaxLength > 0 ? document()->characterCount() - 1 - FMaxLength : 0;
  if (excess <= 0) return;
  // The excess is what was just typed or pasted, before the caret; the
  // removal's own change event finds the text within the width.
  QTextCursor cursor = textCursor();
  // With an excess of 2 and the caret at 12, positions 10 to 12 go. With the caret at 1, end
  // becomes 2, which keeps the start from being negative.
  const int end = std::max(cursor.position(), excess);
  cursor.setPosition(end - excess);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  FBinding.UpdateRecord();
}

class TDBLookupComboBox::TListLink : public kolvex::TDataLink {
 public:
  explicit TListLink(TDBLookupComboBox& comboBox) : FComboBox(comboBox) {}

 protected:
  void ActiveChanged() override { FComboBox.ReadList(); }
  void DataSetChanged() override {
    if (!FReading) FComboBox.ReadList();
  }
  // Moving to another record leaves the list's contents as they are, so nothing is read again.
  void DataSetScrolled(int /*Distance*/) override {}

 private:
  friend class TDBLookupComboBox;
  TDBLookupComboBox& FComboBox;
  bool FReading = false;
};

TDBLookupComboBox::TDBLookupComboBox(QWidget* parent)
    : QComboBox(parent),
      FListLink(std::make_unique<TListLink>(*this)),
      FBinding([this](const std::string& key) { ShowKey(key); },
               [this] {
                 const int index = currentIndex();
                 return index >= 0 ? FKeys[static_cast<size_t>(index)] : std::string();
               }) {
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
    FShownKey = index >= 0 ? FKeys[static_cast<size_t>(index)] : std::string();
    FBinding.UserChanged();
  });
}

// Detaching here, while all members still exist, means that a ReadList it may set off finds the
// keys and the binding alive.
TDBLookupComboBox::~TDBLookupComboBox() { FListLink->SetDataSource(nullptr); }

void TDBLookupComboBox::SetListSource(kolvex::TDataSource* source, const std::string& keyField,
                                      const std::string& listField) {
  // The names are stored before the source is attached, because a notification during attaching
  // would already read the list by them.
  FKeyField = keyField;
  FListField = listField;
  FListLink->SetDataSource(source);
  ReadList();
}

void TDBLookupComboBox::ReadList() {
  std::vector<std::string> keys;
  QStringList captions;
  kolvex::TDataSet* list = FListLink->Active() ? FListLink->DataSet() : nullptr;
  // Outside browse state, or without a source or field names, nothing is read and the combo box
  // ends up empty.
  if (list != nullptr && !FKeyField.empty() && !FListField.empty() && list->State() == kolvex::dsBrowse) {
    RunDataSetExcursion(*list, FListLink->FReading, [&] {
      for (list->First(); !list->Eof(); list->Next()) {
        keys.push_back(list->FieldByName(FKeyField)->AsString());
        captions.push_back(QStringFrom1252(list->FieldByName(FListField)->AsString()));
      }
    });
  }
  const std::string shown = FShownKey;
  // clear() and addItems() move the current index while FKeys is being exchanged; the index
  // handler must not look up keys or overwrite FShownKey in between.
  blockSignals(true);
  clear();
  FKeys = std::move(keys);
  addItems(captions);
  blockSignals(false);
  ShowKey(shown);
}

void TDBLookupComboBox::ShowKey(const std::string& key) {
  FShownKey = key;
  int index = -1;
  // The first match wins: with keys A, B, B, key B selects index 1, and key C leaves -1, no
  // selection.
  for (size_t i = 0; i < FKeys.size() && index < 0; ++i)
    if (FKeys[i] == key) index = static_cast<int>(i);
  setCurrentIndex(index);
}

void TDBLookupComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  FBinding.UpdateRecord();
}

}  // namespace kestrova
