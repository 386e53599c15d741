// The cursor object: open and close, table names, values read from a closed
// table's header, field definitions and origins, callbacks, and change
// detection within the process and against another process.
#include "engine/cursor/write/data_cursor.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/lock/table_locks.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::RaisedError;
using testing::TempDirectory;
using testing::TRaisedError;

// Drives cursors against real table files in a temporary folder and checks the state they show
// after each call. The first fixture gives every test a session, a directory on the folder and a
// table "Parts"; tests take closed cursors from NewCursor, set their switches, open them and
// compare them with the table they share. The second fixture pits one cursor against a forked peer
// process that changes the same table, with messages in both directions fixing whose turn it is.
// In both, the cursors must go before the session is closed, because they are built on a directory
// that belongs to it.
class DataCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
    testing::CreateTestTable(*directory_, "Parts");
  }
  void TearDown() override {
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  // A closed cursor on TableName, freed before the directory.
  TDataCursor& NewCursor(const std::string& TableName = "Parts") {
    // The vector holds pointers, so a reference handed out earlier stays valid when a later call
    // makes the vector grow.
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    cursors_.back()->SetTableName(TableName);
    return *cursors_.back();
  }

  // Declared first and so destroyed last, once everything that used files in the folder is gone.
  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// Counts the progress reports it receives and keeps the last client object.
struct TProgressSpy {
  // ClientData is whichever object the cursor holds at the time of the call, so after
  // CheckCallbacks has swapped it the count lands in the new spy.
  static bool Report(void* ClientData, uint16_t) {
    auto* spy = static_cast<TProgressSpy*>(ClientData);
    ++spy->Reports;
    return true;
  }
  int Reports = 0;
};

// ---- Open and close ----

TEST_F(DataCursorTest, OpensOnThePrimaryIndexOrInPhysicalOrderBeforeTheFirstRecord) {
  TDataCursor& cursor = NewCursor();
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.IsOpen());
  EXPECT_EQ(cursor.IndexPos(), 0);
  // An empty table has no first record: the cursor is at both ends.
  EXPECT_TRUE(cursor.IsBOF());
  EXPECT_TRUE(cursor.IsEOF());
  EXPECT_FALSE(cursor.FiltersInEffect());
  EXPECT_EQ(cursor.FieldCount(), 2);
  // With no computed fields mapped, the logical record is exactly as long as the physical one.
  EXPECT_EQ(cursor.RecordSize(), cursor.PhysicalRecordSize());
  EXPECT_NE(cursor.CurrentRecord(), nullptr);
  EXPECT_NE(cursor.CurrentPage(), nullptr);

  TDataCursor& source = NewCursor();
  source.SetSourceTable(true);
  source.OpenCursor();
  EXPECT_TRUE(source.IsPhysicalNavigation());
  // A source table counts as filtered from the start, though no filter was added to it; the plain
  // cursor above does not.
  EXPECT_TRUE(source.FiltersInEffect());
  EXPECT_TRUE(source.IsBOF());
  EXPECT_EQ(source.DataTable(), cursor.DataTable()) << "cursors of a table share it";
}

// A closed cursor answers with zeros and null pointers instead of raising, so callers may ask it
// for its fields at any time.
TEST_F(DataCursorTest, CloseDropsTheFieldsTheBuffersAndTheCallbacks) {
  TDataCursor& cursor = NewCursor();
  cursor.OpenCursor();
  TProgressSpy spy;
  cursor.SetProgressCallback(&spy, &TProgressSpy::Report);
  cursor.DoProgress(10);
  cursor.CloseCursor();

  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(cursor.FieldCount(), 0);
  EXPECT_EQ(cursor.RecordSize(), 0);
  EXPECT_EQ(cursor.GetFieldDefinition(1), nullptr);
  EXPECT_EQ(cursor.DataTable(), nullptr);
  EXPECT_EQ(cursor.CurrentRecord(), nullptr);
  EXPECT_FALSE(directory_->HasOpenTables());
  // The report at 10 was counted before the close. This one finds no callback and does nothing, so
  // the count stays at 1.
  cursor.DoProgress(20);
  EXPECT_EQ(spy.Reports, 1) << "closing removes the callbacks";

  cursor.OpenCursor();
  EXPECT_EQ(cursor.FieldCount(), 2) << "a closed cursor opens again";
}

