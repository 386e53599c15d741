// The packed record of one node; the layout and its trust rule are drawn at
// the top of exp_token.h.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/error_codes.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {
namespace {

// Appends counted items at a running position, growing the buffer to exactly
// the bytes written so far (never shrinking it).
class TRecordWriter {
 public:
  TRecordWriter(std::vector<uint8_t>& Buffer, int32_t Pos) : FBuffer(Buffer), FPos(Pos) {}

  // Data may be null when Count is 0; the item is then just its count. Data must not point into
  // the buffer being written, since Reserve can reallocate it.
  void Bytes(const void* Data, int32_t Count) {
    Reserve(4 + Count);
    PutLittleEndian<int32_t>(FBuffer, static_cast<std::size_t>(FPos), Count);
    if (Count > 0) std::memcpy(FBuffer.data() + FPos + 4, Data, static_cast<std::size_t>(Count));
    FPos += 4 + Count;
  }
  void Text(std::string_view S) { Bytes(S.data(), static_cast<int32_t>(S.size())); }
  template <class T>
  void Number(T Value) {
    Reserve(4 + static_cast<int32_t>(sizeof(T)));
    PutLittleEndian<int32_t>(FBuffer, static_cast<std::size_t>(FPos), sizeof(T));
    PutLittleEndian<T>(FBuffer, static_cast<std::size_t>(FPos) + 4, Value);
    FPos += 4 + static_cast<int32_t>(sizeof(T));
  }
  int32_t Pos() const { return FPos; }

 private:
  void Reserve(int32_t Count) {
    // Growth happens just past the current end. A record written in front of others already in the
    // buffer, as PackSubtree does for a parent after its operands, therefore leaves the later
    // bytes alone.
    const auto End = static_cast<std::size_t>(FPos) + static_cast<std::size_t>(Count);
    if (FBuffer.size() < End) FBuffer.resize(End, 0);
  }

  std::vector<uint8_t>& FBuffer;
  int32_t FPos;
};

// Reads counted items, raising the engine error on any count that runs past
// the buffer or disagrees with the item's width.
class TRecordReader {
 public:
  TRecordReader(std::span<const uint8_t> Buffer, int32_t Pos, const TErrorContext& Context)
      : FBuffer(Buffer), FPos(Pos), FContext(Context) {
    // Establishes that FPos lies between 0 and the buffer size. Left() subtracts without a check
    // and would wrap round to a huge number if this did not hold.
    if (Pos < 0 || static_cast<std::size_t>(Pos) > Buffer.size()) Damaged();
  }

  // The next item's bytes, of any length the buffer holds.
  std::span<const uint8_t> Bytes() {
    // The count is checked for its sign before it is converted to an unsigned size, and against
    // the bytes that remain after the count itself. The returned span points into the source
    // buffer and copies nothing.
    const int32_t Count = NumberAt<int32_t>(4);
    FPos += 4;
    if (Count < 0 || static_cast<std::size_t>(Count) > Left()) Damaged();
    const auto Item =
        FBuffer.subspan(static_cast<std::size_t>(FPos), static_cast<std::size_t>(Count));
    FPos += Count;
    return Item;
  }
  std::string Text() {
    const auto Item = Bytes();
    return std::string(reinterpret_cast<const char*>(Item.data()), Item.size());
  }
  template <class T>
  T Number() {
    // A count that differs from the width of T means reader and record disagree about the layout,
    // so reading stops here and does not go on with shifted items.
    if (NumberAt<int32_t>(4) != static_cast<int32_t>(sizeof(T))) Damaged();
    FPos += 4;
    const T Value = NumberAt<T>(sizeof(T));
    FPos += static_cast<int32_t>(sizeof(T));
    return Value;
  }
  bool Flag() { return Number<uint8_t>() != 0; }
  // A one-byte enumeration whose values run from 0 to Count - 1.
  template <class T>
  T Enumeration(int Count) {
    const uint8_t Value = Number<uint8_t>();
    // Checked before the cast, so a value of Count or more never becomes an enumerator.
    if (Value >= Count) Damaged();
    return static_cast<T>(Value);
  }
  std::size_t Left() const { return FBuffer.size() - static_cast<std::size_t>(FPos); }
  int32_t Pos() const { return FPos; }
  [[noreturn]] void Damaged() const { RaiseEngineError(KOLVEX_REMOTEINVREQUEST, FContext); }

 private:
  template <class T>
  T NumberAt(std::size_t Width) {
    // Every read of a count or number passes through this test, so fewer than Width remaining
    // bytes raise the error before anything is fetched.
    if (Left() < Width) Damaged();
    return GetLittleEndian<T>(FBuffer, static_cast<std::size_t>(FPos));
  }

  std::span<const uint8_t> FBuffer;
  int32_t FPos;
  // Held by reference, so the context must outlive the reader.
  const TErrorContext& FContext;
};

}  // namespace

