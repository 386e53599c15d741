// Table streams: records saved with their field descriptions and loaded into
// another table, in the three modes; loading into fields of other types, in
// another order or partly absent; and streams that are damaged or cut short
// at every kind of position, which must end in the stream error.
#include "engine/cursor/maintenance/table_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/callback_recorders.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::RecordProgress;

// Length matters for the string, bytes and var-bytes fields; the other types are given 0 here, and
// LaidOut lets SetFieldDataSize work out the size that goes into the record.
struct TStreamFieldSpec {
  const char* Name;
  uint8_t DataType;
  uint8_t SubType;
  uint16_t Length;
};

// One field of every data type.
const std::vector<TStreamFieldSpec> kEveryType = {
    {"Name", kDataTypeString, kSubTypeNone, 10},    {"Day", kDataTypeDate, kSubTypeNone, 0},
    {"Notes", kDataTypeBlob, kSubTypeMemo, 0},      {"Active", kDataTypeBoolean, kSubTypeNone, 0},
    {"Small", kDataTypeSmallInt, kSubTypeNone, 0},  {"Count", kDataTypeInteger, kSubTypeNone, 0},
    {"Gain", kDataTypeFloat, kSubTypeNone, 0},      {"Price", kDataTypeBcd, kSubTypeNone, 0},
    {"Raw", kDataTypeBytes, kSubTypeNone, 6},       {"At", kDataTypeTime, kSubTypeNone, 0},
    {"Stamp", kDataTypeTimestamp, kSubTypeNone, 0}, {"Pins", kDataTypeWord, kSubTypeNone, 0},
    {"Var", kDataTypeVarBytes, kSubTypeNone, 6},    {"Big", kDataTypeLargeInt, kSubTypeNone, 0},
};

// A memo between fixed fields, the last field a string.
const std::vector<TStreamFieldSpec> kNarrow = {
    {"Notes", kDataTypeBlob, kSubTypeMemo, 0},
    {"Count", kDataTypeInteger, kSubTypeNone, 0},
    {"Small", kDataTypeSmallInt, kSubTypeNone, 0},
    {"Name", kDataTypeString, kSubTypeNone, 10},
};

// Turns the short specs into field definitions with the offsets the record buffer needs. A field
// takes one byte more than its DataSize, so kNarrow, with sizes 8, 4, 2 and 11, starts its fields
// at 0, 9, 14 and 17 bytes past the record header and ends at 29.
std::vector<TFieldDefinition> LaidOut(const std::vector<TStreamFieldSpec>& Specs) {
  std::vector<TFieldDefinition> fields;
  uint16_t offset = kRecordHeaderSize;
  uint16_t number = 1;
  for (const TStreamFieldSpec& spec : Specs) {
    TFieldDefinition field =
        MakeFieldDefinition(number++, spec.Name, spec.DataType, spec.SubType, spec.Length, 0, 0);
    // Has to run before the offset step, which reads DataSize: the next field's place depends on
    // it. A string of length 10 gets a size of 11.
    SetFieldDataSize(field);
    field.Offset = offset;
    offset = static_cast<uint16_t>(offset + 1 + field.DataSize);
    fields.push_back(field);
  }
  return fields;
}

// One record as the test compares it: per field "-" for blank, else the
// value's bytes (a BLOB's whole value).
struct TRecordImage {
  // RecordID and Hash are compared just where a stream carries record headers; a load without them
  // gives new RecordIDs, and the tests then compare Values alone.
  int32_t RecordID = 0;
  std::string Hash;
  std::vector<std::string> Values;
};

