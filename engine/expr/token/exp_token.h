// TExpToken, the node of every expression tree: SQL select lists, WHERE and
// HAVING conditions, join and sub-select conditions, computed fields and
// cursor filters.
//
// Ownership: a tree owns its operand (FLeftExpToken, FRightExpToken) and
// argument (FArgumentExpTokens) nodes and is freed as a whole by
// FreeExpTokenTree (exp_token_tree.h). Destroying one node frees only its
// value buffer and its argument list, never the nodes the list names. The
// parent, parameter, data-source and source-object links are never owned.
//
// Value buffer: FValue holds the value in the image of its data type (dates
// as int32 day numbers, Booleans as a uint16 0 or 1, strings zero-terminated,
// ...). Invariant: the buffer holds at least max(DataSize, 0) bytes; it is at
// least kMinValueBufferSize bytes whenever it exists, so small values never
// reallocate as the evaluator computes them in place.
//
// Packed node record (CopyToBuffer, CopyFromBuffer), little-endian. Nineteen
// items, each a signed 32-bit byte count n followed by n bytes; fixed-width
// items repeat their width in the count:
//
//   item  n                  content
//      1  literal length     FTokenLiteral, no terminator
//      2  1                  FTokenType
//      3  1                  FTokenOperator
//      4  1                  FOptimizeLevel
//      5  name length        FFieldName, no terminator
//      6  2                  FFieldNumber (uint16)
//      7  4                  FDataSize (int32)
//      8  FDataSize          the first FDataSize bytes of the value buffer
//      9  1                  FIsNull
//     10  4                  FPartialLength
//     11  1                  FCaseInsensitive
//     12  1                  FDescending
//     13  1                  FDataType
//     14  1                  FSubType
//     15  1                  FDataDecimals
//     16  4                  FLeftPackOffset, 0 when there is no left operand
//     17  4                  FRightPackOffset, 0 when there is no right operand
//     18  4                  number of arguments
//     19  4                  FArgumentsPackOffset, 0 when there are no arguments
//
// A record takes kPackedRecordFixedSize bytes plus the literal, the field name
// and the value. Optimiser figures, FLevel, the source alias, the data source,
// line and column and the other links do not travel. Trust rule: a record comes
// from another process (the remote protocol), so CopyFromBuffer checks every
// count against its width and against the bytes left in the buffer and raises
// the engine error instead of reading past it or trusting a size.
//
// Threading: a node is used by one thread at a time, with its tree.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/process/engine_hooks.h"
#include "engine/expr/token/exp_token_types.h"

namespace kolvex {

class TExpToken {
 public:
  // Smallest allocated value buffer: sizes of 1 to this many bytes share it.
  static constexpr int32_t kMinValueBufferSize = 1024;
  // Bytes of a packed record besides the literal, the field name and the value:
  // 19 counts of 4 bytes plus the fixed-width items.
  static constexpr int32_t kPackedRecordFixedSize =
      19 * 4 + 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
  static_assert(kPackedRecordFixedSize == 111);

  // A custom function receives a string longer than this many characters as a
  // memo BLOB.
  static constexpr int32_t kMaxParamStringLength = 512;
  // Size of a BLOB or long-string argument of a custom function: the 32-bit
  // length, then the address of the value buffer at the width of an address
  // in this process.
  static constexpr int32_t kParamBlobReferenceSize =
      static_cast<int32_t>(sizeof(int32_t) + sizeof(const uint8_t*));

  // A node with a zeroed buffer of kMinValueBufferSize bytes, an empty
  // argument list and every other field zero or empty.
  TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Copies every property and the parent, left and right links as shared
  // references; the argument list names the same nodes. Line and column, the
  // parameter link, the pack offsets and the function
  // definition stay as they are. Deep copy is CopyExpTokenTree.
  void Copy(const TExpToken& ExpTokenToCopy);
  // Copies the value buffer (resized to the source's and copied whole), the
  // null and invalid flags, data type, subtype, size and decimals.
  void CopyValue(const TExpToken& ExpTokenToCopy);
  // True when kind, operator, field name and source alias (ignoring case),
  // partial length, case and descending flags, data type, subtype, size and
  // decimals agree; constants also need equal null flags and value bytes.
  // Operands and arguments are not looked at.
  bool Compare(const TExpToken& ExpTokenToCompare) const;

