/*
 * Formats time-stamped lines and appends them to a file through POSIX calls. Append holds the lock
 * from reading the clock to closing the file, so lines stand in the order their times were taken.
 * Failures go to ReportFailureOnce, which reads errno, so errno must hold the right cause at each
 * call.
 */
#include "app/base/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrova {

TLocalTime LocalTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto sinceEpoch = now.time_since_epoch();
  // Taking off the whole seconds leaves the milliseconds: 12345 ms less 12 s is 345.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) -
      std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  std::tm local {};
  ::localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(milliseconds.count())};
}

std::string CutText(const std::string& text, std::size_t length) {
  if (text.size() <= length) return text;
  return text.substr(0, length) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

std::string FormatLogLine(const TLocalTime& time, const std::string& message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", time.Year, time.Month,
                time.Day, time.Hour, time.Minute, time.Second, time.Millisecond);
  return stamp + message + "\n";
}

TLogFile::TLogFile(std::string fileName, TClock clock)
    : FFileName(std::move(fileName)), FClock(std::move(clock)) {}

void TLogFile::Append(const std::string& message) noexcept {
  try {
    std::lock_guard<std::mutex> writing(FWriting);
    const std::string line = FormatLogLine(FClock(), CutText(message, kMaxLogMessageLength));
    // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor out
    // of programs executed meanwhile.
    const int fd =
        ::open(FFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ReportFailureOnce("cannot open");
    ssize_t written;
    // EINTR means that nothing was written, so repeating the call cannot double the line.
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // Saved at once because close may overwrite errno.
    const int writeError = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) {
      // A short write sets no errno, so ENOSPC is given as the cause.
      errno = written < 0 ? writeError : ENOSPC;
      ReportFailureOnce("cannot write");
    }
  } catch (...) {
    // Out of memory or a clock that threw: the line is lost, the caller goes on.
  }
}

// Called with FWriting held.
void TLogFile::ReportFailureOnce(const std::string& what) noexcept {
  if (FReportedFailure) return;
  FReportedFailure = true;
  std::fprintf(stderr, "Kestrova: %s the log %s: %s; log lines are lost.\n", what.c_str(),
               FFileName.c_str(), std::strerror(errno));
}

}  // namespace kestrova
