#include "engine/core/base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace kolvex {
namespace {

uint32_t ZlibOf(uint32_t Crc, std::span<const uint8_t> Bytes) {
  return static_cast<uint32_t>(crc32(Crc, Bytes.data(), static_cast<uInt>(Bytes.size())));
}

TEST(Crc32, GivesTheCheckValue) {
  const std::string_view text = "123456789";
  EXPECT_EQ(Crc32(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, {}), 0u);
}

// Every length around the fold's thresholds (16-byte steps, 64-byte lanes)
// and a few large ones, at every alignment of a 16-byte load, from a fresh
// start and continuing a running value, in one call and split in two: the
// same value as zlib's.
TEST(Crc32, AgreesWithZlibAtEveryLengthAlignmentAndSplit) {
  std::mt19937 random(20261215);
  std::vector<uint8_t> bytes((1 << 20) + 64);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  for (const std::size_t length : {4096u, 4109u, 65536u, 70001u, 1u << 20})
    lengths.push_back(length);
  for (const std::size_t length : lengths)
    for (std::size_t offset = 0; offset<16; offset += length> 300 ? 5 : 1) {
      const std::span<const uint8_t> run(bytes.data() + offset, length);
      const uint32_t start = static_cast<uint32_t>(random());
      ASSERT_EQ(Crc32(0, run), ZlibOf(0, run)) << length << " at " << offset;
      ASSERT_EQ(Crc32(start, run), ZlibOf(start, run)) << length << " at " << offset;
      const std::size_t split = length / 3;
      ASSERT_EQ(Crc32(Crc32(start, run.first(split)), run.subspan(split)), ZlibOf(start, run))
          << length << " split at " << split;
    }
}

}  // namespace
}  // namespace kolvex
