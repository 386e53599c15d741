// The built program run as a separate process, as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_http_server.h"
#include "test_support.h"

namespace webpull {
namespace {

using testing::BigBody;
using testing::kUsageText;
using testing::ReadFile;
using testing::RefusingPort;
using testing::RunWebpullProgram;
using testing::StartedWebpull;
using testing::TemporaryFolder;
using testing::TestHttpServer;
using testing::UnresolvableHost;
using testing::WaitForFileBeingWritten;
using testing::WriteFile;

// Starts the program as a child process against a loopback server and judges it by exit code,
// printed text, folder contents and the requests that reached the server. GoogleTest builds a new
// fixture for each test, so the server's request list and the folder start fresh. Runs that end by
// themselves go through RunWebpullProgram, while StartedWebpull leaves the process running so that
// a test can signal it before calling Wait. Reported failures still exit with 0, so the printed
// text is what tells them from success; only death by signal is expected to give another code.
class WebpullProgramTest : public ::testing::Test {
 protected:
  TestHttpServer server_;
  TemporaryFolder folder_;
};

TEST_F(WebpullProgramTest, AnyArgumentCountButTwoPrintsTheUsageAndCreatesNothing) {
  // Zero, one and three arguments. The URLs are ones the server can answer, so a run that wrongly
  // went ahead would show up in the request list or the folder.
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {server_.Url("/big/page.html")}, {server_.Url("/big/page.html"), "page.html", "extra"}};
  for (const auto& arguments : argument_lists) {
    SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
    const auto run = RunWebpullProgram(arguments, {.working_folder = folder_.path()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, kUsageText);
  }
  EXPECT_TRUE(folder_.Entries().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WebpullProgramTest, DownloadsIntoAFolderGivenRelativeToTheWorkingFolder) {
  ASSERT_EQ(mkdir(folder_.Path("downloads").c_str(), 0755), 0);
  const auto run = RunWebpullProgram({server_.Url("/big/page.html"), "downloads"},
                                     {.working_folder = folder_.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large bodies, as EXPECT_EQ
  // would.
  EXPECT_TRUE(ReadFile(folder_.Path("downloads/page.html")) == BigBody());
}

TEST_F(WebpullProgramTest, FailuresPrintOneLineAndStillExitWithZero) {
  const RefusingPort refusing;
  const std::string refused_url =
      "http://127.0.0.1:" + std::to_string(refusing.port()) + "/page.html";
  const std::string unresolvable_url = "http://" + UnresolvableHost() + "/page.html";
  struct Case {
    std::string url;
    std::string output;
  };
  // The refused port must give 12029 and the unresolvable host 12007. The URL "/" has no last path
  // segment to name a file, so the destination stays the folder "." itself and opening it fails
  // with 21 (EISDIR); the two dots in that message are the name and the full stop.
  const Case cases[] = {
      {refused_url, "Cannot access source url " + refused_url + ". Error 12029\n"},
      {unresolvable_url, "Cannot access source url " + unresolvable_url + ". Error 12007\n"},
      {server_.Url("/"), "Cannot create destination file .. Error 21\n"},
  };
  for (const Case& c : cases) {
    const auto run = RunWebpullProgram({c.url, "."}, {.working_folder = folder_.path()});
    EXPECT_EQ(run.exit_code, 0) << c.url;
    EXPECT_EQ(run.output, c.output);
  }
}

// Over the file-size limit a write fails with EFBIG (the program ignores SIGXFSZ itself); the
// partial download never replaces the existing file and leaves no temporary file behind.
TEST_F(WebpullProgramTest, AWriteOverTheFileSizeLimitIsReported) {
  WriteFile(folder_.Path("page.html"), "kept");
  // The limit is 1048576 bytes, and the body has to be larger than that for the write to fail; 27
  // is EFBIG.
  const auto run =
      RunWebpullProgram({server_.Url("/big/page.html"), "page.html"},
                        {.working_folder = folder_.path(), .file_size_limit = 1024 * 1024});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "Cannot write destination file page.html. Error 27\n");
  EXPECT_EQ(ReadFile(folder_.Path("page.html")), "kept");
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"page.html"});
}

// A pipe whose reader goes away fails the write (EPIPE) instead of killing the program.
TEST_F(WebpullProgramTest, APipeWhoseReaderLeavesIsAWriteError) {
  const std::string fifo = folder_.Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits for a reader, so the reader needs its own thread,
  // started before the program runs. It takes at most 10 bytes and closes; the body is far larger
  // than a pipe's usual buffer, so the program is still writing when the reader leaves and gets 32
  // (EPIPE).
  std::thread reader([&] {
    const int descriptor = open(fifo.c_str(), O_RDONLY);
    char head[10];
    if (descriptor >= 0) {
      [[maybe_unused]] const ssize_t got = read(descriptor, head, sizeof head);
      close(descriptor);
    }
  });
  const auto run = RunWebpullProgram({server_.Url("/big/page.html"), "pipe"},
                                     {.working_folder = folder_.path()});
  reader.join();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "Cannot write destination file pipe. Error 32\n");
}

// However a download in progress is ended, even by SIGKILL, the folder keeps only the destination
// as it was (empty when it is new): the partial body lives in a file no name points to.
TEST_F(WebpullProgramTest, AnInterruptedDownloadLeavesOnlyTheDestination) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) +
                   (existed ? " over an existing file" : " into a new file"));
      // Each combination needs its own folder, or a page.html left by the previous one would spoil
      // the "new file" case.
      TemporaryFolder folder;
      if (existed) WriteFile(folder.Path("page.html"), "kept");
      StartedWebpull program({server_.Url("/stalled-body"), folder.Path("page.html")});
      // The signal must not be sent before the download is under way: a program killed earlier
      // might not have created the destination yet, and the checks below expect it to exist.
      ASSERT_TRUE(WaitForFileBeingWritten(program.pid(), folder.path(), "page.html"));
      ASSERT_EQ(kill(program.pid(), signal_number), 0);
      const auto run = program.Wait();
      // Death by signal is reported the way a shell does it: SIGINT (2) gives 130 and SIGKILL (9)
      // gives 137.
      EXPECT_EQ(run.exit_code, 128 + signal_number);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.html"});
      EXPECT_EQ(ReadFile(folder.Path("page.html")), existed ? "kept" : "");
    }
  }
}

