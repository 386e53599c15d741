/*
 * Assembles an outgoing frame in one byte vector whose first kFrameHeaderSize bytes are held free
 * for the header while blocks are appended behind them. The typed pack methods all end in Pack,
 * which puts a four-byte length before the bytes and goes through Append, where the size limit is
 * enforced. EndPack then turns the area into a frame in a fixed order: compress, pad, write the
 * header, encipher. The next frame must start with BeginPack, because EndPack leaves padding and a
 * filled header in the buffer.
 */
#include "engine/remote/frame_writer.h"

#include <algorithm>
#include <array>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

TFrameWriter::TFrameWriter() {
  FBuffer.reserve(kBufferStep);
  BeginPack();
}

void TFrameWriter::BeginPack() {
  // Clears the old frame but keeps the vector's capacity. FHeader.Code is left alone, so SetCode
  // may come before or after this call.
  FBuffer.assign(kFrameHeaderSize, 0);
  FHeader.AreaSize = 0;
  FFrameSize = 0;
}

void TFrameWriter::Append(const void* Bytes, std::size_t Count) {
  // Checked before inserting, so a refused block leaves the buffer as it was. The kFrameAlignment
  // margin leaves room for the padding EndPack adds.
  if (FBuffer.size() + Count > static_cast<std::size_t>(kMaxFrameSize) - kFrameAlignment)
    RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = "remote request too large"});
  const auto* bytes = static_cast<const uint8_t*>(Bytes);
  FBuffer.insert(FBuffer.end(), bytes, bytes + Count);
}

void TFrameWriter::Pack(const void* Buffer, int32_t Size) {
  if (Size < 0) RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = "negative block length"});
  std::array<uint8_t, 4> length{};
  PutLittleEndian<int32_t>(length, 0, Size);
  Append(length.data(), length.size());
  // An empty block is just its zero length; Buffer is not read then and may be null.
  if (Size > 0) Append(Buffer, static_cast<std::size_t>(Size));
}

template <class T>
void TFrameWriter::PackNumber(T Value) {
  // PackWord(258), for example, yields 02 00 00 00 for the length and then 02 01 for the value.
  std::array<uint8_t, sizeof(T)> image{};
  PutLittleEndian<T>(image, 0, Value);
  Pack(image.data(), static_cast<int32_t>(image.size()));
}

void TFrameWriter::PackString(std::string_view Value) {
  // Tested before the cast to int32_t, which could not hold a very large length.
  if (Value.size() > static_cast<std::size_t>(kMaxFrameSize))
    RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = "remote request too large"});
  Pack(Value.data(), static_cast<int32_t>(Value.size()));
}

void TFrameWriter::PackBoolean(bool Value) { PackNumber<uint8_t>(Value ? 1 : 0); }
void TFrameWriter::PackByte(uint8_t Value) { PackNumber<uint8_t>(Value); }
void TFrameWriter::PackWord(uint16_t Value) { PackNumber<uint16_t>(Value); }
void TFrameWriter::PackInteger(int32_t Value) { PackNumber<int32_t>(Value); }
void TFrameWriter::PackCardinal(uint32_t Value) { PackNumber<uint32_t>(Value); }
void TFrameWriter::PackInt64(int64_t Value) { PackNumber<int64_t>(Value); }
void TFrameWriter::PackDouble(double Value) { PackNumber<double>(Value); }

void TFrameWriter::PackStrings(std::span<const std::string> Values) {
  PackInteger(static_cast<int32_t>(Values.size()));
  for (const auto& value : Values) PackString(value);
}

void TFrameWriter::EndPack(const TFrameOptions& Options) {
  TDataEngine& engine = GetDataEngine();
  const std::size_t areaSize = FBuffer.size() - kFrameHeaderSize;
  const uint8_t level = ChooseCompressionLevel(Options.SessionLevel, Options.ServerVersion, areaSize);
  FHeader.Signature = Options.Signature;
  FHeader.Compression = CompressionByte(level, Options.SessionLevel);
  if (level != 0) {
    std::vector<uint8_t> compressed = engine.Compress(
        FBuffer.data() + kFrameHeaderSize, static_cast<int32_t>(areaSize), level);
    // Compression covers the area without the header. Going back through Append applies the size
    // limit to the compressed bytes too.
    FBuffer.resize(kFrameHeaderSize);
    Append(compressed.data(), compressed.size());
  }
  FHeader.AreaSize = static_cast<int32_t>(FBuffer.size() - kFrameHeaderSize);
  // AreaSize keeps the length without padding, while TotalSize includes it.
  FHeader.TotalSize = static_cast<int32_t>(PaddedFrameSize(FHeader.AreaSize));
  FFrameSize = static_cast<std::size_t>(FHeader.TotalSize);
  FBuffer.resize(FFrameSize, 0);
  FHeader.EncodeTo(std::span<uint8_t, kFrameHeaderSize>(FBuffer.data(), kFrameHeaderSize));
  // Comes last because it works on the complete frame; FHeader keeps the plain values.
  if (Options.CipherData != nullptr) EncipherFrame(engine, Options.CipherData, FBuffer);
}

void TFrameWriter::Shrink() {
  if (FBuffer.capacity() <= kBufferStep) return;
  std::vector<uint8_t> kept(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(FBuffer.size(), kBufferStep)));
  kept.reserve(kBufferStep);
  // The frame was cut, so Frame() must become empty rather than span bytes past the shorter
  // buffer.
  if (FBuffer.size() > kBufferStep) FFrameSize = 0;
  FBuffer.swap(kept);
}

void TFrameWriter::PackErrorContext(const TErrorContext& Context) {
  for (const std::string* field : {&Context.UserName, &Context.DatabaseName, &Context.TableName,
                                   &Context.FieldName, &Context.IndexName, &Context.Message,
                                   &Context.ProcedureName, &Context.EventName})
    PackString(*field);
  PackInteger(Context.Line);
  PackInteger(Context.Column);
}

}  // namespace kolvex
