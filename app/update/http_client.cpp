#include "app/update/http_client.h"

#include <curl/curl.h>

#include <exception>
#include <mutex>
#include <utility>

namespace kestrova {
namespace {

// How long the transfer loop waits for the network before it looks at the cancel flag again.
constexpr int kCancelPollMs = 100;

// libcurl's process-wide start, done once before the first handle (workers may race to it).
void EnsureCurlStarted() {
  static std::once_flag started;
  static CURLcode code = CURLE_OK;
  std::call_once(started, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) throw EHttpError(curl_easy_strerror(code));
}

struct TCurlHandle {
  CURL* FEasy = nullptr;
  TCurlHandle() : FEasy(curl_easy_init()) {
    if (FEasy == nullptr) throw EHttpError("cannot start an HTTP transfer");
  }
  ~TCurlHandle() { curl_easy_cleanup(FEasy); }
  TCurlHandle(const TCurlHandle&) = delete;
  TCurlHandle& operator=(const TCurlHandle&) = delete;

  template <typename T>
  void Set(CURLoption option, T value) {
    if (const CURLcode code = curl_easy_setopt(FEasy, option, value); code != CURLE_OK) {
      throw EHttpError(curl_easy_strerror(code));
    }
  }

  std::int64_t ContentLength() const {
    curl_off_t length = -1;
    curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return static_cast<std::int64_t>(length);
  }
};

// One easy handle driven through a multi handle, so that the transfer loop wakes often enough
// to see a cancel even while the server sends nothing. Destroyed before its easy handle.
class TCurlMulti {
 public:
  explicit TCurlMulti(CURL* easy) : FMulti(curl_multi_init()), FEasy(easy) {
    if (FMulti == nullptr) throw EHttpError("cannot start an HTTP transfer");
    if (const CURLMcode code = curl_multi_add_handle(FMulti, FEasy); code != CURLM_OK) {
      curl_multi_cleanup(FMulti);
      throw EHttpError(curl_multi_strerror(code));
    }
  }
  ~TCurlMulti() {
    curl_multi_remove_handle(FMulti, FEasy);
    curl_multi_cleanup(FMulti);
  }
  TCurlMulti(const TCurlMulti&) = delete;
  TCurlMulti& operator=(const TCurlMulti&) = delete;

  // Runs the transfer to its end; nullopt when the cancel flag stopped it first.
  std::optional<CURLcode> Run(const std::function<bool()>& cancelled) {
    for (;;) {
      if (cancelled && cancelled()) return std::nullopt;
      int running = 0;
      Check(curl_multi_perform(FMulti, &running));
      if (running == 0) break;
      Check(curl_multi_poll(FMulti, nullptr, 0, kCancelPollMs, nullptr));
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(FMulti, &left)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_OK;
  }

 private:
  static void Check(CURLMcode code) {
    if (code != CURLM_OK) throw EHttpError(curl_multi_strerror(code));
  }

  CURLM* FMulti;
  CURL* FEasy;
};

// What the body callback shares with Get. The callback catches everything: no exception
// crosses libcurl's frames; Get throws it again once the transfer is over.
struct TTransfer {
  const TCurlHandle* FHandle = nullptr;
  THttpBodySink* FSink = nullptr;
  bool FBegun = false;
  bool FStoppedBySink = false;
  std::exception_ptr FSinkError;