// Must agree byte for byte with what CopyToBuffer writes, because PackSubtree places the operands
// by this figure before the record exists. An AND node with the literal "AND", no field name and 2
// value bytes takes 111 + 3 + 0 + 2 = 116 bytes.
int32_t TExpToken::GetTotalPackSize() const {
  return kPackedRecordFixedSize + static_cast<int32_t>(FTokenLiteral.size()) +
         static_cast<int32_t>(FFieldName.size()) + std::max(FDataSize, 0);
}

// The order of the calls is the record layout and has to match CopyFromBuffer item for item. The
// pack offsets are written as they stand, so a caller packing a tree sets them first.
int32_t TExpToken::CopyToBuffer(std::vector<uint8_t>& DestBuffer, int32_t DestBufferPos) {
  TRecordWriter Writer(DestBuffer, DestBufferPos);
  Writer.Text(FTokenLiteral);
  Writer.Number<uint8_t>(FTokenType);
  Writer.Number<uint8_t>(FTokenOperator);
  Writer.Number<uint8_t>(FOptimizeLevel);
  Writer.Text(FFieldName);
  Writer.Number<uint16_t>(FFieldNumber);
  Writer.Number<int32_t>(FDataSize);
  // A negative size is stored as it is in the item before but gives an empty value here, in line
  // with GetTotalPackSize.
  Writer.Bytes(FValue.get(), std::max(FDataSize, 0));
  Writer.Number<uint8_t>(FIsNull);
  Writer.Number<int32_t>(FPartialLength);
  Writer.Number<uint8_t>(FCaseInsensitive);
  Writer.Number<uint8_t>(FDescending);
  Writer.Number<uint8_t>(FDataType);
  Writer.Number<uint8_t>(FSubType);
  Writer.Number<uint8_t>(FDataDecimals);
  Writer.Number<int32_t>(FLeftPackOffset);
  Writer.Number<int32_t>(FRightPackOffset);
  Writer.Number<int32_t>(static_cast<int32_t>(FArgumentExpTokens.size()));
  Writer.Number<int32_t>(FArgumentsPackOffset);
  return Writer.Pos();
}

int32_t TExpToken::CopyFromBuffer(std::span<const uint8_t> SourceBuffer, int32_t SourceBufferPos,
                                  const TErrorContext& Context) {
  TRecordReader Reader(SourceBuffer, SourceBufferPos, Context);
  FTokenLiteral = Reader.Text();
  const uint8_t TypeCode = Reader.Number<uint8_t>();
  if (!IsPackedTokenTypeCode(TypeCode)) Reader.Damaged();
  FTokenType = static_cast<TExpTokenType>(TypeCode);
  FTokenOperator = Reader.Enumeration<TExpOperator>(kExpOperatorCount);
  FOptimizeLevel = Reader.Enumeration<TOptimizeLevel>(kOptimizeLevelCount);
  FFieldName = Reader.Text();
  FFieldNumber = Reader.Number<uint16_t>();
  const int32_t Size = Reader.Number<int32_t>();
  // Bounds the size by the bytes left before SetDataSize allocates, so a damaged record cannot ask
  // for more memory than the buffer could account for.
  if (Size < 0 || static_cast<std::size_t>(Size) > Reader.Left()) Reader.Damaged();
  SetDataSize(Size);
  const auto Value = Reader.Bytes();
  // The value carries its own count, which must repeat the size read before; the copy below then
  // fits the buffer just sized.
  if (Value.size() != static_cast<std::size_t>(Size)) Reader.Damaged();
  if (Size > 0) std::memcpy(FValue.get(), Value.data(), Value.size());
  FIsNull = Reader.Flag();
  FPartialLength = Reader.Number<int32_t>();
  FCaseInsensitive = Reader.Flag();
  FDescending = Reader.Flag();
  FDataType = Reader.Number<uint8_t>();
  FSubType = Reader.Number<uint8_t>();
  FDataDecimals = Reader.Number<uint8_t>();
  FLeftPackOffset = Reader.Number<int32_t>();
  FRightPackOffset = Reader.Number<int32_t>();
  const int32_t ArgumentCount = Reader.Number<int32_t>();
  // Read before the argument count is tested, so that Left() then covers just the bytes after this
  // record. With 250 bytes left, 250 / 111 allows at most 2 arguments.
  FArgumentsPackOffset = Reader.Number<int32_t>();
  // Every argument is a record of its own after this one, so a count the rest
  // of the buffer cannot hold is damage, not a list to allocate.
  if (ArgumentCount < 0 ||
      static_cast<std::size_t>(ArgumentCount) > Reader.Left() / kPackedRecordFixedSize)
    Reader.Damaged();
  // Entries already in the list are dropped without being freed, so the node must not own
  // arguments when a record is read into it.
  FArgumentExpTokens.assign(static_cast<std::size_t>(ArgumentCount), nullptr);
  return Reader.Pos();
}

}  // namespace kolvex
