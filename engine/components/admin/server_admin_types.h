// The component forms of the server administration values and their
// conversions to and from the engine forms: rights sets and flag words,
// event enumerations and their 1-based bytes, and the log record.
#pragma once

#include <array>

#include <cstdint>
#include <set>
#include <string>

#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_administration.h"

namespace kolvex {

using TDatabaseRights = std::set<TDatabaseRight>;

enum TProcedureRight : uint8_t { prExecute };
using TProcedureRights = std::set<TProcedureRight>;

// Member n is bit n; bits beyond the last member are ignored coming back.
int32_t DatabaseRightsToFlags(const TDatabaseRights& Rights);
TDatabaseRights FlagsToDatabaseRights(int32_t Flags);
int32_t ProcedureRightsToFlags(const TProcedureRights& Rights);
TProcedureRights FlagsToProcedureRights(int32_t Flags);

enum TEventRunType : uint8_t { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };

// md1st..md31st, then the first to fourth and the last chosen day of the week.
enum TEventDayOfMonth : uint8_t {
  md1st, md2nd, md3rd, md4th, md5th, md6th, md7th, md8th, md9th, md10th, md11th, md12th,
  md13th, md14th, md15th, md16th, md17th, md18th, md19th, md20th, md21st, md22nd, md23rd,
  md24th, md25th, md26th, md27th, md28th, md29th, md30th, md31st, mdFirstDayOfWeek,
  mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek, mdLastDayOfWeek
};

enum TEventDayOfWeek : uint8_t {
  wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday
};

using TEventDays = TConfigDays;
using TEventMonths = TConfigMonths;

// A scheduled event of the server as the components show it.
struct TScheduledEvent {
  std::string Description;
  TEventRunType RunType = rtOnce;
  TDateTime StartDate = 0;
  TDateTime EndDate = 0;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  uint16_t Interval = 0;
  TEventDays Days{};
  TEventDayOfMonth DayOfMonth = md1st;
  TEventDayOfWeek DayOfWeek = wdSunday;
  TEventMonths Months{};
  TDateTime LastRun = 0;  // read only: never sent
};

// The run type travels as its ordinal, the days as ordinal + 1 (1-36 and
// 1-7). A byte outside the enumeration, as a faulty server may send, raises
// KOLVEX_UNCOMPRESS.
uint8_t EventRunTypeToByte(TEventRunType Value);
TEventRunType ByteToEventRunType(uint8_t Value);
uint8_t EventDayOfMonthToByte(TEventDayOfMonth Value);
TEventDayOfMonth ByteToEventDayOfMonth(uint8_t Value);
uint8_t EventDayOfWeekToByte(TEventDayOfWeek Value);
TEventDayOfWeek ByteToEventDayOfWeek(uint8_t Value);

TRemoteEvent ScheduledEventToRemoteEvent(const TScheduledEvent& Event);
// Raises KOLVEX_UNCOMPRESS for a run type or day byte outside its range.
TScheduledEvent RemoteEventToScheduledEvent(const TRemoteEvent& Event);

enum TLogCategory : uint8_t { lcInformation, lcWarning, lcError };

enum TLogEventType : uint8_t {
  leNone, leServerStart, leServerStop, leConnect, leReconnect, leDisconnect, leLogin, leLogout,
  leDeadSession, leNoSession, leAddressBlock, leMaxConnect, leInvalidLogin, leLoginDenied,
  leConfiguration, leScheduledEvent, leEncryptionMismatch, leVersionMismatch
};

// A server log entry. Its image (TDataLogRecord) is the server's layout,
// little-endian without padding, at the offsets of server_admin_types.cpp.
// Texts are short strings: a length byte, then the characters. Flags are
// bytes, any value but 0 meaning true.
struct TLogRecord {
  double DateTime = 0;
  TLogCategory Category = lcInformation;
  TLogEventType EventType = leNone;
  std::array<uint8_t, 256> Text{};
  int64_t ServerVersion = 0;  // fixed-point: 43600 is 4.36
  int64_t ClientVersion = 0;
  std::array<uint8_t, 61> ClientAddress{};
  uint8_t ClientEncrypted = 0;
  std::array<uint8_t, 31> ClientUser{};
  uint16_t ClientRequest = 0;
  std::array<uint8_t, 31> ClientRequestName{};
  int32_t ClientThread = 0;
  int32_t ClientSession = 0;
};

TLogRecord DataLogRecordToLogRecord(const TDataLogRecord& Record);
TDataLogRecord LogRecordToDataLogRecord(const TLogRecord& Record);

}  // namespace kolvex
