/*
 * Exercises the destination file from outside: each test writes through it, then looks at
 * contents, permission bits, folder entries or the errno it threw. Tests that depend on the
 * temporary file run once for each naming, since an unnamed and a hidden file leave different
 * traces while the download is open. Inner blocks end the destination's life before the final
 * checks, so these also cover what its destructor does. The signal test runs the download in a
 * forked child, because the signal is meant to end the process that receives it.
 */
#include "webpull/destination_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"
#include "webpull/termination_cleanup.h"

namespace webpull {
namespace {

using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;

// The span points into the caller's text, which must outlive it; the string literals passed here
// do. The closing NUL of a literal is not part of the view and so is not written.
std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The mask drops the file type and keeps the set-id and sticky bits along with the nine permission
// bits. If stat fails, the zeroed struct makes the result 0 after the failure is recorded.
mode_t PermissionBits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Gives the errno with which the constructor throws, or 0, which is no error number, when creation
// succeeds. The destination is destroyed at once without a commit.
int CreationErrno(const std::string& path) {
  try {
    DestinationFile destination(path);
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

// The first naming needs a test folder whose file system supports O_TMPFILE: elsewhere
// TemporaryFile falls back to a hidden name, which would show as a second entry.
constexpr TemporaryNaming kNamings[] = {TemporaryNaming::kUnnamedWhereSupported,
                                        TemporaryNaming::kHidden};

const char* NameOf(TemporaryNaming naming) {
  return naming == TemporaryNaming::kHidden ? "hidden temporary file" : "unnamed temporary file";
}

// While the download is written, the folder shows the old destination and, for a hidden
// temporary file, that file; an unnamed one shows nowhere.
TEST(DestinationFileTest, AnExistingFileChangesOnlyWhenCommitted) {
  for (const TemporaryNaming naming : kNamings) {
    SCOPED_TRACE(NameOf(naming));
    TemporaryFolder folder;
    const std::string path = folder.Path("page.html");
    WriteFile(path, "the old contents, longer than the new ones");
    // Temporary files are created with mode 0600, so finding 0640 after the commit shows that the
    // old file's mode was carried over.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
      DestinationFile destination(path, naming);
      destination.Write(Bytes("new "));
      destination.Write(Bytes("contents"));
      EXPECT_EQ(ReadFile(path), "the old contents, longer than the new ones");
      const std::vector<std::string> entries = folder.Entries();
      if (naming == TemporaryNaming::kHidden) {
        // The hidden file is looked for in entries[0] because '.' sorts before the 'p' of
        // page.html.
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_TRUE(entries[0].starts_with(".webpull-")) << entries[0];
      } else {
        EXPECT_EQ(entries, std::vector<std::string>{"page.html"});
      }
      destination.Commit();
    }
    EXPECT_EQ(ReadFile(path), "new contents");
    EXPECT_EQ(PermissionBits(path), 0640U);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.html"});
  }
}

TEST(DestinationFileTest, AnUncommittedDownloadLeavesTheDestinationAsBefore) {
  for (const TemporaryNaming naming : kNamings) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(NameOf(naming)) +
                   (existed ? ", existing destination" : ", new destination"));
      TemporaryFolder folder;
      const std::string path = folder.Path("page.html");
      if (existed) WriteFile(path, "kept");
      {
        DestinationFile destination(path, naming);
        destination.Write(Bytes("partial download"));
      }
      EXPECT_EQ(ReadFile(path), existed ? "kept" : "");
      // For a new destination, empty contents could also mean no file at all; the entry list
      // settles that an empty page.html is there.
      EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.html"});
    }
  }
}

// Where a hidden temporary file is used, the termination signals remove it before they end the
// process; a signal the process was started ignoring leaves the download running.
TEST(DestinationFileTest, ATerminationSignalRemovesTheHiddenTemporaryFile) {
  struct Case {
    int signal_number;
    bool ignored_from_start;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
  // Two separate exit codes tell a child that outlived the signal from one in which the
  // destination threw.
  constexpr int kKeptRunning = 3;
  constexpr int kChildFailed = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.ignored_from_start ? ", ignored from the start" : ""));
    TemporaryFolder folder;
    const std::string path = folder.Path("page.html");
    WriteFile(path, "kept");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The test's own start decides: a test run as a background job inherits SIGINT ignored.
      signal(c.signal_number, c.ignored_from_start ? SIG_IGN : SIG_DFL);
      // Must come after the disposition is set: the installer reads it and skips a signal that is
      // ignored.
      InstallTerminationCleanup();
      try {
        // An unnamed file would vanish with the process in any case, so a hidden one is needed to
        // show that the handler does the removing.
        DestinationFile destination(path, TemporaryNaming::kHidden);
        destination.Write(Bytes("partial download"));
        // With the handler installed, the process ends here and no destructor runs. When the
        // signal is ignored, raise returns and leaving the try block destroys the destination,
        // which removes the temporary file before _exit.
        raise(c.signal_number);
      } catch (...) {
        // The child leaves through _exit on both paths, so it neither returns into the remaining
        // tests nor flushes output buffers copied from the parent.
        _exit(kChildFailed);
      }
      _exit(kKeptRunning);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.ignored_from_start) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKeptRunning) << status;
    } else {
      // The child must die of the signal itself and not of an exit code, as it would without the
      // handler.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    }
    EXPECT_EQ(ReadFile(path), "kept");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.html"});
  }
}

TEST(DestinationFileTest, ALinkedDestinationReplacesTheFileTheLinkNames) {
  TemporaryFolder folder;
  ASSERT_EQ(mkdir(folder.Path("real").c_str(), 0755), 0);
  WriteFile(folder.Path("real/page.html"), "old");
  // The relative target is resolved from the folder that holds the link, not from the working
  // directory.
  ASSERT_EQ(symlink("real/page.html", folder.Path("link").c_str()), 0);
  {
    DestinationFile destination(folder.Path("link"));
    destination.Write(Bytes("new"));
    destination.Commit();
  }
  struct stat status {};
  // lstat looks at the link itself. A rename onto the link's own path would have put a regular
  // file there.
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
  // Linux answers writes to /dev/full with ENOSPC, and the error has to come out of Write itself,
  // before any commit.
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
  // In turn: a path that is a folder, one whose parent folder is missing, and one that passes
  // through a regular file. The entry list then shows that the failed attempts left nothing
  // behind.
  EXPECT_EQ(CreationErrno(folder.path()), EISDIR);
  EXPECT_EQ(CreationErrno(folder.Path("missing/page.html")), ENOENT);
  EXPECT_EQ(CreationErrno(folder.Path("file/page.html")), ENOTDIR);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace webpull
