/*
 * Tests the table file against bytes worked out by hand: a 512-byte header, 768 bytes for each
 * field definition, then record slots of equal length. The fixture creates a table in a temporary
 * directory and closes it; a test then reopens it, often after patching bytes on disk, and looks
 * at what the open, the header check, the repair or a record read makes of it. Errors are captured
 * as values by RaisedError, and repair messages collect in log_. The engine is shared by the whole
 * process, so a test that changes its signature or record limit sets it back.
 */
#include "engine/core/table_file/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/local_clock.h"
#include "engine/core/tests/password_cipher.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::PutValueAt;
using testing::ReadFileBytes;
using testing::TByteBuilder;
using testing::TFileBytes;
using testing::WriteFileBytes;

using testing::CipherFor;
using testing::LocalDaysNow;
using testing::RaisedError;
using testing::TempDirectory;
using testing::TRaisedError;

// Engine errors carry the table name, so the expected errors below are built with this constant.
constexpr char kOpAmpTableName[] = "opamps";

TFieldDefinition Field(uint16_t FieldNum, const std::string& Name, uint8_t DataType,
                       uint16_t Length, uint16_t DataSize, uint16_t Offset) {
  return MakeFieldDefinition(FieldNum, Name, DataType, 0, Length, DataSize, Offset);
}

// One field of every data type, with sizes and offsets worked out by hand
// from the type sizes: each field takes a flag byte and DataSize bytes from
// offset 25 on, 184 bytes in all.
std::vector<TFieldDefinition> FieldsOfEveryType() {
  // The offsets chain: PartNumber starts at 25 and takes 1 + 21 bytes, so Released starts at 47;
  // Released takes 1 + 4, so Datasheet starts at 52. Stock, the last, starts at 175 and ends at
  // 184.
  std::vector<TFieldDefinition> fields = {
      Field(1, "PartNumber", kDataTypeString, 20, 21, 25),
      Field(2, "Released", kDataTypeDate, 0, 4, 47),
      Field(3, "Datasheet", kDataTypeBlob, 0, 8, 52),
      Field(4, "RailToRail", kDataTypeBoolean, 0, 2, 61),
      Field(5, "Channels", kDataTypeSmallInt, 0, 2, 64),
      Field(6, "Pins", kDataTypeInteger, 0, 4, 67),
      Field(7, "SlewRate", kDataTypeFloat, 0, 8, 72),
      Field(8, "Price", kDataTypeBcd, 0, 34, 81),
      Field(9, "Marking", kDataTypeBytes, 10, 10, 116),
      Field(10, "Settling", kDataTypeTime, 0, 4, 127),
      Field(11, "Checked", kDataTypeTimestamp, 0, 8, 132),
      Field(12, "Grade", kDataTypeWord, 0, 2, 141),
      Field(13, "Model", kDataTypeVarBytes, 30, 30, 144),
      Field(14, "Stock", kDataTypeLargeInt, 0, 8, 175),
  };
  // These settings give each remaining member of the stored definition a value in at least one
  // field, so a member written to the wrong offset shows up in the byte comparison.
  fields[0].Description = "Manufacturer part number";
  fields[0].Required = true;
  fields[0].CharCase = kCharCaseUpper;
  fields[0].Default = "n/a";
  fields[1].Default = "CURRENT_DATE";
  fields[2].SubType = kSubTypeMemo;
  fields[2].Compression = 6;
  fields[5].Minimum = "1";
  fields[5].Maximum = "16";
  fields[7].Decimals = 2;
  fields[7].DataDecimals = 2;
  fields[13].Hidden = true;
  return fields;
}
// 184 is already a multiple of 8, so rounding the record length adds nothing here.
constexpr uint16_t kEveryTypeRecordLength = 184;

// The stored image of a definition, placed field by field at the offsets
// of the definition's format.
TFileBytes DefinitionImage(const TFieldDefinition& F) {
  // A text takes a length byte and then its room: the name at 2 has 60 characters up to 63, and
  // the description at 63 has 100 up to 164. Minimum, maximum and default have 100 each, which is
  // why they lie 101 bytes apart.
  TByteBuilder b(768);
  b.Put<uint16_t>(0, F.FieldNum)
      .PutText(2, F.FieldName)
      .PutText(63, F.Description)
      .Put<uint8_t>(164, F.DataType)
      .Put<uint8_t>(165, F.SubType)
      .Put<uint16_t>(166, F.Length)
      .Put<uint8_t>(168, F.Decimals)
      .Put<uint16_t>(169, F.DataSize)
      .Put<uint8_t>(171, F.DataDecimals)
      .Put<uint16_t>(172, F.Offset)
      .Put<uint8_t>(174, F.Required)
      .Put<uint8_t>(175, F.CharCase)
      .PutText(176, F.Minimum)
      .PutText(277, F.Maximum)
      .PutText(378, F.Default)
      .Put<uint8_t>(479, F.Compression)
      .Put<uint8_t>(485, F.Hidden);
  return b.Bytes();
}

// Holds the path of one table file per test and the repair log. The repair callback captures the
// fixture, so a file made by NewFile must not outlive it.
class DataFileTest : public ::testing::Test {
 protected:
  // The engine belongs to the process and may have been initialized already, so it is set up only
  // when needed. The limits and lock layout have to exist before a table file is used.
  static void SetUpTestSuite() {
    if (!GetDataEngine().FInitialized) GetDataEngine().Initialize("kolvex.lck");
  }

  std::unique_ptr<TDataFile> NewFile() {
    auto file = std::make_unique<TDataFile>(nullptr);
    file->SetFileName(path_);
    file->SetTableName(kOpAmpTableName);
    file->SetRepairLog([this](const std::string& Line) { log_.push_back(Line); });
    return file;
  }

  // Creates the table as table creation does and closes it.
  void CreateTable(const std::vector<TFieldDefinition>& Fields, void* CryptoData = nullptr,
                   int32_t Records = 0) {
    // The header goes out first with a forced write, which makes the stamp 1, then the
    // definitions. Buffers are set up once the definitions have fixed the record length. The last
    // WriteHeader(false) writes only a changed header, so an empty table keeps stamp 1, while
    // appended records cause a second write.
    auto file = NewFile();
    file->SetCryptoData(CryptoData);
    file->CreateFile();
    file->UpdateHeader(kLocale, 3, 7, CryptoData != nullptr, kDigest, "Op amps", 4096, 512, 41);
    file->SetFieldDefinitions(Fields);
    // Starting values other than zero show whether a counter is really stored and carried on: the
    // first record appended gets ID 6, and record n gets 5 + n.
    file->SetLastRecordID(5);
    file->SetLastBlobSignature(77);
    file->WriteHeader(true);
    file->WriteFieldDefinitions();
    file->InitializeBuffers();
    for (int32_t n = 1; n <= Records; ++n) AppendRecord(*file, n);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->CloseFile();
  }

  // A live record whose integer field "Pins" holds 100 + n.
  static void AppendRecord(TDataFile& File, int32_t N) {
    // Asking for the slot one past the last in use adds a slot to the file. ASSERT_TRUE leaves
    // only this helper when it fails; the calling test goes on.
    TRecordHold record;
    ASSERT_TRUE(
        File.GetBuffer(nullptr, 0, File.IOBlocksUsed() + 1, false, kReadNoDirection, record));
    record->SetStatus(kRecordLive);
    record->SetOriginalNumber(N);
    record->SetID(File.GetNextRecordID());
    // Pins has offset 67, which is its flag byte. The flag is set to 1 and the four value bytes
    // follow from 68, where PinsOf reads them.
    uint8_t* pins = record->Buffer() + 67;
    pins[0] = 1;
    const int32_t value = 100 + N;
    std::memcpy(pins + 1, &value, 4);
    File.IncRecordCount();
  }

