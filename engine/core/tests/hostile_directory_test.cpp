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
#include "engine/core/file/engine_file.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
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

}  // namespace
}  // namespace kolvex
