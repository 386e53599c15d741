/*
 * Converts administration values between the component types and the engine's forms, in pairs of
 * functions that undo each other for values in range. Rights sets become a word with one bit per
 * member, event enumerations become bytes that are checked on the way back, and log records are
 * copied field by field to and from a fixed byte image. Enumeration order and the offset table are
 * therefore part of the format: reordering members or resizing a field changes what the other side
 * reads.
 */
#include "engine/components/admin/server_admin_types.h"

#include <algorithm>
#include <span>

#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

// Members with ordinals 0 and 2 give 1 | 4 = 5; an empty set gives 0. Ordinals must stay below 32,
// the width of the word.
template <typename TRight>
int32_t AdminRightsToFlags(const std::set<TRight>& Rights) {
  int32_t flags = 0;
  for (const TRight right : Rights) flags |= int32_t{1} << right;
  return flags;
}

// Last is tested too, and members must run from 0 without gaps. With Last at ordinal 0, flag word
// 3 yields one member, since bit 1 is never looked at.
template <typename TRight>
std::set<TRight> AdminFlagsToRights(int32_t Flags, TRight Last) {
  std::set<TRight> rights;
  for (int bit = 0; bit <= Last; ++bit)
    if ((Flags >> bit) & 1) rights.insert(static_cast<TRight>(bit));
  return rights;
}

// An ordinal back to the enumeration whose last member is Last.
template <typename TEnum>
TEnum AdminOrdinalToEnum(int Ordinal, TEnum Last, const char* What) {
  // Ordinal is a signed int so that a caller's Value - 1 can arrive as -1 for byte 0 and be
  // refused. The message shows the ordinal after that subtraction: day of month byte 37 is
  // reported as 36.
  if (Ordinal < 0 || Ordinal > Last) {
    GetDataEngine().RaiseError(KOLVEX_UNCOMPRESS,
                               {.Message = std::string("invalid ") + What + " " +
                                           std::to_string(Ordinal)});
  }
  return static_cast<TEnum>(Ordinal);
}

}  // namespace

int32_t DatabaseRightsToFlags(const TDatabaseRights& Rights) { return AdminRightsToFlags(Rights); }

// drRestore must stay the last member: a right added behind it would be written by
// DatabaseRightsToFlags but dropped here.
TDatabaseRights FlagsToDatabaseRights(int32_t Flags) { return AdminFlagsToRights(Flags, drRestore); }

int32_t ProcedureRightsToFlags(const TProcedureRights& Rights) {
  return AdminRightsToFlags(Rights);
}

TProcedureRights FlagsToProcedureRights(int32_t Flags) {
  return AdminFlagsToRights(Flags, prExecute);
}

uint8_t EventRunTypeToByte(TEventRunType Value) { return Value; }

// Counts from 0, unlike the day bytes: 0 is rtOnce, 5 is rtMinute and 6 raises.
TEventRunType ByteToEventRunType(uint8_t Value) {
  return AdminOrdinalToEnum(Value, rtMinute, "event run type");
}

uint8_t EventDayOfMonthToByte(TEventDayOfMonth Value) { return static_cast<uint8_t>(Value + 1); }

// Byte 1 gives md1st, 32 gives ordinal 31, mdFirstDayOfWeek, and 36 gives mdLastDayOfWeek; 0 and
// 37 raise.
TEventDayOfMonth ByteToEventDayOfMonth(uint8_t Value) {
  return AdminOrdinalToEnum(Value - 1, mdLastDayOfWeek, "event day of month");
}

uint8_t EventDayOfWeekToByte(TEventDayOfWeek Value) { return static_cast<uint8_t>(Value + 1); }

TEventDayOfWeek ByteToEventDayOfWeek(uint8_t Value) {
  return AdminOrdinalToEnum(Value - 1, wdSaturday, "event day of week");
}

// LastRun is carried as well: FetchScheduledEvent seeds the engine form from the caller's event,
// and without it an unanswered call would reset that field.
TRemoteEvent ScheduledEventToRemoteEvent(const TScheduledEvent& Event) {
  return {.Description = Event.Description,
          .RunType = EventRunTypeToByte(Event.RunType),
          .StartDate = Event.StartDate,
          .EndDate = Event.EndDate,
          .StartTime = Event.StartTime,
          .EndTime = Event.EndTime,
          .Interval = Event.Interval,
          .Days = Event.Days,
          .DayOfMonth = EventDayOfMonthToByte(Event.DayOfMonth),
          .DayOfWeek = EventDayOfWeekToByte(Event.DayOfWeek),
          .Months = Event.Months,
          .LastRun = Event.LastRun};
}