  static int32_t PinsOf(const TRecord& Record) {
    int32_t value = 0;
    std::memcpy(&value, Record.Buffer() + 68, 4);
    return value;
  }

  std::unique_ptr<TDataFile> OpenTable(void* CryptoData = nullptr) {
    auto file = NewFile();
    // The cipher has to be set before OpenFile, because the open itself reads the definitions, and
    // those are encrypted in an encrypted table.
    file->SetCryptoData(CryptoData);
    file->OpenFile();
    return file;
  }

  TRaisedError OpenError(void* CryptoData = nullptr) {
    // The opened file is dropped inside the lambda, so no handle is left behind. A successful open
    // gives a default TRaisedError, with code 0 and no text.
    return RaisedError([&] { OpenTable(CryptoData); });
  }

  // Reads the whole file, lets Change edit the bytes, and writes it all back. The tests call it
  // while no table file is open, so that no cached header or record stands beside the changed
  // bytes.
  void Patch(const std::function<void(TFileBytes&)>& Change) {
    TFileBytes bytes = ReadFileBytes(path_);
    Change(bytes);
    WriteFileBytes(path_, bytes);
  }
  template <class T>
  void PatchValue(std::size_t Offset, T Value) {
    // Copies sizeof(T) bytes, so callers name the type to fix the stored width. The offset is not
    // checked against the file size.
    Patch([&](TFileBytes& Bytes) { std::memcpy(Bytes.data() + Offset, &Value, sizeof(T)); });
  }

  static constexpr int32_t kLocale = 1033;
  static constexpr TMD5Digest kDigest{};
  TempDirectory dir_;
  // Built from dir_, which must therefore stay declared before it: members are initialized in the
  // order of declaration.
  std::string path_ = dir_ / "opamps.dat";
  std::vector<std::string> log_;
};

// ---- Layout: sizes and golden bytes ----

TEST_F(DataFileTest, ANewTableHasTheHeaderAndDefinitionsByteForByte) {
  const std::vector<TFieldDefinition> fields = FieldsOfEveryType();
  CreateTable(fields);

  const TFileBytes bytes = ReadFileBytes(path_);
  // With 14 fields this is 512 + 10,752 = 11,264 bytes. A table without records ends right after
  // its definitions.
  ASSERT_EQ(bytes.size(), 512u + 768u * fields.size());

  // The expected header is put together apart from the engine's own structures, so a shifted or
  // resized member cannot go unnoticed. An empty table stores 0 at 25, since no slot is free, and
  // 1 at 29, one past its zero slots.
  TByteBuilder header(512);
  header
      .Put<int32_t>(0, 1)  // one forced write
      .Put<uint8_t>(8, 6)
      .PutDigest(9, MD5DigestOfStr("KOLVEX_SIG"))
      .Put<int32_t>(25, 0)
      .Put<int32_t>(29, 1)
      .Put<int32_t>(33, 5)
      .Put<int32_t>(37, 41)
      .Put<int32_t>(41, 0)
      .Put<uint16_t>(45, kEveryTypeRecordLength)
      .Put<uint16_t>(47, 14)
      .Put<uint16_t>(49, 1)
      .Put<int32_t>(51, 512)
      .Put<int32_t>(55, 77)
      .Put<int32_t>(59, 4096)
      .PutText(71, "Op amps")
      .Put<uint8_t>(172, 0)
      .Put<int32_t>(189, kLocale)
      .Put<uint16_t>(193, 3)
      .Put<uint16_t>(195, 7)
      .Put<uint8_t>(197, 1);  // the header was dirty when written
  TFileBytes expected = header.Bytes();
  // The update time is the clock's: compared on its own below.
  std::copy_n(bytes.begin() + 63, 8, expected.begin() + 63);
  EXPECT_EQ(TFileBytes(bytes.begin(), bytes.begin() + 512), expected);
  double lastUpdated = 0;
  std::memcpy(&lastUpdated, bytes.data() + 63, 8);
  // The stored day count is 693594 lower than the one LocalDaysNow uses, so it is shifted before
  // comparing. LastUpdated() in the next test needs no shift. The tolerance is one hour.
  EXPECT_NEAR(lastUpdated + 693594.0, LocalDaysNow(), 1.0 / 24);

  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Definition i starts at 512 + 768 * i; Pins, at index 5, starts at 4,352.
    const auto at = bytes.begin() + 512 + 768 * i;
    EXPECT_EQ(TFileBytes(at, at + 768), DefinitionImage(fields[i])) << fields[i].FieldName;
  }
}

TEST_F(DataFileTest, ReopenReadsTheHeaderAndEveryDefinitionBack) {
  std::vector<TFieldDefinition> fields = FieldsOfEveryType();
  // Result-set values live in memory only.
  fields[4].FieldOrigin = "parts.Channels";
  fields[4].OriginFieldNum = 9;
  fields[4].FieldDatabaseOrigin = "catalog";
  CreateTable(fields, nullptr, 3);
  // The expectation drops these three values: they were set when the table was created but must
  // come back empty after loading.
  fields[4].FieldOrigin.clear();
  fields[4].OriginFieldNum = 0;
  fields[4].FieldDatabaseOrigin.clear();

  auto file = OpenTable();
  ASSERT_EQ(file->FieldCount(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(*file->GetFieldDefinitionByPos(static_cast<int32_t>(i + 1)), fields[i]) << i;
  EXPECT_EQ(file->RecordLength(), kEveryTypeRecordLength);
  EXPECT_EQ(file->BlobFieldCount(), 1);
  EXPECT_EQ(file->RecordCount(), 3);
  EXPECT_EQ(file->IOBlocksUsed(), 3);
  EXPECT_EQ(file->HeaderSize(), 512 + 768 * 14);
  EXPECT_EQ(file->Description(), "Op amps");
  EXPECT_EQ(file->LocaleID(), kLocale);
  EXPECT_EQ(file->UserMajorVersion(), 3);
  EXPECT_EQ(file->UserMinorVersion(), 7);
  EXPECT_EQ(file->IndexPageSize(), 4096);
  EXPECT_EQ(file->BlobBlockSize(), 512);
  EXPECT_EQ(file->GetLastAutoIncID(), 41);
  // Creation started at 5 and three records were appended, so the last ID is 8. The autoincrement
  // value stays at 41, because appending here does not draw from it.
  EXPECT_EQ(file->GetLastRecordID(), 8);
  EXPECT_EQ(file->GetLastBlobSignature(), 77);
  EXPECT_EQ(file->VersionNum(), 6);
  EXPECT_NEAR(file->LastUpdated(), LocalDaysNow(), 1.0 / 24);
  // CheckHeader raises an error for a locale that is not installed, so the locale is confirmed
  // first; otherwise the next expectation would fail for a reason outside the file.
  ASSERT_TRUE(GetDataEngine().IsValidLocale(kLocale));
  EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }), TRaisedError{});
  EXPECT_TRUE(file->RepairHeader(true));
  EXPECT_TRUE(log_.empty());

  for (int32_t n = 1; n <= 3; ++n) {
    TRecordHold record;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, n, false, kReadNoDirection, record));
    EXPECT_EQ(PinsOf(*record), 100 + n);
    EXPECT_EQ(record->ID(), 5 + n);
    EXPECT_EQ(record->OriginalNumber(), n);
  }
}