// Builds streams byte by byte, as the format lays them out.
class TStreamBytes {
 public:
  // The signature is taken from the running engine's own digest instead of being written out here,
  // so the built streams keep matching whatever engine signature the tests run with. It fills the
  // first 16 bytes.
  TStreamBytes& Signature() {
    const auto digest = MD5DigestBytes(GetDataEngine().FSignatureDigest);
    return Bytes(digest.data(), digest.size());
  }
  // The parameter type sets the width on the wire, because Put writes sizeof(T) bytes: the version
  // goes out as 8 bytes and the field count as 2. Changing a parameter type here would shift
  // everything after it.
  TStreamBytes& Version(int64_t Value) { return Put(Value); }
  TStreamBytes& Count(uint16_t Value) { return Put(Value); }
  // One descriptor is the type (1 byte), the data size (2), a zero byte, the name's length (1) and
  // the name without a terminator, so 5 bytes plus the name: "Notes" takes 10 and "Name" 9. The
  // length goes into a single byte, which limits a name to 255 characters.
  TStreamBytes& Field(uint8_t DataType, uint16_t DataSize, const std::string& Name) {
    Put(DataType).Put(DataSize).Put(uint8_t{0}).Put(static_cast<uint8_t>(Name.size()));
    return Bytes(Name.data(), Name.size());
  }
  // Hash empty: a made-up one.
  TStreamBytes& Header(int32_t RecordNumber, int32_t RecordID, uint8_t Status,
                       std::vector<uint8_t> Hash = {}) {
    // A record header is 4 + 4 + 16 + 1 = 25 bytes, with the hash between the RecordID and the
    // status. The damage test adds this 25 to find where the values begin.
    Put(RecordNumber).Put(RecordID);
    if (Hash.empty()) Hash.assign(kMD5DigestSize, 0x5A);
    return Bytes(Hash.data(), Hash.size()).Put(Status);
  }
  // A blank value is its zero flag and nothing more; a present one is a 1 followed by the value's
  // bytes. A blank integer therefore takes 1 byte and a present one 5.
  TStreamBytes& Blank() { return Put(uint8_t{0}); }
  TStreamBytes& Int32(int32_t Value) { return Put(uint8_t{1}).Put(Value); }
  TStreamBytes& Int16(int16_t Value) { return Put(uint8_t{1}).Put(Value); }
  // Value must not be longer than DataSize, since the copy is not bounded by the image. The rest
  // stays zero: Text("two", 11) gives the flag, three letters and eight zero bytes.
  TStreamBytes& Text(const std::string& Value, std::size_t DataSize) {
    std::vector<uint8_t> image(DataSize, 0);
    std::memcpy(image.data(), Value.data(), Value.size());
    return Put(uint8_t{1}).Bytes(image.data(), image.size());
  }
  // A BLOB carries its own length, unlike the fixed fields, whose length comes from the
  // descriptor: "memo" becomes the flag, 4 bytes holding 4, and the four letters, 9 bytes in
  // total.
  TStreamBytes& Blob(const std::string& Value) {
    Put(uint8_t{1}).Put(static_cast<int32_t>(Value.size()));
    return Bytes(Value.data(), Value.size());
  }
  // Writes the low byte first whatever the host's own byte order. T is deduced from the argument,
  // hence the uint8_t{0} and the casts at the calls: a plain 0 would go out as a four-byte int.
  template <typename T>
  TStreamBytes& Put(T Value) {
    std::vector<uint8_t> image(sizeof(T));
    PutLittleEndian<T>(image, 0, Value);
    return Bytes(image.data(), image.size());
  }
  // Every append ends here, and returning the builder itself is what lets the calls be chained in
  // stream order.
  TStreamBytes& Bytes(const void* Data, std::size_t Count) {
    const auto* first = static_cast<const uint8_t*>(Data);
    FBytes.insert(FBytes.end(), first, first + Count);
    return *this;
  }
  std::vector<uint8_t> FBytes;
};

// The descriptors of kNarrow as the writer gives them.
TStreamBytes NarrowHeader(uint16_t FieldCount = 4) {
  TStreamBytes stream;
  // The sizes 8, 4, 2 and 11 are data sizes, not declared lengths, so Name shows 11 for a string
  // of 10. With 26 bytes before the descriptors and 10 + 10 + 10 + 9 for them, the header is 65
  // bytes long; the damage test's positions rest on this.
  stream.Signature().Version(TTableStream::kStreamVersion).Count(FieldCount);
  stream.Field(kDataTypeBlob, 8, "Notes").Field(kDataTypeInteger, 4, "Count");
  stream.Field(kDataTypeSmallInt, 2, "Small").Field(kDataTypeString, 11, "Name");
  return stream;
}

