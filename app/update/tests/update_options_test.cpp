/*
 * Checks the path of update settings from the program's folders, its configuration file and its
 * command line into TUpdateOptions, and that a logged line reaches the file in the temp folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/update/update_options.h"
#include "update_fixture.h"

namespace kestrova::update_test {
namespace {

TEST(UpdateOptionsTest, TheUpdateReadsTheProgramsOptionsAndFoldersAndLogsToItsLog) {
  TScratchFolder exe, user, temp;
  std::filesystem::create_directory(exe.Path() + "/Data");
  // The two addresses come only from this file and the other three option values only from the
  // command line, so both sources are covered.
  WriteTestFile(exe.Path() + "/Data/system.cfg",
                "[Kestrova]\nOption1=-timestampurl=http://updates.example/stamp\n"
                "Option2=-updateurl=http://updates.example/up\n");
  TGlobal global(TGlobalFolders{exe.Path(), user.Path(), temp.Path()});
  ASSERT_TRUE(global.DataModuleCreate());
  global.LoadOptions({"-updatebinaryrunargs=\"/S /D=x\"", "-updatecheckresultoverride=T",
                      "-updatebinaryoverride=/opt/up"});

  const TUpdateOptions options = UpdateOptionsFrom(global);
  EXPECT_EQ(options.FDataFolder, exe.Path() + "/Data");
  EXPECT_EQ(options.FTempFolder, temp.Path());
  EXPECT_EQ(options.FTimestampUrl, "http://updates.example/stamp");
  EXPECT_EQ(options.FUpdateUrl, "http://updates.example/up");
  // The quotes around the value are gone, while the space inside it stays.
  EXPECT_EQ(options.FUpdateBinaryRunArgs, "/S /D=x");
  EXPECT_EQ(options.FUpdateBinaryOverride, "/opt/up");
  EXPECT_EQ(options.FUpdateCheckResultOverride, "T");

  global.Log("Update is not available");
  const std::string log = ReadTestFile(temp.Path() + "/Kestrova.log");
  EXPECT_NE(log.find(" Update is not available\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrova::update_test