TEST_F(DataFileTest, FieldsAreFoundByPositionNumberAndNameWithTheHiddenOnesBeside) {
  CreateTable(FieldsOfEveryType());
  auto file = OpenTable();

  // Positions of stored fields run from 1 to 14, so 0 and 15 lie just outside and give a null
  // pointer.
  EXPECT_EQ(file->GetFieldDefinitionByPos(0), nullptr);
  EXPECT_EQ(file->GetFieldDefinitionByPos(15), nullptr);
  for (const char* name : {"RecordID", "recordid", "RECORDID"}) {
    EXPECT_EQ(file->GetFieldNumber(name), -1);
    EXPECT_EQ(file->GetFieldDefinitionByName(name), file->GetFieldDefinitionByPos(-1));
  }
  // RecordID and the record hash have the negative numbers -1 and -2 and are not counted in
  // FieldCount. FieldNum is a 16-bit unsigned member, so they appear there as 0xFFFF and 0xFFFE.
  // Both lie in the 25-byte slot header: the ID takes offsets 5 to 8 and the hash 9 to 24, right
  // before the first stored field.
  EXPECT_EQ(file->GetFieldNumber("recordHASH"), -2);
  const TFieldDefinition& id = *file->GetFieldDefinitionByNumber(-1);
  EXPECT_EQ(std::tuple(id.FieldNum, id.DataType, id.DataSize, id.Offset),
            std::tuple(uint16_t{0xFFFF}, kDataTypeInteger, uint16_t{4}, uint16_t{5}));
  const TFieldDefinition& hash = *file->GetFieldDefinitionByNumber(-2);
  EXPECT_EQ(std::tuple(hash.FieldNum, hash.DataType, hash.SubType, hash.Length, hash.DataSize,
                       hash.Offset),
            std::tuple(uint16_t{0xFFFE}, kDataTypeBytes, kSubTypeRecordHash, uint16_t{16},
                       uint16_t{16}, uint16_t{9}));

  // Names match without regard to case but only as a whole. An unknown name gives number 0, which
  // no field has, and a null definition.
  EXPECT_EQ(file->GetFieldNumber("slewrate"), 7);
  EXPECT_EQ(file->GetFieldNumber("Slew"), 0);
  EXPECT_EQ(file->GetFieldDefinitionByName("nosuchfield"), nullptr);
  EXPECT_EQ(file->GetFieldDefinitionByName("PRICE")->FieldPos, 8);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(12)->FieldName, "Grade");
  EXPECT_EQ(file->GetFieldDefinitionByNumber(12)->FieldPos, 12);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(99), nullptr);

  // Works on a copy; the table changes only through UpdateFieldDefinitionByPos, which takes the
  // new name and the required flag but leaves the data type as it was.
  TFieldDefinition changed = *file->GetFieldDefinitionByPos(6);
  changed.FieldName = "PinCount";
  changed.DataType = kDataTypeFloat;  // not changed in place
  changed.Required = true;
  file->UpdateFieldDefinitionByPos(6, changed);
  EXPECT_EQ(RaisedError([&] { file->UpdateFieldDefinitionByPos(15, changed); }),
            (TRaisedError{KOLVEX_OUTOFRANGE, kOpAmpTableName}));
  // The first call writes the changed definitions and returns true; the second finds nothing
  // changed and returns false.
  EXPECT_TRUE(file->WriteFieldDefinitions());
  EXPECT_FALSE(file->WriteFieldDefinitions());
  // Closed by hand because the assignment below runs OpenTable before it destroys the old object.
  file->CloseFile();
  file = OpenTable();
  EXPECT_EQ(file->GetFieldDefinitionByPos(6)->FieldName, "PinCount");
  EXPECT_EQ(file->GetFieldDefinitionByPos(6)->DataType, kDataTypeInteger);
  EXPECT_TRUE(file->GetFieldDefinitionByPos(6)->Required);
}

// ---- Layout limits of a new table ----

TEST_F(DataFileTest, RecordLengthIsRoundedAndTheLayoutLimitsAreEnforced) {
  auto file = NewFile();
  file->CreateFile();
  // 25 + 40 bytes round up to 72.
  file->SetFieldDefinitions(std::vector{Field(1, "A", kDataTypeString, 30, 31, 25),
                                        Field(2, "B", kDataTypeBytes, 8, 8, 57)});
  // A takes its flag byte and 31 data bytes, so B starts at 57; with its flag and 8 data bytes B
  // ends at 66, and the next multiple of 8 is 72.
  EXPECT_EQ(file->RecordLength(), 72);
  EXPECT_EQ(file->IOBlocksUsed(), 0);
  // With no free slot the next free number is one past the last slot in use, so an empty table
  // answers 1.
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 1);

  // 25 + 65510 bytes is 65535: too long; 8 bytes less still fits.
  const auto bytesOf = [](uint16_t Size) {
    return std::vector{Field(1, "A", kDataTypeBytes, Size, Size, 25)};
  };
  // 65,535 would round up to 65,536, one more than the 16-bit record length can hold. With 65,501
  // data bytes the sum is 25 + 1 + 65,501 = 65,527, which rounds up to 65,528.
  EXPECT_EQ(RaisedError([&] { file->SetFieldDefinitions(bytesOf(65509)); }).Code, KOLVEX_RECTOOBIG);
  EXPECT_EQ(RaisedError([&] { file->SetFieldDefinitions(bytesOf(65501)); }).Code, 0);
  EXPECT_EQ(file->RecordLength(), 65528);

  std::vector<TFieldDefinition> blobs;
  for (uint16_t n = 1; n <= 257; ++n)
    blobs.push_back(Field(n, "B" + std::to_string(n), kDataTypeBlob, 0, 8, 0));
  EXPECT_EQ(RaisedError([&] { file->SetFieldDefinitions(blobs); }).Code, KOLVEX_BLOBLIMIT);
  blobs.pop_back();
  EXPECT_EQ(RaisedError([&] { file->SetFieldDefinitions(blobs); }).Code, 0);
  EXPECT_EQ(file->BlobFieldCount(), 256);

  // The fields are identical copies; the number of fields alone has to be enough for the refusal.
  std::vector<TFieldDefinition> many(1025, Field(1, "F", kDataTypeBoolean, 0, 2, 0));
  EXPECT_EQ(RaisedError([&] { file->SetFieldDefinitions(many); }).Code, KOLVEX_FLDLIMIT);
}

// ---- Versions and signatures ----

struct TVersionCase {
  // Expected is the error code of the open, with 0 for a version that opens.
  uint8_t Version;
  uint16_t Expected;
};

// Google Test calls this to name the parameter in its messages instead of dumping its bytes.
void PrintTo(const TVersionCase& Case, std::ostream* Out) { *Out << "version " << int(Case.Version); }

class DataFileVersionTest : public DataFileTest,
                            public ::testing::WithParamInterface<TVersionCase> {};

TEST_P(DataFileVersionTest, OnlyTheCurrentVersionOpens) {
  CreateTable(FieldsOfEveryType());
  PatchValue<uint8_t>(8, GetParam().Version);
  // A successful open leaves both the code and the text empty, so the table name is expected only
  // along with an error.
  EXPECT_EQ(OpenError(),
            (TRaisedError{GetParam().Expected, GetParam().Expected ? kOpAmpTableName : ""}));
}