// Gives each test a session and a directory on a temporary folder of its own, and helpers that
// create tables, fill them and read them back as comparable images. Cursors are owned by the
// fixture, and the tests hold plain references to them.
class TableStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Streams", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    // The cursors were built on the session's directory, so they must be gone before the session
    // that owns it is closed.
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  // Creates the table, closes the handle that creation returned, and opens it again through a
  // cursor as a user would. The reference stays valid when later calls add more cursors, because
  // the vector holds pointers and growing it does not move the cursors themselves.
  TDataCursor& Table(const std::string& Name, const std::vector<TStreamFieldSpec>& Specs) {
    const std::vector<TFieldDefinition> fields = LaidOut(Specs);
    TDataTable& table = directory_->CreateDataTable(Name, 0, 1, 0, false, "", "", 1024, 512, -1,
                                                    fields, {}, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(Name);
    cursor.OpenCursor();
    return cursor;
  }

  // Appends Count records with values from a fixed seed: record 2 is blank
  // in every field, the memos grow to several blocks.
  static void Fill(TDataCursor& Cursor, int32_t Count) {
    // A generator with a fixed seed yields the same numbers on each run, so a failure can be
    // repeated with the same records.
    std::mt19937 random(7);
    std::vector<uint8_t> record(Cursor.RecordSize());
    for (int32_t n = 1; n <= Count; ++n) {
      Cursor.InitRecord(record.data());
      // The test on n inside the loop condition skips all fields of record 2 at once; the record
      // is still appended, just as InitRecord left it. This gives every filled table of two or
      // more records a blank one.
      for (uint16_t position = 1; n != 2 && position <= Cursor.FieldCount(); ++position) {
        const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(position);
        std::vector<uint8_t> value(field.DataSize, 0);
        if (field.DataType == kDataTypeBlob) {
          // Record n gets n * 700 copies of one letter: 700 times 'b' for record 1 and 4200 times
          // 'g' for record 6. Length and letter both differ between records, so a memo loaded into
          // the wrong record shows up.
          const std::string text(static_cast<std::size_t>(n) * 700, static_cast<char>('a' + n));
          int32_t size = 0;
          Cursor.OpenBlob(position, record.data(), TDataCursor::kBlobOpenWrite, false, false, size);
          Cursor.PutBlob(position, record.data(), 0, text.data(), static_cast<int32_t>(text.size()),
                         false);
          // The memo has been stored through PutBlob; going on to PutField would hand the BLOB
          // field the zeroed value buffer.
          continue;
        }
        if (field.DataType == kDataTypeString) {
          const std::string text = "v" + std::to_string(n * 37);
          std::memcpy(value.data(), text.data(), text.size());
        } else if (field.DataType == kDataTypeBoolean) {
          value[0] = static_cast<uint8_t>(n % 2);
        } else if (field.DataType == kDataTypeBcd) {
          value[0] = 10;  // precision; the digits stay zero
        } else {
          // The bytes need not form a sensible date or number. The images are compared byte by
          // byte, so even a float that happens to be a NaN equals its copy.
          for (uint8_t& byte : value) byte = static_cast<uint8_t>(random());
        }
        Cursor.PutField(position, record.data(), value.data(), false, false);
      }
      Cursor.AppendRecord(record.data(), true, true, false, false, false);
      // The same buffer serves the next round, so the BLOB opened on it is let go once the record
      // has been appended.
      Cursor.CancelAllBlobs(record.data());
    }
  }

  // A fixed value comes back at its whole DataSize, zero tail included, so a Name is 11 bytes long
  // and cannot be mistaken for the one-character "-" of a blank. A memo holding just "-" would
  // look blank; the tests store none.
  static std::string ValueOf(TDataCursor& Cursor, uint16_t Position, uint8_t* Record) {
    const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(Position);
    bool blank = true;
    std::vector<uint8_t> value(field.DataSize, 0);
    Cursor.GetField(Position, Record, value.data(), blank);
    if (blank) return "-";
    if (field.DataType != kDataTypeBlob) return {value.begin(), value.end()};
    int32_t size = 0;
    // Opening the BLOB reports its size, which the buffer for GetBlob is then made from; FreeBlob
    // must follow on the same record buffer.
    Cursor.OpenBlob(Position, Record, TDataCursor::kBlobOpenRead, false, false, size);
    std::string text(static_cast<std::size_t>(size), '\0');
    int32_t actual = 0;
    Cursor.GetBlob(Position, Record, 0, text.data(), size, actual, false);
    Cursor.FreeBlob(Position, Record, false);
    return text;
  }

  // The visible records in the cursor's order.
  static std::vector<TRecordImage> Images(TDataCursor& Cursor) {
    std::vector<TRecordImage> images;
    std::vector<uint8_t> record(Cursor.RecordSize());
    // SetToBegin stands before the first record, so the first GetNextRecord returns it. The walk
    // leaves the cursor at the end: whoever needs a position afterwards has to set it again.
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == KOLVEX_NONE) {
      TRecordImage image;
      image.RecordID = TDataCursor::GetRecordID(record.data());
      image.Hash = MD5DigestToStr(TDataCursor::GetRecordHash(record.data()));
      for (uint16_t position = 1; position <= Cursor.FieldCount(); ++position)
        image.Values.push_back(ValueOf(Cursor, position, record.data()));
      images.push_back(image);
    }
    return images;
  }

  // Drops RecordID and Hash, which a load without record headers does not carry over, so that
  // tables filled that way can be compared.
  static std::vector<std::vector<std::string>> Values(const std::vector<TRecordImage>& Images) {
    std::vector<std::vector<std::string>> values;
    for (const TRecordImage& image : Images) values.push_back(image.Values);
    return values;
  }

  // The hash of the Number-th visible record, as a stream holds it.
  static std::vector<uint8_t> HashBytes(TDataCursor& Cursor, int32_t Number) {
    // Number counts from 1, since it is the number of steps taken from the beginning. The hash is
    // copied out as raw bytes, the form TStreamBytes::Header takes, and the cursor is moved in
    // doing so.
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    for (int32_t n = 0; n < Number; ++n) Cursor.GetNextRecord(record.data());
    const auto hash = MD5DigestBytes(TDataCursor::GetRecordHash(record.data()));
    return {hash.begin(), hash.end()};
  }

  static void DeleteRecordNumber(TDataCursor& Cursor, int32_t Number) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    // A failed ASSERT leaves this helper without deleting, but not the test that called it; the
    // test goes on with the failure recorded.
    for (int32_t n = 0; n < Number; ++n) ASSERT_EQ(Cursor.GetNextRecord(record.data()), 0);
    Cursor.DeleteRecord(record.data(), true);
  }

  // Declared first and so destroyed last, after the members that work on files inside it.
  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

