/*
 * Moves whole files into and out of copy streams in pieces of at most 65,536 uncompressed bytes.
 * CopyToHandle is the writing side. On the reading side TStreamReader tells raw from compressed,
 * checks lengths and hands out pieces, which WriteStreamInto stores in the target and
 * SkipFromHandle drops. The plain file is addressed by offset and the stream by its handle's
 * position, so several streams can follow one another in one file. Handles opened here belong to a
 * TRegisteredHandle, so an error raised in the middle of a copy still closes them.
 */
#include "engine/core/file/copy_streams.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/file/base_file.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/base/md5.h"

namespace kolvex {

namespace {

constexpr std::size_t kMarkerSize = kMD5DigestSize;
// Where the level follows the marker.
constexpr std::size_t kLevelAt = kMarkerSize;
// Ties the layout to the declared length, 16 + 1 = 17 bytes, so a change to one side alone does
// not compile.
static_assert(kLevelAt + 1 == TCompressedStreamHeader::kEncodedLength);

const std::array<uint8_t, kMarkerSize>& CompressionMarker() {
  static const auto marker = MD5DigestBytes(MD5DigestOfStr("KOLVEX_COMP"));
  return marker;
}

}  // namespace

void TCompressedStreamHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  std::copy(CompressionMarker().begin(), CompressionMarker().end(), Image.begin());
  PutLittleEndian(Image, kLevelAt, Level);
}

// Level changes only when the marker matched. The marker alone decides the answer, so a caller
// that read just 16 bytes must notice the missing level byte itself.
bool TCompressedStreamHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  if (!std::equal(CompressionMarker().begin(), CompressionMarker().end(), Image.begin()))
    return false;
  Level = GetLittleEndian<uint8_t>(Image, kLevelAt);
  return true;
}

void TCompressedChunkHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  PutLittleEndian(Image, 0, Length);
}

bool TCompressedChunkHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  // Read as signed, so a stored value of 2^31 or more turns negative and fails the lower bound.
  // 131072 still passes and 131073 does not, which lets NextChunk read the chunk into its fixed
  // buffer without another check.
  const auto length = GetLittleEndian<int32_t>(Image, 0);
  if (length < 1 || length > kCopyReadBufferSize) return false;
  Length = length;
  return true;
}

namespace {

[[noreturn]] void RaiseFileError(uint16_t ErrorCode, const TBaseFile& File) {
  GetDataEngine().RaiseError(ErrorCode, {.TableName = File.FileName()});
}

// Bytes read, up to Count; a failed read raises.
int64_t ReadSome(TBaseFile& File, int32_t Handle, void* Buffer, int64_t Count) {
  const int64_t count = File.Read(Handle, Buffer, Count);
  if (count < 0) RaiseFileError(KOLVEX_READERR, File);
  return count;
}

// A failed read, or one that ends early, raises.
void ReadExactly(TBaseFile& File, int32_t Handle, void* Buffer, int64_t Count) {
  if (ReadSome(File, Handle, Buffer, Count) != Count) RaiseFileError(KOLVEX_READERR, File);
}

// Count must be positive: a Write of 0 bytes would set the file's size to the handle's position.
// The callers keep to this, as headers have a fixed size, pieces hold at least one byte and empty
// chunks are refused first.
void WriteExactly(TBaseFile& File, int32_t Handle, const void* Buffer, int64_t Count) {
  if (File.Write(Handle, Buffer, Count) != Count) RaiseFileError(KOLVEX_WRITEERR, File);
}

void ReadExactlyAt(TBaseFile& File, int64_t Offset, void* Buffer, int64_t Count) {
  if (File.ReadAt(Offset, Buffer, Count) != Count) RaiseFileError(KOLVEX_READERR, File);
}

void WriteExactlyAt(TBaseFile& File, int64_t Offset, const void* Buffer, int64_t Count) {
  if (File.WriteAt(Offset, Buffer, Count) != Count) RaiseFileError(KOLVEX_WRITEERR, File);
}

// A handle the registry gave out, closed through the registry on every path.
class TRegisteredHandle {
 public:
  TRegisteredHandle(TFileRegistry& Registry, TBaseFile* File, bool IsMemory, int32_t Handle)
      : FRegistry(Registry), FFile(File), FIsMemory(IsMemory), FHandle(Handle) {}
  ~TRegisteredHandle() { FRegistry.CloseFile(FFile, FIsMemory, FHandle); }
  TRegisteredHandle(const TRegisteredHandle&) = delete;
  TRegisteredHandle& operator=(const TRegisteredHandle&) = delete;

