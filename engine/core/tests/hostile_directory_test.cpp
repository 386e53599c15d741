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
 protected:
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
              (TRaisedError{KOLVEX_OSEACCES, "Parts"}));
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
