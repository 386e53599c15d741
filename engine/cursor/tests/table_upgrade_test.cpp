// Upgrading tables of older versions: every record and BLOB of tables
// written as versions 0, 3, 4 and 5 (plain and encrypted) reads back
// through an ordinary cursor, the log tells each step, the old files stay
// under the upgrade extensions, and a damaged old table is refused with
// nothing changed. Also the header of an old closed table and the texts of
// old defaults.
#include "engine/cursor/maintenance/table_upgrade.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/process/clock_random_source.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/text_formats.h"
#include "engine/cursor/tests/fixed_clock.h"
#include "engine/cursor/tests/old_table_writer.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::OldBytes;
using testing::ReadFileText;
using testing::TempDirectory;
using testing::TFixedClock;
using testing::TOldField;
using testing::TOldRecord;
using testing::TOldTable;
using testing::TOldTableWriter;

constexpr const char* kUpgradedTable = "Parts";
// 2030-10-25 07:08:09.
constexpr int32_t kUpgradeToday = 741375;
// Milliseconds since midnight: 7 h 8 min 9 s are 25689 seconds, hence 25689000. Together with the
// day number above it gives the exact time stamps that the log expectations spell out as text.
constexpr int32_t kUpgradeNowTime = ((7 * 60 + 8) * 60 + 9) * 1000;

// Num (autoincrement), Name, Price (BCD, 2 places), Added (date, default
// "date"), Notes (memo), recordid (a string whose name the engine reserves)
// and Pic (graphic).
TOldField Old(const std::string& Name, uint8_t DataType, uint8_t SubType = 0, uint8_t Length = 0,
              uint8_t Decimals = 0, const std::string& Default = "") {
  return {Name, DataType, SubType, Length, Decimals, Default};
}

// The order matters throughout the tests. Cursor calls and index definitions number the fields
// from 1 (Name is 2, recordid is 6), while vectors such as Fields and Offsets count from 0 (Added
// is 3, Notes is 4). Moving a field means changing both kinds of number.
std::vector<TOldField> OldPartFields() {
  return {
      Old("Num", kDataTypeInteger, kSubTypeAutoInc), Old("Name", kDataTypeString, 0, 20),
      Old("Price", kDataTypeBcd, 0, 10, 2),          Old("Added", kDataTypeDate, 0, 0, 0, "date"),
      Old("Notes", kDataTypeBlob, kSubTypeMemo),     Old("recordid", kDataTypeString, 0, 8),
      Old("Pic", kDataTypeBlob, kSubTypeGraphic)};
}

// The neutral form of a record: OldParts turns it into old field bytes and ReadParts rebuilds it
// from the upgraded table, so one vector serves as both input and expected result. A null BLOB and
// an empty one are the same here.
struct TOldPart {
  int32_t Num = 0;
  std::string Name;
  int64_t Cents = 0;  // Price x 100
  int32_t Added = 0;
  std::string Notes;  // empty: null
  std::string Code;
  std::string Pic;  // empty: null
  bool operator==(const TOldPart&) const = default;
};

// Used when an expectation on parts fails. The BLOB texts are printed by size, so two parts that
// differ in BLOB content of equal length look alike in the message.
std::ostream& operator<<(std::ostream& Out, const TOldPart& Part) {
  return Out << "{" << Part.Num << ", " << Part.Name << ", " << Part.Cents << ", " << Part.Added
             << ", " << Part.Notes.size() << ", " << Part.Code << ", " << Part.Pic.size() << "}";
}

// Sizes are chosen to vary the BLOBs. Part 1 has 37 bytes of notes and no picture, part 2 has 74
// bytes and a picture of 130, part 3 has neither. With blocks of 70 bytes, 74 and 130 need a chain
// of blocks. Cents start at 734 for part 1.
std::vector<TOldPart> SomeOldParts(int32_t Count) {
  std::vector<TOldPart> parts;
  for (int32_t i = 1; i <= Count; ++i)
    parts.push_back({i, "part " + std::to_string(i), i * 1234 - 500, 738000 + i,
                     i % 3 == 0 ? "" : std::string(static_cast<std::size_t>(i * 37), 'a' + i),
                     "C" + std::to_string(i), i % 2 == 0 ? std::string(130, 'p') : ""});
  return parts;
}

