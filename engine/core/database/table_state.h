// The state of a table that data derived from it (a filter's bitmap, a kept
// range scan) was built from: the table's data, index and BLOB update
// stamps and its number of record slots, as this process knows them, and
// how often this process gave up a state of the table (TDataTable::Rewinds).
//
// Why the stamps in memory identify what a build read: the caches hold only
// blocks of the state those stamps name. Every cache miss takes the read
// lock and reads the headers again; a header another process moved empties
// the caches and moves the stamps before any block of the new state is
// read, and every change of this process moves them at once. So a state
// taken before a build, and found again when the data is used, proves that
// the build read that same state and that nothing changed since; stamps
// read after the build (the cursor's, which a re-synchronisation brings up
// to date before it rebuilds) prove nothing of it.
//
// The stamps alone do not name a state once and for all: a state this
// process gave up (a transaction rolled back, a flush undone, the table
// emptied) counted stamps that a later commit, of this process or another,
// counts again. The rewinds, which only go up, tell the two apart.
#pragma once

#include <cstdint>

namespace kolvex {

struct TTableState {
  int32_t DataStamp = 0;
  int32_t IndexStamp = 0;
  int32_t BlobStamp = 0;
  int32_t RecordSlots = 0;
  uint32_t Rewinds = 0;
  bool operator==(const TTableState&) const = default;
};

}  // namespace kolvex