TEST_F(DataCursorTest, RepairOpensWithoutAnIndexAndABrokenIndexLeavesTheCursorClosed) {
  // The primary index names a field the table does not have; repair and
  // alteration open the table without its header checks.
  std::vector<TIndexDefinition> broken = {AutoPrimaryIndexDefinition()};
  broken[0].KeyFields[0] = 9;
  TDataTable& table =
      directory_->CreateDataTable("Broken", 0, 1, 0, false, "", "", 1024, 512, -1,
                                  testing::TestFields(false), broken, false, false, false);
  // Given back at once, so that HasOpenTables at the end can only be true because of a cursor.
  directory_->CloseDataTable(table, true, false, false, false);

  TDataCursor& repair = NewCursor("Broken");
  repair.SetRepairing(true);
  repair.OpenCursor();
  EXPECT_TRUE(repair.IsOpen());
  EXPECT_EQ(repair.IndexPos(), kNoIndexSlot);
  // Without an index slot the cursor is not placed before the first record, unlike after an
  // ordinary open.
  EXPECT_FALSE(repair.IsBOF());
  repair.CloseCursor();

  TDataCursor& cursor = NewCursor("Broken");
  // An ordinary open stops at the header checks. Altering the structure skips them, so the second
  // attempt gets as far as the index before it fails. By then the table is already open, which is
  // the case that the checks on the cursor's state below need.
  EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(); }), KOLVEX_HEADERCORRUPT);
  cursor.SetAlteringStructure(true);
  EXPECT_EQ(RaisedError([&] { cursor.OpenCursor(); }),
            (TRaisedError{KOLVEX_INDEXCORRUPT, "Broken"}));
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(cursor.DataTable(), nullptr);
  EXPECT_EQ(cursor.FieldCount(), 0);
  EXPECT_FALSE(directory_->HasOpenTables()) << "the half-open cursor gave its table back";
}

TEST_F(DataCursorTest, AFailedOpenLeavesTheCursorClosedAndRegistered) {
  TDataCursor& cursor = NewCursor("Missing");
  TProgressSpy spy;
  cursor.SetProgressCallback(&spy, &TProgressSpy::Report);
  // No file stands behind this name yet, so the open fails before the directory has a table to
  // list.
  EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(); }), KOLVEX_OSENOENT);
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_FALSE(directory_->HasOpenTables());

  // The directory still reaches the cursor.
  TProgressSpy other;
  // Swaps the client object of the directory's cursors. That the next report reaches the new spy
  // shows two things: the directory still lists the cursor, and the failed open, unlike a close,
  // left the callback installed.
  directory_->CheckCallbacks(&other);
  cursor.DoProgress(50);
  EXPECT_EQ(spy.Reports, 0);
  EXPECT_EQ(other.Reports, 1);

  // The same cursor object opens once the file is there; a failed open leaves nothing that has to
  // be cleared first.
  testing::CreateTestTable(*directory_, "Missing");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.IsOpen());
}

TEST_F(DataCursorTest, ADirectoryResetClosesItsCursors) {
  TDataCursor& cursor = NewCursor();
  cursor.OpenCursor();
  // Resetting closes the cursor without destroying it: the test owns the object and can still ask
  // it for its state.
  directory_->Reset();
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_FALSE(directory_->HasOpenTables());
}

// ---- Names ----

TEST_F(DataCursorTest, TableNamesKeepTheFileNameWithoutTheDataExtension) {
  const std::string sixty(60, 'p');
  // The stored name is what follows the last slash, backslash or drive colon, less a final ".dat"
  // in any case, cut to 60 characters. For the long path, removing "data/" and ".dat" leaves 60
  // p's and 20 q's, and the cut drops the q's. "Parts.dat.bak" keeps its ".dat" because that is
  // not at the end.
  const struct {
    std::string Given;
    std::string Stored;
  } cases[] = {
      {"Parts", "Parts"},
      {"Parts.dat", "Parts"},
      {"C:\\data\\Parts.dat", "Parts"},
      {"/srv/data/Parts.DAT", "Parts"},
      {"d:Parts.Dat", "Parts"},
      {"data\\Parts.txt", "Parts.txt"},
      {"Parts.dat.bak", "Parts.dat.bak"},
      {"data/" + sixty + "qqqqqqqqqqqqqqqqqqqq.dat", sixty},
      {sixty + std::string(20, 'q'), sixty},
  };
  TDataCursor& cursor = NewCursor();
  for (const auto& Case : cases) {
    // Naming the table is allowed here because the cursor is never opened; both setters shorten
    // names by the same rule.
    cursor.SetTableName(Case.Given);
    EXPECT_EQ(cursor.TableName(), Case.Stored) << Case.Given;
    cursor.SetErrorTableName(Case.Given);
    EXPECT_EQ(cursor.ErrorTableName(), Case.Stored) << Case.Given;
  }
}

