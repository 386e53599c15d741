/*
 * Keeps one expression node's value buffer, size and type in step while the node is resized,
 * copied, compared or shown to a custom function. SetDataSize works through SetValueBufferSize, so
 * the bytes exist before the new size is recorded. Copy takes the value over through CopyValue but
 * shares the tree links, which leaves ownership to the tree functions. The GetParam methods all
 * decide through IsParamBlobReference, so the type, subtype, size and bytes they report describe
 * the same form of the value.
 */
#include "engine/expr/token/exp_token.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/text/charset_1252.h"

namespace kolvex {

TExpToken::TExpToken() {
  SetValueBufferSize(kMinValueBufferSize);
}

void TExpToken::SetValueBufferSize(int32_t Size) {
  if (Size <= 0) {
    FValue.reset();
    FValueBufferSize = 0;
    return;
  }
  const int32_t NewSize = std::max(Size, kMinValueBufferSize);
  // With a 5000-byte buffer, Size 2000 returns here and keeps the 5000 bytes, while Size 100
  // rounds up to 1024 and goes on to replace the buffer with a smaller one. Pointers obtained from
  // Value() survive the first case but not the second.
  if (NewSize == FValueBufferSize || (Size > kMinValueBufferSize && NewSize < FValueBufferSize))
    return;
  auto Buffer = std::make_unique<uint8_t[]>(static_cast<std::size_t>(NewSize));  // zeroed
  if (FValue)
    std::memcpy(Buffer.get(), FValue.get(),
                static_cast<std::size_t>(std::min(NewSize, FValueBufferSize)));
  FValue = std::move(Buffer);
  FValueBufferSize = NewSize;
}

void TExpToken::SetDataSize(int32_t Size) {
  if (Size == FDataSize) return;
  // The resize comes first: if the allocation throws, FDataSize still describes the old buffer.
  SetValueBufferSize(Size);
  FDataSize = Size;
}

void TExpToken::CopyValue(const TExpToken& ExpTokenToCopy) {
  if (&ExpTokenToCopy == this) return;
  if (ExpTokenToCopy.FValueBufferSize <= 0) {
    FValue.reset();
    FValueBufferSize = 0;
  } else {
    // A buffer of equal size is reused. Otherwise the new one needs no copy of the old bytes,
    // because the whole of it is overwritten below.
    if (FValueBufferSize != ExpTokenToCopy.FValueBufferSize) {
      FValue =
          std::make_unique<uint8_t[]>(static_cast<std::size_t>(ExpTokenToCopy.FValueBufferSize));
      FValueBufferSize = ExpTokenToCopy.FValueBufferSize;
    }
    std::memcpy(FValue.get(), ExpTokenToCopy.FValue.get(),
                static_cast<std::size_t>(FValueBufferSize));
  }
  FIsNull = ExpTokenToCopy.FIsNull;
  FInvalidValue = ExpTokenToCopy.FInvalidValue;
  FDataType = ExpTokenToCopy.FDataType;
  FSubType = ExpTokenToCopy.FSubType;
  FDataSize = ExpTokenToCopy.FDataSize;
  FDataDecimals = ExpTokenToCopy.FDataDecimals;
}

void TExpToken::Copy(const TExpToken& ExpTokenToCopy) {
  if (&ExpTokenToCopy == this) return;
  FTokenLiteral = ExpTokenToCopy.FTokenLiteral;
  FTokenType = ExpTokenToCopy.FTokenType;
  FTokenOperator = ExpTokenToCopy.FTokenOperator;
  FOptimizeLevel = ExpTokenToCopy.FOptimizeLevel;
  FOptimizeCount = ExpTokenToCopy.FOptimizeCount;
  FOptimizeCost = ExpTokenToCopy.FOptimizeCost;
  FLevel = ExpTokenToCopy.FLevel;
  FFieldName = ExpTokenToCopy.FFieldName;
  FFieldNumber = ExpTokenToCopy.FFieldNumber;
  FSourceAlias = ExpTokenToCopy.FSourceAlias;
  FDataSource = ExpTokenToCopy.FDataSource;
  FSourceObject = ExpTokenToCopy.FSourceObject;
  CopyValue(ExpTokenToCopy);
  FPartialLength = ExpTokenToCopy.FPartialLength;
  FCaseInsensitive = ExpTokenToCopy.FCaseInsensitive;
  FDescending = ExpTokenToCopy.FDescending;
  FUpperExpToken = ExpTokenToCopy.FUpperExpToken;
  FLeftExpToken = ExpTokenToCopy.FLeftExpToken;
  FRightExpToken = ExpTokenToCopy.FRightExpToken;
  FArgumentExpTokens = ExpTokenToCopy.FArgumentExpTokens;
  // Assigning a vector need not carry over its spare capacity, so it is reserved again and later
  // arguments can be added without reallocation.
  FArgumentExpTokens.reserve(ExpTokenToCopy.FArgumentExpTokens.capacity());
}

bool TExpToken::Compare(const TExpToken& ExpTokenToCompare) const {
  const TExpToken& Other = ExpTokenToCompare;
  if (FTokenType != Other.FTokenType || FTokenOperator != Other.FTokenOperator ||
      !SameTextNoCase(FFieldName, Other.FFieldName) ||
      !SameTextNoCase(FSourceAlias, Other.FSourceAlias) || FPartialLength != Other.FPartialLength ||
      FCaseInsensitive != Other.FCaseInsensitive || FDescending != Other.FDescending ||
      FDataType != Other.FDataType || FSubType != Other.FSubType || FDataSize != Other.FDataSize ||
      FDataDecimals != Other.FDataDecimals)
    return false;
  if (FTokenType != etCONST) return true;
  if (FIsNull != Other.FIsNull) return false;
  // A size of 0 or less may go with a freed buffer, so the bytes are compared just when there are
  // some.
  return FDataSize <= 0 ||
         std::memcmp(FValue.get(), Other.FValue.get(), static_cast<std::size_t>(FDataSize)) == 0;
}

TExpToken* TExpToken::GetArgumentExpToken(std::size_t Index) const {
  return Index < FArgumentExpTokens.size() ? FArgumentExpTokens[Index] : nullptr;
}

void TExpToken::SetArgumentExpToken(std::size_t Index, TExpToken* Value) {
  if (Index >= FArgumentExpTokens.size()) FArgumentExpTokens.resize(Index + 1, nullptr);
  FArgumentExpTokens[Index] = Value;
}

// The size of a string counts its terminator. A string of size 513 has 512 characters and is
// passed as a value; size 514 means 513 characters and is passed by reference.
bool TExpToken::IsParamBlobReference() const {
  return FDataType == kDataTypeBlob ||
         (FDataType == kDataTypeString && FDataSize - 1 > kMaxParamStringLength);
}

uint8_t TExpToken::GetParamDataType() const {
  return IsParamBlobReference() ? kDataTypeBlob : FDataType;
}

uint8_t TExpToken::GetParamSubType() const {
  return FDataType == kDataTypeString && IsParamBlobReference() ? kSubTypeMemo : FSubType;
}

int32_t TExpToken::GetParamDataSize() const {
  return IsParamBlobReference() ? kParamBlobReferenceSize : FDataSize;
}

void TExpToken::GetParamValue(uint8_t* Dest) const {
  // The buffer holds the value whose bytes or address the hook receives.
  KOLVEX_DEBUG_CHECK(FDataSize <= FValueBufferSize);
  if (!IsParamBlobReference()) {
    if (FDataSize > 0) std::memcpy(Dest, FValue.get(), static_cast<std::size_t>(FDataSize));
    return;
  }
  // The reported length leaves out a string's terminator, so a string of size 600 is reported as
  // 599. A BLOB reports its full size.
  const int32_t Length = FDataType == kDataTypeString ? FDataSize - 1 : FDataSize;
  const uint8_t* Address = FValue.get();
  std::memcpy(Dest, &Length, sizeof Length);
  // The address points into this node's own buffer, so it is good until the node is destroyed or
  // its buffer replaced. It is copied bytewise because it sits 4 bytes into Dest, where a pointer
  // need not be aligned.
  std::memcpy(Dest + sizeof Length, &Address, sizeof Address);
}

}  // namespace kolvex