// The old table of Parts: slot i + 1 holds Parts[i]; Deleted slots are
// marked deleted.
TOldTable OldParts(uint8_t Version, bool Encrypted, const std::vector<TOldPart>& Parts,
                   const std::vector<int32_t>& Deleted = {}) {
  TOldTable table;
  table.Version = Version;
  table.Encrypted = Encrypted;
  // The tests that open an encrypted table supply this same word, either straight to the session
  // or through the password callback.
  table.Password = Encrypted ? "sesame" : "";
  table.Fields = OldPartFields();
  // Version 5 stored its defaults in the current form already.
  if (Version >= 5) table.Fields[3].Default = "CURRENT_DATE";
  table.Primary = {"", {1}, true};
  // From version 3 on the table is marked as having no primary index of its own, which the index
  // test later sees as an automatic one.
  table.NoPrimary = Version >= 3;
  table.Secondary = {{"ByName", {2}}};
  // Record IDs start at 101, away from the slot numbers and the Num values, so a mix-up of the
  // three shows. Seven parts give a last ID of 107.
  table.LastRecordID = static_cast<int32_t>(Parts.size()) + 100;
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    const TOldPart& part = Parts[i];
    TOldRecord record;
    record.RecordID = static_cast<int32_t>(i) + 101;
    // Deleted counts slots from 1 and i counts from 0, hence i + 1: slot 4 marks Parts[3].
    record.Status = std::find(Deleted.begin(), Deleted.end(), i + 1) != Deleted.end() ? 1 : 0;
    std::string price;
    // The price has two stored forms. For 734 cents, version 5 takes the currency value 73400
    // (ten-thousandths) and packs it as BCD, while the older versions hold the integer 7342: the
    // digits 734 followed by the 2 for its decimal places.
    if (Version >= 5) {
      TBcd bcd{};
      CurrToBcdValue(2, bcd, part.Cents * 100);
      const auto bytes = BcdBytes(bcd);
      price.assign(bytes.begin(), bytes.end());
    } else {
      // The scaled integer's last digit is its count of decimal places.
      price = OldBytes<int64_t>(part.Cents * 10 + 2);
    }
    std::string name = part.Name;
    // Strings are stored at full width plus one terminating zero: 20 + 1 bytes for Name, and 8 + 1
    // for the code below. The zeros also fill the unused room.
    name.resize(21, '\0');
    std::string code = part.Code;
    code.resize(9, '\0');
    // One value for each field, in the order of OldPartFields. A default TOldValue stands for
    // null, which differs from a value of zero length.
    record.Values = {OldBytes<int32_t>(part.Num),
                     name,
                     price,
                     OldBytes<int32_t>(part.Added),
                     part.Notes.empty() ? testing::TOldValue{} : part.Notes,
                     code,
                     part.Pic.empty() ? testing::TOldValue{} : part.Pic};
    table.Records.push_back(record);
  }
  return table;
}

// The signature a record's BLOB field holds.
int32_t BlobSignature(const TDataCursor& Cursor, uint16_t FieldNum, const uint8_t* Image) {
  int32_t signature = 0;
  // The signature is the four bytes that start five bytes into the field. They are copied because
  // the position in the record need not be aligned for an int32_t.
  std::memcpy(&signature, Image + Cursor.GetFieldDefinitionByPos(FieldNum).Offset + 5, 4);
  return signature;
}

bool AppendLog(void* ClientData, const std::string& Message) {
  static_cast<std::vector<std::string>*>(ClientData)->push_back(Message);
  return true;
}

// Keeps the highest percentage reported for a step, so a later, smaller report cannot hide that
// the step reached its end. A step seen for the first time starts at 0.
bool AppendStep(void* ClientData, const std::string& Step, uint16_t Percent) {
  auto& steps = *static_cast<std::map<std::string, uint16_t>*>(ClientData);
  steps[Step] = std::max(steps[Step], Percent);
  return true;
}

// Gives each test its own folder, session and fixed clock. A test usually puts old files on disk
// with WriteOld, runs Upgrade, and then either reads the table back with ReadParts or compares
// Folder before and after.
class TableUpgradeTest : public ::testing::Test {
 protected:
  // The fixed clock is in place before a cursor exists, so the times in the log lines are known.
  // Cursors work in target_, which is the disk directory until a test points it elsewhere.
  void SetUp() override {
    testing::InitializeTestEngine();
    GetDataEngine().SetClockRandomSource(&clock_);
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Old", folder_.path() + "/", false, false);
    target_ = directory_;
  }
  // The cursors refer to a directory opened through the session, so they go first. The clock is a
  // member of the fixture and the engine outlives it, so the engine must drop its pointer before
  // the fixture is destroyed.
  void TearDown() override {
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
    GetDataEngine().SetClockRandomSource(nullptr);
  }