TEST_F(DataCursorTest, AnOpenCursorKeepsItsTableNameButTakesAnErrorName) {
  TDataCursor& cursor = NewCursor();
  cursor.OpenCursor();
  // Caught by hand because the database name is checked too, beyond the code and table name that
  // RaisedError compares. The flag is needed: if nothing were thrown, the checks in the handler
  // would be skipped unnoticed.
  bool raised = false;
  try {
    cursor.SetTableName("Other");
  } catch (const EKolvexEngineError& E) {
    raised = true;
    EXPECT_EQ(E.ErrorCode, KOLVEX_TABLEOPEN);
    EXPECT_EQ(E.ErrorTableName, "Parts");
    EXPECT_EQ(E.ErrorDatabaseName, directory_->ProperDataDirectoryName());
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(cursor.TableName(), "Parts");

  // Only the name used in messages changes, shortened like a table name. ProperTableName and the
  // errors raised from now on prefer it to "Parts", while the same table stays open.
  cursor.SetErrorTableName("dir\\Op amps.dat");
  EXPECT_EQ(cursor.ProperTableName(), "Op amps");
  EXPECT_EQ(RaisedError([&] { cursor.CheckNotOpen(); }),
            (TRaisedError{KOLVEX_TABLEOPEN, "Op amps"}));
}

// ---- The table's header ----

TEST_F(DataCursorTest, AClosedCursorReadsTheHeaderFromDiskWithoutOpeningTheTable) {
  TDataCursor& cursor = NewCursor();
  // Gathers the values as text so that one comparison covers them all, before and after the open.
  // The update time differs from run to run, so it is reduced to whether it is set.
  const auto values = [&] {
    return std::vector<std::string>{std::to_string(cursor.IndexPageSize()),
                                    std::to_string(cursor.IndexPageBufferSize()),
                                    std::to_string(cursor.BlobBlockSize()),
                                    std::to_string(cursor.BlobBlockBufferSize()),
                                    std::to_string(cursor.LocaleID()),
                                    std::to_string(cursor.UserMajorVersion()),
                                    std::to_string(cursor.UserMinorVersion()),
                                    cursor.VersionNum(),
                                    cursor.Description(),
                                    std::to_string(cursor.Encrypted()),
                                    std::to_string(cursor.LastAutoIncID()),
                                    cursor.Password(),
                                    std::to_string(cursor.LastUpdated() > 0)};
  };
  const std::vector<std::string> closed = values();
  // The buffer sizes are what a page or block leaves for content: 1024 - 13 = 1011 for an index
  // page and 512 - 18 = 494 for a BLOB block.
  EXPECT_EQ(closed, (std::vector<std::string>{"1024", "1011", "512", "494", "0", "1", "2", "4.00",
                                              "Op amps", "0", "0", "", "1"}));
  EXPECT_FALSE(directory_->HasOpenTables());
  cursor.OpenCursor();
  EXPECT_EQ(values(), closed) << "an open cursor reads the same from the shared table";
  // The list above only tells that a time is set; here the time itself is compared with the
  // table's.
  EXPECT_DOUBLE_EQ(cursor.LastUpdated(), cursor.DataTable()->LastUpdated());
}

TEST_F(DataCursorTest, AClosedHeaderNamesTheTableInItsErrors) {
  TDataCursor& missing = NewCursor("Missing");
  const TRaisedError notFound = RaisedError([&] { missing.IndexPageSize(); });
  EXPECT_EQ(notFound, (TRaisedError{KOLVEX_OSENOENT, "Missing"}));

  // A file that is not a table of this engine.
  { std::ofstream(folder_ / "Foreign.dat") << std::string(600, 'x'); }
  TDataCursor& foreign = NewCursor("Foreign");
  // 600 bytes are enough to get as far as the signature, which does not match. The five bytes of
  // the next file fail earlier, as too short for a header, and so raise a different code.
  EXPECT_EQ(RaisedError([&] { foreign.BlobBlockSize(); }),
            (TRaisedError{KOLVEX_BADSIGNATURE, "Foreign"}));
  { std::ofstream(folder_ / "Short.dat") << "short"; }
  TDataCursor& truncated = NewCursor("Short");
  EXPECT_EQ(RaisedError([&] { truncated.BlobBlockSize(); }),
            (TRaisedError{KOLVEX_HEADERCORRUPT, "Short"}));
}

TEST_F(DataCursorTest, AClosedEncryptedTableNeedsTheSessionsPassword) {
  testing::CreateTestTable(*directory_, "Secret", false, "sesame");
  TDataCursor& cursor = NewCursor("Secret");
  EXPECT_TRUE(cursor.Encrypted());
  EXPECT_EQ(cursor.Password(), "sesame");
  // The cursor read the password successfully just before, yet the next read is refused: the
  // session's passwords are looked up again on each read, and an earlier success is not
  // remembered.
  session_->DeletePassword("sesame");
  EXPECT_EQ(RaisedError([&] { cursor.Password(); }),
            (TRaisedError{KOLVEX_NOTSUFFTABLERIGHTS, "Secret"}));
}

// ---- Field definitions ----

TEST_F(DataCursorTest, FieldsKnowTheTableAndDatabaseTheyCameFrom) {
  TDataCursor& cursor = NewCursor();
  cursor.OpenCursor();
  const TFieldDefinition* name = cursor.GetFieldDefinition(2);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->FieldOrigin, "Parts.Name");
  EXPECT_EQ(name->OriginFieldNum, 2);
  EXPECT_EQ(name->FieldDatabaseOrigin, directory_->Directory());
  // Field numbers start at 1, so with two fields 3 is the first one past the end; it gives null
  // and no error.
  EXPECT_EQ(cursor.GetFieldDefinition(3), nullptr);
  EXPECT_FALSE(cursor.HasValidityChecks() || cursor.HasDefaultValues() ||
               cursor.HasAutoIncFields() || cursor.HasExpressionFields());

  TDataCursor& resultSet = NewCursor();
  resultSet.SetResultSet(true);
  resultSet.OpenCursor();
  // A result set leaves the table and field name of the origin empty but still records the field's
  // number.
  EXPECT_EQ(resultSet.GetFieldDefinition(2)->FieldOrigin, "");
  EXPECT_EQ(resultSet.GetFieldDefinition(2)->OriginFieldNum, 2);
}

