// The engine's trigger and error hooks called on behalf of a session: the
// session is marked as inside the engine while a hook runs (so that a hook
// working through it is not asked for passwords again), and the mark is
// cleared afterwards only when it was clear before. Exceptions propagate.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace kolvex {

class TDataCursor;
class TDataDirectory;
class TDataEngine;
class TDataSession;

void FireTrigger(TDataEngine& Engine, uint8_t TriggerType, TDataSession* DataSession,
                 TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
                 void* RecordBuffer, const void* OldRecordBuffer);
void FireError(TDataEngine& Engine, uint8_t ErrorType, TDataSession* DataSession,
               TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
               void* RecordBuffer, const std::exception& E, uint8_t& Response);
void FireTransactionTrigger(TDataEngine& Engine, uint8_t TriggerType, TDataSession* DataSession,
                            TDataDirectory* DataDirectory, const std::vector<std::string>* Tables);
void FireSQLTrigger(TDataEngine& Engine, TDataSession* DataSession, TDataDirectory* DataDirectory,
                    uint8_t StatementType, const std::string& SQL, double ExecutionTime,
                    int32_t RowsAffected);

}  // namespace kolvex