TEST_F(TableStreamTest, RecordsOfEveryTypeTravelInEachMode) {
  TDataCursor& source = Table("Source", kEveryType);
  Fill(source, 6);
  // The first RecordID is gone, so that new RecordIDs differ from the kept.
  DeleteRecordNumber(source, 1);
  const std::vector<TRecordImage> expected = Images(source);
  ASSERT_EQ(expected.size(), 5u);
  ASSERT_EQ(expected[0].Values[0], "-");  // the blank record

  std::vector<uint8_t> stream;
  // This mode writes values without record headers, so the loading table numbers the records
  // itself: the first visible source record is no longer RecordID 1, but its copy is.
  source.SaveToStream(stream, TDataCursor::kStreamRecords);
  TDataCursor& fresh = Table("Fresh", kEveryType);
  fresh.LoadFromStream(stream, TDataCursor::kStreamRecords);
  const std::vector<TRecordImage> loaded = Images(fresh);
  EXPECT_EQ(Values(loaded), Values(expected));
  EXPECT_EQ(loaded[0].RecordID, 1);  // new RecordIDs
  EXPECT_NE(expected[0].RecordID, 1);

  // The same vector serves one save after another. The loads below expect exact record counts, so
  // it must hold just the latest stream.
  source.SaveToStream(stream, TDataCursor::kStreamWithHeaders);
  TDataCursor& copy = Table("Copy", kEveryType);
  copy.LoadFromStream(stream, TDataCursor::kStreamWithHeaders);
  const std::vector<TRecordImage> kept = Images(copy);
  ASSERT_EQ(kept.size(), expected.size());
  for (std::size_t n = 0; n < kept.size(); ++n) {
    EXPECT_EQ(kept[n].RecordID, expected[n].RecordID);
    EXPECT_EQ(kept[n].Hash, expected[n].Hash);
    EXPECT_EQ(kept[n].Values, expected[n].Values);
  }

  // A deleted slot travels to a table whose slots hold the same records.
  TDataCursor& twin = Table("Twin", kEveryType);
  Fill(twin, 5);
  twin.SaveToStream(stream, TDataCursor::kStreamRecords);
  TDataCursor& mirror = Table("Mirror", kEveryType);
  // Mirror is loaded before Twin's deletion, so both hold the same record in each slot. Loaded
  // afterwards, it would lack the third record and the changes stream would have nothing to
  // delete. Five records less one leave the four expected.
  mirror.LoadFromStream(stream, TDataCursor::kStreamRecords);
  DeleteRecordNumber(twin, 3);
  twin.SaveToStream(stream, TDataCursor::kStreamChanges);
  mirror.LoadFromStream(stream, TDataCursor::kStreamChanges);
  EXPECT_EQ(Images(mirror).size(), 4u);
  EXPECT_EQ(Values(Images(mirror)), Values(Images(twin)));
}

