// Locate: through an index the fields lead, else through a temporary filter
// of their equalities.
#include "engine/expr/filter/locate.h"

#include <cstring>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/cursor/read/read_operation.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/expr/token/exp_token.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

// A node of Boolean result, sized as the verifier sizes one.
void MakeBoolean(TExpToken& Token) {
  Token.FDataType = kDataTypeBoolean;
  Token.SetDataSize(ValueSize(kDataTypeBoolean, kSubTypeNone));
}

// The condition "Field = value of Field in RecordBuffer" (NULL: the field
// is NULL), over the first PartialLength characters of a string when that
// is not 0.
TExpTokenHolder FieldEquality(const TFieldDefinition& Field, const uint8_t* RecordBuffer,
                              bool IsCaseInsensitive, uint16_t PartialLength) {
  // The holder owns the comparison from the start and each operand is linked to it right after
  // being created, so an exception while the tree is being filled in still frees all three nodes.
  TExpTokenHolder compare(new TExpToken);
  compare->FTokenType = etCOMPARE;
  compare->FTokenOperator = eoEQ;
  compare->FTokenLiteral = "=";
  MakeBoolean(*compare);
  compare->FCaseInsensitive = IsCaseInsensitive;
  // A length given for a field of another type is dropped here, and the comparison then covers the
  // whole value.
  if (Field.DataType == kDataTypeString) compare->FPartialLength = PartialLength;

  auto* field = new TExpToken;
  compare->FLeftExpToken = field;
  field->FUpperExpToken = compare.get();
  field->FTokenType = etFIELD;
  field->FTokenLiteral = Field.FieldName;
  field->FFieldName = Field.FieldName;
  field->FFieldNumber = Field.FieldNum;

  auto* value = new TExpToken;
  compare->FRightExpToken = value;
  value->FUpperExpToken = compare.get();
  value->FTokenType = etCONST;
  // Both operands take the field's exact type, size and decimals, so column and constant are
  // compared without a conversion. The size must be set before the value is read below, because
  // the value is written into the constant's own storage.
  for (TExpToken* typed : {field, value}) {
    typed->FDataType = Field.DataType;
    typed->FSubType = Field.SubType;
    typed->SetDataSize(Field.DataSize);
    typed->FDataDecimals = Field.DataDecimals;
  }
  bool isBlank = false;
  TReadCursor::GetFieldByDefinition(Field, RecordBuffer, value->Value(), isBlank);
  value->FIsNull = isBlank;
  // The literal of a non-NULL constant is the field's name, not the text of its value; the value
  // itself is found only in Value().
  value->FTokenLiteral = isBlank ? "NULL" : Field.FieldName;
  return compare;
}

// The equalities of Fields joined left-deep with AND: ((c1 AND c2) AND c3).
TExpTokenHolder LocateCondition(TReadCursor& Cursor, uint16_t NumberOfFields,
                                const TReadCursor::TKeyFields& Fields, const uint8_t* RecordBuffer,
                                bool IsCaseInsensitive, uint16_t LastPartialLength) {
  TExpTokenHolder condition;
  for (uint16_t i = 0; i < NumberOfFields; ++i) {
    const TFieldDefinition& field = Cursor.GetPhysicalFieldDefinitionByNumber(Fields[i]);
    // Only the last equality may be partial: with three fields and a length of 4, the first two
    // compare whole values and the third compares 4 characters.
    const bool last = i + 1 == NumberOfFields;
    TExpTokenHolder equality =
        FieldEquality(field, RecordBuffer, IsCaseInsensitive, last ? LastPartialLength : 0);
    // The first equality becomes the condition itself, so a single field gives a tree without an
    // AND node.
    if (condition == nullptr) {
      condition = std::move(equality);
      continue;
    }
    TExpTokenHolder both(new TExpToken);
    both->FTokenType = etBINARY;
    both->FTokenOperator = eoAND;
    both->FTokenLiteral = "AND";
    MakeBoolean(*both);
    // Ownership of both sides passes to the AND node, and their parent links, null until now, are
    // then pointed at it.
    both->FLeftExpToken = condition.release();
    both->FRightExpToken = equality.release();
    both->FLeftExpToken->FUpperExpToken = both.get();
    both->FRightExpToken->FUpperExpToken = both.get();
    condition = std::move(both);
  }
  return condition;
}

}  // namespace