  // Names files in the disk folder, even when target_ is the in-memory directory. With an empty
  // extension it is the base name to which the old table writer adds its own.
  std::string Path(const std::string& Extension) const {
    return folder_.path() + "/" + kUpgradedTable + Extension;
  }
  void WriteOld(const TOldTable& Table) { TOldTableWriter(Table).Write(Path("")); }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> Folder() const {
    // Comparing two of these maps finds a changed byte, a missing file and a file left behind
    // alike, which is how the tests prove that a refused upgrade changed nothing.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      files[entry.path().filename().string()] = ReadFileText(entry.path().string());
    return files;
  }
  // Returns a cursor that is set up but not open. The fixture owns it until TearDown, and because
  // the vector holds pointers, the reference stays valid when more cursors are added.
  TDataCursor& NewCursor() {
    cursors_.push_back(std::make_unique<TDataCursor>(*target_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(kUpgradedTable);
    // UpgradeTable refuses a shared cursor, so exclusive is the default here. It also means that a
    // cursor opened by one helper has to be closed before another can open the table.
    cursor.SetExclusive(true);
    return cursor;
  }
  // Upgrades the table, collecting the log lines and the steps' last
  // percentages.
  void Upgrade() {
    // The callbacks add to log_ and steps_ without emptying them. A test that upgrades twice and
    // compares the log has to clear it in between.
    TDataCursor& cursor = NewCursor();
    cursor.SetLogCallback(&log_, AppendLog);
    cursor.SetSteppedProgressCallback(&steps_, AppendStep);
    cursor.UpgradeTable(false, true);
  }

  // Reads a whole BLOB as text, with null giving an empty string. Image must hold the cursor's
  // current record, since the BLOB calls find their data through it.
  static std::string BlobText(TDataCursor& Cursor, uint16_t FieldNum, uint8_t* Image) {
    bool blank = false;
    // No buffer is passed: the call is made just for the null flag.
    Cursor.GetField(FieldNum, Image, nullptr, blank);
    if (blank) return "";
    int32_t size = 0;
    Cursor.OpenBlob(FieldNum, Image, TDataCursor::kBlobOpenRead, false, false, size);
    std::string text(static_cast<std::size_t>(size), '\0');
    int32_t actual = 0;
    Cursor.GetBlob(FieldNum, Image, 0, text.data(), size, actual, false);
    Cursor.FreeBlob(FieldNum, Image, false);
    return text;
  }
  // The live records in the order of index slot Slot.
  std::vector<TOldPart> ReadParts(uint8_t Slot = kPhysicalOrderSlot) {
    TDataCursor& cursor = NewCursor();
    cursor.OpenCursor();
    // Slot 0 is the primary index and slot 1 the first secondary one. The physical slot reads the
    // records in the order they lie in the file, without help from an index.
    cursor.SelectIndex(Slot);
    std::vector<TOldPart> parts;
    std::vector<uint8_t> image(cursor.RecordSize());
    // Goes before the first record, so the first GetNextRecord below fetches it. The loop ends at
    // the first result other than 0.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(image.data()) == 0) {
      TOldPart part;
      bool blank = false;
      cursor.GetField(1, image.data(), &part.Num, blank);
      std::vector<char> text(32, '\0');
      cursor.GetField(2, image.data(), text.data(), blank);
      part.Name = text.data();
      std::array<uint8_t, kBcdSize> bcd{};
      cursor.GetField(3, image.data(), bcd.data(), blank);
      // Undoes the scaling of OldParts: 7.34 comes back as 73400 ten-thousandths, and dividing by
      // 100 gives 734 cents.
      part.Cents = BcdToCurrValue(BcdFromBytes(bcd.data())) / 100;
      cursor.GetField(4, image.data(), &part.Added, blank);
      // The buffer still holds the name. Clearing it makes sure that the code is followed by a
      // zero and by nothing of the longer text.
      std::fill(text.begin(), text.end(), '\0');
      cursor.GetField(6, image.data(), text.data(), blank);
      part.Code = text.data();
      part.Notes = BlobText(cursor, 5, image.data());
      part.Pic = BlobText(cursor, 7, image.data());
      parts.push_back(part);
    }
    // The cursor is exclusive and lives on in cursors_, so without this close the next one could
    // not open the table.
    cursor.CloseCursor();
    return parts;
  }

  TempDirectory folder_;
  TFixedClock clock_{{kUpgradeToday, kUpgradeNowTime}};
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  TDataDirectory* target_ = nullptr;  // where the cursors work
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
  std::vector<std::string> log_;
  std::map<std::string, uint16_t> steps_;
};

struct TVersionCase {
  uint8_t Version;
  bool Encrypted;
};

class UpgradeEachVersion : public TableUpgradeTest,
                           public ::testing::WithParamInterface<TVersionCase> {};

TEST_P(UpgradeEachVersion, EveryRecordReadsBackAndTheOldFilesStay) {
  const TVersionCase param = GetParam();
  const std::vector<TOldPart> parts = SomeOldParts(7);
  WriteOld(OldParts(param.Version, param.Encrypted, parts, {4}));
  const std::string oldData = ReadFileText(Path(".dat"));
  const std::string oldIndex = ReadFileText(Path(".idx"));
  const std::string oldBlob = ReadFileText(Path(".blb"));
  // With the password already in the session, the encrypted cases need no callback.
  if (param.Encrypted) session_->AddPassword("sesame");

  Upgrade();

  std::vector<TOldPart> live = parts;
  // Slot 4 was written as deleted, and it is the fourth element here.
  live.erase(live.begin() + 3);
  EXPECT_EQ(ReadParts(), live);
  // The repair built the indexes: the automatic primary one and ByName.
  EXPECT_EQ(ReadParts(0), live);
  // One list serves for all three orders because the names end in a single digit, "part 1" to
  // "part 7". With ten parts, "part 10" would sort before "part 2" and this comparison would need
  // a list of its own.
  EXPECT_EQ(ReadParts(1), live);
  EXPECT_TRUE(NewCursor().RepairTable(true, false, false, false, false, false));
  // The old files are kept byte for byte under new extensions, so they are compared with what was
  // read before the upgrade.
  EXPECT_EQ(ReadFileText(Path(".dup")), oldData);
  EXPECT_EQ(ReadFileText(Path(".iup")), oldIndex);
  EXPECT_EQ(ReadFileText(Path(".bup")), oldBlob);

  const std::string time = "2030-10-25 07:08:09";
  // The lines in the order they must appear. The count of 7 records includes the deleted slot. The
  // count of BLOB blocks comes from the old file: a header of 512 bytes, then blocks of 70, so
  // 1912 bytes would make 20 blocks.
  const std::vector<std::string> expected = {
      "Upgrade of table Parts to version 4.00 started at " + time,
      "Field name 'recordid' is a reserved field name and has been changed to '_recordid'",
      "Field definitions of Parts upgraded to latest table version 4.00",
      "7 records of Parts upgraded to latest table version 4.00",
      "Index definitions of Parts upgraded to latest table version 4.00",
      "BLOB header of Parts upgraded to latest table version 4.00",
      std::to_string((oldBlob.size() - 512) / 70) +
          " BLOB blocks of Parts upgraded to latest table version 4.00",
      "Upgrade of table Parts to version 4.00 completed at " + time};
  // The repair's lines come before the last one.
  std::vector<std::string> upgradeLines;
  // Keeps the lines that are expected and drops the others, such as those of the repair. The order
  // and any repeats survive the filter, so the comparison still finds a missing, doubled or
  // misplaced line.
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(upgradeLines),
               [&](const std::string& Line) {
                 return std::find(expected.begin(), expected.end(), Line) != expected.end();
               });
  EXPECT_EQ(upgradeLines, expected);
  EXPECT_EQ(log_.back(), expected.back());
  // A step that was never reported is created with 0 by the lookup and fails the comparison.
  for (const char* step :
       {"Upgrading field definitions for Parts", "Upgrading records for Parts",
        "Upgrading index definitions for Parts", "Upgrading BLOB blocks for Parts"})
    EXPECT_EQ(steps_[step], 100) << step;

