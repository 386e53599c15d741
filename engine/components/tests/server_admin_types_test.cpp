// The conversions between the administration values of the components and
// their engine forms, as tables.
#include <gtest/gtest.h>

#include <span>

#include "engine/components/admin/server_admin_types.h"
#include "engine/core/base/byte_order.h"
#include "engine/core/tests/raised_error.h"

namespace kolvex {
namespace {

// Each right is one bit, in the order of the full list below. drRead and drBackup are bits 0 and
// 9, so 1 + 512 gives 513.
TEST(ServerAdminTypesTest, RightsSetsAndFlagWords) {
  const struct {
    TDatabaseRights Rights;
    int32_t Flags;
  } databaseCases[] = {
      {{}, 0},
      {{drRead, drBackup}, 513},
      {{drRestore}, 0x400},
      {{drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain,
        drBackup, drRestore},
       0x7FF},
  };
  for (const auto& c : databaseCases) {
    EXPECT_EQ(DatabaseRightsToFlags(c.Rights), c.Flags);
    EXPECT_EQ(FlagsToDatabaseRights(c.Flags), c.Rights) << c.Flags;
  }
  // Bits past the last right are ignored coming back.
  EXPECT_TRUE(FlagsToDatabaseRights(0x800).empty());
  // -1 has all 32 bits set: the low eleven become rights and the other 21 are dropped.
  EXPECT_EQ(FlagsToDatabaseRights(-1).size(), 11u);
  EXPECT_EQ(ProcedureRightsToFlags({prExecute}), 1);
  // 3 is bit 0 plus bit 1, and only bit 0 stands for a procedure right.
  EXPECT_EQ(FlagsToProcedureRights(3), TProcedureRights{prExecute});
  EXPECT_TRUE(FlagsToProcedureRights(2).empty());
}

TEST(ServerAdminTypesTest, EventValuesAndTheirBytes) {
  EXPECT_EQ(EventDayOfMonthToByte(md1st), 1);
  EXPECT_EQ(EventDayOfMonthToByte(md31st), 31);
  // The bytes 1 to 31 are dates; the values from mdFirstDayOfWeek to mdLastDayOfWeek continue at
  // 32 and end at 36.
  EXPECT_EQ(EventDayOfMonthToByte(mdLastDayOfWeek), 36);
  EXPECT_EQ(EventDayOfWeekToByte(wdSunday), 1);
  EXPECT_EQ(EventDayOfWeekToByte(wdSaturday), 7);
  EXPECT_EQ(EventRunTypeToByte(rtMinute), 5);
  EXPECT_EQ(ByteToEventDayOfMonth(31), md31st);
  EXPECT_EQ(ByteToEventDayOfMonth(32), mdFirstDayOfWeek);
  EXPECT_EQ(ByteToEventDayOfWeek(7), wdSaturday);
  // Run types count from 0, unlike both kinds of day, so 0 is valid here and an error there.
  EXPECT_EQ(ByteToEventRunType(0), rtOnce);
  EXPECT_EQ(ByteToEventRunType(5), rtMinute);
  // A server's byte outside the enumeration is an engine error, never a
  // value the enumeration cannot hold.
  for (const auto& bad : std::initializer_list<std::function<void()>>{
           [] { ByteToEventDayOfMonth(0); }, [] { ByteToEventDayOfMonth(37); },
           [] { ByteToEventDayOfWeek(0); }, [] { ByteToEventDayOfWeek(8); },
           [] { ByteToEventRunType(6); }, [] { ByteToEventRunType(255); }})
    EXPECT_EQ(testing::ErrorOf(bad), KOLVEX_UNCOMPRESS);
}

TEST(ServerAdminTypesTest, LogRecordFieldsSitAtTheirOffsetsAndRoundTrip) {
  TDataLogRecord data{};
  // The step 13 is odd, so no byte value repeats within 256 bytes and a field read from a
  // neighbouring offset shows up. Byte 10, for example, holds 135.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  // Category and event type are enumerations, so their bytes get real enumerators in place of the
  // pattern's 109 and 122.
  data[8] = lcError;
  data[9] = leVersionMismatch;
  const TLogRecord record = DataLogRecordToLogRecord(data);
  // Comparing the whole array also catches a byte that neither conversion carries over.
  EXPECT_EQ(LogRecordToDataLogRecord(record), data);
  EXPECT_EQ(record.Category, lcError);
  EXPECT_EQ(record.EventType, leVersionMismatch);
  EXPECT_EQ(record.Text[0], data[10]);
  EXPECT_EQ(record.ServerVersion, GetLittleEndian<int64_t>(std::span<const uint8_t>(data), 266));
  // The name's bytes start at 377, right after the two of ClientRequest, so element 30 is byte
  // 407, the last before ClientThread at 408.
  EXPECT_EQ(record.ClientRequestName[30], data[407]);
  EXPECT_EQ(record.ClientThread, GetLittleEndian<int32_t>(std::span<const uint8_t>(data), 408));
  EXPECT_EQ(record.ClientEncrypted, data[343]);
  EXPECT_EQ(record.ClientUser[0], data[344]);
  const uint16_t request = record.ClientRequest;
  EXPECT_EQ(request, data[375] | data[376] << 8);
  const int32_t session = record.ClientSession;
  // The top byte is widened to uint32_t before the shift, because 128 or more shifted by 24 would
  // reach the sign bit of an int; the session is compared as unsigned for the same reason.
  EXPECT_EQ(static_cast<uint32_t>(session),
            data[412] | data[413] << 8 | data[414] << 16 | uint32_t{data[415]} << 24);
}

}  // namespace
}  // namespace kolvex
