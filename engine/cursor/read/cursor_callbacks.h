// The callbacks through which a cursor reports on long operations: plain
// routines whose first argument is the client object installed with them,
// passed back unchanged. Their Boolean results are not used.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/core/database/data_directory.h"

namespace kolvex {

// Progress of a long operation in percent. (The stepped-progress and log
// callbacks are the directory's pSteppedProgressCallback and pLogCallback.)
using pProgressCallback = bool(void* ClientData, uint16_t PercentDone);

// Why data could not be carried over by a restructuring or a copy.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// Asks whether to go on although data is lost (Continue) and whether to ask
// again next time (StopAsking).
using pDataLostCallback = bool(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                               bool& Continue, bool& StopAsking);

// A record of a cached-updates apply failed with E. RecordNumber is the
// record's number in the table (0 for an insert), OperationType 0 insert,
// 1 update, 2 delete; RecordBuffer holds the new record (RecordSize bytes),
// which the callback may change before a retry, OldRecordBuffer the table's
// current record. Response: 0 fail (E propagates), 1 abort silently, 2 retry
// with RecordBuffer as left, any other skip the record.
using pCacheErrorCallback = bool(void* ClientData, int32_t RecordNumber, uint16_t RecordSize,
                                 uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                 const std::exception& E, uint8_t OperationType, bool Retrying,
                                 uint8_t& Response);

// One installed callback: the routine (null when none) and its client object.
template <class TRoutine>
struct TCursorCallback {
  void* ClientData = nullptr;
  TRoutine* Callback = nullptr;
};

}  // namespace kolvex
