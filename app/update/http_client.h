// The update's HTTP requests: a GET of a whole body into memory and a HEAD for the length of
// one, behind an interface so that the update logic can be driven without a network.
//
// Errors: every failure of a request (no connection, a time-out, an HTTP status of 400 or more,
// a body shorter than its announced length, a scheme other than http or https, a certificate
// that fails verification, a cancel) is thrown as EHttpError. Nothing else is thrown for a
// request.
// Threading: a client serves one worker; only the cancel flag is shared with other threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrova {

class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct THttpProxy {
  std::string FServer;
  int FPort = 0;
  std::string FUsername;
  std::string FPassword;
};

struct THttpClientSettings {
  std::string FUserAgent;
  // Without a proxy the requests go direct, whatever the environment names.
  std::optional<THttpProxy> FProxy;
  std::chrono::milliseconds FConnectTimeout = std::chrono::seconds(30);
  // A transfer slower than FLowSpeedBytes per second for FLowSpeedTime counts as stalled.
  std::chrono::seconds FLowSpeedTime = std::chrono::seconds(30);
  long FLowSpeedBytes = 1;
};

class THttpClient {
 public:
  // Receives the bytes of the body received so far; false aborts the transfer.
  using TProgress = std::function<bool(std::int64_t received)>;

  virtual ~THttpClient() = default;
  // The Content-Length of the resource's HEAD response; -1 when it announces none.
  virtual std::int64_t Head(const std::string& url) = 0;
  virtual std::string Get(const std::string& url, const TProgress& progress) = 0;
};

// Makes the client of one worker's request from the settings in force.
using THttpClientFactory =
    std::function<std::unique_ptr<THttpClient>(const THttpClientSettings& settings)>;

// The client over libcurl. Redirects are followed, to http and https only. Setting `cancel`
// (from any thread) aborts a running transfer within a moment.
class TCurlHttpClient : public THttpClient {
 public:
  TCurlHttpClient(THttpClientSettings settings, const std::atomic<bool>* cancel = nullptr);
  std::int64_t Head(const std::string& url) override;
  std::string Get(const std::string& url, const TProgress& progress) override;

 private:
  THttpClientSettings FSettings;
  const std::atomic<bool>* FCancel;
};

}  // namespace kestrova
