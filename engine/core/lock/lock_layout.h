// Where the engine's byte-range locks lie: in the lock file of a database
// directory and in each table's data file. Locks are taken far beyond any
// content, counted down from the top of the lock space, which depends only on
// whether the engine supports large files.
//
// Lock file (F = FileLockByte, T = TransLockByte, R = ReadLockByte =
// WriteLockByte = TransWriteLockByte; a slot is a random number in 1-65,534):
//
//   lock-file read lock      1 byte at F - 65,535 + slot - 1
//   lock-file write lock     65,535 bytes from F - 65,535
//   table transaction lock   1 byte at T - id           (T = F - 65,535)
//   database transaction     4,096 bytes from T - 4,096: every transaction byte
//   table read lock          1 byte at R - id * 65,535 + slot - 1
//                                                        (R = T - 4,096)
//   table write lock         65,535 bytes from R - id * 65,535
//   database write lock      4,096 * 65,535 bytes from R - 4,096 * 65,535:
//                            every table's area
//   transaction gate         1 byte at G - 65,535 + slot - 1 for a moment
//                            (a writer's first transaction byte), all 65,535
//                            bytes from G - 65,535 (a database transaction
//                            lock that waits); G = R - 4,096 * 65,535
//
// Data file (D = RecordLockByte, the same top as F; S = SemaphoreLockByte):
//
//   record lock              1 byte at D - record number
//   table lock               every record byte: MaximumNumRecords bytes from
//                            D - MaximumNumRecords
//   semaphore lock           1 byte at S - semaphore (1-1,024), S = D - the
//                            record range
//
// No range reaches the top byte itself, which the file layer keeps for its
// share modes. Top: 4,294,967,295 with 32-bit limits, 2^63 - 1 with large
// files.
#pragma once

#include <cstdint>

#include "engine/core/process/data_engine.h"

namespace kolvex {

struct TLockLayout {
  int64_t FileLockByte = 0;
  int64_t RecordLockByte = 0;
  int64_t FileLockRange = 0;
  int64_t TransLockRange = 0;
  int64_t ReadLockRange = 0;
  int64_t WriteLockRange = 0;
  int64_t TransWriteLockRange = 0;
  int64_t RecordLockRange = 0;
  int64_t TransLockByte = 0;
  int64_t ReadLockByte = 0;
  int64_t WriteLockByte = 0;
  int64_t TransWriteLockByte = 0;
  int64_t SemaphoreLockByte = 0;
  int64_t SemaphoreLockRange = 0;
  int64_t TransGateByte = 0;
  int64_t TransGateRange = 0;

  bool operator==(const TLockLayout&) const = default;
};

// Table ids run from 1 to this: one transaction byte and one read/write area
// each.
inline constexpr int64_t kMaxTableIds = 4096;

constexpr TLockLayout ComputeLockLayout(bool LargeFileSupport) {
  constexpr int64_t kLockTop32 = 0xFFFFFFFFLL;
  constexpr int64_t kLockTop64 = 0x7FFFFFFFFFFFFFFFLL;
  constexpr int64_t kAreaLength = 65535;
  constexpr int64_t kSemaphoreCount = 1024;

  TLockLayout layout;
  layout.FileLockByte = layout.RecordLockByte = LargeFileSupport ? kLockTop64 : kLockTop32;
  layout.FileLockRange = kAreaLength;
  layout.TransLockRange = kMaxTableIds;
  layout.ReadLockRange = layout.WriteLockRange = kAreaLength;
  layout.TransWriteLockRange = kMaxTableIds * layout.WriteLockRange;
  layout.RecordLockRange = TDataEngine::MaximumNumRecordsFor(LargeFileSupport);
  layout.TransLockByte = layout.FileLockByte - layout.FileLockRange;
  layout.ReadLockByte = layout.WriteLockByte = layout.TransWriteLockByte =
      layout.TransLockByte - layout.TransLockRange;
  layout.SemaphoreLockByte = layout.RecordLockByte - layout.RecordLockRange;
  layout.SemaphoreLockRange = kSemaphoreCount;
  layout.TransGateByte = layout.TransWriteLockByte - layout.TransWriteLockRange;
  layout.TransGateRange = kAreaLength;
  return layout;
}

// The layout of the process's engine, by its large-file setting (a setting
// written before Initialize and only read afterwards).
inline const TLockLayout& EngineLockLayout() {
  static constexpr TLockLayout kLayout32 = ComputeLockLayout(false);
  static constexpr TLockLayout kLayout64 = ComputeLockLayout(true);
  return GetDataEngine().FLargeFileSupport ? kLayout64 : kLayout32;
}

}  // namespace kolvex
