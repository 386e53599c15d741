// A database folder that others can write to: names that lead elsewhere
// through symbolic links, special files in place of table files, and a lock
// file that cannot be written. The engine refuses them with an engine error
// and never writes through them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/transaction_journal.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/rollback_journal.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::ReadFileBytes;
using testing::TempDirectory;
using testing::TFileBytes;
using testing::TRaisedError;
using testing::WriteFileBytes;
using testing::WriteFileText;

namespace fs = std::filesystem;

const TFileBytes kOutsideContent = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

class HostileDirectoryTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing::InitializeTestEngine();
    session = &testing::StartTestSession();
    WriteFileBytes(Outside("victim"), kOutsideContent);
  }
  void TearDown() override {
    GetDataSessions().CloseDataSession(session);
    GetDataEngine().FLockRetryPause = nullptr;
  }

  TDataDirectory& Database() {
    return session->OpenDataDirectory("Parts", folder.path(), false, false);
  }
  std::string Inside(const std::string& Name) const { return folder / Name; }
  std::string Outside(const std::string& Name) const { return outside / Name; }
  // Name in the database folder becomes a symbolic link to Target.
  void Link(const std::string& Name, const std::string& Target) const {
    fs::remove(Inside(Name));
    fs::create_symlink(Target, Inside(Name));
  }

  TempDirectory folder;
  TempDirectory outside;
  TDataSession* session = nullptr;
};

TEST_F(HostileDirectoryTest, ATableIsNotCreatedThroughALinkToAFileElsewhere) {
  for (const std::string file : {"Parts.dat", "Parts.idx", "Parts.blb"}) {
    SCOPED_TRACE(file);
    Link(file, Outside("victim"));
    EXPECT_EQ(RaisedError([&] { testing::CreateTestTable(Database(), "Parts", true); }),
              (TRaisedError{KOLVEX_OSEACCES, folder.path() + "\\" + file}));
    EXPECT_EQ(ReadFileBytes(Outside("victim")), kOutsideContent);
    EXPECT_TRUE(fs::is_symlink(Inside(file)));
    fs::remove(Inside(file));
  }
}

TEST_F(HostileDirectoryTest, ATableWhoseFilesLinkElsewhereIsNotOpened) {
  TDataSession& other = testing::StartTestSession();
  testing::CreateTestTable(other.OpenDataDirectory("Elsewhere", outside.path(), false, false),
                           "Parts");
  GetDataSessions().CloseDataSession(&other);
  const TFileBytes data = ReadFileBytes(Outside("Parts.dat"));
  for (const std::string file : {"Parts.dat", "Parts.idx"}) {
    SCOPED_TRACE(file);
    for (const std::string copied : {"Parts.dat", "Parts.idx"}) {
      fs::remove(Inside(copied));
      fs::copy_file(Outside(copied), Inside(copied));
    }
    Link(file, Outside(file));
    EXPECT_EQ(RaisedError([&] { testing::OpenSharedTable(Database(), "Parts"); }),
              (TRaisedError{KOLVEX_OSEACCES, "Parts"}));
    EXPECT_FALSE(Database().HasOpenTables());
  }
  EXPECT_EQ(ReadFileBytes(Outside("Parts.dat")), data);
}

// A name the registry reserved for a temporary file, replaced by a link
// before the file is created in it.
TEST_F(HostileDirectoryTest, ATemporaryFileIsNotCreatedThroughALink) {
  const std::string name =
      GetFileRegistry().GetTempFileName(folder.path() + "/", ".tmp", false, false);
  ASSERT_FALSE(name.empty());
  Link(fs::path(name).filename(), Outside("victim"));
  TEngineFile temporary;
  temporary.SetFileName(name);
  EXPECT_EQ(RaisedError([&] { temporary.CreateFile(); }), (TRaisedError{KOLVEX_OSEACCES, name}));
  EXPECT_EQ(ReadFileBytes(Outside("victim")), kOutsideContent);
}

// What makes a lock file unusable, done to a database holding table Parts.
struct TUnusableLockFile {
  const char* Name;
  std::function<void(HostileDirectoryTest&)> Spoil;
};

