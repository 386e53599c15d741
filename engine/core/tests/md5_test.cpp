#include "engine/core/base/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace kolvex {
namespace {

struct TKnownDigest {
  std::string Text;
  const char* Hex;
};

// The test suite of RFC 1321, appendix A.5.
TEST(MD5, ReproducesTheReferenceSuite) {
  const TKnownDigest Cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(MD5DigestToStr(MD5DigestOfStr(Case.Text)), Case.Hex) << '"' << Case.Text << '"';
  }
}

// Lengths around the padding limits (55/56 bytes fit one or two final blocks)
// and block edges, each fed whole and in pieces that straddle the 64-byte
// blocks differently.
TEST(MD5, DigestDoesNotDependOnHowTheInputIsSplit) {
  const TKnownDigest Cases[] = {
      {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
      {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
      {std::string(57, 'a'), "652B906D60AF96844EBD21B674F35E93"},
      {std::string(63, 'a'), "B06521F39153D618550606BE297466D5"},
      {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
      {std::string(65, 'a'), "C743A45E0D2E6A95CB859ADAE0248435"},
      {std::string(119, 'a'), "8A7BD0732ED6A28CE75F6DABC90E1613"},
      {std::string(120, 'a'), "5F61C0CCAD4CAC44C75FF505E1F1E537"},
      {std::string(128, 'a'), "E510683B3F5FFE4093D021808BC6FF70"},
      {std::string(1000, 'a'), "CABE45DCC9AE5B66BA86600CCA6B8BA8"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(MD5DigestToStr(MD5DigestOfBuffer(Case.Text.data(), Case.Text.size())), Case.Hex)
        << Case.Text.size() << " bytes at once";
    for (std::size_t Piece : {1, 7, 63, 64, 65}) {
      TMD5Context Context;
      MD5Init(Context);
      for (std::size_t Offset = 0; Offset < Case.Text.size(); Offset += Piece) {
        MD5Update(Context, Case.Text.data() + Offset, std::min(Piece, Case.Text.size() - Offset));
        MD5Update(Context, nullptr, 0);
      }
      EXPECT_EQ(MD5DigestToStr(MD5Final(Context)), Case.Hex)
          << Case.Text.size() << " bytes in pieces of " << Piece;
    }
  }
}

// Bytes followed by zeros, of lengths that take one or two blocks with
// their padding or more, digest as the running context digests the bytes
// and the zeros written out.
TEST(MD5, ZeroExtendedDigestIsThatOfTheZerosWrittenOut) {
  for (const std::size_t Length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 300}) {
    for (const std::size_t Count : {std::size_t{0}, Length / 2, Length}) {
      std::vector<uint8_t> Message(Length, 0);
      for (std::size_t K = 0; K < Count; ++K) Message[K] = static_cast<uint8_t>(K * 37 + 11);
      TMD5Context Context;
      MD5Init(Context);
      MD5Update(Context, Message.data(), Message.size());
      EXPECT_EQ(MD5DigestToStr(MD5DigestOfZeroExtended(Message.data(), Count, Length)),
                MD5DigestToStr(MD5Final(Context)))
          << Count << " bytes extended to " << Length;
    }
  }
}

// The digest's words carry the digest bytes little-endian, so its memory is
// the stored byte order and its text shows the bytes in that order.
TEST(MD5, DigestWordsHoldTheDigestBytesInStoredOrder) {
  const TMD5Digest Digest = MD5DigestOfStr("abc");  // 90 01 50 98 3C D2 4F B0 ...
  EXPECT_EQ(Digest.A, 0x98500190u);
  EXPECT_EQ(Digest.D, 0x727FE128u);
  const auto Bytes = MD5DigestBytes(Digest);
  EXPECT_EQ(Bytes[0], 0x90);
  EXPECT_EQ(Bytes[15], 0x72);
  EXPECT_TRUE(SameMD5Digest(MD5DigestFromBytes(Bytes.data()), Digest));
  if constexpr (std::endian::native == std::endian::little) {
    EXPECT_EQ(std::memcmp(&Digest, Bytes.data(), Bytes.size()), 0);
  }
}

TEST(MD5, SameDigestComparesEveryWord) {
  const TMD5Digest Digest{1, 2, 3, 4};
  EXPECT_TRUE(SameMD5Digest(Digest, TMD5Digest{1, 2, 3, 4}));
  EXPECT_FALSE(SameMD5Digest(Digest, TMD5Digest{0, 2, 3, 4}));
  EXPECT_FALSE(SameMD5Digest(Digest, TMD5Digest{1, 0, 3, 4}));
  EXPECT_FALSE(SameMD5Digest(Digest, TMD5Digest{1, 2, 0, 4}));
  EXPECT_FALSE(SameMD5Digest(Digest, TMD5Digest{1, 2, 3, 0}));
}

// A finished context keeps nothing of the message (it may have been a password).
TEST(MD5, FinalClearsTheContext) {
  TMD5Context Context;
  MD5Init(Context);
  MD5Update(Context, "secret", 6);
  MD5Final(Context);
  const TMD5Context Cleared{};
  EXPECT_EQ(Context.State, Cleared.State);
  EXPECT_EQ(Context.Count, Cleared.Count);
  EXPECT_EQ(Context.Buffer, Cleared.Buffer);
}

TEST(XorBytes, XorsEachByteAlsoInPlace) {
  std::vector<uint8_t> Source = {0x00, 0xFF, 0x5A, 0x12, 0x80};
  const std::vector<uint8_t> Mask = {0xFF, 0xFF, 0xA5, 0x21, 0x01};
  std::vector<uint8_t> Dest(Source.size() + 1, 0xEE);
  XorBytes(Source.data(), Mask.data(), Dest.data(), Source.size());
  EXPECT_EQ(Dest, (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0x33, 0x81, 0xEE}));
  XorBytes(Source.data(), Mask.data(), Source.data(), Source.size());
  EXPECT_EQ(Source, (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0x33, 0x81}));
}

}  // namespace
}  // namespace kolvex