TEST_F(DataCursorTest, SummaryFlagsComeFromTheDefinitions) {
  // Each field takes one flag byte and then its data, which gives the offsets: Id at 25 needs 1 +
  // 4 bytes, so Code starts at 30; Code needs 1 + 11, so Qty starts at 42.
  std::vector<TFieldDefinition> fields = {
      testing::TestField(1, "Id", kDataTypeInteger, 0, 4, 25),
      testing::TestField(2, "Code", kDataTypeString, 10, 11, 30),
      testing::TestField(3, "Qty", kDataTypeInteger, 0, 4, 42),
  };
  // One property on each field, so that each summary flag below has a single source: Required
  // turns on the validity checks, Default the default values. No field is computed, so the
  // expression flag stays off.
  fields[0].SubType = kSubTypeAutoInc;
  fields[1].Required = true;
  fields[2].Default = "1";
  TDataTable& table = directory_->CreateDataTable("Flags", 0, 1, 0, false, "", "", 1024, 512, -1,
                                                  fields, {}, false, false, false);
  directory_->CloseDataTable(table, true, false, false, false);
  TDataCursor& cursor = NewCursor("Flags");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.HasAutoIncFields());
  EXPECT_TRUE(cursor.HasValidityChecks());
  EXPECT_TRUE(cursor.HasDefaultValues());
  EXPECT_FALSE(cursor.HasExpressionFields());
}