// Versions 0 and 5 are known to the engine but older than the current 6, and are reported as old.
// From 7 on the byte is no known version, and the file is treated like one with a foreign
// signature.
INSTANTIATE_TEST_SUITE_P(Versions, DataFileVersionTest,
                         ::testing::Values(TVersionCase{6, 0}, TVersionCase{5, KOLVEX_OLDVERSION},
                                           TVersionCase{0, KOLVEX_OLDVERSION},
                                           TVersionCase{7, KOLVEX_BADSIGNATURE},
                                           TVersionCase{9, KOLVEX_BADSIGNATURE},
                                           TVersionCase{255, KOLVEX_BADSIGNATURE}));

// CreateTable stamps the digest of the signature the engine has at that moment. An open accepts
// the digest of the current signature or of the default one, so a default table still opens under
// ACME_DB, while an ACME_DB table stops opening once the engine is back on its default.
TEST_F(DataFileTest, TheEnginesSignatureOrTheDefaultOneOpensAForeignOneDoesNot) {
  TDataEngine& engine = GetDataEngine();
  CreateTable(FieldsOfEveryType());  // carries the default signature's digest
  engine.AssignSignature("ACME_DB");
  EXPECT_EQ(OpenError(), TRaisedError{});
  CreateTable(FieldsOfEveryType());  // carries "ACME_DB"'s digest
  EXPECT_EQ(OpenError(), TRaisedError{});
  // Also restores the shared engine for the tests that run after this one.
  engine.AssignSignature("KOLVEX_SIG");
  EXPECT_EQ(OpenError(), (TRaisedError{KOLVEX_BADSIGNATURE, kOpAmpTableName}));

  CreateTable(FieldsOfEveryType());
  // A single flipped bit in the first digest byte is enough for a refusal.
  Patch([](TFileBytes& Bytes) { Bytes[9] ^= 1; });
  EXPECT_EQ(OpenError(), (TRaisedError{KOLVEX_BADSIGNATURE, kOpAmpTableName}));
}

// ---- Header writes ----

TEST_F(DataFileTest, HeaderWritesBumpTheStampOnceAndOnlyWhenAsked) {
  CreateTable(FieldsOfEveryType());
  // Two handles on the same file stand in for two users: one writes, and the other learns of it
  // through the stamp on disk.
  auto file = OpenTable();
  auto other = OpenTable();
  const int32_t stamp = file->LastUpdateStamp();
  const TFileBytes before = ReadFileBytes(path_);

  // A header without changes is not written unless forced: the call returns false, the file stays
  // the same byte for byte, and the other handle sees no change.
  EXPECT_FALSE(file->WriteHeader(false));
  EXPECT_EQ(ReadFileBytes(path_), before);
  EXPECT_FALSE(other->CheckForChanges());

  file->SetRecordCount(file->RecordCount());  // no change, not dirty
  EXPECT_FALSE(file->WriteHeader(false));
  // A count that differs marks the header as changed, so the unforced write goes through and
  // raises the stamp by one. The forced write after it raises the stamp again although nothing has
  // changed since.
  file->SetRecordCount(9);
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->LastUpdateStamp(), stamp + 1);
  EXPECT_TRUE(file->WriteHeader(true));
  EXPECT_EQ(file->LastUpdateStamp(), stamp + 2);
  EXPECT_TRUE(file->WrittenTo());

  // CheckForChanges loads the newer header as well as reporting it, so the other handle then has
  // the count of 9 and the same stamp.
  EXPECT_TRUE(other->CheckForChanges());
  EXPECT_EQ(other->RecordCount(), 9);
  EXPECT_EQ(other->LastUpdateStamp(), stamp + 2);

  // Inside a transaction the stamp moves without a write.
  file->UpdateHeaderStamp();
  EXPECT_EQ(file->LastUpdateStamp(), stamp + 3);
  EXPECT_FALSE(other->CheckForChanges());
  // UpdateHeaderStamp leaves the header marked as changed, so an unforced write follows and raises
  // the stamp once more, to stamp + 4.
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->LastUpdateStamp(), stamp + 4);
}

TEST_F(DataFileTest, AFailedHeaderWriteKeepsTheStampThatIsOnDisk) {
  CreateTable(FieldsOfEveryType());
  auto file = NewFile();
  file->SetReadOnly(true);  // every write to it fails
  file->OpenFile();
  // WriteHeader raises the stamp and sets the update time as part of the write. When the write
  // fails, both have to return to the values on disk; a stamp left one higher would differ from
  // the file and look like a change made by someone else.
  const int32_t stamp = file->LastUpdateStamp();
  const double lastUpdated = file->LastUpdated();
  file->SetRecordCount(9);
  EXPECT_EQ(RaisedError([&] { file->WriteHeader(true); }),
            (TRaisedError{KOLVEX_WRITEERR, kOpAmpTableName}));
  EXPECT_EQ(file->LastUpdateStamp(), stamp);
  EXPECT_EQ(file->LastUpdated(), lastUpdated);
  EXPECT_FALSE(file->CheckForChanges()) << "its own failed write is no other process's change";
}

TEST_F(DataFileTest, CountersAdvanceWithWrapAroundAndClearHeaderEmptiesTheTable) {
  CreateTable(FieldsOfEveryType(), nullptr, 4);
  auto file = OpenTable();
  // From the largest 32-bit value both counters go on at 1, passing over 0 and the negative
  // numbers. The signature starts one lower to show that the largest value itself is still handed
  // out.
  file->SetLastRecordID(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(file->GetNextRecordID(), 1);
  file->SetLastBlobSignature(std::numeric_limits<int32_t>::max() - 1);
  EXPECT_EQ(file->GetNextBlobSignature(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(file->GetNextBlobSignature(), 1);

  // Four slots are in use and none is free, so the answer is 5. Once a number is set, that number
  // is returned.
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 5);
  file->SetNextFreeRecordNumber(2);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 2);

  const int32_t stampBeforeClearing = file->LastUpdateStamp();
  file->ClearHeader();
  EXPECT_EQ(file->RecordCount(), 0);
  EXPECT_EQ(file->IOBlocksUsed(), 0);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 1);
  EXPECT_EQ(file->GetLastRecordID(), 0);
  EXPECT_EQ(file->GetLastAutoIncID(), 0);
  // The stamp goes on from there: a reader never meets a stamp it saw before.
  EXPECT_EQ(file->LastUpdateStamp(), stampBeforeClearing);
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->LastUpdateStamp(), stampBeforeClearing + 1);
  // After clearing, writing and closing, the file has only the header and the 14 definitions left;
  // the four slots are gone.
  file->CloseFile();
  EXPECT_EQ(std::filesystem::file_size(path_), 512u + 768u * 14);
}

// ---- Record slots ----

