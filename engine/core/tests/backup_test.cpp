// Backup and restore of a database: the backup file's layout, round trips
// that give back every table file byte for byte, and the refusals that keep a
// damaged or crafted backup from reading past its data, writing outside the
// database or leaving a table half restored.
#include "engine/core/database/backup.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/local_clock.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TFileBytes;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

using testing::LocalDaysNow;
using testing::TempDirectory;
// Every file of a directory but the lock file, by name.
using TDirectoryFiles = std::map<std::string, TFileBytes>;

// CreateTable gives this to the encrypted tables; the others are created with an empty password.
constexpr char kPassword[] = "pw";



// Reads one directory level into a sorted map, so comparing two results checks the set of names
// and the content together. A temporary file left by a failed restore shows up as an extra key
// even when the table files are unchanged.
TDirectoryFiles FilesOf(const std::string& Path) {
  TDirectoryFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(Path)) {
    const std::string name = entry.path().filename().string();
    // The lock file is kept by the engine and not part of a table, so its presence or content must
    // not decide whether two directories count as equal.
    if (name != GetDataEngine().FLockFileName) files[name] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// Length is derived for strings as one less than the stored size: a DataSize of 21 gives a Length
// of 20. Other types get 0. Offset is taken as given and not checked, so the caller has to keep
// the fields from overlapping: PartNumber at 25 with 21 bytes ends before 46, and Pins starts at
// 47.
TFieldDefinition Field(uint16_t FieldNum, const std::string& Name, uint8_t DataType,
                       uint16_t DataSize, uint16_t Offset) {
  TFieldDefinition field;
  field.FieldNum = FieldNum;
  field.FieldName = Name;
  field.DataType = DataType;
  field.Length = DataType == kDataTypeString ? DataSize - 1 : 0;
  field.DataSize = DataSize;
  field.Offset = Offset;
  return field;
}

// Little-endian values, length-prefixed texts and raw bytes appended to a
// byte image: backup files built by hand.
class TByteWriter {
 public:
  template <class T>
  TByteWriter& Put(T Value) {
    // The value's bytes are copied into the low end of a 64-bit word and then taken out lowest
    // first, so Put<int32_t>(1) appends 01 00 00 00. T can be at most 8 bytes wide, and a double
    // goes out as its bit pattern. The copy counts on a little-endian host for types narrower than
    // 8 bytes.
    uint64_t bits = 0;
    std::memcpy(&bits, &Value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) FBytes.push_back((bits >> (8 * i)) & 0xFF);
    return *this;
  }
  TByteWriter& PutText(const std::string& Text) {
    // The length prefix is a single byte, so a text may hold at most 255 bytes; 256 would be
    // written as length 0 with its bytes still following. Null characters inside the text are
    // kept, because the size comes from the string and not from a terminator.
    FBytes.push_back(static_cast<uint8_t>(Text.size()));
    FBytes.insert(FBytes.end(), Text.begin(), Text.end());
    return *this;
  }
  TByteWriter& PutBytes(const TFileBytes& Bytes) {
    FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end());
    return *this;
  }
  // A backup head with the default signature.
  TByteWriter& PutHeader(const std::vector<std::string>& TableNames) {
    // The fixed part takes 16 bytes of signature, 8 of version and 8 of date, which puts the
    // description's length byte at offset 32. Tests that patch or blank out header fields rely on
    // these positions.
    const auto signature = MD5DigestBytes(MD5DigestOfStr("KOLVEX_SIG"));
    FBytes.insert(FBytes.end(), signature.begin(), signature.end());
    Put<int64_t>(kBackupVersion).Put<double>(46000.5).PutText("crafted");
    Put<int32_t>(static_cast<int32_t>(TableNames.size()));
    for (const std::string& name : TableNames) PutText(name);
    return *this;
  }
  // One table section with uncompressed streams; a BLOB part when
  // BlobFileName is not empty.
  TByteWriter& PutSection(const std::string& DataFileName, const TFileBytes& Data,
                          const std::string& IndexFileName, const TFileBytes& Index,
                          const std::string& BlobFileName = "", const TFileBytes& Blob = {}) {
    // The BLOB field count stands between the data file's name and its size, and it tells the
    // reader whether a BLOB part follows the index. It has to agree with the condition below that
    // appends that part.
    PutText(DataFileName).Put<int32_t>(BlobFileName.empty() ? 0 : 1);
    Put<int64_t>(static_cast<int64_t>(Data.size())).PutBytes(Data);
    PutText(IndexFileName).Put<int64_t>(static_cast<int64_t>(Index.size())).PutBytes(Index);
    // Without BLOB fields the part is left out entirely, with neither an empty name nor a zero
    // size in its place. The next section or the end of the file follows the index bytes directly.
    if (!BlobFileName.empty())
      PutText(BlobFileName).Put<int64_t>(static_cast<int64_t>(Blob.size())).PutBytes(Blob);
    return *this;
  }
  const TFileBytes& Bytes() const { return FBytes; }

 private:
  TFileBytes FBytes;
};