// A result set's record hash is that of its fields' images alone: neither a
// hidden field nor the bytes that round the record's length up count, even
// where the visible fields lie one after the other from the header on.
TEST_F(DataCursorTest, AResultSetsRecordHashReadsItsVisibleFieldsAlone) {
  for (const bool qtyHidden : {false, true}) {
    // Both rounds create their table in the same folder, so each needs a name of its own.
    const std::string name = qtyHidden ? "HiddenQty" : "Visible";
    std::vector<TFieldDefinition> fields = {
        testing::TestField(1, "Id", kDataTypeInteger, 0, 4, 25),
        testing::TestField(2, "Code", kDataTypeString, 10, 11, 30),
        testing::TestField(3, "Qty", kDataTypeInteger, 0, 4, 42)};
    fields[2].Hidden = qtyHidden;
    TDataTable& table = directory_->CreateDataTable(name, 0, 1, 0, false, "", "", 1024, 512, -1,
                                                    fields, {}, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    TDataCursor& cursor = NewCursor(name);
    cursor.SetResultSet(true);
    cursor.OpenCursor();
    std::vector<uint8_t> image(cursor.RecordSize());
    // The pattern puts non-zero bytes where Qty lies as well: offset 42 gets 42 * 7 + 1 = 295,
    // stored as 39. A hash that read the hidden field would therefore differ from the expected
    // one, which has zeros there.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    // What a user sees of the record: each visible field's flag and value.
    std::vector<uint8_t> visible(image.size(), 0);
    for (const TFieldDefinition& field : fields)
      if (!field.Hidden)
        std::memcpy(&visible[field.Offset], &image[field.Offset], field.DataSize + 1u);
    // What does not count is hashed as zeros, not left out: the expected digest runs from the end
    // of the header over the full record length. Shortening the input instead would change every
    // hash.
    EXPECT_EQ(MD5DigestToStr(cursor.CalcRecordHash(image.data())),
              MD5DigestToStr(MD5DigestOfBuffer(visible.data() + kRecordHeaderSize,
                                               visible.size() - kRecordHeaderSize)))
        << name;
  }
}

TEST_F(DataCursorTest, ComputedFieldsAreLaidOutAfterTheRecordOnce) {
  TDataCursor& cursor = NewCursor();
  cursor.SetResultSet(true);
  cursor.OpenCursor();
  const uint16_t physical = cursor.RecordSize();
  // The offsets of 0 are placeholders that the mapping replaces. "Twice" goes right behind the
  // physical record and takes 1 + 4 = 5 bytes, "Label" follows and takes 1 + 10 = 11, so the
  // record grows by 16.
  std::vector<TFieldDefinition> mapping = {
      *cursor.GetFieldDefinition(1), testing::TestField(2, "Twice", kDataTypeInteger, 0, 4, 0),
      testing::TestField(3, "Label", kDataTypeString, 9, 10, 0)};
  mapping[1].ExpressionField = true;
  mapping[2].ExpressionField = true;
  // The second round maps onto a record that is already extended. The layout must start from the
  // physical length again, or the size would reach physical + 32.
  for (int round = 0; round < 2; ++round) {
    cursor.SetFieldMapping(mapping);
    EXPECT_EQ(cursor.FieldCount(), 3);
    EXPECT_TRUE(cursor.HasExpressionFields());
    EXPECT_EQ(cursor.GetFieldDefinition(1)->Offset, 25) << "a physical field stays in place";
    EXPECT_EQ(cursor.GetFieldDefinition(2)->Offset, physical);
    EXPECT_EQ(cursor.GetFieldDefinition(3)->Offset, physical + 5);
    EXPECT_EQ(cursor.RecordSize(), physical + 5 + 11) << "round " << round;
  }
  // Going back to the default mapping does not shrink the record: the room for the computed fields
  // stays.
  cursor.SetDefaultFieldMapping();
  EXPECT_EQ(cursor.RecordSize(), physical + 16);

  // The record would need physical + 5 + 65501 bytes, more than the 65535 a uint16_t can hold. The
  // size is checked before the mapping is taken over, so field 3 keeps its old 10 bytes.
  mapping[2].DataSize = 65500;
  EXPECT_EQ(RaisedError([&] { cursor.SetFieldMapping(mapping); }),
            (TRaisedError{KOLVEX_RECTOOBIG, "Parts"}));
  EXPECT_EQ(cursor.GetFieldDefinition(3)->DataSize, 10)
      << "a mapping that does not fit changes nothing";
}

// ---- Callbacks ----

TEST_F(DataCursorTest, CallbacksReachTheirClientObjects) {
  struct TRecorder {
    std::vector<std::string> Calls;
    // Callbacks are plain function pointers, so these are static and find their recorder through
    // the client pointer.
    static bool Stepped(void* Client, const std::string& Step, uint16_t Percent) {
      static_cast<TRecorder*>(Client)->Calls.push_back(Step + " " + std::to_string(Percent));
      return true;
    }
    static bool Log(void* Client, const std::string& Message) {
      static_cast<TRecorder*>(Client)->Calls.push_back("log " + Message);
      return true;
    }
    static bool Lost(void* Client, uint8_t Cause, const std::string& Context, bool& Continue,
                     bool& StopAsking) {
      static_cast<TRecorder*>(Client)->Calls.push_back("lost " + std::to_string(Cause) + " " +
                                                       Context);
      // The answers go back through the references. Both are the opposite of what the test passes
      // in, so the checks at the end can tell that they arrived.
      Continue = false;
      StopAsking = true;
      return true;
    }
  };
  TRecorder first;
  TRecorder second;
  TDataCursor& cursor = NewCursor();
  cursor.SetSteppedProgressCallback(&first, &TRecorder::Stepped);
  cursor.SetLogCallback(&first, &TRecorder::Log);
  cursor.SetDataLostCallback(&first, &TRecorder::Lost);
  cursor.DoSteppedProgress("Copying", 40);
  // Replaces the client object of the callbacks already installed and keeps their functions. The
  // step reported before it is in the first recorder, the two calls after it in the second.
  cursor.CheckCallbacks(&second);
  cursor.DoLog("done");
  bool proceed = true;
  bool stopAsking = false;
  cursor.DoDataLost(dlKeyViolation, "Parts 7", proceed, stopAsking);
  cursor.DoProgress(30);  // none installed

  EXPECT_EQ(first.Calls, std::vector<std::string>{"Copying 40"});
  EXPECT_EQ(second.Calls, (std::vector<std::string>{"log done", "lost 1 Parts 7"}));
  EXPECT_FALSE(proceed);
  EXPECT_TRUE(stopAsking);
}

// ---- Change detection within the process ----

TEST_F(DataCursorTest, OnlyCursorsThatShareTheTableDetectItsChanges) {
  // Detects tells whether the cursor notices a change at all, ChecksResync whether
  // ReadLockOrDetectChanges also brings its stamp up to date. Only switching off the cursor's own
  // detection separates the two: the change is seen, but the cursor stays behind until a read
  // lock.
  const struct {
    const char* Name;
    bool Exclusive;
    bool MarkedReadOnly;
    bool NoCursorChangeDetection;
    bool Detects;
    bool ChecksResync;
  } cases[] = {
      {"shared", false, false, false, true, true},
      {"without cursor detection", false, false, true, true, false},
      {"exclusive", true, false, false, false, false},
      {"marked read-only", false, true, false, false, false},
  };
  for (const auto& Case : cases) {
    SCOPED_TRACE(Case.Name);
    const std::string dataFile = folder_ / "Parts.dat";
    // Must come before the open, which is when the file's mode decides whether the table counts as
    // marked read-only.
    chmod(dataFile.c_str(), Case.MarkedReadOnly ? 0444 : 0644);
    TDataCursor& cursor = NewCursor();
    cursor.SetExclusive(Case.Exclusive);
    cursor.SetNoCursorChangeDetection(Case.NoCursorChangeDetection);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.MarkedReadOnly(), Case.MarkedReadOnly);
    EXPECT_EQ(cursor.ReadOnly(), Case.MarkedReadOnly);
    TDataTable& table = *cursor.DataTable();

    // Another cursor of the table appended a record; a table marked
    // read-only only moves its stamps in memory.
    if (Case.MarkedReadOnly) {
      table.IncRecordCount();
      table.UpdateHeaderStamps(true, true, false);
    } else {
      // Appends through the table and not through the cursor, so that the cursor's own stamp falls
      // behind.
      testing::AppendTestRecord(table, 1);
    }
    EXPECT_EQ(cursor.PerformChangeDetection(), Case.Detects);
    cursor.ReadLockOrDetectChanges();
    cursor.ReadUnlockTable();
    EXPECT_EQ(cursor.LastDataUpdateStamp() == table.LastDataUpdateStamp(), Case.ChecksResync);

    // The read lock re-synchronises whatever the cursor's own switch says.
    cursor.Refresh();
    EXPECT_FALSE(cursor.PerformChangeDetection());
    // For the exclusive and read-only cases the stamps still differ after the refresh. A false
    // from PerformChangeDetection there means that such a cursor does not look, not that it is in
    // step.
    EXPECT_EQ(cursor.LastDataUpdateStamp() == table.LastDataUpdateStamp(), Case.Detects);

    // The table has to be closed before the next case, which opens it in another way or with
    // another file mode.
    cursors_.clear();
    chmod(dataFile.c_str(), 0644);
  }
}

