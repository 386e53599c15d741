// The global module, the data module and the start-up sequence, on a small
// parts database.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/base/tests/shell_test_data.h"
#include "app/shell/form_registry.h"
#include "app/shell/forms/program_start.h"
#include "engine/components/session/engine_instance.h"
#include "platform/dataset/field.h"
#include "platform/qt/modal_hook.h"

namespace kestrova {
namespace {

// Exercises start-up in layers: the whole run without data, the data module over linked sample
// tables, the logging of a run, and the form registry. The tests that need tables follow one
// order: FoldersWithData links the data, TGlobal takes the folders, DataModuleCreate must succeed,
// and TData then opens the tables. Message boxes go to the scripted Modals, where a test reads
// them back. The engine instance is shared by the process, so it is shut down after each test.
class ShellStartTest : public ::testing::Test {
 protected:
  void TearDown() override { kolvex::GetEngineInstance().SetActive(false); }

  // Folders where the executable's has the sample data beside it.
  TGlobalFolders FoldersWithData() {
    // A link, not a copy: a write below Exe/Data lands in the sample folder itself. Creating the
    // link throws when it is already there, so a test calls this once.
    std::filesystem::create_directory_symlink(shell_test::SampleDataFolder(), Exe / "Data");
    return {Exe.path(), User.path(), Temp.path(), LocalTimeNow};
  }

  kolvex::testing::TempDirectory Exe, User, Temp;
  TScriptedModals Modals;
};

TEST_F(ShellStartTest, WithoutDataTheProgramEndsAfterTheMessageAndTouchesNothing) {
  kolvex::testing::TempDirectory work;
  const std::filesystem::path startFolder = std::filesystem::current_path();
  // Work is empty, so a file written under a relative path would show up in it.
  std::filesystem::current_path(work.path());
  const int exitCode = RunProgram({Exe.path(), User.path(), Temp.path(), LocalTimeNow}, {"-re"},
                                  "/opt/kestrova/kestrova");
  // Restored before the checks, since a failing ASSERT returns at once and would leave the process
  // in a folder about to be deleted.
  std::filesystem::current_path(startFolder);

  EXPECT_EQ(exitCode, 1);
  ASSERT_EQ(Modals.Messages.size(), 1u);
  EXPECT_EQ(Modals.Messages[0].Text, kNoDataMessage);
  EXPECT_EQ(Modals.Messages[0].Caption, "Kestrova");
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Warning);
  EXPECT_EQ(Modals.Messages[0].Buttons, mbOK);
  EXPECT_TRUE(shell_test::NamesIn(work.path()).empty());
  EXPECT_TRUE(shell_test::NamesIn(Exe.path()).empty());
  EXPECT_TRUE(shell_test::NamesIn(User.path()).empty());
  EXPECT_FALSE(kolvex::GetEngineInstance().Active());
}

TEST_F(ShellStartTest, DataModuleOpensExactlyTheSixTables) {
  TGlobal global(FoldersWithData());
  ASSERT_TRUE(global.DataModuleCreate());
  EXPECT_EQ(global.sDataFolder, Exe / "Data");
  TData data(global);
  EXPECT_TRUE(data.DBKestrova.Connected());
  for (kolvex::TKolvexTable* open :
       {&data.Topics, &data.Templates, &data.CompTypes, &data.Buffers, &data.Comparators, &data.OpAmps})
    EXPECT_TRUE(open->Active()) << open->TableName();
  EXPECT_FALSE(data.Documents.Active());
  EXPECT_FALSE(data.Merged.Active());
  for (kolvex::TKolvexQuery* query : {&data.Query, &data.CompList, &data.CompItem, &data.MergeItem})
    EXPECT_FALSE(query->Active());
  EXPECT_EQ(data.OpAmps.RecordCount(), 30);
  EXPECT_EQ(data.DataOpAmps.DataSet(), &data.OpAmps);
}

TEST_F(ShellStartTest, CreateQueryIsOpenOnItsFirstRow) {
  TGlobal global(FoldersWithData());
  ASSERT_TRUE(global.DataModuleCreate());
  TData data(global);
  const auto query = data.CreateQuery("select compname from opamps order by compname desc");
  ASSERT_TRUE(query->Active());
  EXPECT_TRUE(query->Bof());
  // Taken before Next, as the field reads the current row. In descending order the second name
  // must be smaller; a Next that did not move would give an equal one and fail.
  const std::string first = query->FieldByName("compname")->AsString();
  query->Next();
  EXPECT_GT(first, query->FieldByName("compname")->AsString());
  EXPECT_EQ(query->RecordCount(), 30);
}

// Canned results are tables in the session's private folder: a folder path
// beyond 256 characters is used whole, not cut to a folder elsewhere.
TEST_F(ShellStartTest, ALongTempPathIsUsedWhole) {
  // Each round adds 41 characters in a component of 40, so the path grows long while no single
  // name does: from 20 characters, seven rounds give 307.
  std::string longFolder = Temp.path();
  while (longFolder.size() <= 300) longFolder += "/" + std::string(40, 't');
  std::filesystem::create_directories(longFolder);
  TGlobalFolders folders = FoldersWithData();
  folders.TempFolder = longFolder;
  TGlobal global(folders);
  ASSERT_TRUE(global.DataModuleCreate());
  TData data(global);
  // Asks for a canned result, which has to be written to the session's private folder; a live one
  // could read the table in place.
  data.Query.SetRequestLive(false);
  ASSERT_TRUE(data.OpenQuery("select compname, vos from opamps order by vos"));
  EXPECT_EQ(data.Query.RecordCount(), 30);
  EXPECT_FALSE(shell_test::NamesIn(longFolder).empty());
  data.CloseQuery();
  EXPECT_FALSE(data.Query.Active());
}

TEST_F(ShellStartTest, StartOfARunIsLoggedAndBadOptionsKeepTheirDefaults) {
  TLocalTime time{2026, 1, 2, 3, 4, 5, 6};
  TGlobalFolders folders = FoldersWithData();
  // Reads time by reference, so time is declared before global and outlives it.
  folders.Clock = [&] { return time; };
  TGlobal global(folders);
  ASSERT_TRUE(global.DataModuleCreate());
  // Neither value is the expected one, so the checks below show that LoadOptions sets both afresh:
  // 99 becomes 30 and true becomes false. "2x" is refused whole, not read as 2.
  global.Options.iDbTimeout = 99;
  global.Options.bEditorMode = true;
  global.LoadOptions({"-dbtimeout=ten", "-updatedelay=2x"});
  EXPECT_EQ(global.Options.iDbTimeout, 30);  // the sample file says 30; "ten" is refused
  EXPECT_EQ(global.Options.iUpdateDelay, 0);
  EXPECT_FALSE(global.Options.bEditorMode);
  EXPECT_EQ(global.Options.sUpdateCheckResultOverride, "A");

  // Read while global still lives, so the lines must have reached the file by now.
  std::ifstream log(Temp / kLogFileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "2026-01-02 03:04:05.006 " + std::string(100, '-'));
  EXPECT_EQ(lines[1], "2026-01-02 03:04:05.006 Kestrova started");
  EXPECT_EQ(lines[2], "2026-01-02 03:04:05.006 Option dbtimeout: \"ten\" is not an integer; 30 stays.");
}

TEST_F(ShellStartTest, ReportErrorShowsTheCode) {
  TGlobal global({Exe.path(), User.path(), Temp.path(), LocalTimeNow});
  global.ReportError("Cannot reach the server.", 12029);
  ASSERT_EQ(Modals.Messages.size(), 1u);
  EXPECT_EQ(Modals.Messages[0].Text, "Cannot reach the server.  Code: 12029.");
  EXPECT_EQ(Modals.Messages[0].Caption, "Kestrova");
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Warning);
}

