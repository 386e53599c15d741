/*
 * Runs whole downloads from command-line arguments to the finished file and compares the printed
 * line, the destination and the requests the test server saw. A successful run prints nothing; a
 * failing one prints a single line that names the destination or the URL and ends, in most cases,
 * with an error number. Destination errors carry errno values, while source errors carry an HTTP
 * status or a number in the 12000s.
 */
#include "webpull/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_http_server.h"
#include "test_support.h"
#include "test_tls_server.h"

namespace webpull {
namespace {

using testing::BigBody;
using testing::ReadFile;
using testing::RefusingPort;
using testing::RunWebpull;
using testing::TemporaryFolder;
using testing::TestCertificate;
using testing::TestHttpServer;
using testing::TestTlsServer;
using testing::UnresolvableHost;
using testing::WriteFile;

// GoogleTest builds a new fixture for every test, so the request list and the folder hold traces
// of that one test alone.
class DownloadTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running. The folder made here is why
  // "downloads" appears in the entry lists below.
  void SetUp() override { ASSERT_EQ(mkdir(folder_.Path("downloads").c_str(), 0755), 0); }

  TestHttpServer server_;
  TemporaryFolder folder_;
};

TEST_F(DownloadTest, TheBodyArrivesByteForByteInAFileOrFolder) {
  struct Case {
    const char* name;
    const char* path;
    // What is typed and where the body must arrive differ in the folder case alone: "downloads"
    // receives page.html, named after the last part of the URL.
    std::string destination;
    std::string written;
    const char* previous_contents;  // nullptr: the destination is new
  };
  const Case cases[] = {
      {"file", "/big/page.html", folder_.Path("page.bin"), folder_.Path("page.bin"), nullptr},
      {"folder", "/big/page.html", folder_.Path("downloads"), folder_.Path("downloads/page.html"),
       nullptr},
      {"redirect", "/redirect", folder_.Path("moved.bin"), folder_.Path("moved.bin"), nullptr},
      {"replaced", "/big/page.html", folder_.Path("old.bin"), folder_.Path("old.bin"),
       "the previous download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.previous_contents != nullptr) WriteFile(c.written, c.previous_contents);
    EXPECT_EQ(RunWebpull({server_.Url(c.path), c.destination}), "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies in full.
    EXPECT_TRUE(ReadFile(c.written) == BigBody()) << "the download differs from the body";
  }
  EXPECT_EQ(RunWebpull({server_.Url("/big/page.html"), "/dev/null"}), "");
  // The cases share one folder, so this list also shows that none of the runs left a temporary
  // file in it.
  EXPECT_EQ(folder_.Entries(),
            (std::vector<std::string>{"downloads", "moved.bin", "old.bin", "page.bin"}));
}

TEST_F(DownloadTest, EveryRequestNamesTheAgentAndAsksTheServerItself) {
  ASSERT_EQ(RunWebpull({server_.Url("/redirect"), folder_.Path("page.bin")}), "");
  const auto requests = server_.requests();
  // The redirect and its target count as two requests, and the loop holds both to the same
  // headers: following a redirect must not drop them.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].target, "/redirect");
  EXPECT_EQ(requests[1].target, "/big/page.html");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    // The agent is spelled out here, so a change to the name that servers see fails the test. A
    // missing header makes at() throw, which fails it too.
    EXPECT_EQ(request.headers.at("user-agent"), "Webpull/1.1 [en] (WinNT; I)");
    EXPECT_EQ(request.headers.at("cache-control"), "no-cache");
    EXPECT_EQ(request.headers.at("pragma"), "no-cache");
    EXPECT_EQ(request.headers.count("accept-encoding"), 0U) << "the body must arrive as stored";
  }
}

// The destination is checked before the server is asked: these fail without any request.
TEST_F(DownloadTest, ADestinationThatCannotBeCreatedIsNamedAsTyped) {
  // The extra "/./" leads to the same folder but changes the text, so output built from a tidied
  // path would not match.
  const std::string folder_typed = folder_.path() + "/./downloads";
  struct Case {
    std::string url;
    std::string destination;
    std::string output;
  };
  // With the first two URLs the folder itself is refused as a destination, with 21 (EISDIR),
  // although "/big/page.html" is saved inside it in the first test. Error 2 is ENOENT, for the
  // missing parent folder.
  const Case cases[] = {
      {server_.Url("/big/"), folder_typed,
       "Cannot create destination file " + folder_typed + ". Error 21\n"},
      {"page.html", folder_typed,
       "Cannot create destination file " + folder_typed + ". Error 21\n"},
      {server_.Url("/big/page.html"), folder_.Path("missing/page.html"),
       "Cannot create destination file " + folder_.Path("missing/page.html") + ". Error 2\n"},
      {server_.Url("/big/page.html"), "", "Invalid destination file name: the name is empty\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunWebpull({c.url, c.destination}), c.output);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"downloads"});
}

// A failed download leaves an existing destination untouched and a new one empty.
TEST_F(DownloadTest, AFailedDownloadReportsTheUrlAndLeavesTheDestination) {
  const RefusingPort refusing;
  const std::string refused_authority = "127.0.0.1:" + std::to_string(refusing.port());
  const TestCertificate self_signed = TestCertificate::SelfSigned("127.0.0.1");
  // The server is given the certificate's address, so the certificate is declared first and
  // destroyed last.
  const TestTlsServer self_signed_server(&self_signed);
  struct Case {
    std::string url;
    unsigned number;
  };
  // The same refusing address gives 12029 over http but 12006 over ftp, so the scheme is judged
  // before a connection is tried. "/truncated" breaks off after the body has started, when there
  // may already be written data to discard.
  const Case cases[] = {
      {"http://" + refused_authority + "/page.html", 12029},
      {"http://" + UnresolvableHost() + "/page.html", 12007},
      {"ftp://" + refused_authority + "/page.html", 12006},
      {server_.Url("/missing"), 404},
      {server_.Url("/truncated"), 12030},
      {self_signed_server.Url("/page.html"), 12045},
  };
  for (const Case& c : cases) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(c.url + (existed ? " over an existing file" : " into a new file"));
      // A fresh folder for each run keeps the entry list down to what that run left.
      TemporaryFolder folder;
      const std::string destination = folder.Path("page.html");
      if (existed) WriteFile(destination, "kept");
      EXPECT_EQ(RunWebpull({c.url, destination}),
                "Cannot access source url " + c.url + ". Error " + std::to_string(c.number) + "\n");
      EXPECT_EQ(ReadFile(destination), existed ? "kept" : "");
      EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.html"});
    }
  }
}

TEST_F(DownloadTest, AFailingWriteIsReportedWithItsErrno) {
  // The source is sound here, so the line must blame the destination; 28 is ENOSPC.
  EXPECT_EQ(RunWebpull({server_.Url("/big/page.html"), "/dev/full"}),
            "Cannot write destination file /dev/full. Error 28\n");
}

}  // namespace
}  // namespace webpull
