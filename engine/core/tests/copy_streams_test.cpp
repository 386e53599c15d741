/*
 * Checks that a file's bytes survive being copied into a stream and back, compressed or not, and
 * that a broken stream or failing file raises an error with the right code and name. The handle
 * copies start from and move the position of an open handle, so the tests seek before each restore
 * or skip. Good streams come from CopyToHandle; bad ones are built by hand from the marker, a
 * level byte and a chunk length. The whole-file copies go through a registry and return open
 * failures as negative codes.
 */
#include "engine/core/file/copy_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/file/base_file.h"
#include "engine/core/base/compression.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/base/md5.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::TempDirectory;
using testing::TRaisedError;
using TBytes = std::vector<uint8_t>;

constexpr int64_t kChunk = 65536;

// MD5 of "KOLVEX_COMP", worked out independently of the engine's digest code.
const TBytes kMarker = {0xc0, 0xea, 0x7a, 0xb0, 0x92, 0xe6, 0xa7, 0x83,
                        0x59, 0xba, 0x6f, 0x3f, 0xba, 0x4c, 0x34, 0xef};

// Data that compresses, but not to nothing: small random values.
TBytes SourceData(int64_t Size) {
  std::mt19937 random(static_cast<uint32_t>(Size));
  TBytes data(static_cast<std::size_t>(Size));
  // Four random bits per byte keep a compressed copy at about half the source's size at best,
  // which the read failure at kChunk further down relies on.
  for (auto& b : data) b = static_cast<uint8_t>(random() % 16);
  return data;
}

// Low byte first, as chunk lengths are stored. The cast to unsigned keeps the shift well defined
// for negative lengths: -5 goes out as FB FF FF FF.
void AppendInt32(TBytes& Out, int32_t Value) {
  for (int i = 0; i < 4; ++i)
    Out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i)));
}

int32_t Int32At(const TBytes& In, std::size_t Pos) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(In.at(Pos + i)) << (8 * i);
  return static_cast<int32_t>(v);
}

// A memory file that can fail its reads past a point, or accept writes only
// up to a capacity (a full disk), as the operating system may.
class TFaultyFile : public TMemoryFile {
 public:
  explicit TFaultyFile(const std::string& Name) : TMemoryFile(GetDataEngine()) {
    SetFileName(Name);
  }
  int64_t ReadFailsAt = -1;
  int64_t Capacity = -1;

  int64_t ReadAt(int64_t Offset, void* Buffer, int64_t NumBytes) override {
    // The whole read fails even if it begins before the limit: with ReadFailsAt at 100, reading 50
    // bytes at 50 works and reading 51 there returns -1.
    if (ReadFailsAt >= 0 && Offset + NumBytes > ReadFailsAt) return -1;
    return TMemoryFile::ReadAt(Offset, Buffer, NumBytes);
  }
  int64_t WriteAt(int64_t Offset, const void* Buffer, int64_t NumBytes) override {
    // A write across the limit is shortened, not refused: with Capacity 10, 16 bytes at offset 0
    // become 10. Past the limit the difference is negative and the max turns it into 0.
    if (Capacity >= 0 && NumBytes > 0)
      NumBytes = std::max<int64_t>(0, std::min(NumBytes, Capacity - Offset));
    return TMemoryFile::WriteAt(Offset, Buffer, NumBytes);
  }
};

// A memory file with one open handle.
struct TOpenFile {
  explicit TOpenFile(const std::string& Name) : File(Name), Handle(File.CreateNew()) {}

  void Set(const TBytes& Bytes) {
    File.Seek(Handle, 0, 0);
    File.Write(Handle, nullptr, 0);
    File.Write(Handle, Bytes.data(), static_cast<int64_t>(Bytes.size()));
  }
  void Append(const TBytes& Bytes) {
    File.Seek(Handle, 0, 2);
    File.Write(Handle, Bytes.data(), static_cast<int64_t>(Bytes.size()));
  }
  TBytes Content() {
    TBytes out(static_cast<std::size_t>(File.FileSize()));
    File.Seek(Handle, 0, 0);
    File.Read(Handle, out.data(), static_cast<int64_t>(out.size()));
    return out;
  }
  int64_t Position() { return File.Seek(Handle, 0, 1); }