// ---- Change detection against another process ----

class CursorPeerTest : public testing::TTablePeersTest {
 protected:
  void TearDown() override {
    cursor_.reset();
    // The session starts only in OpenCursor, so a test that ends before calling it has none to
    // close.
    if (session_ != nullptr) GetDataSessions().CloseDataSession(session_);
  }
  TDataCursor& OpenCursor() {
    session_ = &testing::StartTestSession();
    cursor_ = std::make_unique<TDataCursor>(Directory(*session_));
    cursor_->SetTableName("Parts");
    cursor_->OpenCursor();
    return *cursor_;
  }

  TDataSession* session_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

// The first field lies at offset 25 with its flag byte in front, so the value starts at 26. That
// is not a multiple of four, hence the copy instead of a cast.
int32_t NumOf(const TRecord& Record) {
  int32_t value = 0;
  std::memcpy(&value, Record.Buffer() + 26, sizeof value);
  return value;
}

TEST_F(CursorPeerTest, ASharedCursorSeesAnotherProcessesChangesAndCatchesUp) {
  // The peer forks before this process opens anything of the database.
  auto peer = StartPeer([](testing::TPeerProcess& Self, TDataTable& Table) {
    // Each side waits for the other's message before it goes on, so a change is complete when the
    // cursor looks for it, and no step depends on timing.
    PEER_CHECK(Self.Receive() == testing::kGo, 1);
    testing::AppendTestRecord(Table, 5);
    Self.Send(testing::kDone);
    PEER_CHECK(Self.Receive() == testing::kGo, 2);
    testing::PutTestRecord(Table, 1, 9);
    testing::AppendTestRecord(Table, 7);
    Self.Send(testing::kDone);
    PEER_CHECK(Self.Receive() == testing::kGo, 3);
    testing::AppendTestRecord(Table, 11);
    Self.Send(testing::kDone);
    return 0;
  });
  TDataCursor& cursor = OpenCursor();
  TDataTable& table = *cursor.DataTable();
  // The records the peer appends have no keys: the cursor finds none in
  // its index, and its re-synchronisation shows in the stamps and counts.
  EXPECT_EQ(cursor.EndSequenceNumber(), 0);

  // The read lock finds the append.
  peer->Send(testing::kGo);
  ASSERT_EQ(peer->Receive(), testing::kDone);
  cursor.Refresh();
  EXPECT_EQ(cursor.TotalRecordCount(), 1);
  EXPECT_EQ(cursor.LastDataUpdateStamp(), table.LastDataUpdateStamp());

  // A fetch that misses the cache finds the change and hands back nothing;
  // the cursor catches up and fetches again.
  peer->Send(testing::kGo);
  ASSERT_EQ(peer->Receive(), testing::kDone);
  // Empties the table's cache. With record 1 still in it, the fetch could be answered from memory
  // with the old value 5 and never meet the change.
  table.FreeBuffers(false);
  TRecordHold record;
  EXPECT_FALSE(cursor.GetRecord(1, false, kReadNoDirection, record, true));
  EXPECT_FALSE(record);
  cursor.CheckForChanges();
  // The peer rewrote record 1, which adds nothing to the count, and appended one record: 1 + 1 =
  // 2.
  EXPECT_EQ(cursor.TotalRecordCount(), 2);
  EXPECT_EQ(cursor.LastDataUpdateStamp(), table.LastDataUpdateStamp());
  ASSERT_TRUE(cursor.GetRecord(1, false, kReadNoDirection, record, true));
  EXPECT_EQ(NumOf(*record), 9);
  record.Release();
  cursor.ReadUnlockTable();

  // Under strict change detection every read starts with the read lock.
  session_->SetStrictChangeDetection(true);
  peer->Send(testing::kGo);
  ASSERT_EQ(peer->Receive(), testing::kDone);
  cursor.ReadLockOrDetectChanges();
  EXPECT_EQ(cursor.TotalRecordCount(), 3);
  EXPECT_EQ(cursor.LastDataUpdateStamp(), table.LastDataUpdateStamp());
  cursor.ReadUnlockTable();
  EXPECT_EQ(peer->Join(), 0);
}

// Lets every record through, so these filters matter only for the refreshes they cause.
bool PassesAll(void*, int32_t, const uint8_t*, int32_t) { return true; }

TEST_F(CursorPeerTest, AFilterRefreshTakesTheReadLockOnlyWhereAnotherProcessMayHaveChangedTheTable) {
  auto peer = StartPeer([](testing::TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == testing::kGo, 1);
    // Held without writing: the change count stays as it was.
    Table.WriteLockTable();
    Self.Send(testing::kDone);
    PEER_CHECK(Self.Receive() == testing::kGo, 2);
    Table.WriteUnlockTable();
    testing::AppendTestRecord(Table, 5);
    Table.WriteLockTable();
    Self.Send(testing::kDone);
    PEER_CHECK(Self.Receive() == testing::kGo, 3);
    Table.WriteUnlockTable();
    Self.Send(testing::kDone);
    PEER_CHECK(Self.Receive() == testing::kGo, 4);
    Table.WriteLockTable();
    Self.Send(testing::kDone);
    PEER_CHECK(Self.Receive() == testing::kGo, 5);
    Table.WriteUnlockTable();
    return 0;
  });
  TDataCursor& cursor = OpenCursor();
  TDataTable& table = *cursor.DataTable();
  // A read lock the peer's write lock keeps out gives up at once.
  struct TQuickReadLock {
    TQuickReadLock() : Saved(GetDataEngine().FReadLockRetries) {
      GetDataEngine().FReadLockRetries = 1;
    }
    // A failed ASSERT returns from the test early, so the engine's setting is put back by a
    // destructor; otherwise later tests in this process would run with a single retry.
    ~TQuickReadLock() { GetDataEngine().FReadLockRetries = Saved; }
    uint16_t Saved;
  } quickReadLock;
  int32_t handle = 0;
  cursor.AddCallbackFilter(nullptr, &PassesAll, false, handle);
  cursor.ActivateFilter(handle);