  TDataCursor& cursor = NewCursor();
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  // The number stored in the header is not the version in the texts: 6 is what the log calls 4.00,
  // just as a stored 4 is shown as 2.00 in the test of the closed old table.
  EXPECT_EQ(header.Prologue.VersionNum, 6);
  // The counter continues from the old table's last record ID, 7 + 100, and not from the highest
  // Num, which is 7.
  EXPECT_EQ(header.LastAutoIncID, 107);
  EXPECT_EQ(header.Description, "Old parts");
  // A block size that is no multiple of 8 stays, so that the chains read.
  EXPECT_EQ(header.BlobBlockSize, 70);
  EXPECT_EQ(password, param.Encrypted ? "sesame" : "");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetFieldDefinitionByPos(6).FieldName, "_recordid");
  // Versions below 5 were written with "date" and must be translated, while version 5 already had
  // this text and must keep it.
  EXPECT_EQ(cursor.GetFieldDefinitionByPos(4).Default, "CURRENT_DATE");
  EXPECT_EQ(cursor.GetFieldDefinitionByPos(5).SubType, kSubTypeMemo);
}

// Version 4 is covered here in its encrypted form; the in-memory test below upgrades the plain
// one. The last argument builds the test names, such as V0Plain, which have to be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Versions, UpgradeEachVersion,
                         ::testing::Values(TVersionCase{0, false}, TVersionCase{0, true},
                                           TVersionCase{3, false}, TVersionCase{3, true},
                                           TVersionCase{4, true}, TVersionCase{5, false},
                                           TVersionCase{5, true}),
                         [](const auto& Info) {
                           return "V" + std::to_string(Info.param.Version) +
                                  (Info.param.Encrypted ? "Encrypted" : "Plain");
                         });