// A bad byte raises while the result is still being built, so no partly converted event reaches
// the caller.
TScheduledEvent RemoteEventToScheduledEvent(const TRemoteEvent& Event) {
  return {.Description = Event.Description,
          .RunType = ByteToEventRunType(Event.RunType),
          .StartDate = Event.StartDate,
          .EndDate = Event.EndDate,
          .StartTime = Event.StartTime,
          .EndTime = Event.EndTime,
          .Interval = Event.Interval,
          .Days = Event.Days,
          .DayOfMonth = ByteToEventDayOfMonth(Event.DayOfMonth),
          .DayOfWeek = ByteToEventDayOfWeek(Event.DayOfWeek),
          .Months = Event.Months,
          .LastRun = Event.LastRun};
}

namespace {

// Offsets of the log record's image.
constexpr std::size_t kLogDateTime = 0;
constexpr std::size_t kLogCategory = 8;
constexpr std::size_t kLogEventType = 9;
constexpr std::size_t kLogText = 10;
// Each offset is the one before plus that field's size: the text takes 256 bytes from 10, so this
// is 266, and the 61 address bytes from 282 lead to 343.
constexpr std::size_t kLogServerVersion = 266;
constexpr std::size_t kLogClientVersion = 274;
constexpr std::size_t kLogClientAddress = 282;
constexpr std::size_t kLogClientEncrypted = 343;
constexpr std::size_t kLogClientUser = 344;
constexpr std::size_t kLogClientRequest = 375;
constexpr std::size_t kLogClientRequestName = 377;
constexpr std::size_t kLogClientThread = 408;
constexpr std::size_t kLogClientSession = 412;
// Checks only the end, 412 + 4 = 416; an offset wrong in the middle would pass.
static_assert(kLogClientSession + 4 == kDataLogRecordSize);

// N comes from the field's array, so its declared size alone sets how many bytes are copied.
// Offset + N must lie within the image.
template <std::size_t N>
void CopyLogBytesOut(const TDataLogRecord& Image, std::size_t Offset, std::array<uint8_t, N>& Field) {
  std::copy_n(Image.begin() + Offset, N, Field.begin());
}

// Copies the whole array, bytes behind the short string's length included, so a round trip keeps
// them.
template <std::size_t N>
void CopyLogBytesIn(const std::array<uint8_t, N>& Field, TDataLogRecord& Image, std::size_t Offset) {
  std::copy_n(Field.begin(), N, Image.begin() + Offset);
}

}  // namespace

TLogRecord DataLogRecordToLogRecord(const TDataLogRecord& Record) {
  const std::span<const uint8_t> image(Record);
  TLogRecord result;
  result.DateTime = GetLittleEndian<double>(image, kLogDateTime);
  // The enumeration's underlying type is uint8_t, so it can hold any byte. No range check is made
  // here or for the event type, so code that switches on either needs a default.
  result.Category = static_cast<TLogCategory>(Record[kLogCategory]);
  result.EventType = static_cast<TLogEventType>(Record[kLogEventType]);
  CopyLogBytesOut(Record, kLogText, result.Text);
  result.ServerVersion = GetLittleEndian<int64_t>(image, kLogServerVersion);
  result.ClientVersion = GetLittleEndian<int64_t>(image, kLogClientVersion);
  CopyLogBytesOut(Record, kLogClientAddress, result.ClientAddress);
  result.ClientEncrypted = Record[kLogClientEncrypted];
  CopyLogBytesOut(Record, kLogClientUser, result.ClientUser);
  result.ClientRequest = GetLittleEndian<uint16_t>(image, kLogClientRequest);
  CopyLogBytesOut(Record, kLogClientRequestName, result.ClientRequestName);
  result.ClientThread = GetLittleEndian<int32_t>(image, kLogClientThread);
  result.ClientSession = GetLittleEndian<int32_t>(image, kLogClientSession);
  return result;
}

TDataLogRecord LogRecordToDataLogRecord(const TLogRecord& Record) {
  // The fields written below cover bytes 0 to 415 without a gap, so none of these zeros stays
  // unless a field is left out.
  TDataLogRecord result{};
  const std::span<uint8_t> image(result);
  PutLittleEndian(image, kLogDateTime, Record.DateTime);
  result[kLogCategory] = Record.Category;
  result[kLogEventType] = Record.EventType;
  CopyLogBytesIn(Record.Text, result, kLogText);
  PutLittleEndian(image, kLogServerVersion, Record.ServerVersion);
  PutLittleEndian(image, kLogClientVersion, Record.ClientVersion);
  CopyLogBytesIn(Record.ClientAddress, result, kLogClientAddress);
  result[kLogClientEncrypted] = Record.ClientEncrypted;
  CopyLogBytesIn(Record.ClientUser, result, kLogClientUser);
  PutLittleEndian(image, kLogClientRequest, Record.ClientRequest);
  CopyLogBytesIn(Record.ClientRequestName, result, kLogClientRequestName);
  PutLittleEndian(image, kLogClientThread, Record.ClientThread);
  PutLittleEndian(image, kLogClientSession, Record.ClientSession);
  return result;
}

}  // namespace kolvex