// Without its lock file a process could neither keep others from the
// database nor see their locks: only a caller that asked for read-only use
// may open it, and nothing written to it is taken without reaching the disk.
TEST_F(HostileDirectoryTest, ADatabaseWhoseLockFileCannotBeWrittenOpensOnlyForReading) {
  const TUnusableLockFile cases[] = {
      {"a directory in its place",
       [](auto& T) {
         fs::remove(T.Inside("kolvex.lck"));
         fs::create_directory(T.Inside("kolvex.lck"));
       }},
      {"nobody may write it",
       [](auto& T) { ASSERT_EQ(chmod(T.Inside("kolvex.lck").c_str(), 0444), 0); }},
      {"none, in a folder nobody may write",
       [](auto& T) {
         fs::remove(T.Inside("kolvex.lck"));
         ASSERT_EQ(chmod(T.folder.path().c_str(), 0555), 0);
       }},
      {"a link to a file elsewhere", [](auto& T) { T.Link("kolvex.lck", T.Outside("victim")); }},
  };
  // A refused open is not tried again after 100 ms sleeps here.
  GetDataEngine().FLockRetryPause = [](uint32_t) {};
  for (const TUnusableLockFile& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TDataSession& writer = testing::StartTestSession();
      TDataDirectory& database = writer.OpenDataDirectory("Parts", folder.path(), false, false);
      testing::CreateTestTable(database, "Parts");
      testing::AppendTestRecord(testing::OpenSharedTable(database, "Parts"), 7);
      GetDataSessions().CloseDataSession(&writer);
    }
    const TFileBytes data = ReadFileBytes(Inside("Parts.dat"));
    c.Spoil(*this);

    TDataSession& writer = testing::StartTestSession();
    EXPECT_EQ(RaisedError([&] { writer.OpenDataDirectory("Parts", folder.path(), false, false); }),
              (TRaisedError{KOLVEX_OSEACCES, folder.path() + "\\kolvex.lck"}));
    GetDataSessions().CloseDataSession(&writer);

    TDataSession& reader = testing::StartTestSession();
    TDataDirectory& database = reader.OpenDataDirectory("Parts", folder.path(), false, false, true);
    EXPECT_TRUE(database.ReadOnly());
    TDataTable& parts = testing::OpenSharedTable(database, "Parts");
    EXPECT_EQ(testing::TestRecordValue(parts, 1), 7);
    EXPECT_EQ(RaisedError([&] { testing::AppendTestRecord(parts, 8); }).Code, KOLVEX_WRITEERR);
    EXPECT_EQ(RaisedError([&] { testing::CreateTestTable(database, "Makers"); }),
              (TRaisedError{KOLVEX_OSEACCES, "Makers"}));
    // Asked again without read-only, the open database is refused too.
    EXPECT_EQ(
        RaisedError([&] { reader.OpenDataDirectory("Parts", folder.path(), false, false); }).Code,
        KOLVEX_OSEACCES);
    GetDataSessions().CloseDataSession(&reader);
    EXPECT_EQ(ReadFileBytes(Inside("Parts.dat")), data);
    EXPECT_EQ(ReadFileBytes(Outside("victim")), kOutsideContent);

    chmod(folder.path().c_str(), 0755);
    fs::remove_all(Inside("kolvex.lck"));
    fs::remove(Inside("Parts.dat"));
    fs::remove(Inside("Parts.idx"));
  }
}

// A pipe, a socket or a device in place of a table file could block the
// open or act on it: it is refused at once. The child's alarm turns a hang
// into a failure.
TEST_F(HostileDirectoryTest, ASpecialFileInPlaceOfATableFileIsRefusedWithoutWaiting) {
  testing::CreateTestTable(Database(), "Parts");
  GetDataSessions().CloseDataSession(session);
  session = nullptr;
  for (const std::string file : {"Parts.dat", "Parts.idx"}) {
    SCOPED_TRACE(file);
    const TFileBytes content = ReadFileBytes(Inside(file));
    fs::remove(Inside(file));
    ASSERT_EQ(mkfifo(Inside(file).c_str(), 0666), 0);
    EXPECT_EQ(testing::RunInChildProcess([&] {
                alarm(5);
                testing::InitializeTestEngine();
                TDataSession& own = testing::StartTestSession();
                TDataDirectory& database =
                    own.OpenDataDirectory("Parts", folder.path(), false, false);
                const TRaisedError refused =
                    RaisedError([&] { testing::OpenSharedTable(database, "Parts"); });
                return refused == TRaisedError{KOLVEX_OSEACCES, "Parts"} ? 0 : 1;
              }),
              0);
    fs::remove(Inside(file));
    WriteFileBytes(Inside(file), content);
  }
  session = &testing::StartTestSession();
}

