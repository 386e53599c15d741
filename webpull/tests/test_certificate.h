// Certificates made at test time: a fresh key and an X.509 certificate for it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

namespace webpull::testing {

// A fresh P-256 key and an X.509 certificate for it, valid from an hour ago for a day.
class TestCertificate {
 public:
  // Signed with its own key.
  static TestCertificate SelfSigned(std::string_view common_name);
  // Signed by `issuer`, a certificate authority no one trusts.
  static TestCertificate IssuedBy(const TestCertificate& issuer, std::string_view common_name);

  EVP_PKEY* key() const { return key_.get(); }
  X509* certificate() const { return certificate_.get(); }

 private:
  TestCertificate(std::string_view common_name, const TestCertificate* issuer);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::unique_ptr<X509, decltype(&X509_free)> certificate_;
};

}  // namespace webpull::testing