  // ---- Value buffer ----
  uint8_t* Value() { return FValue.get(); }
  const uint8_t* Value() const { return FValue.get(); }
  int32_t ValueBufferSize() const { return FValueBufferSize; }
  // 1..kMinValueBufferSize gives exactly kMinValueBufferSize bytes; a larger
  // size grows the buffer and never shrinks it; 0 or less frees it. Kept bytes
  // stay, new bytes are zero.
  void SetValueBufferSize(int32_t Size);
  int32_t DataSize() const { return FDataSize; }
  // Resizes the buffer by SetValueBufferSize's rules when Size differs.
  void SetDataSize(int32_t Size);

  // ---- Arguments ----
  // The argument at Index, or nullptr at or past the end of the list.
  TExpToken* GetArgumentExpToken(std::size_t Index) const;
  // Stores Value at Index, first growing the list with empty entries.
  void SetArgumentExpToken(std::size_t Index, TExpToken* Value);
  std::size_t ArgumentCount() const { return FArgumentExpTokens.size(); }

  // ---- Packed record ----
  int32_t GetTotalPackSize() const;
  // Writes the record at DestBufferPos, growing DestBuffer (never shrinking
  // it) to the bytes needed, new bytes zero; returns the position after it.
  int32_t CopyToBuffer(std::vector<uint8_t>& DestBuffer, int32_t DestBufferPos);
  // Reads a record at SourceBufferPos and returns the position after it. The
  // argument list gets the stored count of empty entries. Raises
  // KOLVEX_REMOTEINVREQUEST with Context when the record is cut short or
  // damaged (a count that disagrees with its width, a negative length, an
  // enumeration value out of range); the node is then partly filled.
  int32_t CopyFromBuffer(std::span<const uint8_t> SourceBuffer, int32_t SourceBufferPos,
                         const TErrorContext& Context = {});

  // ---- Argument view of a custom function ----
  uint8_t GetParamDataType() const;
  uint8_t GetParamSubType() const;
  int32_t GetParamDataSize() const;
  // Writes GetParamDataSize() bytes to Dest: for a BLOB or long string the
  // int32 length and then the value buffer's address; else the value.
  void GetParamValue(uint8_t* Dest) const;

  std::string FTokenLiteral;  // the token as written; used in messages and SQL text
  TExpTokenType FTokenType = etNULL;
  TExpOperator FTokenOperator = eoNOTDEFINED;
  TOptimizeLevel FOptimizeLevel = olNone;
  int32_t FOptimizeCount = 0;     // estimated records that satisfy the sub-tree
  int64_t FOptimizeCost = 0;      // estimated bytes read to answer the sub-tree
  int32_t FLevel = 0;             // depth inside an AND chain
  std::string FFieldName;         // column of an etFIELD node; "*" for all; empty for a sub-select
  uint16_t FFieldNumber = 0;      // 1-based, once resolved
  std::string FSourceAlias;       // table qualifier, empty when none
  void* FDataSource = nullptr;    // cursor or source table supplying the column; not owned
  void* FSourceObject = nullptr;  // query block or cursor current at creation; not owned
  bool FIsNull = false;
  bool FInvalidValue = false;  // a folded constant was clamped to its type
  int32_t FPartialLength = 0;  // leading characters a comparison uses; 0 the whole value
  bool FCaseInsensitive = false;
  bool FDescending = false;
  uint8_t FDataType = 0;  // 0 not yet known
  uint8_t FSubType = 0;
  uint8_t FDataDecimals = 0;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  TExpToken* FUpperExpToken = nullptr;         // parent; not owned
  TExpToken* FLeftExpToken = nullptr;          // owned by the tree
  TExpToken* FRightExpToken = nullptr;         // owned by the tree
  TExpToken* FParamExpToken = nullptr;         // supplies an outer value on reset; not owned
  std::vector<TExpToken*> FArgumentExpTokens;  // owned by the tree; entries may be empty
  int32_t FLeftPackOffset = 0;
  int32_t FRightPackOffset = 0;
  int32_t FArgumentsPackOffset = 0;
  const TFunctionDefinition* FFunctionDefinition = nullptr;

 private:
  bool IsParamBlobReference() const;

  int32_t FValueBufferSize = 0;
  std::unique_ptr<uint8_t[]> FValue;
  int32_t FDataSize = 0;
};

}  // namespace kolvex
