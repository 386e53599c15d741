#include "app/update/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace kestrova {
namespace {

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
};

struct TTransfer {
  std::string FBody;
  const THttpClient::TProgress* FProgress = nullptr;
  const std::atomic<bool>* FCancel = nullptr;
  bool FAborted = false;  // the cancel flag or the progress callback stopped the transfer
};

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* transfer) {
  static_cast<TTransfer*>(transfer)->FBody.append(data, size * count);
  return size * count;
}

int ReportTransfer(void* userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<TTransfer*>(userData);
  const bool cancelled = transfer.FCancel != nullptr && transfer.FCancel->load();
  const bool goOn = !cancelled && (transfer.FProgress == nullptr || !*transfer.FProgress ||
                                   (*transfer.FProgress)(static_cast<std::int64_t>(received)));
  transfer.FAborted = !goOn;
  return goOn ? 0 : 1;
}

}  // namespace

TCurlHttpClient::TCurlHttpClient(THttpClientSettings settings, const std::atomic<bool>* cancel)
    : FSettings(std::move(settings)), FCancel(cancel) {}

namespace {

void Prepare(TCurlHandle& handle, const THttpClientSettings& settings, const std::string& url,
             TTransfer& transfer, char* errorText) {
  handle.Set(CURLOPT_ERRORBUFFER, errorText);
  handle.Set(CURLOPT_URL, url.c_str());
  handle.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  handle.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  handle.Set(CURLOPT_FOLLOWLOCATION, 1L);
  handle.Set(CURLOPT_MAXREDIRS, 10L);
  handle.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  handle.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  handle.Set(CURLOPT_FAILONERROR, 1L);
  handle.Set(CURLOPT_NOSIGNAL, 1L);
  handle.Set(CURLOPT_USERAGENT, settings.FUserAgent.c_str());
  handle.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.FConnectTimeout.count()));
  handle.Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.FLowSpeedTime.count()));
  handle.Set(CURLOPT_LOW_SPEED_LIMIT, settings.FLowSpeedBytes);
  if (settings.FProxy) {
    handle.Set(CURLOPT_PROXY, settings.FProxy->FServer.c_str());
    handle.Set(CURLOPT_PROXYPORT, static_cast<long>(settings.FProxy->FPort));
    handle.Set(CURLOPT_PROXYUSERNAME, settings.FProxy->FUsername.c_str());
    handle.Set(CURLOPT_PROXYPASSWORD, settings.FProxy->FPassword.c_str());
  } else {
    handle.Set(CURLOPT_PROXY, "");  // an empty proxy also overrides the environment's
  }
  handle.Set(CURLOPT_WRITEFUNCTION, CollectBody);
  handle.Set(CURLOPT_WRITEDATA, &transfer);
  handle.Set(CURLOPT_NOPROGRESS, 0L);
  handle.Set(CURLOPT_XFERINFOFUNCTION, ReportTransfer);
  handle.Set(CURLOPT_XFERINFODATA, &transfer);
}

void Perform(TCurlHandle& handle, const TTransfer& transfer, const char* errorText) {
  const CURLcode code = curl_easy_perform(handle.FEasy);
  if (code == CURLE_OK) return;
  if (transfer.FAborted) throw EHttpError("The transfer was cancelled");
  throw EHttpError(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
}

}  // namespace

std::int64_t TCurlHttpClient::Head(const std::string& url) {
  EnsureCurlStarted();
  TCurlHandle handle;
  TTransfer transfer;
  transfer.FCancel = FCancel;
  char errorText[CURL_ERROR_SIZE] = {};
  Prepare(handle, FSettings, url, transfer, errorText);
  handle.Set(CURLOPT_NOBODY, 1L);
  Perform(handle, transfer, errorText);
  curl_off_t length = -1;
  curl_easy_getinfo(handle.FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return static_cast<std::int64_t>(length);
}

std::string TCurlHttpClient::Get(const std::string& url, const TProgress& progress) {
  EnsureCurlStarted();
  TCurlHandle handle;
  TTransfer transfer;
  transfer.FProgress = &progress;
  transfer.FCancel = FCancel;
  char errorText[CURL_ERROR_SIZE] = {};
  Prepare(handle, FSettings, url, transfer, errorText);
  Perform(handle, transfer, errorText);
  return std::move(transfer.FBody);
}

}  // namespace kestrova
