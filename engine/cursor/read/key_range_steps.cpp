// The padding of a range's keys and the stepping of a key to its neighbour
// in the index's order.
#include <algorithm>
#include <cstring>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/read/key_range.h"

namespace kolvex {

namespace {

// The full-text index's key: flag byte, field number (2 bytes), the word
// (61 bytes) and the record identifier (4 bytes).
constexpr int32_t kTextWordAt = 3;
constexpr int32_t kTextWordEnd = 64;

// The character map of a table without a locale: every byte sorts as
// itself.
constexpr TLocaleCharMap kIdentityMap = [] {
  TLocaleCharMap map{};
  for (int32_t i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  return map;
}();

// What the stepping and padding need: the index, its locale and the
// cursor's character map of that locale (the identity map when it has none).
class TKeyLayout {
 public:
  TKeyLayout(const TIndexKeyDescription& Index, const TLocaleCharMap* Map)
      : FIndex(Index), FLocaleID(FIndex.FLocaleID), FMap(Map != nullptr ? *Map : kIdentityMap) {}
  explicit TKeyLayout(const TKeyRangeIndex& Index)
      : TKeyLayout(Index.Description(), Index.Cursor().CharMap()) {}

  bool IsTextIndex() const { return FIndex.FIndexPos == kTextIndexPos; }
  bool HasLocale() const { return FLocaleID != 0; }
  uint8_t FirstChar() const { return FMap[0]; }
  uint8_t LastChar() const { return FMap[255]; }

  // The first position of C in the map, 0 when absent.
  int32_t FindCharMapPos(uint8_t C) const {
    const auto* found = std::find(FMap.begin(), FMap.end(), C);
    return found == FMap.end() ? 0 : static_cast<int32_t>(found - FMap.begin());
  }
  bool SortsAlike(uint8_t C1, uint8_t C2) const {
    return CompareLocaleChar(FLocaleID, static_cast<char>(C1), static_cast<char>(C2)) == 0;
  }
  // The next character upward in the map that sorts differently from C; the
  // last map character when none does.
  uint8_t NextSortChar(uint8_t C) const {
    for (int32_t pos = FindCharMapPos(C) + 1; pos < 256; ++pos)
      if (!SortsAlike(FMap[pos], C)) return FMap[pos];
    return LastChar();
  }
  uint8_t PriorSortChar(uint8_t C) const {
    for (int32_t pos = FindCharMapPos(C) - 1; pos >= 0; --pos)
      if (!SortsAlike(FMap[pos], C)) return FMap[pos];
    return FirstChar();
  }
  bool IsLowestChar(uint8_t C) const { return SortsAlike(C, FirstChar()); }
  bool IsHighestChar(uint8_t C) const { return SortsAlike(C, LastChar()); }

  // The data type of the key field whose flag and value bytes hold key byte
  // Pos; 0 past the fields.
  uint8_t GetKeyByteDataType(int32_t Pos) const {
    if (IsTextIndex()) {
      if (Pos < kTextWordAt) return kDataTypeWord;
      if (Pos < kTextWordEnd) return kDataTypeString;
      return Pos < kTextIndexKeySize ? kDataTypeInteger : kDataTypeUnknown;
    }
    const int32_t field = FieldAt(Pos);
    return field < 0 ? kDataTypeUnknown : FIndex.FKeyFieldDefinitions[field]->DataType;
  }
  bool IsKeyByteDescending(int32_t Pos) const {
    if (IsTextIndex()) return false;
    const int32_t field = FieldAt(Pos);
    return field >= 0 && FIndex.FKeyDescendingFields[field];
  }
  // Where the value bytes of the field holding key byte Pos start.
  int32_t ValueStartOf(int32_t Pos) const {
    if (IsTextIndex()) return kTextWordAt;
    int32_t start = 0;
    for (int32_t i = 0; i < FIndex.FKeyFieldCount; ++i) {
      const int32_t end = start + 1 + GetFieldKeySize(*FIndex.FKeyFieldDefinitions[i]);
      if (Pos < end) return start + 1;
      start = end;
    }
    return Pos;
  }

  // Fills Key from Length on with the lowest (High false) or highest
  // contents of each part.
  void Pad(uint8_t* Key, int32_t Length, bool High) const {
    if (IsTextIndex()) {
      if (Length + 2 > kTextWordEnd) return;
      const int32_t from = Length == 0 ? kTextWordAt : Length + 2;
      std::memset(Key + from, High ? LastChar() : FirstChar(), kTextWordEnd - from);
      std::memset(Key + kTextWordEnd, High ? 255 : 0, FIndex.FKeySize - kTextWordEnd);
      return;
    }
    int32_t start = 0;
    for (int32_t i = 0; i < FIndex.FKeyFieldCount && start < FIndex.FKeySize; ++i) {
      const TFieldDefinition& field = *FIndex.FKeyFieldDefinitions[i];
      const int32_t end = start + 1 + GetFieldKeySize(field);
      if (end >= Length) {
        const int32_t from = std::max(start, Length);
        std::memset(Key + from, FieldFill(field, FIndex.FKeyDescendingFields[i] != High),
                    end - from);
      }
      start = end;
    }
    if (start < std::max<int32_t>(Length, 0)) start = Length;
    if (start < FIndex.FKeySize) std::memset(Key + start, High ? 255 : 0, FIndex.FKeySize - start);
  }

  // The lowest (High false) or highest key of the index.
  void SetEndKey(uint8_t* Key, bool High) const {
    if (IsTextIndex()) {
      std::memset(Key, High ? 255 : 0, kTextWordAt);
      Pad(Key, 0, High);
      return;
    }
    int32_t start = 0;
    for (int32_t i = 0; i < FIndex.FKeyFieldCount; ++i) {
      const TFieldDefinition& field = *FIndex.FKeyFieldDefinitions[i];
      const bool fillHigh = FIndex.FKeyDescendingFields[i] != High;
      Key[start] = fillHigh ? 1 : 0;
      const int32_t size = GetFieldKeySize(field);
      std::memset(Key + start + 1, FieldFill(field, fillHigh), size);
      start += 1 + size;
    }
    if (start < FIndex.FKeySize) std::memset(Key + start, High ? 255 : 0, FIndex.FKeySize - start);
  }

  // One step of the key's value at byte Pos, carrying leftwards, toward the
  // next key (Forward) or the previous one; Length bounds the fills.
  void StepKeyBytes(uint8_t* Key, int32_t Pos, int32_t Length, bool Forward) const {
    // A byte "rises" when it moves up in its own field's byte order: the
    // forward step of an ascending field or the backward step of a
    // descending one.
    while (Pos > 0) {
      const bool rise = Forward != IsKeyByteDescending(Pos);
      if (GetKeyByteDataType(Pos) == kDataTypeString) {
        if (!(rise ? IsHighestChar(Key[Pos]) : IsLowestChar(Key[Pos]))) break;
        Key[Pos] = rise ? FirstChar() : LastChar();
      } else {
        if (Key[Pos] != (rise ? 255 : 0)) break;
        Key[Pos] = rise ? 0 : 255;
      }
      --Pos;
    }
    const bool rise = Forward != IsKeyByteDescending(Pos);
    if (GetKeyByteDataType(Pos) == kDataTypeString) {
      if (rise ? IsHighestChar(Key[Pos]) : IsLowestChar(Key[Pos]))
        Pad(Key, Length, rise);
      else
        Key[Pos] = rise ? NextSortChar(Key[Pos]) : PriorSortChar(Key[Pos]);
    } else if (Key[Pos] == (rise ? 255 : 0)) {
      std::memset(Key, rise ? 255 : 0, Length);
    } else {
      Key[Pos] = rise ? Key[Pos] + 1 : Key[Pos] - 1;
    }
  }

  // Compares the collated key first and, when that finds the keys alike,
  // their first Length bytes in the order of the fields that hold them.
  int CompareSteppedKey(const uint8_t* Key, const uint8_t* StartingValue, int32_t Length) const {
    if (int result = FIndex.CompareKeys(Key, StartingValue, FIndex.FKeySize); result != 0)
      return result;
    for (int32_t pos = 0; pos < Length; ++pos) {
      if (Key[pos] == StartingValue[pos]) continue;
      return (Key[pos] < StartingValue[pos]) != IsKeyByteDescending(pos) ? -1 : 1;
    }
    return 0;
  }

  // The whole step of a key to its neighbour. Under a locale, string bytes
  // past the text's terminator never change the collated comparison: they
  // take at once the value a carry through them would leave, and stepping
  // starts at the terminator. Several characters may still sort alike, so
  // the step repeats, at most once per value of each byte.
  void StepKey(uint8_t* Key, const uint8_t* StartingValue, int32_t Length, uint8_t FieldType,
               bool Forward) const {
    if (!HasLocale() || FieldType != kDataTypeString) {
      StepKeyBytes(Key, FieldType == kDataTypeString ? Length - 1 : Length, Length, Forward);
      return;
    }
    const int32_t last = Length - 1;
    const int32_t maxSteps = 256 * std::max<int32_t>(Length, 1);
    for (int32_t steps = 0; steps < maxSteps; ++steps) {
      int32_t pos = last;
      const int32_t valueStart = ValueStartOf(last);
      if (valueStart <= last) {
        const uint8_t* text = Key + valueStart;
        const uint8_t* textLimit = Key + last;
        const uint8_t* terminator = std::find(text, textLimit, uint8_t{0});
        pos = static_cast<int32_t>(terminator - Key);
        const bool rise = Forward != IsKeyByteDescending(last);
        if (pos < last) std::memset(Key + pos + 1, rise ? FirstChar() : LastChar(), last - pos);
      }
      StepKeyBytes(Key, pos, Length, Forward);
      const int order = CompareSteppedKey(Key, StartingValue, Length);
      if (Forward ? order > 0 : order < 0) return;
    }
  }

 private:
  int32_t FieldAt(int32_t Pos) const {
    int32_t start = 0;
    for (int32_t i = 0; i < FIndex.FKeyFieldCount; ++i) {
      start += 1 + GetFieldKeySize(*FIndex.FKeyFieldDefinitions[i]);
      if (Pos < start) return i;
    }
    return -1;
  }
  // The byte that fills a field's value with its lowest (High false) or
  // highest contents in byte order.
  uint8_t FieldFill(const TFieldDefinition& Field, bool High) const {
    if (Field.DataType == kDataTypeString) return High ? LastChar() : FirstChar();
    return High ? 255 : 0;
  }

  const TIndexKeyDescription& FIndex;
  int32_t FLocaleID;
  const TLocaleCharMap& FMap;
};

}  // namespace

void PadKeyLow(const TKeyRangeIndex& Index, uint8_t* Key, int32_t Length) {
  TKeyLayout(Index).Pad(Key, Length, false);
}

void PadKeyHigh(const TKeyRangeIndex& Index, uint8_t* Key, int32_t Length) {
  TKeyLayout(Index).Pad(Key, Length, true);
}

void PadSelectedKeyLow(const TReadCursor& Cursor, uint8_t* Key, int32_t Length) {
  TKeyLayout(Cursor.IndexDescription(), Cursor.CharMap()).Pad(Key, Length, false);
}

void PadSelectedKeyHigh(const TReadCursor& Cursor, uint8_t* Key, int32_t Length) {
  TKeyLayout(Cursor.IndexDescription(), Cursor.CharMap()).Pad(Key, Length, true);
}

void SetLowestKey(const TKeyRangeIndex& Index, uint8_t* Key) {
  TKeyLayout(Index).SetEndKey(Key, false);
}

void SetHighestKey(const TKeyRangeIndex& Index, uint8_t* Key) {
  TKeyLayout(Index).SetEndKey(Key, true);
}

void IncrementKey(const TKeyRangeIndex& Index, uint8_t* Key, const uint8_t* StartingValue,
                  int32_t Length, uint8_t FieldType) {
  TKeyLayout(Index).StepKey(Key, StartingValue, Length, FieldType, true);
}

void DecrementKey(const TKeyRangeIndex& Index, uint8_t* Key, const uint8_t* StartingValue,
                  int32_t Length, uint8_t FieldType) {
  TKeyLayout(Index).StepKey(Key, StartingValue, Length, FieldType, false);
}

}  // namespace kolvex