// ---- Journals and notes planted in the folder ----

// What a planted journal must leave as it was: the victim outside, a file
// of the same name as a table's in a folder inside, and the files of
// Topics and Templates.
class PlantedJournalTest : public HostileDirectoryTest {
 public:
  void SetUp() override {
    HostileDirectoryTest::SetUp();
    for (const std::string table : {"Topics", "Templates"})
      testing::CreateTestTable(Database(), table, true);
    fs::create_directory(Inside("sub"));
    WriteFileBytes(Inside("sub/Topics.dat"), kOutsideContent);
    for (const std::string& file : kKeptFiles) kept.push_back(ReadFileBytes(Inside(file)));
    CloseSession();
  }
  void CloseSession() {
    GetDataSessions().CloseDataSession(session);
    session = nullptr;
  }
  void StartSession() { session = &testing::StartTestSession(); }

  // The victim outside as the database folder reaches it, "..", the
  // outside folder and the victim with Delimiter between them.
  std::string UpAndOut(char Delimiter, const std::string& Name = "victim") const {
    return std::string("..") + Delimiter + fs::path(outside.path()).filename().string() +
           Delimiter + Name;
  }
  void ExpectNothingChanged() const {
    EXPECT_EQ(ReadFileBytes(Outside("victim")), kOutsideContent);
    for (std::size_t i = 0; i < kKeptFiles.size(); ++i)
      EXPECT_EQ(ReadFileBytes(Inside(kKeptFiles[i])), kept[i]) << kKeptFiles[i];
  }

  const std::vector<std::string> kKeptFiles = {"Topics.dat",    "Topics.idx",    "Topics.blb",
                                               "Templates.dat", "Templates.idx", "Templates.blb",
                                               "sub/Topics.dat"};
  std::vector<TFileBytes> kept;
  const pid_t gone = testing::GoneProcess();
};