TEST_F(DataFileTest, SlotHeaderFieldsAndTheFreeChainNumber) {
  CreateTable(FieldsOfEveryType(), nullptr, 2);
  auto file = OpenTable();
  TRecordHold held;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, kReadNoDirection, held));
  TRecord& record = *held;
  // The four bytes at offset 1 of the slot serve two purposes: the original number in a live slot,
  // the link to the next free slot in a deleted one. This live slot stores 2 there, yet reports no
  // link.
  EXPECT_EQ(record.NextFreeNumber(), 0);  // a live slot has no next free slot
  // Setting the value already stored must not mark the slot as changed, or a plain read could lead
  // to a write.
  record.SetOriginalNumber(2);
  EXPECT_FALSE(record.IsDirty());
  // The status comes first, since the link is reported only for a slot that is not live.
  record.SetStatus(kRecordDeleted);
  record.SetNextFreeNumber(1);
  EXPECT_EQ(record.NextFreeNumber(), 1);
  const TMD5Digest hash = MD5DigestOfStr("row");
  record.SetHash(hash);
  // The reference called record points into the held buffer and is not used after this.
  held.Release();
  file->FlushBuffers();

  const TFileBytes bytes = ReadFileBytes(path_);
  // Slot 2 starts one record length after the definitions, at 11,264 + 184 = 11,448.
  const std::size_t slot = 512 + 768 * 14 + kEveryTypeRecordLength;
  TByteBuilder expected(25);
  // The 25 bytes are the status at 0, the link at 1, the ID at 5 and the hash at 9. The ID is 7
  // because this was the second record after a start at 5.
  expected.Put<uint8_t>(0, kRecordDeleted).Put<int32_t>(1, 1).Put<int32_t>(5, 7).PutDigest(9, hash);
  EXPECT_EQ(TFileBytes(bytes.begin() + slot, bytes.begin() + slot + 25), expected.Bytes());
}

TEST_F(DataFileTest, AppendingPastTheEnginesRecordLimitRaisesTableFull) {
  TDataEngine& engine = GetDataEngine();
  const int32_t savedLimit = engine.FMaximumNumRecords;
  CreateTable(FieldsOfEveryType(), nullptr, 2);
  auto file = OpenTable();
  // Lowered only now, so that creating the table is not affected. The third record still fits the
  // limit of 3; the fourth does not.
  engine.FMaximumNumRecords = 3;
  AppendRecord(*file, 3);
  // The error is kept as a value so that the shared limit can be restored before the checks.
  const TRaisedError error = RaisedError([&] { AppendRecord(*file, 4); });
  engine.FMaximumNumRecords = savedLimit;
  EXPECT_EQ(error, (TRaisedError{KOLVEX_TABLEFULL, kOpAmpTableName}));
  // The refused append must not leave a slot behind.
  EXPECT_EQ(file->IOBlocksUsed(), 3);
}

// ---- The free chain ----

// Deletes record Number as a cursor does: the slot is marked deleted and
// pushed on the free chain, linking to the old head or, when the chain was
// empty, to 0.
void DeleteRecord(TDataFile& File, int32_t Number) {
  TRecordHold record;
  ASSERT_TRUE(File.GetBuffer(nullptr, 0, Number, false, kReadNoDirection, record));
  const int32_t head = File.GetNextFreeRecordNumber();
  record->SetStatus(kRecordDeleted);
  // With no free slot, GetNextFreeRecordNumber returns one past the last slot instead of 0, so
  // that answer is turned into the 0 that ends the chain. With six slots, deleting 2 finds 7 and
  // links to 0, deleting 5 links to 2, and deleting 3 links to 5.
  record->SetNextFreeNumber(head == File.IOBlocksUsed() + 1 ? 0 : head);
  File.SetNextFreeRecordNumber(Number);
  File.DecRecordCount();
}

// Changes record Number in the cache only.
void ChangeRecord(TDataFile& File, int32_t Number, const std::function<void(TRecord&)>& Change) {
  // The hold ends with the function, and nothing is flushed here.
  TRecordHold record;
  ASSERT_TRUE(File.GetBuffer(nullptr, 0, Number, false, kReadNoDirection, record));
  Change(*record);
}

// Records 2, 5 and 3 of six are deleted: the chain runs 3, 5, 2 and holds the
// three slots that the record count leaves. Each fault is planted in the
// cache of the reopened table.
TEST_F(DataFileTest, TheFreeChainCheckFindsEveryPlantedFault) {
  CreateTable(FieldsOfEveryType(), nullptr, 6);
  {
    auto file = OpenTable();
    // An empty string means that the chain is sound. A table without deleted records has an empty
    // chain and passes too.
    EXPECT_EQ(file->CheckFreeChain(), "");
    for (const int32_t n : {2, 5, 3}) DeleteRecord(*file, n);
    EXPECT_EQ(file->CheckFreeChain(), "");
    // Slots and header both go to disk here, so each case below opens a table with the same chain
    // of three.
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  // The reports follow from six slots, three live records and the chain 3, 5, 2. A link to 7 is
  // the first number outside the file. Linking 2 to 5 closes a loop. Lowering the record count to
  // 2 makes the header leave 6 - 2 = 4 free slots while the chain still holds 3.
  const struct {
    const char* Name;
    std::function<void(TDataFile&)> Plant;
    std::string Report;
  } faults[] = {
      {"none", [](TDataFile&) {}, ""},
      {"a link past the last slot",
       [](TDataFile& F) { ChangeRecord(F, 5, [](TRecord& R) { R.SetNextFreeNumber(7); }); },
       "free record chain: slot 5 links to 7, outside the file's 6 slots"},
      {"a link back into the chain",
       [](TDataFile& F) { ChangeRecord(F, 2, [](TRecord& R) { R.SetNextFreeNumber(5); }); },
       "free record chain: slot 2 links back to slot 5: the chain loops"},
      {"a live slot on the chain",
       [](TDataFile& F) { ChangeRecord(F, 5, [](TRecord& R) { R.SetStatus(kRecordLive); }); },
       "free record chain: slot 5 is not marked free"},
      {"a record count that leaves room for more free slots",
       [](TDataFile& F) { F.DecRecordCount(); },
       "free record chain: holds 3 slots where the header's counts leave 4"},
      {"a head past the last slot", [](TDataFile& F) { F.SetNextFreeRecordNumber(9); },
       "free record chain: the header links to 9, outside the file's 6 slots"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.Name);
    // Each case opens the table again, so it starts from the chain on disk and not from the fault
    // before it.
    auto file = OpenTable();
    fault.Plant(*file);
    EXPECT_EQ(file->CheckFreeChain(), fault.Report);
    // The fault lies in the record data, so the bookkeeping of the cache itself must still be in
    // order.
    EXPECT_EQ(file->CheckCache(), "");
  }
}

// ---- Locks ----

TEST_F(DataFileTest, RecordTableAndSemaphoreLocksConflictBetweenHandles) {
  CreateTable(FieldsOfEveryType(), nullptr, 3);
  auto file = OpenTable();
  auto other = OpenTable();
  // Locks belong to a handle, so two handles in one process conflict as two processes would.
  // Different records can be locked side by side, but a table lock needs all records free of the
  // other handle's locks and then keeps that handle from locking one.
  EXPECT_TRUE(file->LockRecord(2));
  EXPECT_FALSE(other->LockRecord(2));
  EXPECT_TRUE(other->LockRecord(3));
  EXPECT_FALSE(other->LockTable());
  EXPECT_TRUE(file->UnlockRecord(2));
  EXPECT_TRUE(other->UnlockRecord(3));
  EXPECT_TRUE(other->LockTable());
  EXPECT_FALSE(file->LockRecord(1));
  // Semaphores lie outside the table's record range.
  EXPECT_TRUE(file->LockSemaphore(1));
  EXPECT_FALSE(other->LockSemaphore(1));
  EXPECT_TRUE(other->LockSemaphore(1024));
  EXPECT_TRUE(other->UnlockTable());
  EXPECT_TRUE(file->LockRecord(1));
  EXPECT_TRUE(file->UnlockSemaphore(1));
  EXPECT_TRUE(other->LockSemaphore(1));
}

// ---- Encryption ----

TEST_F(DataFileTest, AnEncryptedTableKeepsItsHeaderInClearAndNeedsItsCipherForTheRest) {
  const std::vector<TFieldDefinition> fields = FieldsOfEveryType();
  // The files get a raw pointer from get(), so the context is declared ahead of them and lives
  // longer.
  const TCryptoContext right = CipherFor("s3cret");
  CreateTable(fields, right.get(), 2);

  const TFileBytes bytes = ReadFileBytes(path_);
  // Encryption does not change any size: 11,264 bytes plus two slots of 184 make 11,632.
  ASSERT_EQ(bytes.size(), 512u + 768u * 14 + 2u * kEveryTypeRecordLength);
  EXPECT_EQ(bytes[172], 1);  // Encrypted
  // The description has its length byte at 71, so its seven characters run from 72 to 78. They are
  // readable without the cipher, as is the field count at 47.
  EXPECT_EQ(std::string(bytes.begin() + 72, bytes.begin() + 79), "Op amps");
  EXPECT_EQ(bytes[47], 14);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto at = bytes.begin() + 512 + 768 * i;
    EXPECT_NE(TFileBytes(at, at + 768), DefinitionImage(fields[i])) << i;
  }
  const std::size_t slot1 = 512 + 768 * 14;
  EXPECT_NE(bytes[slot1 + 67], 1);  // the Pins flag is not in clear...
  int32_t pins = 0;
  std::memcpy(&pins, bytes.data() + slot1 + 68, 4);
  EXPECT_NE(pins, 101);  // ...nor its value

  auto file = OpenTable(right.get());
  for (std::size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(*file->GetFieldDefinitionByPos(static_cast<int32_t>(i + 1)), fields[i]);
  {
    // The inner block ends the hold on the record before the file is closed.
    TRecordHold record;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, kReadNoDirection, record));
    EXPECT_EQ(PinsOf(*record), 101);
  }
  file->CloseFile();

  // The header is in clear and says that the table is encrypted, so a missing cipher is noticed
  // and reported as missing rights. A wrong cipher turns the definitions into values that fail the
  // layout checks, which gives the corruption error instead.
  EXPECT_EQ(OpenError(nullptr), (TRaisedError{KOLVEX_NOTSUFFTABLERIGHTS, kOpAmpTableName}));
  const TCryptoContext wrong = CipherFor("guess");
  EXPECT_EQ(OpenError(wrong.get()), (TRaisedError{KOLVEX_HEADERCORRUPT, kOpAmpTableName}));
}

