/*
 * Tests the stream against servers run by the test itself, from opening a URL through reading its
 * body to the numbers its failures carry. A failure can surface in two places: in the constructor,
 * which waits until the body starts, or in a later read once the body is under way. The tests keep
 * these apart where it matters, and the timeout test accepts either. Streams share the fixture's
 * session unless a test needs other time limits.
 */
#include "webpull/internet_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_http_server.h"
#include "test_support.h"
#include "test_tls_server.h"
#include "webpull/download.h"

namespace webpull {
namespace {

using testing::BigBody;
using testing::ChunkedBodySize;
using testing::RefusingPort;
using testing::TestCertificate;
using testing::TestHttpServer;
using testing::TestTlsServer;
using testing::UnresolvableHost;

class UrlStreamTest : public ::testing::Test {
 protected:
  // Reads the whole body with `buffer_size`-byte reads, checking that none returns more.
  std::string ReadAll(UrlStream& stream, std::size_t buffer_size) {
    // buffer_size must not be 0: a read into an empty buffer can return nothing but 0, which this
    // loop takes for the end of the body. An InternetError from Read passes through to the caller.
    std::vector<std::byte> buffer(buffer_size);
    std::string body;
    while (const std::size_t count = stream.Read(buffer)) {
      EXPECT_LE(count, buffer_size);
      body.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    return body;
  }

  // Makes the stream without reading from it, so the error has to come from the constructor. The 0
  // returned after an unexpected success matches none of the numbers in the table below.
  unsigned OpeningFailure(const std::string& url) {
    try {
      UrlStream stream(session_, url);
    } catch (const InternetError& error) {
      return error.number();
    }
    ADD_FAILURE() << url << " opened";
    return 0;
  }

  TestHttpServer server_;
  // Uses the default limits of 60 seconds; the timeout test makes its own session with short ones.
  InternetSession session_{kAgentName};
};

// Blocks from libcurl are larger, smaller and not aligned with the reads: a sized body and a
// chunked one whose chunks straddle every block boundary must come out byte for byte.
TEST_F(UrlStreamTest, ReadsTheWholeBodyInPiecesNoLargerThanTheBuffer) {
  struct Case {
    const char* path;
    std::size_t body_size;
    std::size_t buffer_size;
  };
  // A size of 1000 leaves a remainder in blocks that are powers of two: 16384 bytes make 16 reads
  // and 384 bytes over, where 4096 divides them evenly into 4.
  const Case cases[] = {
      {"/big/page.html", BigBody().size(), 4096},
      {"/chunked", ChunkedBodySize(), 4096},
      {"/chunked", ChunkedBodySize(), 1000},
      {"/big/page.html", BigBody().size(), 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " read by " + std::to_string(c.buffer_size));
    UrlStream stream(session_, server_.Url(c.path));
    const std::string body = ReadAll(stream, c.buffer_size);
    EXPECT_EQ(body.size(), c.body_size);
    // The chunked body is expected to be the beginning of the big one, hence the cut to the size
    // of the case.
    EXPECT_TRUE(body == BigBody().substr(0, c.body_size));
    std::byte after_end[16];
    // The end must be repeatable: another read returns 0 again and neither waits nor throws.
    EXPECT_EQ(stream.Read(after_end), 0U);
  }
}

TEST_F(UrlStreamTest, AUrlThatCannotBeOpenedGivesItsInternetErrorNumber) {
  const RefusingPort refusing;
  const std::string refused_authority = "127.0.0.1:" + std::to_string(refusing.port());
  const TestCertificate self_signed = TestCertificate::SelfSigned("127.0.0.1");
  // Signs the next certificate without being trusted itself, so an unknown issuer is covered
  // besides a server certificate that signs itself. Both are expected to give 12045.
  const TestCertificate unknown_authority = TestCertificate::SelfSigned("Unknown Authority");
  const TestCertificate issued_by_unknown =
      TestCertificate::IssuedBy(unknown_authority, "127.0.0.1");
  const TestTlsServer self_signed_server(&self_signed);
  const TestTlsServer unknown_issuer_server(&issued_by_unknown);
  const TestTlsServer plain_text_server(nullptr);
  struct Case {
    std::string url;
    unsigned number;
  };
  // Three groups share one refusing address: http and https reach it and give 12029, while other
  // schemes, or none at all, give 12006. The 12005 cases are malformed: no host, a port above
  // 65535, and a space in the host name.
  const Case cases[] = {
      {server_.Url("/missing"), 404},
      {"http://" + refused_authority + "/page.html", 12029},
      {"https://" + refused_authority + "/page.html", 12029},
      {"http://" + UnresolvableHost() + "/page.html", 12007},
      {"ftp://" + refused_authority + "/page.html", 12006},
      {"gopher2://" + refused_authority + "/page.html", 12006},
      {refused_authority + "/page.html", 12006},
      {"http://", 12005},
      {"http://127.0.0.1:99999/page.html", 12005},
      {"http://exa mple/page.html", 12005},
      {self_signed_server.Url("/page.html"), 12045},
      {unknown_issuer_server.Url("/page.html"), 12045},
      {plain_text_server.Url("/page.html"), 12157},
  };
  for (const Case& c : cases) EXPECT_EQ(OpeningFailure(c.url), c.number) << c.url;
}

TEST_F(UrlStreamTest, AConnectionLostInTheBodyFailsTheRead) {
  // Opened outside the try block on purpose: the start of the body arrives, so opening must
  // succeed and the error belongs to a read.
  UrlStream stream(session_, server_.Url("/truncated"));
  std::vector<std::byte> buffer(4096);
  std::size_t received = 0;
  try {
    while (const std::size_t count = stream.Read(buffer)) received += count;
    FAIL() << "the cut body ended as if complete after " << received << " bytes";
  } catch (const InternetError& error) {
    EXPECT_EQ(error.number(), 12030U);
  }
  // An error after the full body would also carry a number, so the count shows that the body
  // really was cut short.
  EXPECT_LT(received, BigBody().size());
}

// A server that goes silent, before its answer or in the middle of the body, fails the transfer
// once the stall time has passed: not sooner, and not seconds later.
TEST_F(UrlStreamTest, ASilentServerTimesOutAfterTheStallTime) {
  constexpr auto kStall = std::chrono::milliseconds(250);
  // Loose enough for a loaded machine, well short of the seconds a speed average would add.
  constexpr auto kLateness = std::chrono::milliseconds(1500);
  // Both limits are shortened; with the defaults, a silent server would hold the test for a minute
  // per path.
  const InternetSession impatient(kAgentName, {.connect = kStall, .stall = kStall});
  for (const char* path : {"/stall", "/stalled-body"}) {
    SCOPED_TRACE(path);
    // Taken before the stream is made, so that the measured time includes the whole wait even when
    // the constructor is what times out. A steady clock is not moved by changes to the system
    // time.
    const auto start = std::chrono::steady_clock::now();
    try {
      // Opening and reading share one try block because "/stall" falls silent before its answer
      // and "/stalled-body" within the body.
      UrlStream stream(impatient, server_.Url(path));
      ReadAll(stream, 4096);
      ADD_FAILURE() << "a server that fell silent delivered a whole body";
    } catch (const InternetError& error) {
      EXPECT_EQ(error.number(), 12002U);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // With these values the failure must come between 250 and 1750 milliseconds after the start.
    EXPECT_GE(elapsed, kStall);
    EXPECT_LT(elapsed, kStall + kLateness);
  }
}

}  // namespace
}  // namespace webpull
