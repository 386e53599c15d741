/*
 * Converts administration values between their typed form and the plain integers, bytes and byte
 * arrays that represent them. Rights sets become bit masks, event enumerations become bytes that
 * are range-checked on the way back, and log records are copied byte for byte. The public
 * functions come in pairs that undo one another, so a change to one side needs the same change on
 * the other.
 */
#include "engine/components/server_admin_types.h"

#include <cstring>

#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

// A right's ordinal is its bit number: a set holding the members with ordinals 0 and 2 gives 1 | 4
// = 5, and an empty set gives 0.
template <typename TRight>
int32_t AdminRightsToFlags(const std::set<TRight>& Rights) {
  int32_t flags = 0;
  for (const TRight right : Rights) flags |= int32_t{1} << right;
  return flags;
}

template <typename TRight>
std::set<TRight> AdminFlagsToRights(int32_t Flags, TRight Last) {
  std::set<TRight> rights;
  // Bits above Last are dropped without an error, unlike the enumeration bytes below, which raise
  // when out of range.
  for (int bit = 0; bit <= Last; ++bit)
    if ((Flags >> bit) & 1) rights.insert(static_cast<TRight>(bit));
  return rights;
}

// An ordinal back to the enumeration whose last member is Last.
template <typename TEnum>
TEnum AdminOrdinalToEnum(int Ordinal, TEnum Last, const char* What) {
  if (Ordinal < 0 || Ordinal > Last) {
    GetDataEngine().RaiseError(KOLVEX_UNCOMPRESS,
                               {.Message = std::string("invalid ") + What + " " +
                                           std::to_string(Ordinal)});
  }
  return static_cast<TEnum>(Ordinal);
}

}  // namespace

int32_t DatabaseRightsToFlags(const TDatabaseRights& Rights) { return AdminRightsToFlags(Rights); }

TDatabaseRights FlagsToDatabaseRights(int32_t Flags) { return AdminFlagsToRights(Flags, drRestore); }

int32_t ProcedureRightsToFlags(const TProcedureRights& Rights) {
  return AdminRightsToFlags(Rights);
}

TProcedureRights FlagsToProcedureRights(int32_t Flags) {
  return AdminFlagsToRights(Flags, prExecute);
}

uint8_t EventRunTypeToByte(TEventRunType Value) { return Value; }

TEventRunType ByteToEventRunType(uint8_t Value) {
  return AdminOrdinalToEnum(Value, rtMinute, "event run type");
}

// Stored one higher than the ordinal, so the first member is 1. On the way back a byte of 0
// becomes -1, which AdminOrdinalToEnum rejects.
uint8_t EventDayOfMonthToByte(TEventDayOfMonth Value) { return static_cast<uint8_t>(Value + 1); }

TEventDayOfMonth ByteToEventDayOfMonth(uint8_t Value) {
  return AdminOrdinalToEnum(Value - 1, mdLastDayOfWeek, "event day of month");
}

uint8_t EventDayOfWeekToByte(TEventDayOfWeek Value) { return static_cast<uint8_t>(Value + 1); }

TEventDayOfWeek ByteToEventDayOfWeek(uint8_t Value) {
  return AdminOrdinalToEnum(Value - 1, wdSaturday, "event day of week");
}

TLogRecord DataLogRecordToLogRecord(const TDataLogRecord& Record) {
  TLogRecord result;
  std::memcpy(&result, Record.data(), sizeof result);
  return result;
}

TDataLogRecord LogRecordToDataLogRecord(const TLogRecord& Record) {
  TDataLogRecord result;
  std::memcpy(result.data(), &Record, sizeof Record);
  return result;
}

}  // namespace kolvex