// ---- Damaged files ----

// A damage that the open itself refuses.
struct TOpenDamageCase {
  // Name becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* Name;
  std::function<void(TFileBytes&)> Damage;
};

void PrintTo(const TOpenDamageCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Writes two bytes, the width of the field count, the record length and a definition's offset and
// data size.
void PutAt(TFileBytes& Bytes, std::size_t Offset, uint16_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, 2);
}
// The definition of Stock, the last field. It ends exactly at the record length of 184, so one
// more data byte already reaches past the slot: 175 + 1 + 9 = 185.
constexpr std::size_t kDefinition14 = 512 + 768 * 13;

class DataFileOpenDamageTest : public DataFileTest,
                               public ::testing::WithParamInterface<TOpenDamageCase> {};

TEST_P(DataFileOpenDamageTest, OpenRaisesTheHeaderCorruptionError) {
  CreateTable(FieldsOfEveryType(), nullptr, 2);
  Patch(GetParam().Damage);
  EXPECT_EQ(OpenError(), (TRaisedError{KOLVEX_HEADERCORRUPT, kOpAmpTableName}));
}

// These values would lead a later read outside the file, the slot or a text's room. Thirty
// definitions would need 512 + 768 * 30 = 23,552 bytes where the file has 11,632. A record length
// of 176 cuts off Stock, and an offset of 3 lies inside the 25-byte slot header. The texts have
// room for 100 characters, so a length byte of 101 is the smallest that is too long.
INSTANTIATE_TEST_SUITE_P(
    Damages, DataFileOpenDamageTest,
    ::testing::Values(
        TOpenDamageCase{"FieldCountAboveTheLimit", [](TFileBytes& B) { PutAt(B, 47, 1025); }},
        TOpenDamageCase{"MoreFieldsThanTheFileHolds", [](TFileBytes& B) { PutAt(B, 47, 30); }},
        TOpenDamageCase{"RecordLengthZero", [](TFileBytes& B) { PutAt(B, 45, 0); }},
        TOpenDamageCase{"RecordLengthShorterThanTheFields",
                        [](TFileBytes& B) { PutAt(B, 45, 176); }},
        TOpenDamageCase{"FieldOffsetBeyondTheSlot",
                        [](TFileBytes& B) { PutAt(B, kDefinition14 + 172, 60000); }},
        TOpenDamageCase{"FieldOffsetInsideTheSlotHeader",
                        [](TFileBytes& B) { PutAt(B, kDefinition14 + 172, 3); }},
        TOpenDamageCase{"FieldSizeBeyondTheSlot",
                        [](TFileBytes& B) { PutAt(B, kDefinition14 + 169, 9); }},
        TOpenDamageCase{"DefinitionTextLongerThanItsRoom",
                        [](TFileBytes& B) { B[512 + 63] = 101; }},
        TOpenDamageCase{"DefaultLongerThanItsRoom", [](TFileBytes& B) { B[512 + 378] = 255; }},
        TOpenDamageCase{"DescriptionLongerThanItsRoom", [](TFileBytes& B) { B[71] = 101; }},
        TOpenDamageCase{"FileShorterThanTheHeader", [](TFileBytes& B) { B.resize(300); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A damage the open lets through and the header check finds.
struct THeaderDamageCase {
  // Report lists the lines of a verifying run; the mending run must give the same lines with a
  // suffix.
  const char* Name;
  std::function<void(TFileBytes&)> Damage;
  std::vector<std::string> Report;  // the verifying repair's lines
};

void PrintTo(const THeaderDamageCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DataFileHeaderDamageTest : public DataFileTest,
                                 public ::testing::WithParamInterface<THeaderDamageCase> {};

// Goes through the full course for one fault: the open succeeds, CheckHeader raises, a verifying
// repair reports, a mending repair reports and fixes, and the table then verifies after being
// written and reopened.
TEST_P(DataFileHeaderDamageTest, CheckRaisesAndRepairReportsAndMendsIt) {
  CreateTable(FieldsOfEveryType(), nullptr, 3);
  Patch(GetParam().Damage);

  auto file = OpenTable();
  // Reading a record through the damaged header ends in data or an engine
  // error, never in arithmetic on the stored numbers that overflows.
  RaisedError([&] {
    TRecordHold record;
    file->GetBuffer(nullptr, 0, 1, false, kReadNoDirection, record);
  });
  // Drops what was read under the damaged header, so that no buffer from it is used once the
  // repair has changed the numbers.
  file->FreeBuffers();
  EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }),
            (TRaisedError{KOLVEX_HEADERCORRUPT, kOpAmpTableName}));
  // With true, RepairHeader only reports. It returns true only when it found nothing, so the
  // mending run below returns false as well, although it fixes the fault.
  EXPECT_FALSE(file->RepairHeader(true));
  EXPECT_EQ(log_, GetParam().Report);

  // The callback keeps appending, so the log is emptied before each run whose lines are compared.
  log_.clear();
  EXPECT_FALSE(file->RepairHeader(false));
  std::vector<std::string> fixed;
  for (const std::string& line : GetParam().Report) fixed.push_back(line + ", error fixed");
  EXPECT_EQ(log_, fixed);
  // The repair changes the header and definitions in memory; these two calls bring them to disk,
  // each writing only if something has changed.
  file->WriteHeader(false);
  file->WriteFieldDefinitions();
  file->CloseFile();

  log_.clear();
  file = OpenTable();
  EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }), TRaisedError{});
  EXPECT_TRUE(file->RepairHeader(true));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(file->IOBlocksUsed(), 3);
  TRecordHold record;
  // The last slot is the one that moves furthest when the record length is wrong: with 192 instead
  // of 184, slot 3 would be looked for 16 bytes too far on.
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 3, false, kReadNoDirection, record));
  EXPECT_EQ(PinsOf(*record), 103);
}