// A move journal of a writer that has gone is finished by the next open of
// its table or of the folder: only while it names plain files of its own
// table (and, for a rename, of the table it lists the journal of), or the
// engine's staged files. Any other is refused at both opens, naming the
// table it is under, and nothing of it is done.
TEST_F(PlantedJournalTest, AMoveJournalNamingFilesNotItsTablesIsRefusedAndNothingMoves) {
  using TMoves = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* Name;
    std::string Table;  // the journal is the move journal of its data file
    TMoves Moves;
  } cases[] = {
      {"a discard up and out", "Zed", {{"", UpAndOut('/')}}},
      {"a discard up and out through backslashes", "Zed", {{"", UpAndOut('\\')}}},
      {"a discard by a full path", "Zed", {{"", Outside("victim")}}},
      {"a file moved in from outside", "Zed", {{UpAndOut('/'), "Zed.dat"}}},
      {"a table's file moved out", "Topics", {{"Topics.dat", UpAndOut('/')}}},
      {"a table's name in a folder inside", "Topics", {{"", "sub/Topics.dat"}}},
      {"another table's files moved onto its own",
       "Topics",
       {{"Templates.idx", "Topics.idx"}, {"Templates.dat", "Topics.dat"}}},
      {"its own files moved onto another table's", "Templates", {{"Templates.dat", "Topics.dat"}}},
      {"a third table's journal", "Zed", {{"Templates.dat", "Topics.dat"}}},
      {"another table's journal listed but a third's files",
       "Topics",
       {{"Zed.dat", "Topics.dat"}, {"", "Templates.dat.mvj"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string journal = Inside(c.Table + ".dat.mvj");
    const TRaisedError refused{KOLVEX_FILECORRUPT, c.Table};
    // Met by the table's open, the folder open before the journal came.
    StartSession();
    TDataDirectory& database = Database();
    WriteFileBytes(journal, testing::MoveJournalBytes(gone, c.Moves));
    EXPECT_EQ(RaisedError([&] { testing::OpenSharedTable(database, c.Table); }), refused);
    EXPECT_FALSE(database.HasOpenTables());
    CloseSession();
    // Met by the folder's open.
    StartSession();
    EXPECT_EQ(RaisedError([&] { Database(); }), refused);
    CloseSession();
    ExpectNothingChanged();
    EXPECT_TRUE(fs::exists(journal));
    fs::remove(journal);
  }
  StartSession();
}

// A transaction journal lists the rollback journals of the tables of its
// commit, which recovery reads; it is deleted once none names it. One of a
// gone writer that lists anything but a rollback journal of its folder
// refuses the folder's open, naming it, and stays.
TEST_F(PlantedJournalTest, ATransactionJournalListingOtherFilesRefusesTheFolderAndStays) {
  const std::string name = std::to_string(gone) + "-1-0.txj";
  for (const std::string& listed :
       {UpAndOut('/', "Topics.dat.rbj"), UpAndOut('\\', "Topics.dat.rbj"),
        Outside("Topics.dat.rbj"), std::string("sub/Topics.dat.rbj"), std::string("Topics.idx"),
        std::string("Topics.dat")}) {
    SCOPED_TRACE(listed);
    const std::vector<uint8_t> image =
        TTransactionJournalContent{{"Templates.dat.rbj", listed}}.Encode();
    WriteFileBytes(Inside(name), image);
    StartSession();
    EXPECT_EQ(RaisedError([&] { Database(); }), (TRaisedError{KOLVEX_FILECORRUPT, Inside(name)}));
    CloseSession();
    EXPECT_EQ(ReadFileBytes(Inside(name)), image);
    fs::remove(Inside(name));
  }
  ExpectNothingChanged();
  StartSession();
}

// A rollback journal names the transaction journal of its commit, which
// decides whether it is put back, and which recovery then deletes: only a
// plain name of the folder is one. Any other refuses the table's open, and
// nothing is put back.
TEST_F(PlantedJournalTest, ARollbackJournalNamingATransactionJournalElsewhereIsRefused) {
  const std::string transaction = std::to_string(gone) + "-1-0.txj";
  WriteFileBytes(Outside(transaction), TTransactionJournalContent{{"Topics.dat.rbj"}}.Encode());
  TJournalContent flush;
  flush.OldLengths = {static_cast<int64_t>(fs::file_size(Inside("Topics.dat"))),
                      static_cast<int64_t>(fs::file_size(Inside("Topics.idx"))),
                      static_cast<int64_t>(fs::file_size(Inside("Topics.blb")))};
  flush.Entries = {{tfkData, 0, TJournalBytes(64, 0)}};
  for (const std::string& named : {UpAndOut('/', transaction), UpAndOut('\\', transaction),
                                   Outside(transaction), "sub/" + transaction}) {
    SCOPED_TRACE(named);
    flush.TransactionJournal = named;
    WriteFileBytes(Inside("Topics.dat.rbj"), flush.Encode());
    StartSession();
    EXPECT_EQ(RaisedError([&] { testing::OpenSharedTable(Database(), "Topics"); }),
              (TRaisedError{KOLVEX_FILECORRUPT, "Topics"}));
    CloseSession();
    EXPECT_TRUE(testing::JournalHoldsBytes(Inside("Topics.dat.rbj")));
    EXPECT_TRUE(fs::exists(Outside(transaction)));
  }
  fs::remove(Inside("Topics.dat.rbj"));
  ExpectNothingChanged();
  StartSession();
}

// A backup leaves a note in the database folder that names the folder it
// writes its temporary file in, for the next open to clean up after a
// killed backup. A planted note can name any folder: there only the temporary
// files of the note's own writer go.
TEST_F(PlantedJournalTest, ANoteRemovesOnlyItsWritersTemporaryFilesElsewhere) {
  const std::string writer = std::to_string(gone);
  const std::string other = std::to_string(testing::GoneProcess());
  WriteFileText(Inside(writer + "-1-0.tmp"), "KVXNOTE1" + outside.path());
  for (const std::string& name : {writer + "-2-0.tmp", other + "-2-0.tmp", writer + "-2-0.dat"})
    WriteFileBytes(Outside(name), kOutsideContent);
  StartSession();
  Database();
  EXPECT_FALSE(fs::exists(Inside(writer + "-1-0.tmp")));
  EXPECT_FALSE(fs::exists(Outside(writer + "-2-0.tmp")));
  EXPECT_TRUE(fs::exists(Outside(other + "-2-0.tmp")));
  EXPECT_TRUE(fs::exists(Outside(writer + "-2-0.dat")));
  ExpectNothingChanged();
}

}  // namespace
}  // namespace kolvex
