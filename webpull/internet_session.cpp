#include "webpull/internet_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <utility>

namespace webpull {
namespace {

// Internet error numbers the tool reports; scripts written for it compare against them.
constexpr unsigned kTimeout = 12002;
constexpr unsigned kInvalidUrl = 12005;
constexpr unsigned kUnrecognizedScheme = 12006;
constexpr unsigned kNameNotResolved = 12007;
constexpr unsigned kCannotConnect = 12029;
constexpr unsigned kConnectionAborted = 12030;

// Every failure not in the table below (a TLS hand-shake or certificate, too many redirects, a
// proxy that refuses) left the tool without a usable connection to the server.
constexpr unsigned kOtherFailure = kCannotConnect;

struct ErrorNumber {
  CURLcode code;
  unsigned number;
};

// libcurl's results mapped to the internet error numbers of the same causes.
constexpr ErrorNumber kErrorNumbers[] = {
    {CURLE_OPERATION_TIMEDOUT, kTimeout},
    {CURLE_URL_MALFORMAT, kInvalidUrl},
    {CURLE_UNSUPPORTED_PROTOCOL, kUnrecognizedScheme},
    {CURLE_COULDNT_RESOLVE_HOST, kNameNotResolved},
    {CURLE_COULDNT_RESOLVE_PROXY, kNameNotResolved},
    {CURLE_COULDNT_CONNECT, kCannotConnect},
    {CURLE_GOT_NOTHING, kConnectionAborted},
    {CURLE_PARTIAL_FILE, kConnectionAborted},
    {CURLE_RECV_ERROR, kConnectionAborted},
    {CURLE_SEND_ERROR, kConnectionAborted},
};

unsigned InternetErrorNumber(CURLcode code) {
  const auto* entry = std::find_if(std::begin(kErrorNumbers), std::end(kErrorNumbers),
                                   [code](const ErrorNumber& e) { return e.code == code; });
  return entry == std::end(kErrorNumbers) ? kOtherFailure : entry->number;
}

InternetError Failure(CURLcode code) {
  return InternetError(InternetErrorNumber(code), curl_easy_strerror(code));
}

// A URL the parser rejects fails as libcurl's own transfer would: a missing or unknown scheme
// as an unsupported protocol, anything else as a malformed URL.
InternetError ParseFailure(CURLUcode code) {
  const bool scheme_failure =
      code == CURLUE_NO_SCHEME || code == CURLUE_BAD_SCHEME || code == CURLUE_UNSUPPORTED_SCHEME;
  const CURLcode as_transfer = scheme_failure ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT;
  return InternetError(InternetErrorNumber(as_transfer), curl_url_strerror(code));
}

template <typename Value>
void SetOption(CURL* easy, CURLoption option, Value value) {
  if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
    throw Failure(code);
  }
}

// How long one wait for the socket lasts before libcurl's own timers are looked at again.
constexpr int kPollMilliseconds = 1000;

// Guards against a loop of redirects.
constexpr long kMaxRedirects = 30;

}  // namespace

InternetError::InternetError(unsigned number, const std::string& what)
    : std::runtime_error(what), number_(number) {}

InternetSession::InternetSession(std::string agent, RequestTimeouts timeouts)
    : agent_(std::move(agent)), timeouts_(timeouts) {
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    throw Failure(code);
  }
}

InternetSession::~InternetSession() {
  curl_global_cleanup();
}

// Freed in the order libcurl requires: the transfer leaves the multi handle before either goes.
struct UrlStream::Handles {
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool added = false;

  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_url_cleanup(url);
  }
};

