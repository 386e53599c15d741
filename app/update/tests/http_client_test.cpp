/*
 * Runs the curl-backed HTTP client against loopback servers that each test starts for itself, and
 * checks what a transfer delivers and how it ends. A test sets its routes first, then calls Get or
 * Head while the server answers on a thread of its own; the body arrives through a sink. A
 * refusal, a cut body, a time-out or a cancel is expected as EHttpError, while a sink's own
 * exception must come through unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

#include "app/update/http_client.h"
#include "loopback_http_server.h"
#include "update_fixture.h"

namespace kestrova::update_test {
namespace {

std::string GetText(THttpClient& client, const std::string& url) {
  TCollectedBody body;
  client.Get(url, body);
  return body.FText;
}

// The location goes out as it is given, a path or a whole URL. The CR LF is needed because the
// server pastes the extra headers straight before the blank line that ends the head.
TRoute Redirect(const std::string& location) {
  TRoute route;
  route.FStatus = 302;
  route.FExtraHeaders = "Location: " + location + "\r\n";
  return route;
}

TEST(CurlHttpClientTest, OnlyHttpAndHttpsAreFetchedAndFollowed) {
  TLoopbackHttpServer server;
  TRoute target;
  target.FBody = "the body";
  server.SetRoute("/target", target);
  server.SetRoute("/to-http", Redirect("/target"));
  server.SetRoute("/to-file", Redirect("file:///etc/hostname"));

  TCurlHttpClient client({});
  TCollectedBody body;
  client.Get(server.Url("/to-http"), body);
  EXPECT_EQ(body.FText, "the body");
  // The length of "the body", 8 characters, and not the 0 that the redirect's empty body announced
  // on the way.
  EXPECT_EQ(body.FAnnounced, 8);
  EXPECT_EQ(client.Head(server.Url("/target")), 8);
  for (const std::string& url : {server.Url("/to-file"), std::string("file:///etc/hostname"),
                                "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x"}) {
    EXPECT_THROW(GetText(client, url), EHttpError) << url;
  }
  // An error status is a failure, not a body.
  EXPECT_THROW(GetText(client, server.Url("/missing")), EHttpError);
  EXPECT_THROW(client.Head(server.Url("/missing")), EHttpError);
}

TEST(CurlHttpClientTest, ABodyShorterThanAnnouncedIsAFailure) {
  TLoopbackHttpServer server;
  TRoute route;
  route.FBody = std::string(1000, 'b');
  // The server sends 1000 bytes and closes, so half of the announced 2000 are missing and the
  // close must not pass for the body's end.
  route.FAnnouncedLength = 2000;
  server.SetRoute("/short", route);
  TCurlHttpClient client({});
  EXPECT_THROW(GetText(client, server.Url("/short")), EHttpError);
}

// https only with a certificate the client trusts, and with FHttpsOnly never through plain
// http, redirects included.
TEST(CurlHttpClientTest, HttpsIsVerifiedAndHttpsOnlyRefusesEveryPlainHop) {
  const TestCertificate trusted = TestCertificate::SelfSigned("127.0.0.1");
  // Issued for the right address but left out of the trusted list below, so trust is the one thing
  // wrong; the next certificate is the reverse, trusted but for another name.
  const TestCertificate stranger = TestCertificate::SelfSigned("127.0.0.1");
  const TestCertificate otherName = TestCertificate::SelfSigned("update.example");
  TLoopbackHttpServer secure(&trusted);
  TLoopbackHttpServer unknown(&stranger);
  TLoopbackHttpServer misnamed(&otherName);
  TLoopbackHttpServer plain;
  TRoute file;
  file.FBody = "updater";
  for (TLoopbackHttpServer* server : {&secure, &unknown, &misnamed, &plain}) {
    server->SetRoute("/file", file);
  }
  secure.SetRoute("/to-https", Redirect(secure.Url("/file")));
  secure.SetRoute("/to-http", Redirect(plain.Url("/file")));

  THttpClientSettings settings;
  settings.FTrustedCertificates = CertificatePem(trusted) + CertificatePem(otherName);
  settings.FHttpsOnly = true;
  TCurlHttpClient httpsOnly(settings);
  EXPECT_EQ(GetText(httpsOnly, secure.Url("/file")), "updater");
  EXPECT_EQ(GetText(httpsOnly, secure.Url("/to-https")), "updater");
  struct TCase {
    const char* FName;
    std::string FUrl;
  };
  const TCase refused[] = {
      {"a certificate no one trusts", unknown.Url("/file")},
      {"a trusted certificate for another name", misnamed.Url("/file")},
      {"plain http", plain.Url("/file")},
      {"https redirected to http", secure.Url("/to-http")},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.FName);
    EXPECT_THROW(GetText(httpsOnly, c.FUrl), EHttpError);
  }
  // Without FHttpsOnly the plain hop is followed, the certificate still verified.
  settings.FHttpsOnly = false;
  TCurlHttpClient either(settings);
  EXPECT_EQ(GetText(either, secure.Url("/to-http")), "updater");
  EXPECT_THROW(GetText(either, unknown.Url("/file")), EHttpError);
  // Counts the whole test: the one request is the hop just followed. Had the https-only client let
  // either of its plain cases through, there would be more.
  EXPECT_EQ(plain.Requests().size(), 1u);
}

// What a sink throws comes out of Get as it was, after the transfer has ended; a sink that
// stops early ends the transfer without an error.
TEST(CurlHttpClientTest, ASinkStopsOrFailsTheTransfer) {
  class TFailingSink : public THttpBodySink {
   public:
    void Begin(std::int64_t) override {}
    bool Append(std::string_view) override { throw std::bad_alloc(); }
  };
  class TStoppingSink : public THttpBodySink {
   public:
    void Begin(std::int64_t) override {}
    bool Append(std::string_view piece) override {
      FReceived += piece.size();
      return false;
    }
    std::size_t FReceived = 0;
  };
  TLoopbackHttpServer server;
  TRoute large;
  large.FGeneratedBytes = std::int64_t{1} << 30;
  server.SetRoute("/large", large);
  TCurlHttpClient client({});
  TFailingSink failing;
  EXPECT_THROW(client.Get(server.Url("/large"), failing), std::bad_alloc);
  TStoppingSink stopping;
  client.Get(server.Url("/large"), stopping);
  EXPECT_GT(stopping.FReceived, 0u);
  // Below 1 MiB of the 1 GiB on offer: the false from the first Append has to end the transfer,
  // not just drop the pieces that follow.
  EXPECT_LT(stopping.FReceived, std::size_t{1} << 20);
}

TEST(CurlHttpClientTest, ARequestEndsOnItsOverallTimeOutOrACancel) {
  TLoopbackHttpServer server;
  TRoute trickle;  // 2 bytes a second: above the low-speed limit, never done in time
  trickle.FBody = std::string(40, 't');
  // 40 pieces of one byte with 39 pauses of 500 ms take about 19.5 seconds, far past the 1-second
  // limit set below.
  trickle.FSlowPiece = 1;
  trickle.FSlowPause = std::chrono::milliseconds(500);
  server.SetRoute("/trickle", trickle);
  TRoute stall;
  stall.FStallBeforeAnswer = true;
  server.SetRoute("/stall", stall);

  THttpClientSettings settings;
  settings.FTotalTimeout = std::chrono::milliseconds(1000);
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(GetText(*std::make_unique<TCurlHttpClient>(settings), server.Url("/trickle")),
               EHttpError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));

  std::atomic<bool> cancel{false};
  THttpClientSettings cancellable;
  cancellable.FCancelled = [&cancel] { return cancel.load(); };
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  // The clock starts about when the 300 ms sleep does, so the 800 ms bound leaves the client
  // roughly 500 ms to notice the flag. The stalled route gives no answer, so the cancel is what
  // has to end this request.
  started = std::chrono::steady_clock::now();
  TCurlHttpClient client(cancellable);
  EXPECT_THROW(GetText(client, server.Url("/stall")), EHttpError);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
}

}  // namespace
}  // namespace kestrova::update_test
