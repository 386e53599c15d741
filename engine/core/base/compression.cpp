#include "engine/core/base/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace kolvex {

namespace {

constexpr std::size_t kCompressStep = 256;
constexpr std::size_t kDecompressStep = 65536;

// zlib counts in 32-bit units; larger buffers are refused rather than cut.
constexpr std::size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();

[[noreturn]] void Fail(const char* Prefix, int Code) {
  throw std::runtime_error(std::string(Prefix) + zError(Code));
}

// Room after the bytes produced so far: at least Step, and growing with the
// output so that large results are not copied over and over.
void Grow(std::vector<uint8_t>& Out, std::size_t Produced, std::size_t Step) {
  Out.resize(Produced + std::max(Step, Produced / 2));
}

void SetOutput(z_stream& Stream, std::vector<uint8_t>& Out, std::size_t Produced) {
  Stream.next_out = Out.data() + Produced;
  Stream.avail_out = static_cast<uInt>(std::min(Out.size() - Produced, kMaxZlibChunk));
}

}  // namespace

std::vector<uint8_t> CompressBuffer(const void* InBuffer, std::size_t InBytes, int Level) {
  static const char* const kPrefix = "Compression error: ";
  if (InBytes > kMaxZlibChunk) Fail(kPrefix, Z_BUF_ERROR);
  const std::size_t initial = (InBytes + InBytes / 10 + 12 + 255) / 256 * 256;
  std::vector<uint8_t> out(initial);

  z_stream stream{};
  int result = deflateInit(&stream, Level);
  if (result != Z_OK) Fail(kPrefix, result);
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  stream.avail_in = static_cast<uInt>(InBytes);
  SetOutput(stream, out, 0);
  while ((result = deflate(&stream, Z_FINISH)) != Z_STREAM_END) {
    if (result < 0) {
      deflateEnd(&stream);
      Fail(kPrefix, result);
    }
    Grow(out, stream.total_out, kCompressStep);
    SetOutput(stream, out, stream.total_out);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<uint8_t> DecompressBuffer(const void* InBuffer, std::size_t InBytes,
                                      std::size_t MaxOutBytes) {
  static const char* const kPrefix = "Decompression error: ";
  if (InBytes > kMaxZlibChunk) Fail(kPrefix, Z_BUF_ERROR);
  // One byte of room past the cap tells an overlong stream from one that fits.
  const std::size_t room = MaxOutBytes == SIZE_MAX ? MaxOutBytes : MaxOutBytes + 1;
  std::vector<uint8_t> out(std::min(kDecompressStep, room));

  z_stream stream{};
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  stream.avail_in = static_cast<uInt>(InBytes);
  int result = inflateInit(&stream);
  if (result != Z_OK) Fail(kPrefix, result);
  SetOutput(stream, out, 0);
  while ((result = inflate(&stream, Z_NO_FLUSH)) != Z_STREAM_END) {
    // A stream that asks for a preset dictionary is not one we wrote.
    if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
    if (result < 0) {
      inflateEnd(&stream);
      Fail(kPrefix, result);
    }
    if (stream.total_out > MaxOutBytes) {
      inflateEnd(&stream);
      Fail(kPrefix, Z_BUF_ERROR);
    }
    if (stream.avail_out == 0) {
      Grow(out, stream.total_out, kDecompressStep);
      if (out.size() > room) out.resize(room);
    }
    SetOutput(stream, out, stream.total_out);
  }
  inflateEnd(&stream);
  if (stream.total_out > MaxOutBytes) Fail(kPrefix, Z_BUF_ERROR);
  out.resize(stream.total_out);
  return out;
}

}  // namespace kolvex