UrlStream::UrlStream(const InternetSession& session, const std::string& url)
    : handles_(std::make_unique<Handles>()) {
  Handles& h = *handles_;
  h.url = curl_url();
  if (h.url == nullptr) throw Failure(CURLE_OUT_OF_MEMORY);
  // No scheme guessing: a URL must say http or https itself.
  if (const CURLUcode code = curl_url_set(h.url, CURLUPART_URL, url.c_str(), 0);
      code != CURLUE_OK) {
    throw ParseFailure(code);
  }
  // Asks every cache on the way to fetch the resource from the server anew.
  for (const char* header : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
    curl_slist* appended = curl_slist_append(h.headers, header);
    if (appended == nullptr) throw Failure(CURLE_OUT_OF_MEMORY);
    h.headers = appended;
  }
  h.easy = curl_easy_init();
  h.multi = curl_multi_init();
  if (h.easy == nullptr || h.multi == nullptr) throw Failure(CURLE_OUT_OF_MEMORY);

  SetOption(h.easy, CURLOPT_CURLU, h.url);
  SetOption(h.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(h.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption(h.easy, CURLOPT_FOLLOWLOCATION, 1L);
  SetOption(h.easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  SetOption(h.easy, CURLOPT_USERAGENT, session.agent().c_str());
  SetOption(h.easy, CURLOPT_HTTPHEADER, h.headers);
  SetOption(h.easy, CURLOPT_FAILONERROR, 1L);
  SetOption(h.easy, CURLOPT_NOSIGNAL, 1L);
  SetOption(h.easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(session.timeouts().connect.count()));
  SetOption(h.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  SetOption(h.easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(session.timeouts().stall.count()));
  SetOption(h.easy, CURLOPT_WRITEFUNCTION, &UrlStream::OnBody);
  SetOption(h.easy, CURLOPT_WRITEDATA, this);

  if (const CURLMcode code = curl_multi_add_handle(h.multi, h.easy); code != CURLM_OK) {
    throw InternetError(kOtherFailure, curl_multi_strerror(code));
  }
  h.added = true;
  WaitForBody();
  if (Unread().empty() && failure_) throw *failure_;
}

UrlStream::~UrlStream() = default;

std::size_t UrlStream::Read(std::span<std::byte> buffer) {
  if (Unread().empty()) {
    Resume();
    WaitForBody();
  }
  const std::span<const std::byte> unread = Unread();
  if (unread.empty()) {
    if (failure_) throw *failure_;
    return 0;
  }
  const std::size_t count = std::min(buffer.size(), unread.size());
  std::copy_n(unread.begin(), count, buffer.begin());
  consumed_ += count;
  return count;
}

// Takes one block from libcurl while the previous one has been read; otherwise pauses the
// transfer, and libcurl hands the same block again once Resume lifts the pause.
std::size_t UrlStream::OnBody(char* data, std::size_t size, std::size_t count, void* stream) {
  UrlStream& self = *static_cast<UrlStream*>(stream);
  if (!self.Unread().empty()) {
    self.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  self.received_.assign(bytes, bytes + size * count);
  self.consumed_ = 0;
  return size * count;
}

std::span<const std::byte> UrlStream::Unread() const {
  return std::span<const std::byte>(received_).subspan(consumed_);
}

// Lifting the pause may deliver the held block at once, through OnBody.
void UrlStream::Resume() {
  if (!paused_) return;
  paused_ = false;
  if (const CURLcode code = curl_easy_pause(handles_->easy, CURLPAUSE_CONT); code != CURLE_OK) {
    finished_ = true;
    failure_ = Failure(code);
  }
}

void UrlStream::WaitForBody() {
  CURLM* multi = handles_->multi;
  while (Unread().empty() && !finished_) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code == CURLM_OK) CollectOutcome();
    if (code == CURLM_OK && Unread().empty() && !finished_) {
      code = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    if (code != CURLM_OK) {
      finished_ = true;
      failure_ = InternetError(kOtherFailure, curl_multi_strerror(code));
    }
  }
}

void UrlStream::CollectOutcome() {
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(handles_->multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    finished_ = true;
    const CURLcode result = message->data.result;
    if (result == CURLE_HTTP_RETURNED_ERROR) {
      long status = 0;
      curl_easy_getinfo(handles_->easy, CURLINFO_RESPONSE_CODE, &status);
      failure_ = InternetError(static_cast<unsigned>(status), curl_easy_strerror(result));
    } else if (result != CURLE_OK) {
      failure_ = Failure(result);
    }
  }
}

}  // namespace webpull
