// The state of a table that data derived from it (a filter's bitmap, a kept
// range scan) was built from: the table's data, index and BLOB update
// stamps and its number of record slots, as this process knows them.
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
#pragma once

#include <cstdint>

namespace kolvex {

struct TTableState {
  int32_t DataStamp = 0;
  int32_t IndexStamp = 0;
  int32_t BlobStamp = 0;
  int32_t RecordSlots = 0;
  bool operator==(const TTableState&) const = default;
};

}  // namespace kolvex