TEST_F(TableUpgradeTest, VersionThreeBlobsGetOneSignaturePerFieldAndSlot) {
  // Two BLOB fields and ten slots: signatures 1 to 20, slot by slot.
  WriteOld(OldParts(3, false, SomeOldParts(10)));
  Upgrade();
  TDataCursor& cursor = NewCursor();
  cursor.OpenCursor();
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  // Null BLOBs count as well. Slot s gets the numbers 2s - 1 for Notes and 2s for Pic, so part 3
  // has signatures 5 and 6 although both its BLOBs are null.
  EXPECT_EQ(header.LastBlobSignature, 20);
  std::vector<uint8_t> image(cursor.RecordSize());
  std::vector<int32_t> signatures;
  // The signatures were given slot by slot, so the records have to be read in physical order to
  // make them rise from 1 to 20.
  cursor.SelectIndex(kPhysicalOrderSlot);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(image.data()) == 0)
    for (uint16_t field : {5, 7}) signatures.push_back(BlobSignature(cursor, field, image.data()));
  std::vector<int32_t> expected(20);
  for (int32_t i = 0; i < 20; ++i) expected[i] = i + 1;
  EXPECT_EQ(signatures, expected);
}

TEST_F(TableUpgradeTest, IndexDefinitionsCarryOver) {
  // Version 5: its text index, with a parameter chain on old pages 2 and 3.
  TOldTable table = OldParts(5, false, SomeOldParts(2));
  // After the field list come the unique flag and then the descending flag: ByName is descending
  // and ByCode is unique. Different flags on the two indexes show it if the upgrade swaps them.
  table.Secondary = {{"ByName", {2}, false, true}, {"ByCode", {6, 2}, true}};
  table.TextFields = {2, 6};
  table.TextParamPages = {"first parameters", "second parameters"};
  WriteOld(table);
  // A chain that leads out of the file is refused, with nothing changed.
  {
    // Opening for both reading and writing keeps the existing content, where writing alone would
    // empty the file. The block closes the stream, so the change is on disk before the upgrade
    // reads it.
    std::fstream file(Path(".idx"), std::ios::in | std::ios::out | std::ios::binary);
    // Pages are 4096 bytes, so old page 2 starts at 8192, and the link to its next page is at
    // 8199.
    file.seekp(2 * 4096 + 7);
    const int32_t beyond = 9;
    file.write(reinterpret_cast<const char*>(&beyond), 4);
  }
  const std::map<std::string, std::string> before = Folder();
  EXPECT_EQ(ErrorOf([&] { Upgrade(); }), KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(Folder(), before);

  WriteOld(table);
  Upgrade();

  TDataCursor& cursor = NewCursor();
  cursor.OpenCursor();
  TDataTable& opened = *cursor.DataTable();
  EXPECT_TRUE(opened.AutoPrimaryIndex());
  const TIndexDefinition& byName = opened.GetIndexDefinition(1);
  EXPECT_EQ(byName.IndexName, "ByName");
  EXPECT_TRUE(byName.KeyDescending);
  // One descending flag for the whole index becomes a flag per key field. ByName has a single
  // field, yet the flag is expected far beyond it, at element 127 too.
  EXPECT_TRUE(byName.KeyDescendingFields[0] && byName.KeyDescendingFields[127]);
  const TIndexDefinition& byCode = opened.GetIndexDefinition(2);
  EXPECT_EQ(byCode.IndexName, "ByCode");
  EXPECT_TRUE(byCode.KeyUnique);
  EXPECT_EQ(byCode.KeyFieldCount, 2);
  EXPECT_EQ(byCode.KeyFields[0], 6);
  EXPECT_EQ(byCode.KeyFields[1], 2);
  const TIndexDefinition& text = opened.GetIndexDefinition(kTextIndexPos);
  EXPECT_EQ(text.IndexName, "Sys Text");
  EXPECT_EQ(text.KeyFieldCount, 2);
  EXPECT_EQ(text.KeyFields[1], 6);
  TIndexHeader openHeader;
  cursor.GetIndexHeader(openHeader);
  // Counts the two secondary indexes. Neither the primary nor the text index is included.
  EXPECT_EQ(openHeader.IndexCount, 2);
}

TEST_F(TableUpgradeTest, UpgradeInTheInMemoryDatabase) {
  WriteOld(OldParts(4, false, SomeOldParts(5)));
  // From here on Upgrade and ReadParts work in memory. The files written above stay on disk as the
  // source of the copies.
  target_ = &session_->OpenDataDirectory("Memory", "", false, false);
  std::map<std::string, std::string> old;
  for (const std::string extension : {".dat", ".idx", ".blb"}) {
    old[extension] = ReadFileText(Path(extension));
    TEngineFile file;
    file.SetFileName(target_->Directory() + kUpgradedTable + extension);
    // Set before the file is created, or it would be created on disk. The content outlasts this
    // TEngineFile object, since the upgrade finds it after the loop has destroyed it.
    file.SetInMemory(true);
    file.CreateFile();
    file.WriteAt(0, old[extension].data(), static_cast<int32_t>(old[extension].size()));
    file.CloseFile();
  }
  Upgrade();
  EXPECT_EQ(ReadParts(), SomeOldParts(5));
  for (const auto& [extension, upgradeExtension] :
       std::map<std::string, std::string>{{".dat", ".dup"}, {".idx", ".iup"}, {".blb", ".bup"}}) {
    TEngineFile kept;
    kept.SetFileName(target_->Directory() + kUpgradedTable + upgradeExtension);
    kept.SetInMemory(true);
    kept.OpenFile();
    std::string bytes(static_cast<std::size_t>(kept.GetSize()), '\0');
    kept.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    kept.CloseFile();
    EXPECT_EQ(bytes, old[extension]) << upgradeExtension;
  }
}

TEST_F(TableUpgradeTest, ACurrentOrNewerTableIsOnlyLoggedAbout) {
  testing::CreateTestTable(*directory_, kUpgradedTable, true);
  std::map<std::string, std::string> before = Folder();
  Upgrade();
  EXPECT_EQ(log_, std::vector<std::string>{
                      "Parts is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(Folder(), before);

  {
    std::fstream file(Path(".dat"), std::ios::in | std::ios::out | std::ios::binary);
    // Byte 8 of the data file holds the version number. Setting it to 7 puts it one above the
    // current 6.
    file.seekp(8);
    file.put(7);
  }
  before = Folder();
  // The log still holds the line of the first attempt. Neither attempt raises an error: the table
  // is left alone and one line says why.
  log_.clear();
  Upgrade();
  EXPECT_EQ(log_, std::vector<std::string>{
                      "Parts is already at a higher table version then the current engine "
                      "version, upgrade aborted"});
  EXPECT_EQ(Folder(), before);
}

TEST_F(TableUpgradeTest, TheUpgradeNeedsAClosedExclusiveWritableCursor) {
  WriteOld(OldParts(3, false, SomeOldParts(2)));
  const std::map<std::string, std::string> before = Folder();
  TDataCursor& shared = NewCursor();
  // NewCursor makes a cursor exclusive, so this has to be taken back to reach the refusal. The
  // read-only cursor below stays exclusive, so its error can come only from being read-only.
  shared.SetExclusive(false);
  EXPECT_EQ(ErrorOf([&] { shared.UpgradeTable(false, false); }), KOLVEX_NEEDEXCLACCESS);
  TDataCursor& readOnly = NewCursor();
  readOnly.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { readOnly.UpgradeTable(false, false); }), KOLVEX_OSEACCES);
  EXPECT_EQ(Folder(), before);
}

TEST_F(TableUpgradeTest, ADamagedOldTableIsRefusedAndLeftAsItWas) {
  // One way to damage the files and the error it must lead to. Apply gets an open stream on the
  // file with Extension and overwrites a few bytes in place.
  struct TDamage {
    const char* Name;
    uint16_t Error;
    std::function<void(std::fstream&)> Apply;  // on the plain version 3 data file
    const char* Extension = ".dat";            // or on this file of it
  };
  const TOldTable table = OldParts(3, false, SomeOldParts(4));
  const std::vector<uint16_t> offsets = table.Offsets();
  // The records follow a header of 127 bytes and seven field definitions of 768 bytes, so the
  // first one starts at 5503.
  const std::streamoff recordsAt = 127 + 7 * 768;
  const auto recordLength = static_cast<std::streamoff>(offsets.back() + 3);
  const auto put = [](std::fstream& File, std::streamoff At, int32_t Value) {
    File.seekp(At);
    File.write(reinterpret_cast<const char*>(&Value), 4);
  };
  // BLOB blocks start at 512 and every 70 bytes from there. A link to 512 + 1000 * 70 falls on a
  // block boundary but lies past the end, and 512 + 3 lies within the file but on no boundary, so
  // the two cases test separate checks.
  const std::vector<TDamage> damages = {
      // Name's offset (the third field's definition) puts it past the record.
      {"field offset beyond the record", KOLVEX_FILECORRUPT,
       [&](std::fstream& File) {
         // Num's definition starts at 127 and Name's at 127 + 768 = 895. The field's offset in the
         // record is the two bytes at 985.
         File.seekp(127 + 768 + 90);
         // The field would still start inside the record, but its 21 bytes do not fit in the last
         // 5. A check of the start alone would let this pass.
         const auto offset = static_cast<uint16_t>(recordLength - 5);
         File.write(reinterpret_cast<const char*>(&offset), 2);
       }},
      // The first record's Notes points past the BLOB file's blocks.
      {"BLOB link beyond the file", KOLVEX_MEMOCORRUPT,
       [&](std::fstream& File) { put(File, recordsAt + offsets[4] + 1, 512 + 1000 * 70); }},
      // A BLOB link that is no block's start.
      {"BLOB link inside a block", KOLVEX_MEMOCORRUPT,
       [&](std::fstream& File) { put(File, recordsAt + offsets[4] + 1, 512 + 3); }},
      // More slots than the file holds.
      {"slot count beyond the file", KOLVEX_FILECORRUPT,
       [&](std::fstream& File) { put(File, 13, 50); }},
      {"record length below the record header", KOLVEX_FILECORRUPT,
       [&](std::fstream& File) {
         const uint16_t length = 4;
         File.seekp(21);
         File.write(reinterpret_cast<const char*>(&length), 2);
       }},
      {"field name longer than its room", KOLVEX_FILECORRUPT,
       [&](std::fstream& File) {
         // The length of Num's name is the byte at 129, two bytes into the first definition.
         File.seekp(127 + 2);
         File.put(static_cast<char>(200));
       }},
      // Found only once the data and index files are written: the table
      // must still be the old one throughout.
      {"block link beyond the file", KOLVEX_MEMOCORRUPT,
       [&](std::fstream& File) { put(File, 512 + 4, 512 + 1000 * 70); }, ".blb"}};
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    // Each case starts from an empty folder, so nothing of the previous case can take part in the
    // comparison.
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directories(folder_.path());
    WriteOld(table);
    {
      std::fstream file(Path(damage.Extension), std::ios::in | std::ios::out | std::ios::binary);
      damage.Apply(file);
    }
    // Taken after the damage, because the damaged files are what the refused upgrade must leave as
    // they are.
    const std::map<std::string, std::string> before = Folder();
    EXPECT_EQ(ErrorOf([&] { Upgrade(); }), damage.Error);
    EXPECT_EQ(Folder(), before);
  }
  // A definitions area cut short.
  std::filesystem::remove_all(folder_.path());
  std::filesystem::create_directories(folder_.path());
  WriteOld(table);
  // Keeps the header and three of the seven definitions, 2431 bytes in all, so the file ends
  // before the fields that the header promises.
  std::filesystem::resize_file(Path(".dat"), 127 + 768 * 3);
  const std::map<std::string, std::string> before = Folder();
  EXPECT_EQ(ErrorOf([&] { Upgrade(); }), KOLVEX_FILECORRUPT);
  EXPECT_EQ(Folder(), before);
}