  void BeginOnce() {
    if (FBegun) return;
    FBegun = true;
    FSink->Begin(FHandle->ContentLength());
  }
};

std::size_t ReceiveBody(char* data, std::size_t size, std::size_t count, void* userData) noexcept {
  auto& transfer = *static_cast<TTransfer*>(userData);
  const std::size_t bytes = size * count;
  try {
    transfer.BeginOnce();
    if (transfer.FSink->Append(std::string_view(data, bytes))) return bytes;
    transfer.FStoppedBySink = true;
  } catch (...) {
    transfer.FSinkError = std::current_exception();
  }
  return bytes == 0 ? 1 : 0;  // anything but `bytes` ends the transfer
}

// Discards what a HEAD request might receive.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) noexcept {
  return size * count;
}

}  // namespace

TCurlHttpClient::TCurlHttpClient(THttpClientSettings settings) : FSettings(std::move(settings)) {}

namespace {

void Prepare(TCurlHandle& handle, const THttpClientSettings& settings, const std::string& url,
             char* errorText) {
  const char* schemes = settings.FHttpsOnly ? "https" : "http,https";
  handle.Set(CURLOPT_ERRORBUFFER, errorText);
  handle.Set(CURLOPT_URL, url.c_str());
  handle.Set(CURLOPT_PROTOCOLS_STR, schemes);  // for the request and every redirect
  handle.Set(CURLOPT_FOLLOWLOCATION, 1L);
  handle.Set(CURLOPT_MAXREDIRS, 10L);
  handle.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  handle.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.FTrustedCertificates.empty()) {
    curl_blob certificates{const_cast<char*>(settings.FTrustedCertificates.data()),
                           settings.FTrustedCertificates.size(), CURL_BLOB_COPY};
    handle.Set(CURLOPT_CAINFO_BLOB, &certificates);
  }
  handle.Set(CURLOPT_FAILONERROR, 1L);
  handle.Set(CURLOPT_NOSIGNAL, 1L);
  handle.Set(CURLOPT_USERAGENT, settings.FUserAgent.c_str());
  handle.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.FConnectTimeout.count()));
  handle.Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.FLowSpeedTime.count()));
  handle.Set(CURLOPT_LOW_SPEED_LIMIT, settings.FLowSpeedBytes);
  handle.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.FTotalTimeout.count()));
  if (settings.FProxy) {
    handle.Set(CURLOPT_PROXY, settings.FProxy->FServer.c_str());
    handle.Set(CURLOPT_PROXYPORT, static_cast<long>(settings.FProxy->FPort));
    handle.Set(CURLOPT_PROXYUSERNAME, settings.FProxy->FUsername.c_str());
    handle.Set(CURLOPT_PROXYPASSWORD, settings.FProxy->FPassword.c_str());
    handle.Set(CURLOPT_NOPROXY, "");  // overrides the environment's exemptions
  } else {
    handle.Set(CURLOPT_PROXY, "");  // an empty proxy also overrides the environment's
  }
}

void Perform(TCurlHandle& handle, const THttpClientSettings& settings, const char* errorText) {
  TCurlMulti multi(handle.FEasy);
  const std::optional<CURLcode> code = multi.Run(settings.FCancelled);
  if (!code) throw EHttpError("The transfer was cancelled");
  if (*code == CURLE_OK) return;
  std::string message = errorText[0] != '\0' ? errorText : curl_easy_strerror(*code);
  if (*code == CURLE_UNSUPPORTED_PROTOCOL) {
    message += settings.FHttpsOnly ? " (only https is allowed, redirects included)"
                                   : " (only http and https are allowed, redirects included)";
  }
  throw EHttpError(message);
}

}  // namespace

std::int64_t TCurlHttpClient::Head(const std::string& url) {
  EnsureCurlStarted();
  TCurlHandle handle;
  char errorText[CURL_ERROR_SIZE] = {};
  Prepare(handle, FSettings, url, errorText);
  handle.Set(CURLOPT_NOBODY, 1L);
  handle.Set(CURLOPT_WRITEFUNCTION, DiscardBody);
  Perform(handle, FSettings, errorText);
  return handle.ContentLength();
}

void TCurlHttpClient::Get(const std::string& url, THttpBodySink& sink) {
  EnsureCurlStarted();
  TCurlHandle handle;
  TTransfer transfer;
  transfer.FHandle = &handle;
  transfer.FSink = &sink;
  char errorText[CURL_ERROR_SIZE] = {};
  Prepare(handle, FSettings, url, errorText);
  handle.Set(CURLOPT_WRITEFUNCTION, ReceiveBody);
  handle.Set(CURLOPT_WRITEDATA, &transfer);
  try {
    Perform(handle, FSettings, errorText);
  } catch (const EHttpError&) {
    if (transfer.FSinkError) std::rethrow_exception(transfer.FSinkError);
    if (transfer.FStoppedBySink) return;
    throw;
  }
  transfer.BeginOnce();  // an empty body has had no piece
}

}  // namespace kestrova