// A directory made inside a test's temporary directory.
class TSubdirectory {
 public:
  // Makes one level only, so the parent has to exist already. The class has no cleanup of its own;
  // the directory lies inside the parent's tree.
  TSubdirectory(const TempDirectory& Parent, const std::string& Name) : FPath(Parent / Name) {
    std::filesystem::create_directory(FPath);
  }
  const std::string& path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

// Counts files and subdirectories alike, one level deep, without opening them. That makes it
// usable on the root, which holds directories that FilesOf could not read as files.
std::size_t EntryCount(const std::string& Path) {
  const std::filesystem::directory_iterator entries(Path);
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Fixture that gives each test an engine session with an open database on disk and collects what
// backup and restore report. Tests build tables with CreateTable, run Backup and Restore on a
// directory, then compare files through FilesOf and messages through LogHas. Messages from every
// directory opened by OpenDatabase go into the same two vectors and pile up until a test clears
// them.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDataEngine& engine = GetDataEngine();
    // The engine object outlives the single test, so its retry limits are saved here and put back
    // in TearDown. The low values make a test that meets a held lock give up soon.
    saved_retries = {engine.FTransLockRetries, engine.FWriteLockRetries, engine.FReadLockRetries};
    engine.FTransLockRetries = 2;
    engine.FWriteLockRetries = 2;
    engine.FReadLockRetries = 2;
    engine.Initialize("kolvex.lck");
    session = GetDataSessions().StartDataSession();
    session->SetProgress(4);  // a report every 25 percent
    directory = &OpenDatabase(database.path());
  }
  void TearDown() override {
    TDataEngine& engine = GetDataEngine();
    GetDataSessions().CloseDataSession(session);
    // The signature is engine state too: the signature test ends with a different one assigned,
    // and later tests expect backups to carry the default.
    engine.AssignSignature("KOLVEX_SIG");
    std::tie(engine.FTransLockRetries, engine.FWriteLockRetries, engine.FReadLockRetries) =
        saved_retries;
    // The in-memory database's files outlive the session.
    for (const char* name : {"parts", "datasheets"})
      for (const char* extension : {".dat", ".idx", ".blb"})
        GetFileRegistry().DeleteFile(std::string(name) + extension, true);
  }

  // Registers both callbacks on each directory it opens, so a test that closes a database and
  // opens it again through here keeps collecting messages. The fixture is passed as client data
  // because the callbacks are static functions.
  TDataDirectory& OpenDatabase(const std::string& Path) {
    TDataDirectory& opened = session->OpenDataDirectory(Path, Path, false, false);
    opened.SetLogCallback(this, &CollectLog);
    opened.SetSteppedProgressCallback(this, &CollectProgress);
    return opened;
  }

  static bool CollectLog(void* ClientData, const std::string& LogMessage) {
    static_cast<BackupTest*>(ClientData)->log.push_back(LogMessage);
    return true;
  }
  // Joins step and percentage into one text, such as "datasheets (data) 25", so that a test can
  // count exact reports by comparing strings.
  static bool CollectProgress(void* ClientData, const std::string& Step, uint16_t PercentDone) {
    static_cast<BackupTest*>(ClientData)
        ->progress.push_back(Step + " " + std::to_string(PercentDone));
    return true;
  }

  // Looks for the text anywhere in a line, which lets tests match an engine error by its number
  // alone. Lines from earlier steps still count, so a loop over several cases has to clear the log
  // before each restore.
  bool LogHas(const std::string& Text) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(Text) != std::string::npos;
    });
  }

  // Creates a table with a text field, an integer field and, when asked, a
  // BLOB field, and fills RecordCount records and BlobBlocks BLOB blocks with
  // bytes drawn from Seed, half of them repeating so that compression has
  // something to do.
  void CreateTable(const std::string& Name, bool WithBlobs, bool Encrypted, int32_t RecordCount,
                   int32_t BlobBlocks, uint32_t Seed) {
    // Tests call this again with a name already in use to put other content under it. A different
    // RecordCount or Seed then makes the old and the new files distinguishable.
    std::vector<TFieldDefinition> fields = {Field(1, "PartNumber", kDataTypeString, 21, 25),
                                            Field(2, "Pins", kDataTypeInteger, 4, 47)};
    if (WithBlobs) fields.push_back(Field(3, "Datasheet", kDataTypeBlob, 8, 52));
    TDataTable& table =
        directory->CreateDataTable(Name, 0, 1, 0, Encrypted, Encrypted ? kPassword : "",
                                   "table " + Name, 4096, 1024, 0, fields, {}, false, false, false);
    // A fixed seed gives the same byte sequence on every run, so a failing comparison can be
    // repeated.
    std::mt19937 random(Seed);
    // Even positions get random bytes and odd ones i / 64, so the odd bytes from 1 to 63 are 0 and
    // those from 65 to 127 are 1. The data is thus neither trivially small when compressed nor
    // beyond compression.
    const auto fill = [&](uint8_t* Bytes, std::size_t Count) {
      for (std::size_t i = 0; i < Count; ++i)
        Bytes[i] = i % 2 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 64);
    };
    // The lock comes before the first buffer is filled, because taking it runs change detection,
    // which drops the cached buffers when the table has changed. It is held until after the flush,
    // so the new records reach the file under the lock.
    table.WriteLockTable();
    for (int32_t i = 0; i < RecordCount; ++i) {
      TRecordHold record;
      // Asking for the record one past the last physical one appends to the table, so the loop
      // needs no record numbers of its own.
      ASSERT_TRUE(table.GetRecord(nullptr, table.PhysicalRecordsUsed() + 1, false, kReadNoDirection,
                                  record));
      // The record header is skipped and everything after it is overwritten with raw bytes, not
      // with valid field values. That is enough here, since the tests compare files and record
      // counts and never read the fields.
      fill(record->Buffer() + kRecordHeaderSize,
           static_cast<std::size_t>(table.RecordBufferSize() - kRecordHeaderSize));
      // The buffer was changed behind the table's back, so it has to be marked for the flush below
      // to write it.
      record->SetIsDirty(true);
      // The count of records is kept apart from the physical space used, and the round trip test
      // checks it after a restore.
      table.IncRecordCount();
    }
    for (int32_t i = 0; i < BlobBlocks; ++i) {
      // BLOB blocks are appended the same way but filled from their first byte, and no record is
      // made to point at them. They exist to give the BLOB file a size and recognisable content.
      TBlockHold block;
      ASSERT_TRUE(
          table.GetBlock(nullptr, table.PhysicalBlocksUsed() + 1, false, kReadNoDirection, block));
      fill(block->Buffer(), static_cast<std::size_t>(table.BlobBlockBufferSize()));
      block->SetIsDirty(true);
    }
    table.FlushBuffers(false, true, true, true, true);
    table.WriteUnlockTable();
    // The table must be closed before the test goes on, as a restore refuses a table that is still
    // open.
    directory->CloseDataTable(table, false, false, false, false);
  }

  // Three tables: plain, with BLOBs over several copy chunks, encrypted.
  void CreateSampleTables() {
    CreateTable("parts", false, false, 300, 0, 1);
    CreateTable("datasheets", true, false, 40, 200, 2);
    CreateTable("secrets", false, true, 50, 0, 3);
  }

  std::string Path(const std::string& Name) const { return database / Name; }

  // The database and the backups in directories of their own under one
  // root, so that a file written beside the database shows.
  TempDirectory root;
  // Members are built in the order of their declaration, so root must stay above the two
  // directories made inside it.
  TSubdirectory database{root, "db"};
  TSubdirectory elsewhere{root, "backups"};
  std::tuple<uint16_t, uint16_t, uint16_t> saved_retries;
  TDataSession* session = nullptr;
  // The database that CreateTable works on. A test may point it at another one, as the in-memory
  // test does, and must set it again after closing the directory.
  TDataDirectory* directory = nullptr;
  std::vector<std::string> log;
  std::vector<std::string> progress;
};

