/*
 * Checks the data engine on its own: its defaults, the limits and lock positions of its two
 * file-size modes, the table version numbers, and the digest kept beside the signature.
 * LimitsAndLayoutOf gathers the limits of an initialized engine and the lock layout for its mode
 * into one value, so that a single comparison holds them against kLayout32 or kLayout64. The
 * limits are zero until Initialize, so a test sets the mode flag first and reads the limits
 * afterwards. The shared engine is left untouched: tests build their own or call static functions.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/core/lock/lock_layout.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

struct TLimitsAndLayout {
  int64_t MaximumFileSize, MaximumNumRecords;
  TLockLayout Layout;

  bool operator==(const TLimitsAndLayout&) const = default;
};

// The engine's limits after Initialize, and the lock layout it then works with.
TLimitsAndLayout LimitsAndLayoutOf(const TDataEngine& e) {
  return {e.FMaximumFileSize, e.FMaximumNumRecords, ComputeLockLayout(e.FLargeFileSupport)};
}

// Google Test finds this operator through the argument's namespace and prints both sides with it
// when the comparison fails.
std::ostream& operator<<(std::ostream& out, const TLimitsAndLayout& l) {
  return out << "{" << l.MaximumFileSize << ", " << l.MaximumNumRecords << ", "
             << l.Layout.FileLockByte << ", " << l.Layout.RecordLockByte << ", "
             << l.Layout.TransLockByte << ", " << l.Layout.ReadLockByte << ", "
             << l.Layout.SemaphoreLockByte << ", " << l.Layout.RecordLockRange << ", "
             << l.Layout.TransGateByte << "}";
}

constexpr int64_t kTop64 = 0x7FFFFFFFFFFFFFFF;

// The layout written out by hand, byte positions as the lock table gives them:
// file lock byte, record lock byte, then the ranges and bytes in the order of
// TLockLayout.
constexpr TLimitsAndLayout kLayout32 = {
    4'000'000'000,
    200'000'000,
    {4'294'967'295, 4'294'967'295, 65'535, 4'096, 65'535, 65'535, 268'431'360, 200'000'000,
     4'294'901'760, 4'294'897'664, 4'294'897'664, 4'294'897'664, 4'094'967'295, 1'024,
     4'026'466'304, 65'535}};
// Both layouts follow the same sums, counted down from the top position. With 32-bit limits,
// 4,294,967,295 - 65,535 = 4,294,901,760, and 4,096 less is 4,294,897,664; here the same steps
// start from kTop64.
constexpr TLimitsAndLayout kLayout64 = {
    128'000'000'000,
    1'000'000'000,
    {kTop64, kTop64, 65'535, 4'096, 65'535, 65'535, 268'431'360, 1'000'000'000, kTop64 - 65'535,
     kTop64 - 65'535 - 4'096, kTop64 - 65'535 - 4'096, kTop64 - 65'535 - 4'096,
     kTop64 - 1'000'000'000, 1'024, kTop64 - 65'535 - 4'096 - 268'431'360, 65'535}};

TEST(DataEngineTest, AFreshEngineHasNoLimitsYet) {
  TDataEngine engine;
  EXPECT_FALSE(engine.FInitialized);
  EXPECT_EQ(engine.FMaximumFileSize, 0);
  EXPECT_EQ(engine.FMaximumNumRecords, 0);
  EXPECT_EQ(engine.FLockFileName, "kolvex.lck");
  EXPECT_EQ(engine.FDataExtension, ".dat");
  EXPECT_EQ(engine.FBlobBackupExtension, ".bbk");
  EXPECT_EQ(engine.FMaxIndexBufferSize, 65536);
}

TEST(DataEngineTest, LockLayoutForBothLimitModesSurvivesResetAndReinitialize) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "large files" : "32-bit limits");
    TDataEngine engine;
    engine.FLargeFileSupport = large;
    const TLimitsAndLayout& expected = large ? kLayout64 : kLayout32;
    // The second round shows that Initialize gives the same limits after a Reset as on a fresh
    // engine.
    for (int round = 0; round < 2; ++round) {
      engine.Initialize("my.lck");
      EXPECT_TRUE(engine.FInitialized);
      EXPECT_EQ(engine.FLockFileName, "my.lck");
      EXPECT_EQ(LimitsAndLayoutOf(engine), expected);
      engine.Reset();
      EXPECT_FALSE(engine.FInitialized);
    }
  }
}

TEST(DataEngineTest, TableFileVersions) {
  // 7 is the first byte past the known versions and 255 the largest a byte can hold; both give an
  // empty text.
  struct {
    uint8_t Byte;
    bool Valid;
    const char* Text;
  } const cases[] = {{0, true, "1.00"}, {1, true, "1.02"}, {2, true, "1.04"}, {3, true, "1.08"},
                     {4, true, "2.00"}, {5, true, "3.00"}, {6, true, "4.00"}, {7, false, ""},
                     {255, false, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(TDataEngine::ValidVersion(c.Byte), c.Valid) << int(c.Byte);
    EXPECT_EQ(TDataEngine::VersionToStr(c.Byte), c.Text) << int(c.Byte);
  }
}

TEST(DataEngineTest, SignatureDigestFollowsTheSignature) {
  TDataEngine engine;
  EXPECT_EQ(engine.FSignature, "KOLVEX_SIG");
  // The digest is stored beside the signature, so a new signature has to renew both.
  EXPECT_TRUE(SameMD5Digest(engine.FSignatureDigest, MD5DigestOfStr("KOLVEX_SIG")));
  engine.AssignSignature("OTHER");
  EXPECT_EQ(engine.FSignature, "OTHER");
  EXPECT_TRUE(SameMD5Digest(engine.FSignatureDigest, MD5DigestOfStr("OTHER")));
}

TEST(DataEngineTest, TheProcessHasOneEngine) { EXPECT_EQ(&GetDataEngine(), &GetDataEngine()); }

}  // namespace
}  // namespace kolvex