bool LocateByFilter(TReadCursor& Cursor, uint16_t NumberOfFields,
                    const TReadCursor::TKeyFields& Fields, uint8_t* NewRecordBuffer,
                    uint16_t LastPartialLength, bool IsCaseInsensitive,
                    const uint8_t* RecordBuffer) {
  // The position is saved before the filter moves the cursor; it is needed again only when nothing
  // is found.
  std::vector<uint8_t> bookmark(static_cast<std::size_t>(Cursor.BookmarkSize()));
  Cursor.GetBookmark(bookmark.data());
  TExpTokenHolder condition = LocateCondition(Cursor, NumberOfFields, Fields, RecordBuffer,
                                              IsCaseInsensitive, LastPartialLength);
  // The filter takes the tree over, also when it fails to be made: it must
  // find room in the list first.
  Cursor.CheckFilterLimit();
  int32_t handle = 0;
  AddFilter(Cursor, nullptr, nullptr, condition.release(), true, nullptr, true, true,
            IsCaseInsensitive, false, handle);
  bool found = false;
  try {
    Cursor.ActivateFilter(handle);
    if (Cursor.RecordCount() != 0) {
      Cursor.PositionFirst();
      Cursor.RefreshCurrentRecord(kReadForward);
      Cursor.VerifyCurrentRecord(kReadForward);
      // The count is read again because refreshing and verifying the current record may leave the
      // filtered cursor without one.
      found = Cursor.RecordCount() != 0;
      const TRecord& current = *Cursor.CurrentRecord();
      if (found && NewRecordBuffer != nullptr && current.Size() != 0)
        std::memcpy(NewRecordBuffer, current.Buffer(), current.Size());
    }
  } catch (...) {
    // The filter is temporary, so it must not stay on the cursor when activating it or reading
    // through it fails.
    Cursor.DropFilter(handle);
    throw;
  }
  Cursor.DropFilter(handle);
  // The position is restored after the filter has been dropped, so the bookmark is applied to the
  // cursor's own set of records. After a successful search the cursor stays on the record found.
  if (!found) Cursor.SetToBookmark(bookmark.data(), true, true);
  return found;
}

bool Locate(TReadCursor& Cursor, uint16_t NumberOfFields, const TReadCursor::TKeyFields& Fields,
            const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength,
            uint8_t* NewRecordBuffer) {
  if (RecordBuffer == nullptr || NumberOfFields == 0 || NumberOfFields > kMaxKeyFields)
    return false;
  if (Cursor.IsRemote())
    return Cursor.RemoteLocate(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive,
                               LastPartialLength, NewRecordBuffer);
  return UnderReadLock(Cursor, [&] {
    // Characters of the last field count only for a string.
    const TFieldDefinition& last =
        Cursor.GetPhysicalFieldDefinitionByNumber(Fields[NumberOfFields - 1]);
    const uint16_t partial = last.DataType == kDataTypeString ? LastPartialLength : 0;
    uint8_t slot = 0;
    // While a range is in effect, only the index that carries it may be searched; any other index
    // would ignore the range, so the filter is used instead.
    if (Cursor.IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, slot) &&
        (!Cursor.RangeInEffect() || slot == Cursor.IndexPos())) {
      // A partially matched last field is not counted among the fields compared whole: three
      // fields with a length of 4 give searchFields 2 and partial 4, while without a length all 3
      // are counted.
      const int32_t searchFields = partial != 0 ? NumberOfFields - 1 : NumberOfFields;
      return Cursor.LocateByIndex(slot, RecordBuffer, NewRecordBuffer, partial, partial != 0,
                                  searchFields);
    }
    return LocateByFilter(Cursor, NumberOfFields, Fields, NewRecordBuffer, partial,
                          IsCaseInsensitive, RecordBuffer);
  });
}

}  // namespace kolvex
