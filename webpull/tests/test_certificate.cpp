/*
 * Builds a P-256 key and a matching certificate in memory with OpenSSL. Both factories go through
 * one constructor, which fills in the fields and then picks the signer: the given issuer, or the
 * object itself when the pointer is null. A step that fails throws through Check.
 */
#include "test_certificate.h"

#include <stdexcept>
#include <string>

namespace webpull::testing {
namespace {

constexpr long kHourInSeconds = 60 * 60;

void Check(bool succeeded, const char* what) {
  if (!succeeded) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

}  // namespace

TestCertificate TestCertificate::SelfSigned(std::string_view common_name) {
  return TestCertificate(common_name, nullptr);
}

TestCertificate TestCertificate::IssuedBy(const TestCertificate& issuer,
                                          std::string_view common_name) {
  return TestCertificate(common_name, &issuer);
}

TestCertificate::TestCertificate(std::string_view common_name, const TestCertificate* issuer)
    : key_(EVP_EC_gen("P-256"), &EVP_PKEY_free), certificate_(X509_new(), &X509_free) {
  X509* certificate = certificate_.get();
  Check(key_ != nullptr && certificate != nullptr, "new key and certificate");
  // The name is passed below with length -1, which needs a terminated string; a string_view does
  // not promise one.
  const std::string name_text(common_name);
  X509_NAME* subject = X509_get_subject_name(certificate);
  // The times are offsets in seconds from now, -3600 and 86400, which makes a window of 25 hours.
  Check(X509_set_version(certificate, X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(certificate), -kHourInSeconds) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * kHourInSeconds) != nullptr &&
            X509_set_pubkey(certificate, key_.get()) == 1 &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(name_text.c_str()),
                                       -1, -1, 0) == 1,
        "certificate fields");
  const TestCertificate& signer = issuer != nullptr ? *issuer : *this;
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature's size, hence > 0 and not == 1.
  Check(X509_set_issuer_name(certificate, X509_get_subject_name(signer.certificate())) == 1 &&
            X509_sign(certificate, signer.key(), EVP_sha256()) > 0,
        "signature");
}

}  // namespace webpull::testing
