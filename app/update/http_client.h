// The update's HTTP requests: a GET that hands its body to a sink as it arrives (nothing is
// kept in memory here) and a HEAD for the length of one, behind an interface so that the
// update logic can be driven without a network.
//
// Errors: every failure of a request (no connection, a time-out, an HTTP status of 400 or more,
// a body shorter than its announced length, a scheme the settings do not allow, a certificate
// that fails verification, a cancel) is thrown as EHttpError. What a sink throws is thrown
// again by Get unchanged, after the transfer has been ended; nothing is thrown through the
// HTTP library's own frames.
// Threading: a client serves one worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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
  // With a proxy every request goes through it, whatever the environment exempts; without one
  // the requests go direct, whatever the environment names.
  std::optional<THttpProxy> FProxy;
  // Only https, for the request and every redirect, with the certificate verified.
  bool FHttpsOnly = false;
  // Certificate authorities trusted besides the system's, as PEM text.
  std::string FTrustedCertificates;
  std::chrono::milliseconds FConnectTimeout = std::chrono::seconds(30);
  // A transfer slower than FLowSpeedBytes per second for FLowSpeedTime counts as stalled.
  std::chrono::seconds FLowSpeedTime = std::chrono::seconds(30);
  long FLowSpeedBytes = 1;
  // The longest a whole request may take, redirects included.
  std::chrono::milliseconds FTotalTimeout = std::chrono::minutes(1);
  // Asked on the requesting thread at least every tenth of a second during a request; true
  // ends it (with EHttpError). Empty: no cancel.
  std::function<bool()> FCancelled;
};

// Where a GET's body goes. Called on the requesting thread during the transfer; may throw
// (Get then ends the transfer and throws the same exception).
class THttpBodySink {
 public:
  virtual ~THttpBodySink() = default;
  // Before the first piece (also for an empty body), once redirects are followed and the
  // status is below 400: the Content-Length of the response, -1 when it announces none.
  virtual void Begin(std::int64_t announcedLength) = 0;
  // The next piece of the body. False ends the transfer here, and Get returns normally.
  virtual bool Append(std::string_view piece) = 0;
};

class THttpClient {
 public:
  virtual ~THttpClient() = default;
  // The Content-Length of the resource's HEAD response; -1 when it announces none.
  virtual std::int64_t Head(const std::string& url) = 0;
  virtual void Get(const std::string& url, THttpBodySink& sink) = 0;
};

// Makes the client of one worker's request from the settings in force.
using THttpClientFactory =
    std::function<std::unique_ptr<THttpClient>(const THttpClientSettings& settings)>;

// The client over libcurl. Redirects are followed, to http and https only (https only with
// FHttpsOnly).
class TCurlHttpClient : public THttpClient {
 public:
  explicit TCurlHttpClient(THttpClientSettings settings);
  std::int64_t Head(const std::string& url) override;
  void Get(const std::string& url, THttpBodySink& sink) override;

 private:
  THttpClientSettings FSettings;
};

}  // namespace kestrova