struct TPasswordSupply {
  TDataSession* Session = nullptr;
  std::string Password;  // empty: gives up
  int32_t Calls = 0;
};

// Adds the password to the session and returns true so that the table is tried again. With no
// password it returns false, which ends the asking. Calls counts both outcomes.
bool SupplyPassword(void* ClientData) {
  auto& supply = *static_cast<TPasswordSupply*>(ClientData);
  ++supply.Calls;
  if (supply.Password.empty()) return false;
  supply.Session->AddPassword(supply.Password);
  return true;
}

TEST_F(TableUpgradeTest, AnEncryptedOldTableNeedsItsPassword) {
  WriteOld(OldParts(5, true, SomeOldParts(3)));
  const std::map<std::string, std::string> before = Folder();
  TPasswordSupply supply{session_, ""};
  session_->SetPasswordCallback(&supply, SupplyPassword);
  // A wrong password in the session must not stop the callback from being asked.
  session_->AddPassword("not it");
  EXPECT_EQ(ErrorOf([&] { Upgrade(); }), KOLVEX_NOTSUFFTABLERIGHTS);
  // Giving up once is final: a second question after the false would make this 2.
  EXPECT_EQ(supply.Calls, 1);
  EXPECT_EQ(Folder(), before);

  // The session holds a pointer to this same object, so changing it here is enough. The upgrade's
  // callback leaves the password in the session, and ReadParts can then open the upgraded table.
  supply.Password = "sesame";
  Upgrade();
  EXPECT_EQ(ReadParts(), SomeOldParts(3));
}