TEST_F(TableStreamTest, ChangesModifyDeleteAndAppendBySlot) {
  TDataCursor& table = Table("Changed", kNarrow);
  Fill(table, 4);
  // Four records are changed by hand-built entries: slot 2 rewritten, slot 4 deleted, one record
  // added and one that cancels itself out. That makes 4 - 1 + 1 = 4 visible records, with the
  // added one last.
  TStreamBytes stream = NarrowHeader();
  // A slot is changed only while it holds the record the stream's hash
  // names.
  stream.Header(2, 2, 2, HashBytes(table, 2)).Blob("rewritten").Int32(-5).Blank().Text("two", 11);
  stream.Header(4, 4, 1, HashBytes(table, 4)).Blank().Int32(9).Blank().Blank();  // deleted
  // Record number 0 names no slot in the target, so the record is appended. The 70 is the writer's
  // RecordID and must not survive: the table had given out 1 to 4, and the new record gets 5.
  stream.Header(0, 70, 3).Blank().Int32(70).Int16(7).Text("new", 11);
  stream.Header(0, 80, 1).Blank().Int32(80).Blank().Blank();  // inserted, then deleted
  table.LoadFromStream(stream.FBytes, TDataCursor::kStreamChanges);
  const std::vector<TRecordImage> images = Images(table);
  ASSERT_EQ(images.size(), 4u);
  // The values are compared as stored: -5 is FB FF FF FF with the low byte first, the blank Small
  // is "-", and "two" is filled with zeros to 11 bytes.
  EXPECT_EQ(images[1].Values,
            (std::vector<std::string>{"rewritten", std::string("\xFB\xFF\xFF\xFF", 4), "-",
                                      std::string("two\0\0\0\0\0\0\0\0", 11)}));
  EXPECT_EQ(images[3].RecordID, 5);  // the table's next, not the writer's
  EXPECT_EQ(images[3].Values[1], std::string("\x46\0\0\0", 4));
}