// ---- Round trips ----

class BackupRoundTripTest : public BackupTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(BackupRoundTripTest, RestoreGivesBackEveryTableFileByteForByte) {
  CreateSampleTables();
  const TDirectoryFiles original = FilesOf(database.path());
  ASSERT_EQ(original.size(), 7u);  // three data, three index, one BLOB file
  const std::string backup = elsewhere / "all.kbk";
  // The three names are written in different ways on purpose: bare, with the extension and in
  // capitals. The restore below asks for them in lower case, and the files must still come back
  // under their original names.
  ASSERT_TRUE(
      Backup(*directory, backup, "nightly", GetParam(), {"parts", "datasheets.dat", "SECRETS"}))
      << ::testing::PrintToString(log);

  // Into the same database, over damaged files: each is replaced.
  for (const auto& [name, bytes] : original) WriteFileBytes(Path(name), TFileBytes(100, 0xEE));
  ASSERT_TRUE(Restore(*directory, backup, {"parts", "datasheets", "secrets"}))
      << ::testing::PrintToString(log);
  EXPECT_EQ(FilesOf(database.path()), original);

  // Into an empty database: the files are made there.
  TempDirectory other;
  TDataDirectory& copy = OpenDatabase(other.path());
  ASSERT_TRUE(Restore(copy, backup, {"parts", "datasheets", "secrets"}))
      << ::testing::PrintToString(log);
  EXPECT_EQ(FilesOf(other.path()), original);

  // The restored encrypted table opens with its password and holds its records.
  TDataTable& secrets = copy.OpenDataTable("secrets", "", false, false, false, false, false, true);
  EXPECT_EQ(secrets.RecordCount(), 50);
  EXPECT_TRUE(secrets.Encrypted());
  copy.CloseDataTable(secrets, false, false, false, false);
}

// Level 0 stores the file bytes as they are and level 6 compresses them, so the same round trip
// covers both ways of reading a stream.
INSTANTIATE_TEST_SUITE_P(Compression, BackupRoundTripTest, ::testing::Values(0, 6));

TEST_F(BackupTest, InMemoryDatabaseRoundTrips) {
  // The tables of this database are not files that FilesOf can read, so the test compares two
  // backups in place of the table files.
  directory = &session->OpenDataDirectory("Memory", "", false, false);
  directory->SetLogCallback(this, &CollectLog);
  CreateTable("parts", false, false, 300, 0, 1);
  CreateTable("datasheets", true, false, 40, 200, 2);
  const std::string first = elsewhere / "first.kbk";
  ASSERT_TRUE(Backup(*directory, first, "memory", 0, {"parts", "datasheets"}))
      << ::testing::PrintToString(log);

  // Other content under the same names, then the backup's back again: a
  // second backup holds the same bytes but for the date.
  CreateTable("parts", false, false, 7, 0, 5);
  CreateTable("datasheets", true, false, 8, 9, 6);
  ASSERT_TRUE(Restore(*directory, first, {"parts", "datasheets"})) << ::testing::PrintToString(log);
  const std::string second = elsewhere / "second.kbk";
  ASSERT_TRUE(Backup(*directory, second, "memory", 0, {"parts", "datasheets"}))
      << ::testing::PrintToString(log);
  TFileBytes first_bytes = ReadFileBytes(first);
  TFileBytes second_bytes = ReadFileBytes(second);
  ASSERT_EQ(first_bytes.size(), second_bytes.size());
  // The date follows the 16-byte signature and the 8-byte version, so it fills bytes 24 to 31. It
  // differs between two backups taken at different moments and is blanked in both before the
  // comparison.
  std::fill_n(first_bytes.begin() + 24, 8, 0);
  std::fill_n(second_bytes.begin() + 24, 8, 0);
  EXPECT_TRUE(first_bytes == second_bytes);

  EXPECT_TRUE(FilesOf(database.path()).empty());  // nothing went to disk
}

