// The frame codec: header layout, padding, the compression-byte rule, the
// cipher's range, value packing, and replies that lie about their lengths.
#include <zlib.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/remote/frame_reader.h"
#include "engine/remote/frame_writer.h"
#include "engine/remote/tests/script_peer.h"

namespace kolvex {
namespace {

using testing::BuildFrame;
using testing::ErrorOf;

// The 16 key bytes are the MD5 digest of a fixed word, so each run enciphers alike. The caller
// must keep the returned owner alive while a writer or reader works with its raw get() pointer.
TCryptoContext CodecCipher() {
  const auto key = MD5DigestBytes(MD5DigestOfStr("quarnitembo"));
  int32_t size = 0;
  return GetDataEngine().CryptoInit(key.data(), 16, size);
}

// Sets the signature and leaves level, server version and cipher at their defaults; tests that
// need those change a copy.
TFrameOptions PlainOptions() { return {.Signature = GetDataEngine().FSignatureDigest}; }

// Copies Frame, so a test can still look at the bytes afterwards. A frame refused by BeginUnpack
// raises from here, before a reader is returned.
TFrameReader ReadBack(std::span<const uint8_t> Frame, void* Cipher = nullptr) {
  TFrameReader reader;
  reader.BeginUnpack({Frame.begin(), Frame.end()}, Cipher);
  return reader;
}

// With no blocks the frame is the 27 header bytes rounded up to the next multiple of 8, which is
// 32. The area size at offset 23 stays 0: padding is counted in the total at offset 16 but not in
// the area.
TEST(FrameCodecTest, EmptyRequestIsHeaderAndPaddingWithFieldsAtTheirOffsets) {
  const auto frame = BuildFrame(40, {}, PlainOptions());
  ASSERT_EQ(frame.size(), 32u);
  const auto signature = MD5DigestBytes(GetDataEngine().FSignatureDigest);
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), frame.begin()));
  EXPECT_EQ(GetLittleEndian<int32_t>(frame, 16), 32);
  EXPECT_EQ(frame[20], 0);
  EXPECT_EQ(GetLittleEndian<uint16_t>(frame, 21), 40);
  EXPECT_EQ(GetLittleEndian<int32_t>(frame, 23), 0);
}

TEST(FrameCodecTest, GoldenFrameOfAWordAndAString) {
  const auto frame = BuildFrame(1251, [](TFrameWriter& W) {
    W.PackWord(0x1234);
    W.PackString("ab");
  }, PlainOptions());
  // Bytes after the signature: size 40, no compression, code 1251 (0x04E3),
  // area 12, block {2: 34 12}, block {2: 'a' 'b'}, 1 byte of padding.
  const std::vector<uint8_t> golden = {0x28, 0, 0, 0, 0x00, 0xE3, 0x04, 0x0C, 0, 0, 0,
                                       2, 0, 0, 0, 0x34, 0x12, 2, 0, 0, 0, 'a', 'b', 0};
  // Each block is a 4-byte length and its data, so the area is 6 + 6 = 12; with the 27 header
  // bytes that is 39, rounded up to 40.
  ASSERT_EQ(frame.size(), 40u);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 16, frame.end()), golden);
}

TEST(FrameCodecTest, CompressionByteFollowsSessionLevelAndServerVersion) {
  struct TCase {
    uint8_t SessionLevel;
    int64_t ServerVersion;
    int32_t AreaSize;
    uint8_t ExpectedByte;
  };
  const TCase cases[] = {
      {6, 43600, 10, 60},   {6, 43600, 500, 61}, {6, 43600, 5000, 6},
      {6, 41000, 10, 6},    {6, 41000, 500, 6},  {6, 41000, 5000, 6},
      {6, 0, 10, 6},        {0, 43600, 5000, 0}, {1, 43600, 500, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << int{c.SessionLevel} << " server "
                                      << c.ServerVersion << " area " << c.AreaSize);
    // The string's own 4-byte length counts towards the area, so an area of 10 needs a payload of
    // 6 characters.
    const std::string payload(static_cast<std::size_t>(c.AreaSize - 4), 'x');
    TFrameOptions options = PlainOptions();
    options.SessionLevel = c.SessionLevel;
    options.ServerVersion = c.ServerVersion;
    const auto frame = BuildFrame(50, [&](TFrameWriter& W) { W.PackString(payload); }, options);
    EXPECT_EQ(frame[20], c.ExpectedByte);
    const bool compressed = UsedLevelOfCompressionByte(c.ExpectedByte) != 0;
    // The header carries the area size as sent, so it differs from the plain size exactly when
    // compression was used. The test asks for a difference, not a smaller number, because zlib can
    // make a short area longer.
    EXPECT_EQ(GetLittleEndian<int32_t>(frame, 23) != c.AreaSize, compressed);
    auto reader = ReadBack(frame);
    EXPECT_EQ(reader.UnpackString(), payload);
    EXPECT_EQ(reader.RemainingReplySize(), 0);
  }
}

