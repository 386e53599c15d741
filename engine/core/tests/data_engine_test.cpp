#include <cstdint>

#include <gtest/gtest.h>

#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

struct TLockLayout {
  int64_t MaximumFileSize, MaximumNumRecords, FileLockByte, RecordLockByte, FileLockRange,
      TransLockRange, ReadLockRange, WriteLockRange, TransWriteLockRange, RecordLockRange,
      TransLockByte, ReadLockByte, WriteLockByte, TransWriteLockByte, SemaphoreLockByte,
      SemaphoreLockRange;

  bool operator==(const TLockLayout&) const = default;
};

TLockLayout LayoutOf(const TDataEngine& e) {
  return {e.FMaximumFileSize,     e.FMaximumNumRecords, e.FFileLockByte,
          e.FRecordLockByte,      e.FFileLockRange,     e.FTransLockRange,
          e.FReadLockRange,       e.FWriteLockRange,    e.FTransWriteLockRange,
          e.FRecordLockRange,     e.FTransLockByte,     e.FReadLockByte,
          e.FWriteLockByte,       e.FTransWriteLockByte, e.FSemaphoreLockByte,
          e.FSemaphoreLockRange};
}

std::ostream& operator<<(std::ostream& out, const TLockLayout& l) {
  return out << "{" << l.MaximumFileSize << ", " << l.MaximumNumRecords << ", "
             << l.FileLockByte << ", " << l.RecordLockByte << ", " << l.TransLockByte << ", "
             << l.ReadLockByte << ", " << l.SemaphoreLockByte << ", " << l.RecordLockRange
             << "}";
}

constexpr int64_t kTop64 = 0x7FFFFFFFFFFFFFFF;

// The layout written out by hand, byte positions as the lock table gives them.
constexpr TLockLayout kLayout32 = {
    4'000'000'000,  200'000'000,    4'294'967'295, 4'294'967'295, 65'535,        4'096,
    65'535,         65'535,         268'431'360,   200'000'000,   4'294'901'760, 4'294'897'664,
    4'294'897'664,  4'294'897'664,  4'094'967'295, 1'024};
constexpr TLockLayout kLayout64 = {
    128'000'000'000, 1'000'000'000,          kTop64,                  kTop64,
    65'535,          4'096,                  65'535,                  65'535,
    268'431'360,     1'000'000'000,          kTop64 - 65'535,         kTop64 - 65'535 - 4'096,
    kTop64 - 65'535 - 4'096, kTop64 - 65'535 - 4'096, kTop64 - 1'000'000'000, 1'024};

TEST(DataEngineTest, AFreshEngineHasNoLimitsYet) {
  TDataEngine engine;
  EXPECT_FALSE(engine.FInitialized);
  EXPECT_EQ(LayoutOf(engine), TLockLayout{});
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
    const TLockLayout& expected = large ? kLayout64 : kLayout32;
    for (int round = 0; round < 2; ++round) {
      engine.Initialize("my.lck");
      EXPECT_TRUE(engine.FInitialized);
      EXPECT_EQ(engine.FLockFileName, "my.lck");
      EXPECT_EQ(LayoutOf(engine), expected);
      engine.Reset();
      EXPECT_FALSE(engine.FInitialized);
    }
  }
}

TEST(DataEngineTest, TableFileVersions) {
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
  EXPECT_TRUE(SameMD5Digest(engine.FSignatureDigest, MD5DigestOfStr("KOLVEX_SIG")));
  engine.AssignSignature("OTHER");
  EXPECT_EQ(engine.FSignature, "OTHER");
  EXPECT_TRUE(SameMD5Digest(engine.FSignatureDigest, MD5DigestOfStr("OTHER")));
}

TEST(DataEngineTest, TheProcessHasOneEngine) { EXPECT_EQ(&GetDataEngine(), &GetDataEngine()); }

}  // namespace
}  // namespace kolvex