  // Declared before Handle, since members are built in this order and Handle's initializer calls
  // File.CreateNew().
  TFaultyFile File;
  int32_t Handle;
};

TBytes StreamOf(const TBytes& Source, uint8_t Compression) {
  TOpenFile from("source"), to("stream");
  from.Set(Source);
  CopyToHandle(from.File, to.File, to.Handle, Compression, {});
  return to.Content();
}

struct TLayoutCase {
  int64_t Size;
  uint8_t Compression;
  std::vector<int64_t> PieceSizes;  // source bytes in each chunk
};

TEST(CopyStreamLayoutTest, MarkerLevelAndOneChunkPerPiece) {
  const TLayoutCase cases[] = {
      {0, 0, {}},
      {10, 0, {}},
      {kChunk, 0, {}},
      {kChunk + 1, 0, {}},
      {0, 6, {}},
      {10, 6, {10}},
      {kChunk, 6, {kChunk}},
      {kChunk + 1, 9, {kChunk, 1}},
      {3 * kChunk, 1, {kChunk, kChunk, kChunk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Size << " bytes at level " << int{c.Compression});
    const TBytes source = SourceData(c.Size);
    const TBytes stream = StreamOf(source, c.Compression);
    if (c.Compression == 0) {
      EXPECT_EQ(stream, source);
      continue;
    }
    // Even an empty source gives the 16-byte marker and the level byte. This must stop the test,
    // since the lines below index that far.
    ASSERT_GE(stream.size(), 17u);
    EXPECT_EQ(TBytes(stream.begin(), stream.begin() + 16), kMarker);
    EXPECT_EQ(stream[16], c.Compression);
    // pos walks the stream by 4 length bytes plus the chunk, offset walks the source by the piece.
    // For 65537 bytes the pieces are source bytes 0 to 65535 and then byte 65536.
    std::size_t pos = 17;
    int64_t offset = 0;
    for (const int64_t piece : c.PieceSizes) {
      const int32_t length = Int32At(stream, pos);
      ASSERT_GT(length, 0);
      ASSERT_LE(pos + 4 + length, stream.size());
      const TBytes chunk = DecompressBuffer(stream.data() + pos + 4, length);
      EXPECT_EQ(chunk, TBytes(source.begin() + offset, source.begin() + offset + piece));
      pos += 4 + length;
      offset += piece;
    }
    EXPECT_EQ(pos, stream.size()) << "bytes after the last chunk";
  }
}

// A stream between a head and a tail, read back from just after the head.
TEST(CopyStreamRoundTripTest, RestoreAndSkipLeaveThePositionAfterTheStream) {
  const TBytes head = {'H', 'E', 'A', 'D'}, tail = {'T', 'A', 'I', 'L'};
  // Size 15 is one short of the marker: at level 0 the first 16 bytes after the head mix source
  // and tail, and the position must still end at 4 + 15 = 19.
  for (const int64_t size :
       {int64_t{0}, int64_t{1}, int64_t{15}, kChunk, kChunk + 1, int64_t{150000}}) {
    for (const uint8_t level : {uint8_t{0}, uint8_t{9}}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes at level " << int{level});
      const TBytes source = SourceData(size);
      TOpenFile from("source"), backup("backup"), restored("restored");
      from.Set(source);
      backup.Set(head);
      backup.File.Seek(backup.Handle, 0, 2);
      CopyToHandle(from.File, backup.File, backup.Handle, level, {});
      const int64_t stream_end = backup.Position();
      // Gives a reader that overruns its stream something to read, so the overrun shows as a wrong
      // position.
      backup.Append(tail);

      // The old, longer content of the destination must not survive.
      restored.Set(TBytes(200000, 'x'));
      backup.File.Seek(backup.Handle, 4, 0);
      // At level 0 the stream is the bare source and nothing marks its end, so the caller has to
      // pass the size.
      CopyFromHandle(restored.File, backup.File, backup.Handle, size, {});
      EXPECT_EQ(restored.Content(), source);
      EXPECT_EQ(backup.Position(), stream_end);

      backup.File.Seek(backup.Handle, 4, 0);
      SkipFromHandle(backup.File, backup.Handle, size);
      EXPECT_EQ(backup.Position(), stream_end);
    }
  }
}

struct TProgressLog {
  std::vector<uint16_t> Percents;
  std::string FileName;
  static bool Record(void* ClientData, const std::string& FileName, uint16_t PercentDone) {
    auto* log = static_cast<TProgressLog*>(ClientData);
    log->Percents.push_back(PercentDone);
    log->FileName = FileName;
    return true;
  }
};

TEST(CopyStreamFileTest, WholeFilesRoundTripThroughTheRegistry) {
  TempDirectory dir;
  TFileRegistry registry(GetDataEngine());
  const TBytes source = SourceData(10 * kChunk);
  for (const uint8_t level : {uint8_t{0}, uint8_t{5}}) {
    SCOPED_TRACE(int{level});
    TOpenFile from(dir / "table.dat");
    from.Set(source);
    TProgressLog to_log;
    // The 25 is the least step between reports. Ten chunks finish at 10, 20, 30 and so on: 30 is
    // the first to reach 25, 60 the first to reach 55, 90 the first to reach 85, and 100 is
    // reported though it is just 10 further.
    ASSERT_EQ(CopyToFile(registry, from.File, false, dir / "table.bak", level,
                         {&to_log, &TProgressLog::Record, 25}),
              0);
    EXPECT_EQ(to_log.FileName, dir / "table.dat");
    EXPECT_EQ(to_log.Percents, (std::vector<uint16_t>{0, 30, 60, 90, 100}));

    // The copy holds no handle on the new file: it can be opened exclusively.
    TOpenFile restored(dir / "restored.dat");
    restored.Set(TBytes(20 * kChunk, 'x'));
    TProgressLog from_log;
    ASSERT_EQ(CopyFromFile(registry, restored.File, false, dir / "table.bak",
                           {&from_log, &TProgressLog::Record, 0}),
              0);
    EXPECT_EQ(restored.Content(), source);
    EXPECT_EQ(from_log.FileName, dir / "restored.dat");
    EXPECT_EQ(from_log.Percents.front(), 0);
    EXPECT_EQ(from_log.Percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(from_log.Percents.begin(), from_log.Percents.end()));
    EXPECT_EQ(registry.DeleteFile(dir / "table.bak", false), 0);
  }

  TOpenFile from(dir / "table.dat");
  EXPECT_EQ(CopyFromFile(registry, from.File, false, dir / "missing.bak", {}), -KOLVEX_OSENOENT);
  TBaseFile* held = nullptr;
  ASSERT_GT(registry.CreateFile(dir / "held.bak", false, held, false, false), 0);
  // Spelled in another case than the held file, the name must still be refused, not taken for a
  // second file.
  EXPECT_EQ(CopyToFile(registry, from.File, false, dir / "HELD.bak", 0, {}), -KOLVEX_OSEACCES);
  EXPECT_EQ(CopyFromFile(registry, from.File, false, dir / "held.bak", {}), -KOLVEX_OSEACCES);
}

TBytes CompressedHead() {
  TBytes stream = kMarker;
  stream.push_back(6);
  return stream;
}

// Length is what the stream claims, Following the zero bytes that really come after it.
// WithLength(10, 0) is 21 bytes that promise a chunk of 10 and hold none of it.
TBytes WithLength(int32_t Length, std::size_t Following) {
  TBytes stream = CompressedHead();
  AppendInt32(stream, Length);
  stream.resize(stream.size() + Following, 0);
  return stream;
}

TBytes Cut(TBytes Stream, std::size_t Bytes) {
  Stream.resize(Stream.size() - Bytes);
  return Stream;
}

// Puts the whole source into one chunk whatever its size, so it can exceed the kChunk bytes
// CopyToHandle puts in one.
TBytes OneChunkOf(int64_t Size) {
  const TBytes chunk = CompressBuffer(SourceData(Size).data(), Size, 6);
  TBytes stream = CompressedHead();
  AppendInt32(stream, static_cast<int32_t>(chunk.size()));
  stream.insert(stream.end(), chunk.begin(), chunk.end());
  return stream;
}

// WholeFileFails is false where the stream is wrong just against TotalBytes. A whole-file copy is
// given no size to compare with, so it raises nothing for such a stream.
struct TBadStreamCase {
  const char* Name;
  TBytes Stream;
  int64_t TotalBytes;
  uint16_t Code;
  bool WholeFileFails;  // also refused when read as a whole file
};

// Nothing is read past a buffer on the word of a stream (the sanitizers
// watch), and no bad stream restores as if it were whole.
TEST(CopyStreamDamageTest, BadStreamsRaiseAnEngineError) {
  const TBytes compressed = StreamOf(SourceData(100000), 6);
  TBytes damaged = OneChunkOf(1000);
  // The chunk starts at 17 + 4 = 21, so this flips its byte 4 and leaves the length intact: the
  // fault shows in decompression, not in reading.
  damaged[25] ^= 0xFF;
  // The long Cut keeps the head and the first chunk, so 65536 of the 100000 source bytes are there
  // and the other 34464 are gone. The length one past the buffer has that many bytes after it, so
  // the refusal must come from the length and not from running out of data.
  const TBadStreamCase cases[] = {
      {"raw stream shorter than expected", SourceData(100), 200, KOLVEX_READERR, false},
      {"nothing after the level byte", CompressedHead(), 10, KOLVEX_READERR, false},
      {"cut inside a chunk length", Cut(WithLength(10, 0), 2), 10, KOLVEX_READERR, true},
      {"cut inside a chunk", Cut(compressed, 5), 100000, KOLVEX_READERR, true},
      {"last chunk missing", Cut(compressed, compressed.size() - 17 - 4 - Int32At(compressed, 17)),
       100000, KOLVEX_READERR, false},
      {"length one past the buffer", WithLength(kCopyReadBufferSize + 1, kCopyReadBufferSize + 1),
       100, KOLVEX_READERR, true},
      {"largest length", WithLength(0x7FFFFFFF, 1000), 100, KOLVEX_READERR, true},
      {"zero length", WithLength(0, 100), 100, KOLVEX_READERR, true},
      {"negative length", WithLength(-5, 100), 100, KOLVEX_READERR, true},
      {"chunk holds more than expected", OneChunkOf(1000), 500, KOLVEX_READERR, false},
      {"chunk holds more than a piece", OneChunkOf(kChunk + 10), kChunk + 10, KOLVEX_READERR, true},
      {"damaged chunk", damaged, 1000, KOLVEX_UNCOMPRESS, true},
  };
  TempDirectory dir;
  TFileRegistry registry(GetDataEngine());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpenFile stream(dir / "stream.bak"), to("restored");
    stream.Set(c.Stream);
    const uint16_t code = c.Code;
    const std::string table = code == KOLVEX_UNCOMPRESS ? "" : dir / "stream.bak";
    stream.File.Seek(stream.Handle, 0, 0);
    EXPECT_EQ(
        RaisedError([&] { CopyFromHandle(to.File, stream.File, stream.Handle, c.TotalBytes, {}); }),
        (TRaisedError{code, table}));
    stream.File.Seek(stream.Handle, 0, 0);
    EXPECT_EQ(RaisedError([&] { SkipFromHandle(stream.File, stream.Handle, c.TotalBytes); }),
              (TRaisedError{code, table}));

    // The same bytes as a stream file of their own.
    TBaseFile* file = nullptr;
    const int32_t handle = registry.CreateFile(dir / "disk.bak", false, file, false, false);
    ASSERT_GT(handle, 0);
    file->Write(handle, c.Stream.data(), static_cast<int64_t>(c.Stream.size()));
    // Closed before the copy, which would otherwise be refused with KOLVEX_OSEACCES, as held.bak
    // is above.
    registry.CloseFile(file, false, handle);
    const TRaisedError whole =
        RaisedError([&] { CopyFromFile(registry, to.File, false, dir / "disk.bak", {}); });
    if (c.WholeFileFails)
      EXPECT_EQ(whole, (TRaisedError{code, code == KOLVEX_UNCOMPRESS ? "" : dir / "disk.bak"}));
    else
      EXPECT_EQ(whole, TRaisedError{});
  }
}