TEST_F(TableUpgradeTest, TheHeaderOfAClosedOldTableShowsItsUpgrade) {
  TOldTable table = OldParts(4, true, SomeOldParts(2));
  table.LanguageID = 7;
  WriteOld(table);
  // The cursor is never opened in this test, so the header has to be read from the old file
  // itself.
  TDataCursor& cursor = NewCursor();
  TPasswordSupply supply{session_, "sesame"};
  session_->SetPasswordCallback(&supply, SupplyPassword);
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(supply.Calls, 1);
  EXPECT_EQ(password, "sesame");
  EXPECT_EQ(header.Prologue.VersionNum, 4);
  EXPECT_EQ(header.Prologue.NextEnding, 3);
  EXPECT_EQ(header.LastRecordID, 102);
  // Shown as the upgraded table would have it: the last record ID, 2 + 100, although the highest
  // Num is 2.
  EXPECT_EQ(header.LastAutoIncID, 102);
  EXPECT_EQ(header.FieldCount, 7);
  EXPECT_EQ(header.BlobFieldCount, 2);
  EXPECT_EQ(header.BlobBlockSize, 70);
  EXPECT_EQ(header.IndexPageSize, 4096);
  EXPECT_EQ(header.Description, "Old parts");
  EXPECT_TRUE(header.Encrypted);
  EXPECT_EQ(header.LocaleID, 7);
  EXPECT_EQ(header.UserMajorVersion, 3);
  EXPECT_EQ(header.UserMinorVersion, 4);
  EXPECT_EQ(cursor.VersionNum(), "2.00");

  // The index and BLOB headers come only from an open table.
  TIndexHeader indexHeader;
  // A value that the table could not give, so finding it again below shows that the call on a
  // closed cursor wrote nothing.
  indexHeader.IndexCount = 9;
  cursor.GetIndexHeader(indexHeader);
  EXPECT_EQ(indexHeader.IndexCount, 9);
}