TEST_F(BackupTest, RestoreTakesOnlyTheListedTables) {
  CreateSampleTables();
  const std::string backup = elsewhere / "all.kbk";
  ASSERT_TRUE(Backup(*directory, backup, "", 6, {"parts", "datasheets", "secrets"}));
  TempDirectory other;
  TDataDirectory& copy = OpenDatabase(other.path());

  // A list that names no table of the backup passes over every section.
  ASSERT_TRUE(Restore(copy, backup, {"missing"}));
  EXPECT_TRUE(FilesOf(other.path()).empty());

  // The name matches despite its capitals and extension. The section of parts comes first in the
  // backup, so this also checks that skipping its compressed streams leaves the reader exactly at
  // the start of the next section.
  ASSERT_TRUE(Restore(copy, backup, {"Datasheets.DAT"}));
  const TDirectoryFiles restored = FilesOf(other.path());
  ASSERT_EQ(restored.size(), 3u);
  for (const char* name : {"datasheets.dat", "datasheets.idx", "datasheets.blb"})
    EXPECT_EQ(restored.at(name), ReadFileBytes(Path(name))) << name;
}

// ---- The file's layout, the log and the progress ----

// Reads little-endian values and length-prefixed texts from a byte image.
class TByteReader {
 public:
  explicit TByteReader(const TFileBytes& Bytes) : FBytes(Bytes) {}
  template <class T>
  T Get() {
    uint64_t bits = 0;
    // Reading goes through at(), so a backup shorter than expected throws and fails the test
    // instead of reading beyond the image.
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= uint64_t{FBytes.at(FAt++)} << (8 * i);
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
  }
  std::string GetText() {
    const std::size_t length = FBytes.at(FAt++);
    // The temporary returned by Bytes lives until the end of the full expression, long enough for
    // the string to copy from it.
    return std::string(reinterpret_cast<const char*>(Bytes(length).data()), length);
  }
  TFileBytes Bytes(std::size_t Count) {
    // Checked before the iterators are formed, since moving a vector iterator past the end is
    // undefined even when nothing is read through it.
    if (FAt + Count > FBytes.size()) throw std::out_of_range("past the end");
    TFileBytes bytes(FBytes.begin() + static_cast<std::ptrdiff_t>(FAt),
                     FBytes.begin() + static_cast<std::ptrdiff_t>(FAt + Count));
    FAt += Count;
    return bytes;
  }
  bool AtEnd() const { return FAt == FBytes.size(); }

 private:
  // Held by reference, not copied: the image has to outlive the reader, so pass a named variable
  // and not a temporary.
  const TFileBytes& FBytes;
  std::size_t FAt = 0;
};

