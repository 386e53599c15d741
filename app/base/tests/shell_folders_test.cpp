#include "app/base/shell_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/core/tests/temp_directory.h"

namespace kestrova {
namespace {

void MakeDataFolder(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/system.cfg") << "[Kestrova]\n";
}

TEST(ShellFoldersTest, DataBesideTheExecutableWinsThenTheUserFolder) {
  kolvex::testing::TempDirectory root;
  const std::string exe = root / "bin", user = root / "share";
  std::filesystem::create_directories(exe);
  EXPECT_EQ(FindDataFolder(exe, user), std::nullopt);

  // A folder named Data without system.cfg is no data folder.
  std::filesystem::create_directories(exe + "/Data");
  MakeDataFolder(user + "/Kestrova/Data");
  EXPECT_EQ(FindDataFolder(exe, user), user + "/Kestrova/Data");

  MakeDataFolder(exe + "/Data");
  EXPECT_EQ(FindDataFolder(exe, user), exe + "/Data");
  EXPECT_EQ(FindDataFolder("", user), user + "/Kestrova/Data");
  EXPECT_EQ(FindDataFolder("", ""), std::nullopt);
}

// Sets TMPDIR for the scope of one test.
class TTempDirSetting {
 public:
  explicit TTempDirSetting(const std::string& value) {
    if (const char* old = std::getenv("TMPDIR")) FOld = old;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~TTempDirSetting() {
    if (FOld) ::setenv("TMPDIR", FOld->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> FOld;
};

TEST(ShellFoldersTest, PrivateFolderIsOwnerOnlyAndNeverALinkOrAnOpenFolder) {
  kolvex::testing::TempDirectory shared, elsewhere;
  TTempDirSetting setting(shared.path() + "/");
  const std::string usual = shared / ("kestrova-" + std::to_string(::getuid()));

  const std::string first = PrivateTempFolder();
  EXPECT_EQ(first, usual);
  struct stat state {};
  ASSERT_EQ(::lstat(first.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0700u);
  EXPECT_EQ(PrivateTempFolder(), usual);  // the same folder on the next run

  // Someone else's planting: a link to another folder, then a folder open to
  // all. Neither is used; the run gets a fresh folder of its own.
  std::filesystem::remove(usual);
  std::filesystem::create_directory_symlink(elsewhere.path(), usual);
  const std::string aroundLink = PrivateTempFolder();
  EXPECT_NE(aroundLink, usual);
  EXPECT_TRUE(aroundLink.starts_with(usual + "-"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

  std::filesystem::remove(usual);
  std::filesystem::create_directory(usual);
  ::chmod(usual.c_str(), 0777);
  const std::string aroundOpen = PrivateTempFolder();
  EXPECT_NE(aroundOpen, usual);
  ASSERT_EQ(::lstat(aroundOpen.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace kestrova
