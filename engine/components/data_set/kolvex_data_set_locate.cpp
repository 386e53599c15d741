// TKolvexDataSet: record searches through the cursor: FindFirst, FindNext,
// FindPrior and FindLast with the dataset's filters, Locate and Lookup by
// field values.
#include <functional>
#include <vector>

#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/locate.h"
#include "platform/dataset/fields_by_type.h"

namespace kolvex {

namespace {

// The most key fields one locate takes (the engine's key field table).
constexpr size_t kMaxLocateFields = kMaxKeyFields;

// Resync onto the record the cursor found; false when that record has gone
// meanwhile (the engine's "no current record").
bool ResyncOnFoundRecord(const std::function<void()>& resync) {
  try {
    resync();
  } catch (const EKolvexEngineError& e) {
    if (e.ErrorCode != KOLVEX_NOCURRREC) throw;
    return false;
  }
  return true;
}

// The value KeyValues gives the key field at index: an array holds one per
// field, a single value serves one field alone.
const Variant& LocateValueOf(const Variant& keyValues, size_t index, size_t fieldCount,
                             const TComponent* dataSet) {
  if (keyValues.IsArray()) {
    const std::vector<Variant>& values = keyValues.AsArray();
    if (values.size() == fieldCount) return values[index];
  } else if (fieldCount == 1) {
    return keyValues;
  }
  DatabaseError("Locate needs one value for each key field", dataSet);
}

void PutLocateValue(TField& field, const Variant& value) {
  if (value.IsNullOrEmpty())
    field.Clear();
  else if (dynamic_cast<TLargeintField*>(&field) != nullptr)
    field.SetAsLargeInt(value.AsLargeInt());
  else if (dynamic_cast<TStringField*>(&field) != nullptr)
    field.SetAsString(value.AsString());
  else
    field.SetAsVariant(value);
}

}  // namespace

// ---- FindFirst, FindNext, FindPrior, FindLast --------------------------------------

bool TKolvexDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  UpdateCursorPos();
  // An unfiltered dataset searches with its filters all the same, switched
  // on for the search alone.
  const bool filterForSearch = !Filtered();
  uint16_t code = 0;
  try {
    std::vector<uint8_t> bookmark(static_cast<size_t>(BookmarkSize()));
    FHandle->GetBookmark(bookmark.data());
    if (filterForSearch) SetInternalFiltered(true);
    if (goForward) {
      if (restart) FHandle->SetToBegin();
      // Switching the filters on moves the cursor off a record that does
      // not pass them, onto the next one that does: that one is then the
      // next record found.
      std::vector<uint8_t> now(bookmark.size());
      FHandle->GetBookmark(now.data());
      const bool movedOn = !restart && !FHandle->IsBOF() && !FHandle->IsEOF() &&
                           FHandle->CompareBookmarks(bookmark.data(), now.data()) != 0;
      code = movedOn ? FHandle->GetCurrentRecord(TempBuffer(), /*LockIt=*/false)
                     : FHandle->GetNextRecord(nullptr);
    } else {
      if (restart) FHandle->SetToEnd();
      code = FHandle->GetPriorRecord(nullptr);
    }
  } catch (...) {
    if (FInternalFiltered) SetInternalFiltered(false);
    throw;
  }
  if (filterForSearch) SetInternalFiltered(false);
  bool found = false;
  if (code == 0) found = ResyncOnFoundRecord([this] { Resync(rmExact | rmCenter); });
  if (found) DoAfterScroll();
  return found;
}

// ---- Locate and Lookup ----------------------------------------------------------------

bool TKolvexDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                                  TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) DatabaseError("No fields specified for locate", this);
  if (fields.size() > kMaxLocateFields) DatabaseError("Too many fields for locate", this);
  TRecordBuffer buffer = TempBuffer();
  return InFilterState(buffer, [&] {
    FHandle->ClearRecord(buffer);
    for (size_t i = 0; i < fields.size(); ++i) {
      TField& field = *fields[i];
      if (field.IsBlob())
        DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", field.FieldName(),
                         this);
      PutLocateValue(field, LocateValueOf(keyValues, i, fields.size(), this));
    }
    uint16_t lastPartialLength = 0;
    if ((options & loPartialKey) != 0 && fields.back()->DataType() == ftString)
      lastPartialLength = static_cast<uint16_t>(fields.back()->AsString().size());
    TReadCursor::TKeyFields fieldNumbers{};
    for (size_t i = 0; i < fields.size(); ++i) {
      const TFieldDefinition* definition =
          FHandle->GetPhysicalFieldDefinitionForFieldName(fields[i]->FieldName());
      if (definition == nullptr)
        DatabaseErrorFmt("Field '%s' not found", fields[i]->FieldName(), this);
      fieldNumbers[i] = definition->FieldNum;
    }
    return kolvex::Locate(*FHandle, static_cast<uint16_t>(fields.size()), fieldNumbers, buffer,
                          /*IsCaseInsensitive=*/(options & loCaseInsensitive) != 0,
                          lastPartialLength, buffer);
  });
}

bool TKolvexDataSet::Locate(const std::string& keyFields, const Variant& keyValues,
                            TLocateOptions options) {
  DoBeforeScroll();
  if (!LocateRecord(keyFields, keyValues, options)) return false;
  const bool found = ResyncOnFoundRecord([this] { Resync(rmExact | rmCenter); });
  if (found) DoAfterScroll();
  return found;
}

Variant TKolvexDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                               const std::string& resultFields) {
  if (!LocateRecord(keyFields, keyValues, /*options=*/0)) return Variant::Null();
  const TDataSetState savedState = SetTempState(dsCalcFields);
  Variant result;
  try {
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(savedState);
    throw;
  }
  RestoreState(savedState);
  return result;
}

}  // namespace kolvex