// Signature and total size (bytes 0 to 19) stay readable. A total that is a multiple of 8 leaves 4
// bytes over when 8-byte units start at 20, which is why the last 4 stay plain too. The lengths 1,
// 13 and 100 give frames of 32, 48 and 136 bytes, with 1, 3 and 14 enciphered units.
TEST(FrameCodecTest, CipherCoversBytesTwentyToFourShortOfTheEndAndRoundTrips) {
  const auto cipher = CodecCipher();
  for (const int32_t stringLength : {1, 13, 100}) {
    SCOPED_TRACE(stringLength);
    const std::string text(static_cast<std::size_t>(stringLength), 'q');
    auto blocks = [&](TFrameWriter& W) { W.PackString(text); };
    const auto plain = BuildFrame(800, blocks, PlainOptions());
    TFrameOptions options = PlainOptions();
    options.CipherData = cipher.get();
    const auto enciphered = BuildFrame(800, blocks, options);
    ASSERT_EQ(plain.size(), enciphered.size());
    const std::size_t end = plain.size();
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 20, enciphered.begin()));
    EXPECT_TRUE(std::equal(plain.end() - 4, plain.end(), enciphered.end() - 4));
    // Units are compared one at a time so that a single unit left plain cannot hide behind its
    // changed neighbours.
    for (std::size_t unit = 20; unit + 8 <= end; unit += 8)
      EXPECT_FALSE(std::equal(plain.begin() + static_cast<std::ptrdiff_t>(unit),
                              plain.begin() + static_cast<std::ptrdiff_t>(unit + 8),
                              enciphered.begin() + static_cast<std::ptrdiff_t>(unit)))
          << "unit at " << unit;
    // The request code sits at offset 21, inside the enciphered range, so reading 800 back shows
    // that the header was deciphered as well as the area.
    auto reader = ReadBack(enciphered, cipher.get());
    EXPECT_EQ(reader.Code(), 800);
    EXPECT_EQ(reader.UnpackString(), text);
  }
}

// Blocks carry a length but no type, so the reads below must follow the order of the writes
// exactly. Empty strings, alone and inside a list, must survive as blocks of length 0.
TEST(FrameCodecTest, EveryKindOfValueRoundTrips) {
  const std::vector<std::string> list = {"alpha", "", "gamma"};
  const auto frame = BuildFrame(0, [&](TFrameWriter& W) {
    W.PackBoolean(true);
    W.PackByte(0xFE);
    W.PackWord(0xBEEF);
    W.PackInteger(-5);
    W.PackCardinal(0xFFFFFFF0u);
    W.PackInt64(43600);
    W.PackDouble(45000.25);
    W.PackString("");
    W.PackStrings(list);
    const std::array<uint8_t, 7> days = {1, 0, 1, 0, 1, 0, 1};
    W.Pack(days.data(), days.size());
  }, PlainOptions());
  auto reader = ReadBack(frame);
  EXPECT_TRUE(reader.UnpackBoolean());
  EXPECT_EQ(reader.UnpackByte(), 0xFE);
  EXPECT_EQ(reader.UnpackWord(), 0xBEEF);
  EXPECT_EQ(reader.UnpackInteger(), -5);
  EXPECT_EQ(reader.UnpackCardinal(), 0xFFFFFFF0u);
  EXPECT_EQ(reader.UnpackInt64(), 43600);
  EXPECT_EQ(reader.UnpackDouble(), 45000.25);
  EXPECT_EQ(reader.UnpackString(), "");
  EXPECT_EQ(reader.UnpackStrings(), list);
  std::array<uint8_t, 7> days{};
  EXPECT_EQ(reader.Unpack(days), 7);
  EXPECT_EQ(days[6], 1);
  EXPECT_EQ(reader.RemainingReplySize(), 0);
  // Reading beyond the last block raises an error instead of returning 0, which would look like an
  // empty block.
  EXPECT_EQ(ErrorOf([&] { reader.SkipUnpack(); }), KOLVEX_UNCOMPRESS);
}

