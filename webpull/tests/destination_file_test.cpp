#include "webpull/destination_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace webpull {
namespace {

using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

mode_t PermissionBits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

int CreationErrno(const std::string& path) {
  try {
    DestinationFile destination(path);
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

TEST(DestinationFileTest, AnExistingFileChangesOnlyWhenCommitted) {
  TemporaryFolder folder;
  const std::string path = folder.Path("page.html");
  WriteFile(path, "the old contents, longer than the new ones");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  {
    DestinationFile destination(path);
    destination.Write(Bytes("new "));
    destination.Write(Bytes("contents"));
    EXPECT_EQ(ReadFile(path), "the old contents, longer than the new ones");
    destination.Commit();
  }
  EXPECT_EQ(ReadFile(path), "new contents");
  EXPECT_EQ(PermissionBits(path), 0640U);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.html"});
}

TEST(DestinationFileTest, AnUncommittedDownloadLeavesTheDestinationAsBefore) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "existing destination" : "new destination");
    TemporaryFolder folder;
    const std::string path = folder.Path("page.html");
    if (existed) WriteFile(path, "kept");
    {
      DestinationFile destination(path);
      destination.Write(Bytes("partial download"));
    }
    EXPECT_EQ(ReadFile(path), existed ? "kept" : "");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.html"});
  }
}

TEST(DestinationFileTest, ALinkedDestinationReplacesTheFileTheLinkNames) {
  TemporaryFolder folder;
  ASSERT_EQ(mkdir(folder.Path("real").c_str(), 0755), 0);
  WriteFile(folder.Path("real/page.html"), "old");
  ASSERT_EQ(symlink("real/page.html", folder.Path("link").c_str()), 0);
  {
    DestinationFile destination(folder.Path("link"));
    destination.Write(Bytes("new"));
    destination.Commit();
  }
  struct stat status {};
  ASSERT_EQ(lstat(folder.Path("link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(ReadFile(folder.Path("real/page.html")), "new");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"link", "real"}));
}

TEST(DestinationFileTest, DevicesAreWrittenDirectly) {
  {
    DestinationFile sink("/dev/null");
    sink.Write(Bytes("discarded"));
    sink.Commit();
  }
  DestinationFile full("/dev/full");
  try {
    full.Write(Bytes("no room"));
    FAIL() << "a write to /dev/full succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
  }
}

TEST(DestinationFileTest, ADestinationThatCannotBeCreatedGivesItsErrno) {
  TemporaryFolder folder;
  WriteFile(folder.Path("file"), "");
  EXPECT_EQ(CreationErrno(folder.path()), EISDIR);
  EXPECT_EQ(CreationErrno(folder.Path("missing/page.html")), ENOENT);
  EXPECT_EQ(CreationErrno(folder.Path("file/page.html")), ENOTDIR);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace webpull