TEST_F(TableStreamTest, FieldsMatchByNameAndConvert) {
  TDataCursor& source = Table("Narrow", kNarrow);
  Fill(source, 3);
  std::vector<uint8_t> stream;
  source.SaveToStream(stream, TDataCursor::kStreamRecords);

  // Another order, wider or other types, and a field the stream lacks.
  TDataCursor& wide = Table("Wide", {{"Extra", kDataTypeInteger, kSubTypeNone, 0},
                                     {"NAME", kDataTypeString, kSubTypeNone, 20},
                                     {"Small", kDataTypeInteger, kSubTypeNone, 0},
                                     {"Count", kDataTypeLargeInt, kSubTypeNone, 0},
                                     {"Notes", kDataTypeBlob, kSubTypeMemo, 0}});
  // The stream's "Name" must find the field "NAME", so names match without regard to case, and
  // Extra, which the stream does not describe, stays blank in the loaded records.
  wide.LoadFromStream(stream, TDataCursor::kStreamRecords);
  const std::vector<TRecordImage> from = Images(source);
  const std::vector<TRecordImage> to = Images(wide);
  ASSERT_EQ(to.size(), from.size());
  for (std::size_t n = 0; n < to.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(to[n].Values[0], "-");
    EXPECT_EQ(to[n].Values[4], from[n].Values[0]);
    // This is record 2, blank in all fields. Its images are the one-character "-", from which the
    // copies below would read past the end.
    if (from[n].Values[1] == "-") {
      EXPECT_EQ(to[n].Values[3], "-");
      continue;
    }
    int32_t count = 0;
    int16_t small = 0;
    std::memcpy(&count, from[n].Values[1].data(), sizeof count);
    std::memcpy(&small, from[n].Values[2].data(), sizeof small);
    int64_t big = 0;
    int32_t wider = 0;
    std::memcpy(&big, to[n].Values[3].data(), sizeof big);
    std::memcpy(&wider, to[n].Values[2].data(), sizeof wider);
    // Count holds random bytes and may be negative, so equality here also shows that widening from
    // 4 to 8 bytes keeps the sign; the next check does the same for 2 to 4 bytes.
    EXPECT_EQ(big, count);
    EXPECT_EQ(wider, small);
    // Compared up to the first zero byte, because the two fields differ in size and so in the
    // length of their zero tails.
    EXPECT_STREQ(to[n].Values[1].c_str(), from[n].Values[3].c_str());
  }

  // An integer cannot become a BLOB; a name the table lacks is out of range.
  TDataCursor& memoCount = Table("MemoCount", {{"Count", kDataTypeBlob, kSubTypeMemo, 0},
                                               {"Notes", kDataTypeBlob, kSubTypeMemo, 0},
                                               {"Small", kDataTypeSmallInt, kSubTypeNone, 0},
                                               {"Name", kDataTypeString, kSubTypeNone, 10}});
  try {
    memoCount.LoadFromStream(stream, TDataCursor::kStreamRecords);
    // Reached just when the load raises nothing; without it such a load would pass the test
    // silently.
    ADD_FAILURE() << "an integer loaded into a BLOB";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_LOADSTREAMERROR);
    EXPECT_EQ(e.ErrorMessage, "Invalid data value in stream data");
    EXPECT_EQ(e.ErrorFieldName, "Count");
  }
  TDataCursor& partial = Table("Partial", {{"Count", kDataTypeInteger, kSubTypeNone, 0}});
  EXPECT_EQ(testing::ErrorOf([&] { partial.LoadFromStream(stream, TDataCursor::kStreamRecords); }),
            KOLVEX_OUTOFRANGE);

  // A header alone, or nothing, adds nothing.
  TStreamBytes header = NarrowHeader();
  source.LoadFromStream(header.FBytes, TDataCursor::kStreamRecords);
  source.LoadFromStream({}, TDataCursor::kStreamRecords);
  EXPECT_EQ(Images(source).size(), 3u);
}

