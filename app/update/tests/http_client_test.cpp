#include <gtest/gtest.h>

#include "app/update/http_client.h"
#include "loopback_http_server.h"

namespace kestrova::update_test {
namespace {

TEST(CurlHttpClientTest, OnlyHttpAndHttpsAreFetchedAndFollowed) {
  TLoopbackHttpServer server;
  TRoute target;
  target.FBody = "the body";
  server.SetRoute("/target", target);
  TRoute toHttp;
  toHttp.FStatus = 302;
  toHttp.FExtraHeaders = "Location: /target\r\n";
  server.SetRoute("/to-http", toHttp);
  TRoute toFile;
  toFile.FStatus = 302;
  toFile.FExtraHeaders = "Location: file:///etc/hostname\r\n";
  server.SetRoute("/to-file", toFile);

  TCurlHttpClient client({});
  EXPECT_EQ(client.Get(server.Url("/to-http"), {}), "the body");
  EXPECT_EQ(client.Head(server.Url("/target")), 8);
  for (const std::string& url : {server.Url("/to-file"), std::string("file:///etc/hostname"),
                                "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x"}) {
    EXPECT_THROW(client.Get(url, {}), EHttpError) << url;
  }
  // An error status is a failure, not a body.
  EXPECT_THROW(client.Get(server.Url("/missing"), {}), EHttpError);
  EXPECT_THROW(client.Head(server.Url("/missing")), EHttpError);
}

TEST(CurlHttpClientTest, ABodyShorterThanAnnouncedIsAFailure) {
  TLoopbackHttpServer server;
  TRoute route;
  route.FBody = std::string(1000, 'b');
  route.FAnnouncedLength = 2000;
  server.SetRoute("/short", route);
  TCurlHttpClient client({});
  EXPECT_THROW(client.Get(server.Url("/short"), {}), EHttpError);
}

}  // namespace
}  // namespace kestrova::update_test