TEST_F(ShellStartTest, RegistryHoldsOneOfEachAndEndsInReverseOrder) {
  std::vector<int> ended;
  struct TFirst {
    std::vector<int>* Ended;
    ~TFirst() { Ended->push_back(1); }
  };
  struct TSecond {
    std::vector<int>* Ended;
    ~TSecond() { Ended->push_back(2); }
  };
  {
    TFormRegistry forms;
    EXPECT_EQ(&Forms(), &forms);
    // The refused second registry must leave the first one registered, as Forms() is used again
    // below.
    EXPECT_THROW(TFormRegistry(), std::logic_error);
    EXPECT_EQ(forms.Find<TSecond>(), nullptr);
    EXPECT_THROW(forms.Get<TSecond>(), std::logic_error);
    TFirst& first = forms.Add(std::make_unique<TFirst>(TFirst{&ended}));
    forms.Add(std::make_unique<TSecond>(TSecond{&ended}));
    EXPECT_EQ(&Forms().Get<TFirst>(), &first);
    EXPECT_THROW(forms.Add(std::make_unique<TFirst>(TFirst{&ended})), std::logic_error);
    // The temporaries passed to make_unique record their end too, so ended holds 1, 2, 1, 1 here.
    // Without the clear these would mix with the order checked below.
    ended.clear();  // the refused second TFirst
  }
  // Last added ends first, so a form can still use those added before it while it ends.
  EXPECT_EQ(ended, (std::vector<int>{2, 1}));
  EXPECT_THROW(Forms(), std::logic_error);
}

}  // namespace
}  // namespace kestrova