// The open accepts these because the fields still fit their slots. A record length of 192 is
// longer than needed, and Stock at 174 ends at 183, though it overlaps Model, which runs up to
// 175. With three slots the valid free numbers end at 3, so 4 is the first wrong one, and the
// value at 29 should be 4. The 100 extra bytes are less than one slot.
INSTANTIATE_TEST_SUITE_P(
    Damages, DataFileHeaderDamageTest,
    ::testing::Values(
        THeaderDamageCase{"NextFreeBeyondTheEnd",
                          PutValueAt<int32_t>(25, 4),
                          {"Invalid next free record pointer"}},
        THeaderDamageCase{
            "NextFreeNegative", PutValueAt<int32_t>(25, -1), {"Invalid next free record pointer"}},
        THeaderDamageCase{"NextEndingBeyondTheEnd",
                          PutValueAt<int32_t>(29, 50),
                          {"Physical record count not correct"}},
        THeaderDamageCase{
            "NextEndingZero", PutValueAt<int32_t>(29, 0), {"Physical record count not correct"}},
        THeaderDamageCase{"NextEndingNegative",
                          PutValueAt<int32_t>(29, -7),
                          {"Physical record count not correct"}},
        THeaderDamageCase{"NextEndingLowest",
                          PutValueAt<int32_t>(29, std::numeric_limits<int32_t>::min()),
                          {"Physical record count not correct"}},
        THeaderDamageCase{"PartialLastSlot",
                          [](TFileBytes& B) { B.resize(B.size() + 100, 0xAB); },
                          {"Physical records not aligned on even record size boundaries"}},
        THeaderDamageCase{"RecordLengthTooLong",
                          PutValueAt<uint16_t>(45, 192),
                          {"Invalid physical record length in table header"}},
        THeaderDamageCase{"BlobCountWrong",
                          PutValueAt<uint16_t>(49, 3),
                          {"Invalid BLOB field count in table header"}},
        THeaderDamageCase{"FieldNumberWrong",
                          PutValueAt<uint16_t>(512 + 768 * 4, 9),
                          {"Invalid field number for field Channels in table header"}},
        THeaderDamageCase{"FieldOffsetWrong",
                          PutValueAt<uint16_t>(kDefinition14 + 172, 174),
                          {"Invalid field offset for field Stock in table header"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Definitions as a careless writer might leave them: each fault of the
// header check once, in a table without records.
TEST_F(DataFileTest, RepairReportsEveryDefinitionFaultWithItsLineAndMendsIt) {
  // The offsets follow from the sizes except for Misplaced: Ratio ends at 57 + 1 + 8 = 66, but
  // Misplaced says 70. Renumbered at 71 is right again, since the expected position is counted
  // from the sizes and not from the wrong offset.
  std::vector<TFieldDefinition> fields = {
      Field(1, "Price", kDataTypeInteger, 0, 4, 25),
      Field(2, " price", kDataTypeInteger, 0, 4, 30),
      Field(3, "", kDataTypeInteger, 0, 4, 35),
      Field(4, "9Lives", kDataTypeInteger, 0, 4, 40),
      Field(5, "Empty", kDataTypeString, 0, 1, 45),
      Field(6, "Count", kDataTypeInteger, 8, 4, 47),
      Field(7, "Gain", kDataTypeInteger, 0, 4, 52),
      Field(8, "Ratio", kDataTypeFloat, 0, 8, 57),
      Field(9, "Misplaced", kDataTypeInteger, 0, 4, 70),
      Field(99, "Renumbered", kDataTypeInteger, 0, 4, 71),
      Field(11, "Odd", kDataTypeUnknown, 0, 0, 76),
      Field(12, "price", kDataTypeInteger, 0, 4, 77),
      Field(13, "Code", kDataTypeString, 600, 601, 82),
  };
  // None of the three fits an integer field: x and ten are not numbers, and -99999999999 is below
  // the 32-bit range. Decimals are a fault on the float field, while the BCD field of the other
  // tests may have them.
  fields[6].Default = "x";
  fields[6].Minimum = "-99999999999";
  fields[6].Maximum = "ten";
  fields[7].Decimals = 2;
  // Creating the table does not check names, lengths or default values, so these definitions reach
  // the disk as they are.
  CreateTable(fields);

  auto file = OpenTable();
  EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }).Code, KOLVEX_HEADERCORRUPT);
  EXPECT_FALSE(file->RepairHeader(true));
  // The lines come in field order. The second and the twelfth field both count as duplicates of
  // Price, so the comparison ignores case and a leading blank.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Invalid field name (duplicate) for field  price in table header",
                      "Invalid field name (blank) for field # 3 in table header",
                      "Invalid field name (first character) for field 9Lives in table header",
                      "Invalid field length for field Empty in table header (0)",
                      "Invalid field length for field Count in table header",
                      "Invalid default value for field Gain in table header",
                      "Invalid minimum value for field Gain in table header",
                      "Invalid maximum value for field Gain in table header",
                      "Invalid field decimals for field Ratio in table header",
                      "Invalid field offset for field Misplaced in table header",
                      "Invalid field number for field Renumbered in table header",
                      "Invalid field data type (Unknown) for field Odd in table header",
                      "Invalid field name (duplicate) for field price in table header",
                      "Invalid field length for field Code in table header (600)",
                  }));
  // Only reported: nothing changed.
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->FieldName, " price");
  // Code ends at 82 + 1 + 601 = 684, which rounds up to 688. That agrees with the stored
  // definitions, so the verifying run has no line about the record length.
  EXPECT_EQ(file->RecordLength(), 688);

  log_.clear();
  EXPECT_FALSE(file->RepairHeader(false));
  // The record length line is new here: cutting Code to 512 characters makes the stored 688 too
  // long. An empty string field and an unknown type give the repair nothing to work out a right
  // value from, so they are reported as not fixable.
  EXPECT_EQ(
      log_,
      (std::vector<std::string>{
          "Invalid field name (duplicate) for field  price in table header, error fixed",
          "Invalid field name (blank) for field # 3 in table header, error fixed",
          "Invalid field name (first character) for field 9Lives in table header, error fixed",
          "Invalid field length for field Empty in table header (0), error cannot be fixed",
          "Invalid field length for field Count in table header, error fixed",
          "Invalid default value for field Gain in table header, error fixed",
          "Invalid minimum value for field Gain in table header, error fixed",
          "Invalid maximum value for field Gain in table header, error fixed",
          "Invalid field decimals for field Ratio in table header, error fixed",
          "Invalid field offset for field Misplaced in table header, error fixed",
          "Invalid field number for field Renumbered in table header, error fixed",
          "Invalid field data type (Unknown) for field Odd in table header, error cannot be fixed",
          "Invalid field name (duplicate) for field price in table header, error fixed",
          "Invalid field length for field Code in table header (600), error fixed",
          "Invalid physical record length in table header, error fixed",
      }));
  std::vector<std::string> names;
  for (int32_t i = 1; i <= file->FieldCount(); ++i)
    names.push_back(file->GetFieldDefinitionByPos(i)->FieldName);
  // A duplicate takes its field number in front, after an underscore so that
  // the name still starts as a name must.
  EXPECT_EQ(names, (std::vector<std::string>{"Price", "_2 price", "Repaired_Fld3", "_9Lives",
                                             "Empty", "Count", "Gain", "Ratio", "Misplaced",
                                             "Renumbered", "Odd", "_12price", "Code"}));
  EXPECT_EQ(file->GetFieldDefinitionByPos(6)->Length, 0);
  const TFieldDefinition& gain = *file->GetFieldDefinitionByPos(7);
  // Joining the three texts is enough, because the result is empty only if each of them is.
  EXPECT_EQ(gain.Default + gain.Minimum + gain.Maximum, "");
  EXPECT_EQ(file->GetFieldDefinitionByPos(8)->Decimals, 0);
  // Moved to 66, right behind Ratio.
  EXPECT_EQ(file->GetFieldDefinitionByPos(9)->Offset, 66);
  EXPECT_EQ(file->GetFieldDefinitionByPos(10)->FieldNum, 10);
  const TFieldDefinition& code = *file->GetFieldDefinitionByPos(13);
  EXPECT_EQ(std::tuple(code.Length, code.DataSize, code.Offset),
            std::tuple(uint16_t{512}, uint16_t{513}, uint16_t{82}));
  // Code now needs 512 + 1 data bytes and ends at 82 + 1 + 513 = 596, which rounds up to 600.
  EXPECT_EQ(file->RecordLength(), 600);
  file->WriteHeader(false);
  file->WriteFieldDefinitions();
  file->CloseFile();

  // What could be mended verifies; the unknown type and the empty string stay.
  log_.clear();
  file = OpenTable();
  EXPECT_FALSE(file->RepairHeader(true));
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Invalid field length for field Empty in table header (0)",
                      "Invalid field data type (Unknown) for field Odd in table header"}));
}

