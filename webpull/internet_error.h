// The internet error numbers the tool prints for a URL it could not open or read, and how
// libcurl's results map onto them.
#pragma once

#include <curl/curl.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace webpull {

// Internet error numbers the tool reports; scripts written for it compare against them.
inline constexpr unsigned kTimeoutError = 12002;
inline constexpr unsigned kInvalidUrlError = 12005;
inline constexpr unsigned kUnrecognizedSchemeError = 12006;
inline constexpr unsigned kNameNotResolvedError = 12007;
inline constexpr unsigned kCannotConnectError = 12029;
inline constexpr unsigned kConnectionAbortedError = 12030;
inline constexpr unsigned kCertificateDateError = 12037;     // expired or not yet valid
inline constexpr unsigned kCertificateNameError = 12038;     // issued for another host
inline constexpr unsigned kUnknownAuthorityError = 12045;    // self-signed or unknown issuer
inline constexpr unsigned kSecureChannelError = 12157;       // the TLS hand-shake failed
inline constexpr unsigned kInvalidCertificateError = 12169;  // any other verification failure
inline constexpr unsigned kCertificateRevokedError = 12170;

// A URL that could not be opened or read. The number is an internet error number, or the HTTP
// status when the server refused the request.
class InternetError : public std::runtime_error {
 public:
  InternetError(unsigned number, const std::string& what);
  unsigned number() const { return number_; }

 private:
  unsigned number_;
};

// The failure of a transfer that libcurl ended with `code`. When the server's certificate failed
// verification, `verify_result` (OpenSSL's X509_V_ERR_* number, CURLINFO_SSL_VERIFYRESULT) tells
// which check failed; libcurl's own host-name check leaves it at X509_V_OK (0) and says so only
// in `error_text`, its error buffer.
InternetError TransferFailure(CURLcode code, long verify_result = 0,
                              std::string_view error_text = {});

// A URL that libcurl's parser rejected with `code`.
InternetError ParseFailure(CURLUcode code);

}  // namespace webpull