TEST_F(WebpullProgramTest, TheEnvironmentsProxyIsUsedExceptForNoProxyHosts) {
  const RefusingPort refusing;
  const std::string server_proxy = "http_proxy=http://127.0.0.1:" + std::to_string(server_.port());
  const std::string refused_proxy =
      "http_proxy=http://127.0.0.1:" + std::to_string(refusing.port());
  // Only a proxy can reach this host: the server acting as one answers by the path.
  const std::string proxied_url = "http://" + UnresolvableHost() + "/big/page.html";
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> environment;
    std::string output;
  };
  // The last two cases use the same URL and the same refusing proxy. Only no_proxy differs, so
  // success in one and 12029 in the other shows that the exemption decides the route.
  const Case cases[] = {
      {"through the proxy", proxied_url, {server_proxy}, ""},
      {"past the proxy", server_.Url("/big/page.html"), {refused_proxy, "no_proxy=127.0.0.1"}, ""},
      {"into a refusing proxy",
       server_.Url("/big/page.html"),
       {refused_proxy},
       "Cannot access source url " + server_.Url("/big/page.html") + ". Error 12029\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run =
        RunWebpullProgram({c.url, folder_.Path("page.html")}, {.environment = c.environment});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, c.output);
  }
  const auto requests = server_.requests();
  // Two requests for three runs, since the one sent into the refusing proxy never reaches the
  // server.
  ASSERT_EQ(requests.size(), 2U);
  // A client sends a proxy the whole URL as the request target but sends an origin server only the
  // path, so the targets show which route each run took.
  EXPECT_EQ(requests[0].target, proxied_url);
  EXPECT_EQ(requests[1].target, "/big/page.html");
}

}  // namespace
}  // namespace webpull