TEST_F(DataFileTest, AnOverlongNameIsReportedAndCut) {
  CreateTable(FieldsOfEveryType());
  // The name has room for 60 characters, so the last ten run on into the description. Its length
  // byte at 63 becomes the letter N, which is 78 and within the 100 allowed, so the open still
  // accepts the definition.
  const std::string longName(70, 'N');
  Patch([&](TFileBytes& B) {
    B[512 + 2] = 70;
    std::copy(longName.begin(), longName.end(), B.begin() + 512 + 3);
  });
  auto file = OpenTable();
  EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }).Code, KOLVEX_HEADERCORRUPT);
  EXPECT_FALSE(file->RepairHeader(false));
  // The message shows the name in full, as the length byte gave it; the cut to 60 characters comes
  // with the fix.
  EXPECT_EQ(log_, (std::vector<std::string>{"Invalid field name (too long) for field " + longName +
                                            " in table header, error fixed"}));
  EXPECT_EQ(file->GetFieldDefinitionByPos(1)->FieldName, std::string(60, 'N'));
}

// Random damage to the header, the definitions and the slots: every open,
// check, repair and record read either works or raises an engine error, and
// after a repair that mends, the header verifies or the open refuses it.
TEST_F(DataFileTest, RandomDamageNeverCrashesAndARepairedHeaderVerifies) {
  CreateTable(FieldsOfEveryType(), nullptr, 3);
  const TFileBytes pristine = ReadFileBytes(path_);
  // The fixed seed makes runs of the same build go through the same damages, so the round number
  // in a message is enough to find a failure again.
  std::mt19937 random(20240611);
  int opened = 0;
  int mended = 0;
  for (int round = 0; round < 400; ++round) {
    TFileBytes bytes = pristine;
    const int damages = 1 + static_cast<int>(random() % 4);
    for (int d = 0; d < damages; ++d) {
      // Mostly the header and the definitions' numbers and lengths.
      const std::size_t at =
          random() % 2 == 0 ? random() % 200 : 512 + (random() % 14) * 768 + random() % 180;
      // The offset is either in the first 200 header bytes or in the first 180 bytes of one
      // definition, where the numbers, the name and the description lie. The new value may equal
      // the old one, so a round can leave the file undamaged.
      bytes[at] = static_cast<uint8_t>(random());
    }
    // About one round in eight also cuts the file, at a length from 0 to one byte less than it
    // had.
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    WriteFileBytes(path_, bytes);

    try {
      auto file = OpenTable();
      ++opened;
      // The error is taken as a value so that the round goes on to the repair; outside such a
      // wrapper an engine error ends the round in the catch below.
      RaisedError([&] { file->CheckHeader(); });
      file->RepairHeader(true);
      log_.clear();
      // True means nothing was found to mend, so there is nothing to write and reopen.
      if (file->RepairHeader(false)) continue;
      // Kept for the failure message, because log_ is used again for the run after reopening.
      const std::vector<std::string> mendLog = log_;
      ++mended;
      file->WriteHeader(false);
      file->WriteFieldDefinitions();
      file->CloseFile();
      // Reopening from disk checks what was really written. The open may still refuse the file,
      // which ends the round through the catch.
      file->OpenFile();
      log_.clear();
      const bool sound = file->RepairHeader(true);
      // These are the faults that may outlast a mending run: a length or a type with no right
      // value to derive, and the record length, which depends on both. Any other line means that a
      // repair did not hold.
      for (const std::string& line : log_)
        EXPECT_TRUE(line.starts_with("Invalid field length") ||
                    line.starts_with("Invalid field data type (Unknown)") ||
                    line.starts_with("Invalid physical record length"))
            << "round " << round << ": " << line << "\nafter " << ::testing::PrintToString(mendLog);
      // The slots are read only when the header verifies, since only then do their number and
      // length describe the file.
      if (sound)
        for (int32_t n = 1; n <= file->IOBlocksUsed(); ++n) {
          TRecordHold record;
          file->GetBuffer(nullptr, 0, n, false, kReadNoDirection, record);
        }
      // The free chain of a damaged file is reported or refused, never followed blindly.
      RaisedError([&] { file->CheckFreeChain(); });
      EXPECT_EQ(file->CheckCache(), "") << "round " << round;
    } catch (const EKolvexEngineError&) {
    }
  }
  // Without these two checks the test would also pass if every open were refused or no repair ever
  // ran.
  EXPECT_GT(opened, 0);
  EXPECT_GT(mended, 0);
}

// The locale depends on the machine and not on the file, so the open accepts it, CheckHeader
// raises its own error for it, and a verifying repair finds nothing wrong with the header.
TEST_F(DataFileTest, CheckHeaderRefusesALocaleThatIsNotInstalledAndRepairIgnoresIt) {
  CreateTable(FieldsOfEveryType());
  PatchValue<int32_t>(189, 0x7FFF0001);
  auto file = OpenTable();
  EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }),
            (TRaisedError{KOLVEX_CANNOTLOADLDDRV, kOpAmpTableName}));
  EXPECT_TRUE(file->RepairHeader(true));
}

}  // namespace
}  // namespace kolvex