TEST(UpgradeValueText, OldTextsTakeTheEngineForm) {
  TLocaleSettings locale;
  // A comma as decimal separator and the day before the month, so a text that was passed through
  // unconverted cannot look right by chance.
  locale.DecimalSeparator = ',';
  locale.ShortDateFormat = "dd/mm/yyyy";
  locale.LongTimeFormat = "hh:mm:ss";
  struct TCase {
    std::string Text;
    uint8_t DataType;
    std::string Expected;
  };
  // The words for today and now are known in any case of letters. A date text that cannot be read
  // stays as it is, and a timestamp without a time stays a plain date. Strings and integers are
  // not converted, so "1,5" keeps its comma there.
  const std::vector<TCase> cases = {
      {"", kDataTypeDate, ""},
      {"date", kDataTypeDate, "CURRENT_DATE"},
      {"25/10/2030", kDataTypeDate, "2030-10-25"},
      {"someday", kDataTypeDate, "someday"},
      {"1,5", kDataTypeFloat, "1.5"},
      {"12,345", kDataTypeBcd, "12.345"},
      {"Time", kDataTypeTime, "CURRENT_TIME"},
      {"17:05:09", kDataTypeTime, "17:05:09"},
      {"now", kDataTypeTimestamp, "CURRENT_TIMESTAMP"},
      {"DATE", kDataTypeTimestamp, "CURRENT_DATE"},
      {"time", kDataTypeTimestamp, "CURRENT_TIME"},
      {"25/10/2030 17:05:09", kDataTypeTimestamp, "2030-10-25 17:05:09"},
      {"25/10/2030", kDataTypeTimestamp, "2030-10-25"},
      {"1,5", kDataTypeString, "1,5"},
      {"1,5", kDataTypeInteger, "1,5"}};
  for (const TCase& c : cases)
    EXPECT_EQ(TTableUpgrade::UpgradeValueText(c.Text, c.DataType, locale), c.Expected)
        << c.Text << " as type " << int{c.DataType};
  // Unlike an unreadable date, a text that is no number raises an error for the float and BCD
  // types. In "1,2,3" it is the second separator that spoils the number.
  EXPECT_THROW(TTableUpgrade::UpgradeValueText("many", kDataTypeFloat, locale), EConvertError);
  EXPECT_THROW(TTableUpgrade::UpgradeValueText("1,2,3", kDataTypeBcd, locale), EConvertError);
}

}  // namespace
}  // namespace kolvex