 private:
  TFileRegistry& FRegistry;
  TBaseFile* FFile;
  bool FIsMemory;
  int32_t FHandle;
};

// Reports 0 on construction, then each growth of at least ProgressPercent,
// then 100 from Finish.
class TProgressReport {
 public:
  TProgressReport(const TCopyProgress& Progress, std::string FileName)
      : FProgress(Progress), FFileName(std::move(FileName)) {
    Report(0);
  }

  // Percentages are rounded down. For 200,000 bytes and a step of 10, the pieces give 32, 65, 98
  // and 100; the last is not reported because it is below 98 + 10, and Finish then reports the
  // 100. A step of 0 reports after each piece. The early return for an empty total also avoids
  // dividing by zero.
  void Advance(int64_t Done, int64_t Total) {
    if (FProgress.Callback == nullptr || Total <= 0) return;
    const auto percent = static_cast<uint16_t>(std::min<int64_t>(Done * 100 / Total, 100));
    if (percent < FLastReported + FProgress.ProgressPercent) return;
    Report(percent);
    FLastReported = percent;
  }

  void Finish() { Report(100); }

 private:
  void Report(uint16_t Percent) {
    if (FProgress.Callback != nullptr) FProgress.Callback(FProgress.ClientData, FFileName, Percent);
  }

  const TCopyProgress& FProgress;
  std::string FFileName;
  int FLastReported = 0;
};

// Reads one copy stream, piece by piece, checking every length it meets
// against what the stream may hold.
class TStreamReader {
 public:
  // Reads the stream's head at Handle's position. TotalBytes is the
  // uncompressed size the stream holds; without it the stream runs to the
  // end of the file.
  TStreamReader(TBaseFile& File, int32_t Handle, std::optional<int64_t> TotalBytes)
      : FFile(File), FHandle(Handle), FTotalBytes(TotalBytes), FInput(kCopyReadBufferSize) {
    const int64_t start = FFile.Seek(FHandle, 0, 1);
    std::array<uint8_t, TCompressedStreamHeader::kEncodedLength> image{};
    const int64_t got = ReadSome(FFile, FHandle, image.data(), image.size());
    TCompressedStreamHeader header;
    FCompressed = got >= static_cast<int64_t>(kMarkerSize) && header.DecodeFrom(image);
    if (FCompressed) {
      // The marker without its level: a stream cut short.
      if (got != static_cast<int64_t>(image.size())) RaiseCorrupt();
      FConsumed = got;
    } else {
      // The bytes just read were data, so go back and deliver them as such. Raw data carries no
      // end mark, so without a given total the rest of the file is the stream; NextRawPiece relies
      // on the total being set from here on.
      FFile.Seek(FHandle, start, 0);
      if (!FTotalBytes) FTotalBytes = FFile.FileSize() - start;
    }
  }

  // The next piece of data; empty once the stream is done.
  std::span<const uint8_t> NextPiece() {
    // A known total ends the stream without touching the file, which leaves the handle right after
    // it even when more data follows. With a total of 0, a compressed stream is just its 17-byte
    // head, already read by the constructor.
    if (FTotalBytes && FDone >= *FTotalBytes) return {};
    return FCompressed ? NextChunk() : NextRawPiece();
  }

  // Uncompressed bytes delivered, and stream bytes read.
  int64_t Done() const { return FDone; }
  int64_t Consumed() const { return FConsumed; }

