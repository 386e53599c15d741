#include "webpull/internet_error.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace webpull {
namespace {

// Every result not named below (too many redirects, a proxy that refuses) left the tool without
// a usable connection to the server.
constexpr unsigned kOtherFailure = kCannotConnectError;

template <typename Key>
struct ErrorNumber {
  Key key;
  unsigned number;
};

template <typename Key, std::size_t kSize>
unsigned Lookup(const ErrorNumber<Key> (&table)[kSize], Key key, unsigned otherwise) {
  const auto* entry = std::find_if(std::begin(table), std::end(table),
                                   [key](const ErrorNumber<Key>& e) { return e.key == key; });
  return entry == std::end(table) ? otherwise : entry->number;
}

// libcurl's results mapped to the internet error numbers of the same causes.
constexpr ErrorNumber<CURLcode> kTransferErrors[] = {
    {CURLE_OPERATION_TIMEDOUT, kTimeoutError},
    {CURLE_URL_MALFORMAT, kInvalidUrlError},
    {CURLE_UNSUPPORTED_PROTOCOL, kUnrecognizedSchemeError},
    {CURLE_COULDNT_RESOLVE_HOST, kNameNotResolvedError},
    {CURLE_COULDNT_RESOLVE_PROXY, kNameNotResolvedError},
    {CURLE_COULDNT_CONNECT, kCannotConnectError},
    {CURLE_GOT_NOTHING, kConnectionAbortedError},
    {CURLE_PARTIAL_FILE, kConnectionAbortedError},
    {CURLE_RECV_ERROR, kConnectionAbortedError},
    {CURLE_SEND_ERROR, kConnectionAbortedError},
    {CURLE_SSL_CONNECT_ERROR, kSecureChannelError},
    {CURLE_SSL_CIPHER, kSecureChannelError},
    {CURLE_SSL_CACERT_BADFILE, kSecureChannelError},
    {CURLE_SSL_SHUTDOWN_FAILED, kSecureChannelError},
};

// OpenSSL's verification results (X509_V_ERR_*, numbered as in its x509_vfy.h) mapped to the
// internet error numbers of the same causes.
constexpr ErrorNumber<long> kVerifyErrors[] = {
    {2, kUnknownAuthorityError},     // unable to get issuer certificate
    {9, kCertificateDateError},      // certificate is not yet valid
    {10, kCertificateDateError},     // certificate has expired
    {18, kUnknownAuthorityError},    // self-signed certificate
    {19, kUnknownAuthorityError},    // self-signed certificate in chain
    {20, kUnknownAuthorityError},    // unable to get local issuer certificate
    {21, kUnknownAuthorityError},    // unable to verify the first certificate
    {23, kCertificateRevokedError},  // certificate revoked
    {27, kUnknownAuthorityError},    // certificate not trusted
    {62, kCertificateNameError},     // host name mismatch
    {64, kCertificateNameError},     // IP address mismatch
};

constexpr long kVerifiedOk = 0;  // X509_V_OK

// What libcurl writes when its own check finds the certificate issued for another host.
constexpr std::string_view kHostNameMismatchText = "target host name";

unsigned CertificateErrorNumber(long verify_result, std::string_view error_text) {
  if (verify_result == kVerifiedOk) {
    return error_text.find(kHostNameMismatchText) != std::string_view::npos
               ? kCertificateNameError
               : kInvalidCertificateError;
  }
  return Lookup(kVerifyErrors, verify_result, kInvalidCertificateError);
}

unsigned TransferErrorNumber(CURLcode code, long verify_result, std::string_view error_text) {
  return code == CURLE_PEER_FAILED_VERIFICATION ? CertificateErrorNumber(verify_result, error_text)
                                                : Lookup(kTransferErrors, code, kOtherFailure);
}

}  // namespace

InternetError::InternetError(unsigned number, const std::string& what)
    : std::runtime_error(what), number_(number) {}

InternetError TransferFailure(CURLcode code, long verify_result, std::string_view error_text) {
  return InternetError(TransferErrorNumber(code, verify_result, error_text),
                       error_text.empty() ? curl_easy_strerror(code) : std::string(error_text));
}

// A URL the parser rejects fails as libcurl's own transfer would: a missing or unknown scheme
// as an unsupported protocol, anything else as a malformed URL.
InternetError ParseFailure(CURLUcode code) {
  const bool scheme_failure =
      code == CURLUE_NO_SCHEME || code == CURLUE_BAD_SCHEME || code == CURLUE_UNSUPPORTED_SCHEME;
  const CURLcode as_transfer = scheme_failure ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT;
  return InternetError(TransferErrorNumber(as_transfer, 0, {}), curl_url_strerror(code));
}

}  // namespace webpull
