#include "webpull/internet_error.h"

#include <gtest/gtest.h>

#include <string>

namespace webpull {
namespace {

// The causes the tests' own servers cannot show without a certificate authority the program
// trusts: libcurl reports every failed verification alike, and the number comes from OpenSSL's
// verification result or, for libcurl's own host-name check, from its error text.
TEST(InternetErrorTest, ACertificateThatFailsVerificationIsToldByItsCause) {
  struct Case {
    long verify_result;
    std::string error_text;
    unsigned number;
  };
  const Case cases[] = {
      {10, "SSL certificate problem: certificate has expired", 12037},
      {9, "SSL certificate problem: certificate is not yet valid", 12037},
      {0, "SSL: no alternative certificate subject name matches target host name 'example.com'",
       12038},
      {0, "SSL: certificate subject name 'a.example' does not match target host name 'example.com'",
       12038},
      {62, "", 12038},
      {19, "SSL certificate problem: self-signed certificate in certificate chain", 12045},
      {23, "SSL certificate problem: certificate revoked", 12170},
      {7, "SSL certificate problem: certificate signature failure", 12169},
      {0, "", 12169},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        TransferFailure(CURLE_PEER_FAILED_VERIFICATION, c.verify_result, c.error_text).number(),
        c.number)
        << c.verify_result << " " << c.error_text;
  }
}

}  // namespace
}  // namespace webpull