// A frame whose header says what the case wants, around an area of Area.
std::vector<uint8_t> ForgedFrame(int32_t TotalSize, int32_t AreaSize, std::vector<uint8_t> Area,
                                 std::size_t ActualSize) {
  // ActualSize is the real byte count and may contradict TotalSize on purpose. It must be at least
  // 27, because the header is written in full and the room for the area is ActualSize - 27.
  std::vector<uint8_t> frame(ActualSize, 0);
  TFrameHeader header;
  header.Signature = GetDataEngine().FSignatureDigest;
  header.TotalSize = TotalSize;
  header.AreaSize = AreaSize;
  header.EncodeTo(std::span<uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
  // An Area longer than the room is cut and a shorter one is followed by zeros; a frame of 32
  // bytes has room for 5.
  std::copy(Area.begin(), Area.begin() + static_cast<std::ptrdiff_t>(std::min(Area.size(), ActualSize - 27)),
            frame.begin() + 27);
  return frame;
}

// A block's length prefix with no data behind it, so a case can announce bytes that never follow.
std::vector<uint8_t> LengthBytes(int32_t Length) {
  std::vector<uint8_t> bytes(4);
  PutLittleEndian<int32_t>(bytes, 0, Length);
  return bytes;
}

TEST(FrameCodecTest, HostileRepliesAreRefusedWithoutCopyingPastTheirBuffers) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Frame;
  };
  auto withTwoBytes = LengthBytes(2);
  withTwoBytes.insert(withTwoBytes.end(), {1, 2});
  // A total of 24 cannot hold the 27-byte header. The total of 36 agrees with its byte count, so
  // the multiple-of-8 rule alone refuses it. An area of 6 is one byte more than the 5 left in a
  // frame of 32.
  const TCase frames[] = {
      {"total below the header", ForgedFrame(24, 0, {}, 32)},
      {"total not a multiple of 8", ForgedFrame(36, 0, {}, 36)},
      {"total differs from the bytes", ForgedFrame(40, 0, {}, 32)},
      {"negative area", ForgedFrame(32, -1, {}, 32)},
      {"area past the frame", ForgedFrame(32, 6, {}, 32)},
  };
  for (const auto& c : frames) {
    SCOPED_TRACE(c.Name);
    TFrameReader reader;
    EXPECT_EQ(ErrorOf([&] { reader.BeginUnpack(c.Frame, nullptr); }), KOLVEX_UNCOMPRESS);
  }
  // These headers are valid, so the fault shows up when a block is read. Length 5 needs 9 bytes:
  // the 13 after the header could hold them but the area of 8 cannot, so the limit has to be the
  // area and not the buffer. INT32_MAX would overflow a signed sum with the 4 prefix bytes.
  const TCase blocks[] = {
      {"negative block length", ForgedFrame(40, 8, LengthBytes(-4), 40)},
      {"block past the area", ForgedFrame(40, 8, LengthBytes(5), 40)},
      {"huge block length", ForgedFrame(40, 8, LengthBytes(INT32_MAX), 40)},
      {"length cut by the area", ForgedFrame(32, 2, LengthBytes(0), 32)},
  };
  for (const auto& c : blocks) {
    SCOPED_TRACE(c.Name);
    // Built outside ErrorOf, so a header refused by mistake fails the case instead of passing for
    // the expected error.
    auto reader = ReadBack(c.Frame);
    std::string text;
    EXPECT_EQ(ErrorOf([&] { reader.UnpackString(text); }), KOLVEX_UNCOMPRESS);
    // Skipping needs no destination but must still check the length before it moves on.
    EXPECT_EQ(ErrorOf([&] { reader.SkipUnpack(); }), KOLVEX_UNCOMPRESS);
  }
  // A block longer than its slot is refused and leaves the slot untouched.
  auto reader = ReadBack(ForgedFrame(40, 10, withTwoBytes, 40));
  // Just the first of these bytes is offered as the slot, which makes the 2-byte block one byte
  // too long for it.
  std::array<uint8_t, 3> guarded = {9, 9, 9};
  EXPECT_EQ(ErrorOf([&] { reader.Unpack(std::span<uint8_t>(guarded).first(1)); }),
            KOLVEX_UNCOMPRESS);
  EXPECT_EQ(guarded[0], 9);
  // ErrorOf gives 0 when nothing is raised: the refusal above leaves the reader usable.
  EXPECT_EQ(ErrorOf([&] { reader.UnpackWord(); }), 0);
  // A list count no reply could hold is refused before anything is reserved.
  auto listReader = ReadBack(BuildFrame(0, [](TFrameWriter& W) { W.PackInteger(INT32_MAX); },
                                        PlainOptions()));
  EXPECT_EQ(ErrorOf([&] { listReader.UnpackStrings(); }), KOLVEX_UNCOMPRESS);
}

