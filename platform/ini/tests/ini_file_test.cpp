#include "platform/ini/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/core/tests/temp_directory.h"

namespace kestrova {
namespace {

void WriteBytes(const std::string& fileName, const std::string& bytes) {
  std::ofstream(fileName, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& fileName) {
  std::ifstream stream(fileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

const char* const kSampleIni =
    "; settings\r\n"
    "[Kestrova]\r\n"
    "Option1 = -dbtimeout=10 \r\n"
    "option1=-shadowed\r\n"
    "Quoted=\"  kept blanks  \"\r\n"
    "Single='x'\r\n"
    "Lopsided=\"x\r\n"
    "Count=42\r\n"
    "Negative=-7\r\n"
    "Hex=$1F\r\n"
    "Hex2=0x10\r\n"
    "Word=12abc\r\n"
    "Huge=4294967296\r\n"
    "Empty=\r\n"
    "not an entry\r\n"
    "[System]\r\n"
    "Option2=-re\r\n";

TEST(IniFileTest, ReadsValuesByCaseBlindNamesWithDefaults) {
  kolvex::testing::TempDirectory folder;
  WriteBytes(folder / "system.cfg", kSampleIni);
  const TIniFile ini(folder / "system.cfg");
  struct TCase {
    const char* Section;
    const char* Key;
    const char* Expected;
  };
  const TCase cases[] = {
      {"Kestrova", "Option1", "-dbtimeout=10"},  // blanks trimmed, first occurrence wins
      {"KESTROVA", "OPTION1", "-dbtimeout=10"},
      {"Kestrova", "Quoted", "  kept blanks  "},
      {"Kestrova", "Single", "x"},
      {"Kestrova", "Lopsided", "\"x"},
      {"Kestrova", "Empty", ""},
      {"Kestrova", "Option2", "<default>"},  // belongs to another section
      {"System", "option2", "-re"},
      {"Missing", "Option1", "<default>"},
      {"Kestrova", "not an entry", "<default>"},
  };
  const TIniReading reading = ini.Read();
  for (const TCase& c : cases) {
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected) << c.Section << "/" << c.Key;
    EXPECT_EQ(reading.ReadString(c.Section, c.Key, "<default>"), c.Expected) << c.Section << "/" << c.Key;
  }

  const TIniFile missing(folder / "absent.cfg");
  EXPECT_EQ(missing.ReadString("Kestrova", "Option1", "d"), "d");
  EXPECT_EQ(missing.ReadInteger("Kestrova", "Option1", 5), 5);
  EXPECT_EQ(missing.Read().ReadInteger("Kestrova", "Option1", 5), 5);
}

// A reading is one read of the file: what it answers does not change with
// the file, and the next reading, or a look-up of the file itself, sees the
// file as it is then.
TEST(IniFileTest, AReadingKeepsItsOneReadAndTheNextOneSeesAChange) {
  kolvex::testing::TempDirectory folder;
  const std::string fileName = folder / "system.cfg";
  WriteBytes(fileName, "[Kestrova]\nOption1=-dbtimeout=10\nCount=1\n");
  const TIniFile ini(fileName);
  const TIniReading first = ini.Read();

  WriteBytes(fileName, "[Kestrova]\nOption1=-re\nCount=2\n");
  EXPECT_EQ(first.ReadString("Kestrova", "Option1", ""), "-dbtimeout=10");
  EXPECT_EQ(first.ReadInteger("Kestrova", "Count", 0), 1);
  EXPECT_EQ(ini.Read().ReadString("Kestrova", "Option1", ""), "-re");
  EXPECT_EQ(ini.ReadInteger("Kestrova", "Count", 0), 2);

  std::filesystem::remove(fileName);
  EXPECT_EQ(first.ReadInteger("Kestrova", "Count", 0), 1);
  EXPECT_EQ(ini.Read().ReadInteger("Kestrova", "Count", 0), 0);
}

TEST(IniFileTest, ReadsIntegersOrTheDefault) {
  kolvex::testing::TempDirectory folder;
  WriteBytes(folder / "system.cfg", kSampleIni);
  const TIniFile ini(folder / "system.cfg");
  const std::pair<const char*, int32_t> cases[] = {
      {"Count", 42}, {"Negative", -7}, {"Hex", 31},   {"Hex2", 16},     {"Word", -1},
      {"Huge", -1},  {"Empty", -1},    {"Quoted", -1}, {"Missing", -1},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(ini.ReadInteger("Kestrova", key, -1), expected) << key;
}

TEST(IniFileTest, WritingAKeyKeepsEveryOtherLineByteForByte) {
  kolvex::testing::TempDirectory folder;
  const std::string fileName = folder / "system.cfg";
  WriteBytes(fileName, kSampleIni);
  ::chmod(fileName.c_str(), 0640);
  TIniFile ini(fileName);

  ini.WriteString("kestrova", "COUNT", "43");
  std::string expected = kSampleIni;
  expected.replace(expected.find("Count=42"), 8, "COUNT=43");
  EXPECT_EQ(ReadBytes(fileName), expected);

  // A new key goes right after the section's last entry, with the file's own
  // line ends.
  ini.WriteString("Kestrova", "Added", "v");
  expected.replace(expected.find("not an entry"), 0, "Added=v\r\n");
  EXPECT_EQ(ReadBytes(fileName), expected);

  ini.WriteInteger("New", "Port", 8080);
  expected += "[New]\r\nPort=8080\r\n";
  EXPECT_EQ(ReadBytes(fileName), expected);
  EXPECT_EQ(ini.ReadInteger("new", "port", 0), 8080);

  struct stat state {};
  ASSERT_EQ(::stat(fileName.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(IniFileTest, FirstWriteCreatesAnOwnerOnlyFile) {
  kolvex::testing::TempDirectory folder;
  const std::string fileName = folder / "Proxy.cfg";
  TIniFile ini(fileName);
  ini.WriteString("System", "ProxyServer", "proxy.example");
  ini.WriteString("System", "ProxyPort", "3128");
  EXPECT_EQ(ReadBytes(fileName), "[System]\nProxyServer=proxy.example\nProxyPort=3128\n");
  struct stat state {};
  ASSERT_EQ(::stat(fileName.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0600u);
}

TEST(IniFileTest, FailedWriteThrowsAndLeavesNoTrace) {
  kolvex::testing::TempDirectory folder;
  // The name is taken by a folder, so the new file cannot be renamed over it.
  std::filesystem::create_directory(folder / "taken.cfg");
  TIniFile taken(folder / "taken.cfg");
  EXPECT_THROW(taken.WriteString("S", "K", "V"), EIniFileError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);

  TIniFile nowhere(folder / "missing/folder.cfg");
  EXPECT_THROW(nowhere.WriteString("S", "K", "V"), EIniFileError);
}

// Runs work on a thread of its own; false when it had to be released from an
// open that waited on fifo (a writer that comes and goes releases one).
bool RunsWithoutWaiting(const std::string& fifo, const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  bool waited = false;
  while (done.wait_for(waited ? std::chrono::milliseconds(100) : std::chrono::seconds(10)) !=
         std::future_status::ready) {
    waited = true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  done.get();
  return !waited;
}

// A settings file's name taken by something that is not a regular file (a
// FIFO, whose open waits for a writer; a link to a device; a folder) reads
// as a missing file at once, and a write refuses to replace it.
TEST(IniFileTest, OnlyARegularFileIsReadOrReplaced) {
  kolvex::testing::TempDirectory folder;
  const std::string fifo = folder / "fifo.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = folder / "device.cfg";
  std::filesystem::create_symlink("/dev/zero", device);
  const std::string directory = folder / "folder.cfg";
  std::filesystem::create_directory(directory);
  for (const std::string& name : {fifo, device, directory}) {
    SCOPED_TRACE(name);
    TIniFile ini(name);
    std::string value;
    bool refused = false;
    EXPECT_TRUE(RunsWithoutWaiting(fifo, [&] {
      value = ini.ReadString("System", "Key", "d");
      try {
        ini.WriteString("System", "Key", "v");
      } catch (const EIniFileError&) {
        refused = true;
      }
    }));
    EXPECT_EQ(value, "d");
    EXPECT_TRUE(refused);
  }
  struct stat state {};
  ASSERT_EQ(::lstat(fifo.c_str(), &state), 0);
  EXPECT_TRUE(S_ISFIFO(state.st_mode));
  EXPECT_TRUE(std::filesystem::is_symlink(device));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            3);
}

}  // namespace
}  // namespace kestrova
