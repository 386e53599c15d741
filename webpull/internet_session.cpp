#include "webpull/internet_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace webpull {
namespace {

template <typename Value>
void SetOption(CURL* easy, CURLoption option, Value value) {
  if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
    throw TransferFailure(code);
  }
}

// The whole milliseconds in `time`, rounded up so that a wait never ends before its deadline.
int CeilMilliseconds(std::chrono::steady_clock::duration time) {
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(time).count());
}

// Guards against a loop of redirects.
constexpr long kMaxRedirects = 30;

}  // namespace

InternetSession::InternetSession(std::string agent, RequestTimeouts timeouts)
    : agent_(std::move(agent)), timeouts_(timeouts) {
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    throw TransferFailure(code);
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
  char error_text[CURL_ERROR_SIZE] = {};  // libcurl's own words for the last failure

  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_url_cleanup(url);
  }
};

UrlStream::UrlStream(const InternetSession& session, const std::string& url)
    : handles_(std::make_unique<Handles>()), stall_(session.timeouts().stall) {
  Handles& h = *handles_;
  h.url = curl_url();
  if (h.url == nullptr) throw TransferFailure(CURLE_OUT_OF_MEMORY);
  // No scheme guessing: a URL must say http or https itself.
  if (const CURLUcode code = curl_url_set(h.url, CURLUPART_URL, url.c_str(), 0);
      code != CURLUE_OK) {
    throw ParseFailure(code);
  }
  // Asks every cache on the way to fetch the resource from the server anew.
  for (const char* header : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
    curl_slist* appended = curl_slist_append(h.headers, header);
    if (appended == nullptr) throw TransferFailure(CURLE_OUT_OF_MEMORY);
    h.headers = appended;
  }
  h.easy = curl_easy_init();
  h.multi = curl_multi_init();
  if (h.easy == nullptr || h.multi == nullptr) throw TransferFailure(CURLE_OUT_OF_MEMORY);

  SetOption(h.easy, CURLOPT_CURLU, h.url);
  SetOption(h.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(h.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption(h.easy, CURLOPT_FOLLOWLOCATION, 1L);
  SetOption(h.easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  SetOption(h.easy, CURLOPT_USERAGENT, session.agent().c_str());
  SetOption(h.easy, CURLOPT_HTTPHEADER, h.headers);
  SetOption(h.easy, CURLOPT_FAILONERROR, 1L);
  SetOption(h.easy, CURLOPT_NOSIGNAL, 1L);
  SetOption(h.easy, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(session.timeouts().connect.count()));
  SetOption(h.easy, CURLOPT_ERRORBUFFER, h.error_text);
  SetOption(h.easy, CURLOPT_WRITEFUNCTION, &UrlStream::OnBody);
  SetOption(h.easy, CURLOPT_WRITEDATA, this);

  if (const CURLMcode code = curl_multi_add_handle(h.multi, h.easy); code != CURLM_OK) {
    throw InternetError(kCannotConnectError, curl_multi_strerror(code));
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
    failure_ = TransferFailure(code);
  }
}

// Stalls are timed here rather than by libcurl's low-speed limit, which averages over the last
// few seconds and so fires that much later. Nothing arrives while the transfer is paused, so the
// stall clock starts with the wait.
void UrlStream::WaitForBody() {
  CURLM* multi = handles_->multi;
  const auto deadline = std::chrono::steady_clock::now() + stall_;
  while (Unread().empty() && !finished_) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code == CURLM_OK) CollectOutcome();
    if (code == CURLM_OK && Unread().empty() && !finished_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        finished_ = true;
        failure_ = InternetError(kTimeoutError, "no data arrived in time");
        return;
      }
      // libcurl shortens the wait when one of its own timers (the connect timeout) is due sooner.
      code = curl_multi_poll(multi, nullptr, 0, CeilMilliseconds(left), nullptr);
    }
    if (code != CURLM_OK) {
      finished_ = true;
      failure_ = InternetError(kCannotConnectError, curl_multi_strerror(code));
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
      long verify_result = 0;
      curl_easy_getinfo(handles_->easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
      failure_ = TransferFailure(result, verify_result, handles_->error_text);
    }
  }
}

}  // namespace webpull