TEST_F(BackupTest, UncompressedBackupHoldsHeaderNamesSizesAndRawFileBytes) {
  CreateTable("parts", false, false, 20, 0, 1);
  CreateTable("datasheets", true, false, 5, 3, 2);
  const std::string backup = elsewhere / "layout.kbk";
  ASSERT_TRUE(Backup(*directory, backup, "two tables", 0, {"parts.dat", "datasheets"}));

  const TFileBytes bytes = ReadFileBytes(backup);
  TByteReader reader(bytes);
  const auto signature = MD5DigestBytes(MD5DigestOfStr("KOLVEX_SIG"));
  EXPECT_EQ(reader.Bytes(16), TFileBytes(signature.begin(), signature.end()));
  // Written as a number and not as kBackupVersion, so that a change of the constant, and with it
  // of the file format, fails here.
  EXPECT_EQ(reader.Get<int64_t>(), 43600);
  const double date = reader.Get<double>();
  EXPECT_GT(date, 45000.0);  // after 2023
  EXPECT_EQ(reader.GetText(), "two tables");
  ASSERT_EQ(reader.Get<int32_t>(), 2);
  EXPECT_EQ(reader.GetText(), "parts");
  EXPECT_EQ(reader.GetText(), "datasheets");

  // Each call moves the shared reader forward, so the calls must follow the order of the files in
  // the backup. The data file cannot use this helper, because its BLOB field count stands between
  // name and size.
  const auto expect_file = [&](const std::string& Name) {
    EXPECT_EQ(reader.GetText(), Name);
    const TFileBytes file = ReadFileBytes(Path(Name));
    EXPECT_EQ(reader.Get<int64_t>(), static_cast<int64_t>(file.size())) << Name;
    EXPECT_EQ(reader.Bytes(file.size()), file) << Name;
  };
  for (const auto& [table, blob_fields] : {std::pair{"parts", 0}, std::pair{"datasheets", 1}}) {
    const std::string name = table;
    EXPECT_EQ(reader.GetText(), name + ".dat");
    EXPECT_EQ(reader.Get<int32_t>(), blob_fields);
    const TFileBytes data = ReadFileBytes(Path(name + ".dat"));
    EXPECT_EQ(reader.Get<int64_t>(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(reader.Bytes(data.size()), data);
    expect_file(name + ".idx");
    if (blob_fields > 0) expect_file(name + ".blb");
  }
  // Proves that nothing follows the last stream, which the checks above would not notice.
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(BackupTest, LogAndProgressFollowEveryStep) {
  CreateTable("parts", false, false, 20, 0, 1);
  CreateTable("datasheets", true, false, 5, 3, 2);
  const std::string backup = elsewhere / "log.kbk";
  const std::string name = directory->ProperDataDirectoryName();
  ASSERT_TRUE(Backup(*directory, backup, "", 6, {"datasheets"}));
  ASSERT_TRUE(Restore(*directory, backup, {"datasheets"}));

  // The sizes are read after the restore but serve for the backup's lines as well, since a restore
  // gives the files back with the same bytes.
  const std::string data_size = std::to_string(ReadFileBytes(Path("datasheets.dat")).size());
  const std::string index_size = std::to_string(ReadFileBytes(Path("datasheets.idx")).size());
  const std::string blob_size = std::to_string(ReadFileBytes(Path("datasheets.blb")).size());
  const std::vector<std::string> expected = {
      "Backup of database " + name + " started at ",
      "Backup file " + backup + " created",
      "Starting backup of table datasheets",
      "Backing up table datasheets (data) " + data_size + " bytes",
      "Backing up table datasheets (index) " + index_size + " bytes",
      "Backing up table datasheets (BLOBs) " + blob_size + " bytes",
      "Backup of table datasheets completed",
      "Backup of database " + name + " completed at ",
      "Restore of database " + name + " started at ",
      "Backup file " + backup + " read",
      "Starting restore of table datasheets",
      "Restoring table datasheets (data) " + data_size + " bytes",
      "Restoring table datasheets (indexes) " + index_size + " bytes",
      "Restoring table datasheets (BLOBs) " + blob_size + " bytes",
      "Restore of table datasheets completed",
      "Restore of database " + name + " completed at ",
  };
  ASSERT_EQ(log.size(), expected.size()) << ::testing::PrintToString(log);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].ends_with(" at ")) {
      // The date and time: "yyyy-mm-dd hh:mm:ss" or, at midnight, the date alone.
      EXPECT_TRUE(log[i].starts_with(expected[i])) << log[i];
      EXPECT_GE(log[i].size(), expected[i].size() + 10) << log[i];
    } else {
      EXPECT_EQ(log[i], expected[i]);
    }
  }

  // Each file's copy reports from 0 to 100 under its table's name, in both
  // directions, though a restore writes into a file of another name first.
  for (const char* step : {"datasheets (data)", "datasheets (indexes)", "datasheets (BLOBs)"}) {
    // The progress text says "indexes" in both directions, unlike the log, where the backup's line
    // says "index". The count of 2 for the start is one report from the backup and one from the
    // restore; the end may be reported more than once.
    const std::string text = step;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), text + " 0"), 2) << text;
    EXPECT_GE(std::count(progress.begin(), progress.end(), text + " 100"), 2) << text;
  }
  for (const std::string& report : progress)
    EXPECT_TRUE(report.starts_with("datasheets (")) << report;
}

// ---- Backup information and signatures ----

TEST_F(BackupTest, InfoReadsDescriptionDateAndTableNamesBack) {
  CreateTable("parts", false, false, 3, 0, 1);
  CreateTable("secrets", false, true, 3, 0, 3);
  const std::string backup = elsewhere / "info.kbk";
  // The description is stored behind a one-byte length, so 300 characters come back cut to the
  // first 255.
  const std::string description(300, 'd');
  const double before = LocalDaysNow();
  ASSERT_TRUE(Backup(*directory, backup, description, 6, {"parts.dat", "Secrets"}));
  const double after = LocalDaysNow();

  std::string read_description;
  TDateTime read_date = 0;
  // Starts with an old entry to show that the call replaces the list and does not append to it.
  std::vector<std::string> tables = {"stale"};
  ASSERT_TRUE(BackupInfo(backup, read_description, read_date, tables));
  EXPECT_EQ(read_description, description.substr(0, 255));
  // Dates count in days, so the slack of 1e-6 is about 0.09 seconds and absorbs rounding between
  // the two clock readings.
  EXPECT_GE(read_date, before - 1e-6);
  EXPECT_LE(read_date, after + 1e-6);
  // The extension is dropped but the capital letter stays: the header keeps the names as the
  // caller of Backup spelled them.
  EXPECT_EQ(tables, (std::vector<std::string>{"parts", "Secrets"}));
}

TEST_F(BackupTest, ZeroTablesWriteOnlyTheHeader) {
  const std::string backup = elsewhere / "empty.kbk";
  ASSERT_TRUE(Backup(*directory, backup, "none", 0, {}));
  // Signature, version, date, the description "none" with its length byte, and the table count: 41
  // bytes in all.
  EXPECT_EQ(ReadFileBytes(backup).size(), 16u + 8 + 8 + 5 + 4);
  ASSERT_TRUE(Restore(*directory, backup, {"parts"}));
  EXPECT_TRUE(FilesOf(database.path()).empty());
}

