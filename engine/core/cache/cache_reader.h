// What the block cache asks of the reader on whose behalf it fetches a block:
// a cursor of the table, which implements this. A fetch without a reader
// (null) reads no neighbours and takes no lock.
//
// The cache asks only on a miss, in GetBuffer: first for the table's read
// lock (unless the session's strict change detection has the reader check
// before it reads), then, when the fetch reads ahead, for the count.
#pragma once

#include <cstdint>

namespace kolvex {

class TCacheReader {
 public:
  virtual ~TCacheReader() = default;
  // Blocks the miss should read in Direction (kReadForward, or backward),
  // the requested one included, for the block the reader is fetching. The
  // cache keeps the answer between 1 and the blocks the file has that way.
  virtual int32_t GetReadAheadCount(uint8_t Direction) = 0;
  // Takes the table's read lock without re-syncing; true when that showed
  // another process's change, and the fetch then hands back nothing. The
  // lock stays held for the reader to release. The table may instead let
  // the miss read without the lock and check afterwards that nothing was
  // written meanwhile.
  virtual bool ReadLockTableNoRefresh() = 0;
};

}  // namespace kolvex