// A zlib stream of Count zero bytes, built piecewise so the test itself
// needs little memory.
std::vector<uint8_t> DeflatedZeros(std::size_t Count) {
  // Zeroed allocator fields make zlib use its own allocation functions; deflateInit reads them, so
  // they must be set before it.
  z_stream stream{};
  deflateInit(&stream, 9);
  std::vector<uint8_t> zeros(1 << 20, 0), out;
  std::array<uint8_t, 65536> piece{};
  std::size_t left = Count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t now = std::min(left, zeros.size());
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(now);
    left -= now;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output piece can mean that more output is waiting, so deflate is called again until
    // it leaves room in the piece.
    do {
      stream.next_out = piece.data();
      stream.avail_out = piece.size();
      deflate(&stream, flush);
      out.insert(out.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// The cap is inclusive and applies to the inflated size: 100000 zeros pass and 100001 are refused,
// although both streams are tiny on the wire.
TEST(FrameCodecTest, CompressedAreaThatInflatesPastTheCapIsRefused) {
  const std::size_t cap = 100000;
  for (const std::size_t inflated : {cap, cap + 1}) {
    SCOPED_TRACE(inflated);
    const auto stream = DeflatedZeros(inflated);
    const auto area = static_cast<int32_t>(stream.size());
    auto frame = ForgedFrame(static_cast<int32_t>(PaddedFrameSize(area)), area, stream,
                             static_cast<std::size_t>(PaddedFrameSize(area)));
    // ForgedFrame does not set the compression byte; without a level here the stream would be
    // taken for plain blocks and never inflated.
    frame[20] = 6;
    TFrameReader reader(cap);
    EXPECT_EQ(ErrorOf([&] { reader.BeginUnpack(std::move(frame), nullptr); }),
              inflated == cap ? 0 : KOLVEX_UNCOMPRESS);
  }
}

TEST(FrameCodecTest, ErrorReplyRaisesTheServersCodeWithItsContext) {
  for (const int64_t serverVersion : {int64_t{40800}, int64_t{43600}}) {
    SCOPED_TRACE(serverVersion);
    // The frame does not say which server version built it. Line and column are appended from
    // kErrorPositionVersion on, so CheckForException needs the version to know whether to read
    // them.
    const auto frame = BuildFrame(9729, [&](TFrameWriter& W) {
      for (const char* text : {"user", "db", "parts", "Vos", "ByVos", "boom", "proc", "event"})
        W.PackString(text);
      if (serverVersion >= kErrorPositionVersion) {
        W.PackInteger(3);
        W.PackInteger(14);
      }
    }, PlainOptions());
    auto reader = ReadBack(frame);
    try {
      // The remote name is not among the eight strings; the reader has to be told it before the
      // error is raised.
      reader.SetRemoteName("db-host");
      reader.CheckForException(serverVersion);
      FAIL() << "no error raised";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, 9729);
      EXPECT_EQ(e.ErrorRemoteName, "db-host");
      // The third and the eighth string are checked, so a reader that drops or swaps a field in
      // between is noticed.
      EXPECT_EQ(e.ErrorTableName, "parts");
      EXPECT_EQ(e.ErrorEventName, "event");
      EXPECT_EQ(e.ErrorLine, serverVersion >= kErrorPositionVersion ? 3 : 0);
      EXPECT_EQ(e.ErrorColumn, serverVersion >= kErrorPositionVersion ? 14 : 0);
    }
  }
}

}  // namespace
}  // namespace kolvex