TEST_F(BackupTest, ForeignSignatureIsRefusedUnlessItIsTheDefaultOne) {
  const struct {
    const char* Writer;
    const char* Reader;
    bool Accepted;
  } cases[] = {
      {"KOLVEX_SIG", "OTHER_SIG", true},  // the default signature: any engine reads it
      {"OTHER_SIG", "OTHER_SIG", true},
      {"OTHER_SIG", "KOLVEX_SIG", false},
      {"OTHER_SIG", "THIRD_SIG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Writer) + " read by " + c.Reader);
    const std::string backup = elsewhere / "signed.kbk";
    GetDataEngine().AssignSignature(c.Writer);
    ASSERT_TRUE(Backup(*directory, backup, "signed", 0, {}));
    GetDataEngine().AssignSignature(c.Reader);

    std::string description;
    TDateTime date = 0;
    std::vector<std::string> tables;
    // The backup just made has logged its own lines, which would hide whether BackupInfo logs
    // anything.
    log.clear();
    EXPECT_EQ(BackupInfo(backup, description, date, tables), c.Accepted);
    EXPECT_TRUE(log.empty());  // information never logs
    EXPECT_EQ(Restore(*directory, backup, {}), c.Accepted);
    EXPECT_EQ(LogHas("Error during restore of database " + directory->ProperDataDirectoryName() +
                     " - Kolvex Engine Error # 12036 The table or backup file '" + backup +
                     "' is not valid"),
              !c.Accepted)
        << ::testing::PrintToString(log);
  }
}

// ---- Crafted and damaged backups ----

TEST_F(BackupTest, RestoreRefusesNamesThatLeaveTheDatabase) {
  const TFileBytes data(600, 0xD1);
  const TFileBytes index(300, 0x1D);
  // Covers both path separators, a drive prefix, an absolute path, names with nothing usable
  // before the extension and control characters. The name with a null character needs its length
  // of 9 spelled out, because the literal alone would end at the null.
  const std::string evil_names[] = {
      "../evil.dat",
      "..\\evil.dat",
      "sub/evil.dat",
      "sub\\evil.dat",
      "c:evil.dat",
      root / "evil.dat",
      "..",
      "...dat",
      "",
      std::string("evil\0.dat", 9),
      "evil\x01.dat",
  };
  for (const std::string& name : evil_names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::string backup = elsewhere / "crafted.kbk";
    // A section whose table is not listed is passed over and the restore succeeds. The header and
    // the list therefore carry the section's own name, so that the restore gets as far as judging
    // it.
    const std::string listed = RemoveFileExt(name, ".dat");
    WriteFileBytes(
        backup, TByteWriter().PutHeader({listed}).PutSection(name, data, "x.idx", index).Bytes());
    log.clear();
    EXPECT_FALSE(Restore(*directory, backup, {listed}));
    EXPECT_TRUE(LogHas("12036")) << ::testing::PrintToString(log);
    EXPECT_TRUE(FilesOf(database.path()).empty());
    // Each round overwrites the same backup file, so the count stays at 1 unless a restore wrote
    // something beside it.
    EXPECT_EQ(EntryCount(elsewhere.path()), 1u);  // the backup alone
    EXPECT_EQ(EntryCount(root.path()), 2u);       // the database and the backups
  }
}

TEST_F(BackupTest, RestoreNamesIndexAndBlobFilesAfterTheTable) {
  const TFileBytes data(600, 0xD1);
  const TFileBytes index(300, 0x1D);
  const TFileBytes blob(200, 0xB1);
  const std::string backup = elsewhere / "crafted.kbk";
  WriteFileBytes(backup,
                 TByteWriter()
                     .PutHeader({"good"})
                     .PutSection("good.dat", data, "../evil.idx", index, root / "evil.blb", blob)
                     .Bytes());
  // The restore succeeds although the stored index and BLOB names point elsewhere, because the
  // target names are derived from the table and the stored ones do not decide where bytes go.
  ASSERT_TRUE(Restore(*directory, backup, {"good"})) << ::testing::PrintToString(log);
  EXPECT_EQ(FilesOf(database.path()),
            (TDirectoryFiles{{"good.dat", data}, {"good.idx", index}, {"good.blb", blob}}));
  EXPECT_EQ(EntryCount(elsewhere.path()), 1u);
  EXPECT_EQ(EntryCount(root.path()), 2u);
}

// A backup of one table at compression 6 with a one-character description,
// and the offsets of its fields.
struct TSmallBackup {
  // The last 2 is the description's length byte and its single character, which puts the table
  // count at 34. The following offsets build on it: section at 44, BLOB count at 54, data size at
  // 58, stream at 66, first chunk length at 83. They hold just for a one-character description and
  // the table name "parts".
  static constexpr std::size_t kTableCountAt = 16 + 8 + 8 + 2;
  static constexpr std::size_t kSectionAt = kTableCountAt + 4 + 6;  // after "parts"
  static constexpr std::size_t kBlobCountAt = kSectionAt + 10;      // after "parts.dat"
  static constexpr std::size_t kDataSizeAt = kBlobCountAt + 4;
  static constexpr std::size_t kStreamAt = kDataSizeAt + 8;
  static constexpr std::size_t kFirstChunkLengthAt = kStreamAt + 17;  // marker and level
  static constexpr std::size_t kFirstChunkAt = kFirstChunkLengthAt + 4;
};

TEST_F(BackupTest, DamagedBackupsAreRefusedWithoutHarm) {
  CreateTable("parts", false, false, 300, 0, 1);
  const std::string good = elsewhere / "good.kbk";
  ASSERT_TRUE(Backup(*directory, good, "d", 6, {"parts"}));
  const TFileBytes valid = ReadFileBytes(good);
  // The live table differs from the backup, so that a restore would show.
  CreateTable("parts", false, false, 10, 0, 9);
  const TDirectoryFiles live = FilesOf(database.path());

  // The image is taken by value, so each case patches its own copy and the valid backup stays
  // intact for the next one.
  const auto put32 = [](TFileBytes Bytes, std::size_t At, int32_t Value) {
    std::memcpy(Bytes.data() + At, &Value, 4);
    return Bytes;
  };
  const auto put64 = [](TFileBytes Bytes, std::size_t At, int64_t Value) {
    std::memcpy(Bytes.data() + At, &Value, 8);
    return Bytes;
  };
  const auto put8 = [](TFileBytes Bytes, std::size_t At, uint8_t Value) {
    Bytes[At] = Value;
    return Bytes;
  };
  const auto cut = [&](std::size_t Size) {
    return TFileBytes(valid.begin(), valid.begin() + Size);
  };
  TFileBytes scrambled_chunk = valid;
  // XOR with a value other than zero changes each of the 64 bytes, while the chunk's length stays
  // correct. The damage therefore has to be found in the chunk's content and not by the length
  // checks.
  for (std::size_t i = 0; i < 64; ++i) scrambled_chunk[TSmallBackup::kFirstChunkAt + i] ^= 0x5A;

  // InfoReads is true where the damage lies behind the table names, since BackupInfo needs nothing
  // past the header. In the header cases, cut(33) keeps the description's length byte but not its
  // text, and the 40-byte image claims 255 characters with only 7 left.
  const struct {
    const char* What;
    TFileBytes Bytes;
    bool InfoReads;
  } cases[] = {
      {"empty file", {}, false},
      {"inside the signature", cut(10), false},
      {"inside the description", cut(33), false},
      {"description longer than the file", put8(cut(40), 32, 255), false},
      {"table count past the file", put32(valid, TSmallBackup::kTableCountAt, 0x7FFFFFFF), false},
      {"negative table count", put32(valid, TSmallBackup::kTableCountAt, -1), false},
      {"negative BLOB field count", put32(valid, TSmallBackup::kBlobCountAt, -5), true},
      {"negative data size", put64(valid, TSmallBackup::kDataSizeAt, -1), true},
      {"data size past the stream", put64(valid, TSmallBackup::kDataSizeAt, int64_t{1} << 40),
       true},
      {"chunk length past the buffer", put32(valid, TSmallBackup::kFirstChunkLengthAt, 0x7FFFFFFF),
       true},
      {"negative chunk length", put32(valid, TSmallBackup::kFirstChunkLengthAt, -7), true},
      {"scrambled chunk", scrambled_chunk, true},
      {"cut inside the index stream", cut(valid.size() - 20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string backup = elsewhere / "damaged.kbk";
    WriteFileBytes(backup, c.Bytes);
    std::string description;
    TDateTime date = 0;
    std::vector<std::string> tables;
    EXPECT_EQ(BackupInfo(backup, description, date, tables), c.InfoReads);
    log.clear();
    EXPECT_FALSE(Restore(*directory, backup, {"parts"}));
    EXPECT_TRUE(LogHas("Error during restore of database")) << ::testing::PrintToString(log);
    EXPECT_EQ(FilesOf(database.path()), live);  // no temporary file left either
  }
}

// ---- Failures ----

TEST_F(BackupTest, FailedRestoreKeepsTheTableItWasRestoring) {
  CreateTable("parts", false, false, 300, 0, 1);
  CreateTable("datasheets", true, false, 40, 200, 2);
  const TDirectoryFiles backed_up = FilesOf(database.path());
  const std::string backup = elsewhere / "cut.kbk";
  ASSERT_TRUE(Backup(*directory, backup, "", 6, {"parts", "datasheets"}));
  // Cut inside the last stream: the datasheets' BLOB file.
  TFileBytes bytes = ReadFileBytes(backup);
  // The BLOB stream of datasheets is the last in the file and longer than 1000 bytes, so the data
  // and index streams before it are complete. The restore fails after having read two of the
  // table's three files.
  bytes.resize(bytes.size() - 1000);
  WriteFileBytes(backup, bytes);
  CreateTable("parts", false, false, 7, 0, 5);
  CreateTable("datasheets", true, false, 8, 9, 6);
  const TDirectoryFiles changed = FilesOf(database.path());

  EXPECT_FALSE(Restore(*directory, backup, {"parts", "datasheets"}));
  EXPECT_TRUE(LogHas("Restore of table parts completed"));
  EXPECT_FALSE(LogHas("Restore of table datasheets completed"));
  // Tables are replaced one by one, not as a group: parts is done before the failure and keeps the
  // backup's content, while datasheets keeps all three of its present files. An equal file count
  // shows that no temporary file remains.
  const TDirectoryFiles after = FilesOf(database.path());
  for (const char* name : {"parts.dat", "parts.idx"}) EXPECT_EQ(after.at(name), backed_up.at(name));
  for (const char* name : {"datasheets.dat", "datasheets.idx", "datasheets.blb"})
    EXPECT_EQ(after.at(name), changed.at(name)) << name;
  EXPECT_EQ(after.size(), changed.size());
}

TEST_F(BackupTest, RestoreRefusesATableThatIsOpen) {
  CreateTable("parts", false, false, 30, 0, 1);
  const std::string backup = elsewhere / "open.kbk";
  ASSERT_TRUE(Backup(*directory, backup, "", 0, {"parts"}));
  CreateTable("parts", false, false, 7, 0, 5);
  const TDirectoryFiles live = FilesOf(database.path());

  // Held open across the restore by the same session, so the refusal must also apply to a table
  // this process itself is using.
  TDataTable& table =
      directory->OpenDataTable("parts", "", false, false, false, false, false, true);
  EXPECT_FALSE(Restore(*directory, backup, {"parts"}));
  EXPECT_TRUE(LogHas("11013")) << ::testing::PrintToString(log);
  EXPECT_EQ(FilesOf(database.path()), live);
  directory->CloseDataTable(table, false, false, false, false);
}

TEST_F(BackupTest, RestoreRefusesATableThatAnotherProcessHasOpen) {
  CreateTable("parts", false, false, 30, 0, 1);
  const std::string backup = elsewhere / "open.kbk";
  ASSERT_TRUE(Backup(*directory, backup, "", 0, {"parts"}));
  CreateTable("parts", false, false, 7, 0, 5);
  const TDirectoryFiles live = FilesOf(database.path());
  const std::string database_path = database.path();
  // Closed before the peer starts, so that each process opens the database for itself; this one
  // does so once the peer reports its table open.
  session->CloseDataDirectory(*directory);

  testing::TPeerProcess peer([&](testing::TPeerProcess& Self) {
    TDataSession& peer_session = *GetDataSessions().StartDataSession();
    TDataDirectory& peer_directory =
        peer_session.OpenDataDirectory(database_path, database_path, false, false);
    TDataTable& table =
        peer_directory.OpenDataTable("parts", "", false, false, false, false, false, true);
    // The handshake fixes the order: this tells the parent that the table is open, and the Receive
    // after it keeps it open until the parent has tried its restore. The value received does not
    // matter.
    Self.Send(1);
    Self.Receive();
    peer_directory.CloseDataTable(table, false, false, false, false);
    return 0;
  });
  ASSERT_EQ(peer.Receive(), 1);
  directory = &OpenDatabase(database_path);
  EXPECT_FALSE(Restore(*directory, backup, {"parts"}));
  EXPECT_TRUE(LogHas("11013")) << ::testing::PrintToString(log);
  EXPECT_EQ(FilesOf(database.path()), live);
  peer.Send(0);
  // Waiting for the peer to end ensures that its table is closed. Otherwise the restore below
  // could still meet it and be refused.
  EXPECT_EQ(peer.Join(), 0);

  EXPECT_TRUE(Restore(*directory, backup, {"parts"})) << ::testing::PrintToString(log);
  EXPECT_NE(FilesOf(database.path()), live);
}

TEST_F(BackupTest, BackupThatCannotWriteEverythingFailsAndKeepsAnEarlierBackup) {
  CreateTable("datasheets", true, false, 40, 200, 2);  // over 200 KB of BLOBs
  const std::string database_path = database.path();
  const std::string backup = elsewhere / "full.kbk";
  // An earlier backup of the same name survives the failed one.
  std::ofstream(backup, std::ios::binary) << "earlier backup";
  // The child opens the database itself. The pointer is cleared because the directory it named is
  // gone after the close.
  session->CloseDataDirectory(*directory);
  directory = nullptr;

  // A child process whose files may not grow beyond 64 KiB: the disk is full.
  const int status = testing::RunInChildProcess([&] {
    // By default this signal ends the process when a file would grow past the limit. Ignored, it
    // lets the write fail with an error that the backup has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the whole process and a lowered hard limit cannot normally be raised
    // again, which is why this runs in a child and not in the test process.
    const rlimit limit{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    GetDataEngine().Initialize("kolvex.lck");
    TDataSession* child_session = GetDataSessions().StartDataSession();
    // What the child adds to memory does not reach the parent, so it collects and checks its own
    // log and reports by exit status alone.
    std::vector<std::string> child_log;
    TDataDirectory& child_directory =
        child_session->OpenDataDirectory(database_path, database_path, false, false);
    child_directory.SetLogCallback(&child_log, [](void* ClientData, const std::string& Line) {
      static_cast<std::vector<std::string>*>(ClientData)->push_back(Line);
      return true;
    });
    // Each status names one failed check: 1 the backup claimed success, 2 the earlier file was
    // replaced, 3 the last log line is not the backup error, 4 it carries another error number, 10
    // the limit could not be set. Level 0 keeps the BLOB stream at its full size, over 200 KB
    // against a limit of 65,536 bytes.
    if (Backup(child_directory, backup, "", 0, {"datasheets"})) return 1;
    if (std::ifstream(backup).rdbuf()->sgetc() != 'e') return 2;
    if (child_log.empty() || child_log.back().find("Error during backup") != 0) return 3;
    if (child_log.back().find("9218") == std::string::npos) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The child looked at the first byte only; here the whole content is compared, after the child
  // and its cleanup have ended.
  std::ifstream earlier(backup, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier backup");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kolvex