// Reports success with a chunk one byte larger than the read buffer, so the refusal has to come
// from the copy itself.
bool HugeCompress(void*, const void*, int32_t, uint8_t, std::vector<uint8_t>& Out) {
  Out.assign(kCopyReadBufferSize + 1, 0);
  return true;
}

// A copy that cannot read its source or write its destination fails loudly:
// a backup on a full disk must never look complete.
TEST(CopyStreamDamageTest, ReadAndWriteFailuresRaiseWithTheFilesName) {
  const TBytes source = SourceData(3 * kChunk);
  for (const uint8_t level : {uint8_t{0}, uint8_t{4}}) {
    SCOPED_TRACE(int{level});
    {
      TOpenFile from("failing source"), to("backup");
      from.Set(source);
      from.File.ReadFailsAt = kChunk + 100;
      EXPECT_EQ(RaisedError([&] { CopyToHandle(from.File, to.File, to.Handle, level, {}); }),
                (TRaisedError{KOLVEX_READERR, "failing source"}));
    }
    // Short of room at the start, inside the head, and for the very last byte.
    const auto stream_size = static_cast<int64_t>(StreamOf(source, level).size());
    // At level 4, 10 cuts the marker short and 17 holds the head but nothing of the first length.
    // At level 0 there is no head, and both are cuts in the source bytes.
    for (const int64_t capacity : {int64_t{0}, int64_t{10}, int64_t{17}, stream_size - 1}) {
      SCOPED_TRACE(capacity);
      TOpenFile from("source"), to("full disk");
      from.Set(source);
      to.File.Capacity = capacity;
      EXPECT_EQ(RaisedError([&] { CopyToHandle(from.File, to.File, to.Handle, level, {}); }),
                (TRaisedError{KOLVEX_WRITEERR, "full disk"}));
    }
    {
      TOpenFile backup("backup"), to("full disk");
      backup.Set(StreamOf(source, level));
      to.File.Capacity = kChunk;
      backup.File.Seek(backup.Handle, 0, 0);
      EXPECT_EQ(RaisedError([&] {
                  CopyFromHandle(to.File, backup.File, backup.Handle,
                                 static_cast<int64_t>(source.size()), {});
                }),
                (TRaisedError{KOLVEX_WRITEERR, "full disk"}));
      // Has to fall inside the stream at both levels: it is 196608 bytes long at level 0 and still
      // about half of that or more at level 4, above 65536.
      backup.File.ReadFailsAt = kChunk;
      backup.File.Seek(backup.Handle, 0, 0);
      to.File.Capacity = -1;
      EXPECT_EQ(RaisedError([&] {
                  CopyFromHandle(to.File, backup.File, backup.Handle,
                                 static_cast<int64_t>(source.size()), {});
                }),
                (TRaisedError{KOLVEX_READERR, "backup"}));
    }
  }

  // A compress hook whose chunk no reader would accept is refused before it
  // is written.
  GetDataEngine().SetCompressCallback(nullptr, HugeCompress);
  TOpenFile from("source"), to("backup");
  from.Set(source);
  const TRaisedError raised =
      RaisedError([&] { CopyToHandle(from.File, to.File, to.Handle, 6, {}); });
  // Takes the hook off the engine, which other tests use too. RaisedError returns the error as a
  // value, so a failed copy still gets here.
  GetDataEngine().SetCompressCallback(nullptr, nullptr);
  EXPECT_EQ(raised, (TRaisedError{KOLVEX_COMPRESS, "source"}));
  // The head goes out before the first chunk is compressed, so it remains, without a length after
  // it. CompressedHead carries level 6, so the copy above must use 6 too.
  EXPECT_EQ(to.Content(), CompressedHead());
}

}  // namespace
}  // namespace kolvex