TEST_F(TableStreamTest, WriterLaysOutTheFormat) {
  TDataCursor& table = Table("Narrow", kNarrow);
  std::vector<uint8_t> record(table.RecordSize());
  table.InitRecord(record.data());
  int32_t size = 0;
  table.OpenBlob(1, record.data(), TDataCursor::kBlobOpenWrite, false, false, size);
  table.PutBlob(1, record.data(), 0, "memo", 4, false);
  const int32_t count = 5;
  const int16_t small = 6;
  table.PutField(2, record.data(), &count, false, false);
  table.PutField(3, record.data(), &small, false, false);
  table.PutField(4, record.data(), "name", false, false);
  table.AppendRecord(record.data(), true, true, false, false, false);
  table.CancelAllBlobs(record.data());
  // Ties the builder to the real writer: the other tests feed hand-built bytes to the loader,
  // which is meaningful only if both agree byte for byte. The one record adds 9 + 5 + 3 + 12 = 29
  // bytes to the header's 65.
  TStreamBytes expected = NarrowHeader();
  expected.Blob("memo").Int32(5).Int16(6).Text("name", 11);
  std::vector<uint8_t> stream;
  table.SaveToStream(stream, TDataCursor::kStreamRecords);
  EXPECT_EQ(stream, expected.FBytes);
}

TEST_F(TableStreamTest, ProgressRisesToAHundred) {
  TDataCursor& source = Table("Narrow", kNarrow);
  Fill(source, 12);
  std::vector<uint16_t> saved;
  source.SetProgressCallback(&saved, &RecordProgress);
  std::vector<uint8_t> stream;
  source.SaveToStream(stream, TDataCursor::kStreamRecords);
  // ASSERT and not EXPECT, because back() on an empty vector is undefined. Two reports at least
  // show that progress comes during the work too; equal neighbours are allowed by is_sorted.
  ASSERT_GE(saved.size(), 2u);
  EXPECT_TRUE(std::is_sorted(saved.begin(), saved.end()));
  EXPECT_EQ(saved.back(), 100);

  TDataCursor& target = Table("Target", kNarrow);
  std::vector<uint16_t> loaded;
  target.SetProgressCallback(&loaded, &RecordProgress);
  target.LoadFromStream(stream, TDataCursor::kStreamRecords);
  ASSERT_GE(loaded.size(), 2u);
  EXPECT_TRUE(std::is_sorted(loaded.begin(), loaded.end()));
  EXPECT_EQ(loaded.back(), 100);

  // A header alone adds nothing and reports 100.
  loaded.clear();
  target.LoadFromStream(NarrowHeader().FBytes, TDataCursor::kStreamRecords);
  EXPECT_EQ(loaded.back(), 100);
  EXPECT_EQ(Images(target).size(), 12u);
}