 private:
  std::span<const uint8_t> NextRawPiece() {
    // At least 1, because NextPiece has ruled out a finished stream. 100,000 bytes come as 65,536
    // and then 34,464.
    const int64_t count = std::min<int64_t>(kCopyChunkSize, *FTotalBytes - FDone);
    ReadExactly(FFile, FHandle, FInput.data(), count);
    FDone += count;
    FConsumed += count;
    return {FInput.data(), static_cast<std::size_t>(count)};
  }

  std::span<const uint8_t> NextChunk() {
    std::array<uint8_t, TCompressedChunkHeader::kEncodedLength> image{};
    const int64_t got = ReadSome(FFile, FHandle, image.data(), image.size());
    // Only a stream of unknown size may end, and only between chunks.
    if (got == 0 && !FTotalBytes) return {};
    TCompressedChunkHeader header;
    // Nothing left while a known total is still unmet, only 1 to 3 bytes of a length, or a length
    // out of range all mean a damaged stream.
    if (got != static_cast<int64_t>(image.size()) || !header.DecodeFrom(image)) RaiseCorrupt();
    const int32_t length = header.Length;
    ReadExactly(FFile, FHandle, FInput.data(), length);
    FConsumed += static_cast<int64_t>(image.size()) + length;

    FOutput = GetDataEngine().Decompress(FInput.data(), length);
    const auto size = static_cast<int64_t>(FOutput.size());
    // An empty result would look like the end of the stream to the loops that call NextPiece. The
    // writer packs at most 65,536 source bytes in a chunk, and no chunk may pass the total: with
    // 100,000 expected and 65,536 done, one of more than 34,464 is refused.
    if (size < 1 || size > kCopyChunkSize || (FTotalBytes && FDone + size > *FTotalBytes))
      RaiseCorrupt();
    FDone += size;
    return FOutput;
  }

  [[noreturn]] void RaiseCorrupt() const { RaiseFileError(KOLVEX_READERR, FFile); }

  TBaseFile& FFile;
  int32_t FHandle;
  std::optional<int64_t> FTotalBytes;
  bool FCompressed = false;
  int64_t FDone = 0;
  int64_t FConsumed = 0;
  // The span NextPiece returns points into FInput for raw data or into FOutput for a decompressed
  // chunk, so it is valid only until the next call.
  std::vector<uint8_t> FInput;
  std::vector<uint8_t> FOutput;
};

// Writes the stream's pieces over ToFile from its start and cuts the file
// after them, so that nothing of its old content remains.
template <typename OnPiece>
void WriteStreamInto(TStreamReader& Reader, TBaseFile& ToFile, OnPiece&& AfterPiece) {
  int64_t offset = 0;
  for (auto piece = Reader.NextPiece(); !piece.empty(); piece = Reader.NextPiece()) {
    WriteExactlyAt(ToFile, offset, piece.data(), static_cast<int64_t>(piece.size()));
    offset += static_cast<int64_t>(piece.size());
    AfterPiece();
  }
  // An empty stream writes no piece, so this call alone empties the target.
  if (!ToFile.SetSize(offset)) RaiseFileError(KOLVEX_WRITEERR, ToFile);
}

}  // namespace

