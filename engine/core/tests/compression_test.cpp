/*
 * Checks that compressed buffers come back unchanged, and that bad input or a bad level raises a
 * runtime_error with a fixed prefix and zlib's reason. Sample and garbage bytes come from seeded
 * generators, so each run sees the same data and a failure can be repeated.
 */
#include "engine/core/base/compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolvex {
namespace {

std::vector<uint8_t> SampleData(std::size_t Size, uint32_t Seed) {
  // Half text-like runs, half noise: compressible but not trivially.
  std::mt19937 random(Seed);
  std::vector<uint8_t> data(Size);
  // Blocks of 512 bytes alternate: bytes 0 to 511 cycle through 'a' to 'g', 512 to 1023 are noise,
  // and so on.
  for (std::size_t i = 0; i < Size; ++i)
    data[i] = (i / 512) % 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>('a' + i % 7);
  return data;
}

// Returns a text no error carries when nothing is raised, so a missing error fails the caller's
// comparison. Exceptions other than runtime_error pass through.
std::string MessageOf(const std::vector<uint8_t>& Input) {
  try {
    DecompressBuffer(Input.data(), Input.size());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(CompressionTest, RoundTripsAtEveryLevel) {
  // The sizes cover empty input, a single byte, both sides of the 64 KiB boundary and a full 1
  // MiB.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 1u << 20}) {
    const auto data = SampleData(size, static_cast<uint32_t>(size));
    for (int level = 1; level <= 9; ++level) {
      SCOPED_TRACE(::testing::Message() << size << " bytes at level " << level);
      const auto packed = CompressBuffer(data.data(), data.size(), level);
      EXPECT_GE(packed.size(), 8u);  // even 0 bytes make a whole zlib stream
      EXPECT_EQ(DecompressBuffer(packed.data(), packed.size()), data);
    }
  }
}

TEST(CompressionTest, OutputLargerThanTheFirstBufferHasItsExactLength) {
  // Zeros pack so tightly that the packed size says little about the output's length, and the odd
  // count shows up any rounding to a buffer size.
  const std::vector<uint8_t> zeros(300'001, 0);
  const auto packed = CompressBuffer(zeros.data(), zeros.size(), 9);
  EXPECT_LT(packed.size(), 1000u);
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size()).size(), 300'001u);
}

TEST(CompressionTest, DamagedInputRaisesWithTheDecompressionPrefix) {
  const auto data = SampleData(100'000, 7);
  const auto packed = CompressBuffer(data.data(), data.size(), 6);

  const std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  // Half a stream stops before its end mark, and empty input has none either, so both report
  // running out of input.
  EXPECT_EQ(MessageOf(truncated), "Decompression error: buffer error");
  EXPECT_EQ(MessageOf({}), "Decompression error: buffer error");

  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> garbage(1 + random() % 300);
    for (auto& byte : garbage) byte = static_cast<uint8_t>(random());
    // rfind from position 0 tests for the prefix only, since the reason after it varies with the
    // garbage.
    EXPECT_EQ(MessageOf(garbage).rfind("Decompression error: ", 0), 0u);
  }

  // A header asking for a preset dictionary is refused, not looped on.
  const std::vector<uint8_t> needs_dictionary = {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
  // 0x78BB is 31 * 997, so the header passes zlib's check, and bit 0x20 of 0xBB asks for the
  // dictionary.
  EXPECT_EQ(MessageOf(needs_dictionary), "Decompression error: data error");
}

TEST(CompressionTest, AnInvalidLevelRaisesWithTheCompressionPrefix) {
  const uint8_t byte = 1;
  EXPECT_THROW(
      {
        try {
          CompressBuffer(&byte, 1, 12);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Compression error: stream error");
          // Rethrown so that EXPECT_THROW still sees the exception after its message is checked.
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace kolvex