  // Nothing changed since the caches were in step: no refresh needs the
  // lock, a filter built anew included, and the peer's write lock holds
  // none up.
  peer->Send(testing::kGo);
  ASSERT_EQ(peer->Receive(), testing::kDone);
  int32_t built = 0;
  cursor.AddCallbackFilter(nullptr, &PassesAll, false, built);
  // ErrorOf gives 0 when nothing is raised. The peer holds its write lock during these calls, so
  // any attempt at a read lock would show up as KOLVEX_READLOCK.
  EXPECT_EQ(testing::ErrorOf([&] { cursor.ActivateFilter(built); }), 0);
  EXPECT_EQ(testing::ErrorOf([&] { cursor.DeactivateFilter(handle); }), 0);
  EXPECT_EQ(testing::ErrorOf([&] { cursor.DropFilter(handle); }), 0);
  EXPECT_EQ(testing::ErrorOf([&] { cursor.DropFilter(built); }), 0);
  EXPECT_TRUE(table.DataTableLocks()->LockStates().Empty());

  // The peer appended and holds the write lock again: a refresh, a build
  // or not, must go through the lock to see the change, and finds it taken.
  cursor.AddCallbackFilter(nullptr, &PassesAll, false, handle);
  // The filter is added before the peer is told to go on, so only activating and deactivating it
  // meet the changed and locked table.
  peer->Send(testing::kGo);
  ASSERT_EQ(peer->Receive(), testing::kDone);
  EXPECT_EQ(testing::ErrorOf([&] { cursor.ActivateFilter(handle); }), KOLVEX_READLOCK);
  EXPECT_EQ(testing::ErrorOf([&] { cursor.DeactivateFilter(handle); }), KOLVEX_READLOCK);

  // Once the peer let go, the lock finds the append and the cursor
  // catches up.
  peer->Send(testing::kGo);
  // The wait matters: with a single try for the lock, a call made before the peer has let go would
  // fail.
  ASSERT_EQ(peer->Receive(), testing::kDone);
  cursor.DeactivateFilter(handle);
  EXPECT_EQ(cursor.TotalRecordCount(), 1);
  EXPECT_EQ(cursor.LastDataUpdateStamp(), table.LastDataUpdateStamp());

  // Under strict change detection every refresh takes the lock, changed
  // table or not.
  session_->SetStrictChangeDetection(true);
  // Activated while the table is free, since under strict detection this refresh takes the lock
  // too. The peer locks only afterwards, so the deactivation is the call that is refused, though
  // no record changed in between.
  cursor.ActivateFilter(handle);
  peer->Send(testing::kGo);
  ASSERT_EQ(peer->Receive(), testing::kDone);
  EXPECT_EQ(testing::ErrorOf([&] { cursor.DeactivateFilter(handle); }), KOLVEX_READLOCK);
  peer->Send(testing::kGo);
  EXPECT_EQ(peer->Join(), 0);
}

}  // namespace
}  // namespace kolvex
