// A reader of untrusted streams caps what they may inflate to: the default
// zlib path stops at the cap, and a replacement hook's result is held to it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

bool TenByteDecompress(void*, const void*, int32_t, std::vector<uint8_t>& Out) {
  Out.assign(10, 0x42);
  return true;
}

uint16_t DecompressErrorWithCap(TDataEngine& Engine, const std::vector<uint8_t>& Packed,
                                std::size_t Cap) {
  try {
    Engine.Decompress(Packed.data(), static_cast<int32_t>(Packed.size()), Cap);
  } catch (const EKolvexEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

TEST(DecompressCapTest, ResultLongerThanTheCapIsAnUncompressError) {
  TDataEngine engine;
  const std::vector<uint8_t> data(70'000, 7);
  const auto packed = engine.Compress(data.data(), static_cast<int32_t>(data.size()), 6);
  EXPECT_EQ(DecompressErrorWithCap(engine, packed, 70'000), 0);
  EXPECT_EQ(DecompressErrorWithCap(engine, packed, 69'999), KOLVEX_UNCOMPRESS);
  EXPECT_EQ(DecompressErrorWithCap(engine, packed, 10), KOLVEX_UNCOMPRESS);

  engine.SetDecompressCallback(nullptr, TenByteDecompress);
  EXPECT_EQ(DecompressErrorWithCap(engine, packed, 10), 0);
  EXPECT_EQ(DecompressErrorWithCap(engine, packed, 9), KOLVEX_UNCOMPRESS);
  engine.SetDecompressCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace kolvex