TEST_F(TableStreamTest, DamagedStreamsRaiseTheStreamError) {
  TDataCursor& table = Table("Narrow", kNarrow);
  const std::string signature = "Invalid signature in stream data";
  const std::string version = "Invalid engine version number in stream data";
  const std::string fieldCount = "Invalid field count in stream data";
  const std::string descriptors = "Invalid field definitions in stream data";
  const std::string header = "Invalid record header in stream data";
  const std::string nullByte = "Invalid NULL byte in stream data";
  const std::string value = "Invalid data value in stream data";
  const std::string blobSize = "Invalid BLOB field size in stream data";
  const std::string blobData = "Invalid BLOB data value in stream data";
  // A whole stream in mode 1 with one record.
  const auto whole = [] {
    // Built anew on each call, so a case can damage its own copy. The stream is 119 bytes: 65 of
    // header, 25 of record header and 29 of values.
    TStreamBytes stream = NarrowHeader();
    stream.Header(1, 1, 0).Blob("memo").Int32(5).Int16(6).Text("name", 11);
    return stream.FBytes;
  };
  const std::vector<uint8_t> full = whole();
  const auto cut = [&](std::size_t Size) {
    return std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(Size));
  };
  // Signature, version and field count put the first descriptor at byte 26; from there the records
  // start at 65 and the values at 90. The cuts and patches below are counted from these three
  // positions.
  const std::size_t descriptorsAt = 16 + 8 + 2;
  const std::size_t recordsAt = NarrowHeader().FBytes.size();
  const std::size_t valuesAt = recordsAt + 25;
  // The lambdas refer to the locals above and are run in the loop below, while those still exist.
  // The expected message tells which step of the load noticed the damage, so a check that moves to
  // another step fails its case.
  const struct {
    const char* Damage;
    std::function<std::vector<uint8_t>()> Stream;
    std::string Message;
  } cases[] = {
      {"signature cut", [&] { return cut(9); }, signature},
      {"signature altered",
       [&] {
         auto s = whole();
         s[3] ^= 0x40;
         return s;
       },
       signature},
      {"version cut", [&] { return cut(20); }, version},
      {"field count cut", [&] { return cut(25); }, fieldCount},
      {"field count 1025",
       [&] {
         TStreamBytes s;
         // No descriptors follow, so a loader that accepted 1025 would fail on the first missing
         // descriptor instead; the field count message shows the number itself was refused.
         s.Signature().Version(TTableStream::kStreamVersion).Count(1025);
         return s.FBytes;
       },
       fieldCount},
      {"no fields, then bytes",
       [&] {
         TStreamBytes s;
         s.Signature().Version(TTableStream::kStreamVersion).Count(0).Put(uint8_t{0});
         return s.FBytes;
       },
       fieldCount},
      {"descriptor cut", [&] { return cut(descriptorsAt + 3); }, descriptors},
      {"descriptor name past the end",
       [&] {
         auto s = cut(descriptorsAt + 6);
         // Byte 4 of a descriptor is the name's length. It now claims 255 characters while the cut
         // leaves one.
         s[descriptorsAt + 4] = 255;
         return s;
       },
       descriptors},
      {"record header cut", [&] { return cut(recordsAt + 10); }, header},
      {"present flag missing", [&] { return cut(valuesAt); }, nullByte},
      {"BLOB size cut", [&] { return cut(valuesAt + 3); }, blobSize},
      {"BLOB size negative",
       [&] {
         auto s = whole();
         // valuesAt is the memo's present flag, so its length begins one byte later.
         PutLittleEndian<int32_t>(s, valuesAt + 1, -3);
         return s;
       },
       blobSize},
      {"BLOB bytes past the end",
       [&] {
         auto s = whole();
         // Claims 1 << 30 bytes where 24 remain, so the length must be held against the rest of
         // the stream before the bytes are taken.
         PutLittleEndian<int32_t>(s, valuesAt + 1, 1 << 30);
         return s;
       },
       blobData},
      {"value cut", [&] { return cut(full.size() - 4); }, value},
      // The stream's size rules, not the target's: a wider string descriptor
      // needs bytes the stream does not hold.
      {"descriptor wider than the stream's value",
       [&] {
         auto s = whole();
         // Counts back from the end of Name's descriptor over the 4 letters, the length byte, the
         // zero byte and the 2 size bytes, to byte 57. The size becomes 200 where 11 bytes remain.
         PutLittleEndian<uint16_t>(s, recordsAt - 4 - 1 - 1 - 2, 200);
         return s;
       },
       value},
      {"BLOB descriptor for a fixed field",
       [&] {
         auto s = whole();
         // Skips Notes' descriptor, 5 bytes and a five-letter name, to reach the type byte of the
         // next one.
         s[descriptorsAt + 5 + 5] = kDataTypeBlob;  // Count's type
         return s;
       },
       value},
  };
  // All cases load into one table that is not emptied in between, so the check after the loop
  // covers them together: even a stream cut in its last value, after the memo and both integers
  // were read, may leave no record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Damage);
    const std::vector<uint8_t> stream = c.Stream();
    try {
      table.LoadFromStream(stream, TDataCursor::kStreamWithHeaders);
      ADD_FAILURE() << "loaded";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_LOADSTREAMERROR);
      EXPECT_EQ(e.ErrorMessage, c.Message);
      EXPECT_EQ(e.ErrorTableName, "Narrow");
    }
  }
  EXPECT_TRUE(Images(table).empty());
  // The undamaged stream loads.
  table.LoadFromStream(whole(), TDataCursor::kStreamWithHeaders);
  EXPECT_EQ(Images(table).size(), 1u);
}

}  // namespace
}  // namespace kolvex