void CopyToHandle(TBaseFile& FromFile, TBaseFile& ToFile, int32_t ToHandle, uint8_t Compression,
                  const TCopyProgress& Progress) {
  TProgressReport report(Progress, FromFile.FileName());
  if (Compression != 0) {
    std::array<uint8_t, TCompressedStreamHeader::kEncodedLength> image{};
    TCompressedStreamHeader{.Level = Compression}.EncodeTo(image);
    WriteExactly(ToFile, ToHandle, image.data(), static_cast<int64_t>(image.size()));
  }

  // Fixed before the loop: bytes appended to the source later are not copied, and a source that
  // shrinks meanwhile raises a read error.
  const int64_t total = FromFile.FileSize();
  std::vector<uint8_t> buffer(kCopyChunkSize);
  for (int64_t done = 0; done < total;) {
    const int64_t count = std::min<int64_t>(kCopyChunkSize, total - done);
    ReadExactlyAt(FromFile, done, buffer.data(), count);
    if (Compression == 0) {
      WriteExactly(ToFile, ToHandle, buffer.data(), count);
    } else {
      const std::vector<uint8_t> chunk =
          GetDataEngine().Compress(buffer.data(), static_cast<int32_t>(count), Compression);
      // A reader refuses a chunk that would not fit its buffer: never write one.
      if (chunk.empty() || chunk.size() > static_cast<std::size_t>(kCopyReadBufferSize))
        RaiseFileError(KOLVEX_COMPRESS, FromFile);
      std::array<uint8_t, TCompressedChunkHeader::kEncodedLength> image{};
      TCompressedChunkHeader{.Length = static_cast<int32_t>(chunk.size())}.EncodeTo(image);
      WriteExactly(ToFile, ToHandle, image.data(), static_cast<int64_t>(image.size()));
      WriteExactly(ToFile, ToHandle, chunk.data(), static_cast<int64_t>(chunk.size()));
    }
    done += count;
    report.Advance(done, total);
  }
  report.Finish();
}

int32_t CopyToFile(TFileRegistry& Registry, TBaseFile& FromFile, bool ToIsMemory,
                   const std::string& ToName, uint8_t Compression, const TCopyProgress& Progress) {
  TBaseFile* to_file = nullptr;
  const int32_t to_handle = Registry.CreateFile(ToName, ToIsMemory, to_file, false, false);
  if (to_handle < 0) return to_handle;
  // From here the handle is closed however the copy ends; a failed create has already returned and
  // left nothing to close.
  TRegisteredHandle close_at_end(Registry, to_file, ToIsMemory, to_handle);
  CopyToHandle(FromFile, *to_file, to_handle, Compression, Progress);
  return 0;
}

int32_t CopyFromFile(TFileRegistry& Registry, TBaseFile& ToFile, bool FromIsMemory,
                     const std::string& FromName, const TCopyProgress& Progress) {
  // Asked for read and write so that the exclusive open keeps writers out; a
  // file that may only be read opens read-only all the same.
  TBaseFile* from_file = nullptr;
  bool marked_read_only = false;
  bool read_only = false;
  const int32_t from_handle = Registry.OpenFile(FromName, FromIsMemory, from_file, marked_read_only,
                                                read_only, true, false, false);
  if (from_handle < 0) return from_handle;
  TRegisteredHandle close_at_end(Registry, from_file, FromIsMemory, from_handle);
  TProgressReport report(Progress, ToFile.FileName());

  // The size of the stream as stored, head and chunk lengths included, so progress compares it
  // with Consumed and not with the uncompressed count.
  const int64_t size = from_file->FileSize();
  TStreamReader reader(*from_file, from_handle, std::nullopt);
  WriteStreamInto(reader, ToFile, [&] { report.Advance(reader.Consumed(), size); });
  report.Finish();
  return 0;
}

void CopyFromHandle(TBaseFile& ToFile, TBaseFile& FromFile, int32_t FromHandle, int64_t TotalBytes,
                    const TCopyProgress& Progress) {
  TProgressReport report(Progress, ToFile.FileName());
  TStreamReader reader(FromFile, FromHandle, TotalBytes);
  // The caller gives the uncompressed total here and not the stored size, so progress counts
  // uncompressed bytes.
  WriteStreamInto(reader, ToFile, [&] { report.Advance(reader.Done(), TotalBytes); });
  report.Finish();
}

void SkipFromHandle(TBaseFile& FromFile, int32_t FromHandle, int64_t TotalBytes) {
  TStreamReader reader(FromFile, FromHandle, TotalBytes);
  // Chunks are decompressed even though their data is dropped: the stream ends where the
  // uncompressed bytes add up to TotalBytes, and the stored lengths do not tell that.
  while (!reader.NextPiece().empty()) {
  }
}

}  // namespace kolvex
