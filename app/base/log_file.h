// The program's log: one line per call, appended to a plain text file.
//
// Line format: "yyyy-mm-dd hh:nn:ss.zzz " (local time, 24-hour clock, zzz
// milliseconds, one trailing blank), the message, "\n".
//
// Contracts:
// - Threading: Append may be called from any thread; calls are serialised,
//   and each line reaches the file in one write, so lines never interleave.
// - Errors: Append never throws. A line that cannot be written is lost; the
//   first such failure of the object is reported once on standard error.
// - The file is opened anew for every line (created with owner-only rights
//   when absent) and never through a symbolic link.
// - A message longer than kMaxLogMessageLength is cut (CutText): a value of
//   megabytes from a settings file never fills the log.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace kestrova {

// Bytes of a message a log line keeps.
inline constexpr std::size_t kMaxLogMessageLength = 2000;

// text when it has at most length bytes; otherwise its first length bytes
// and "... (N bytes in all)".
std::string CutText(const std::string& text, std::size_t length);

struct TLocalTime {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The local time now.
TLocalTime LocalTimeNow();

// The line as the log writes it, line end included.
std::string FormatLogLine(const TLocalTime& time, const std::string& message);

class TLogFile {
 public:
  using TClock = std::function<TLocalTime()>;

  explicit TLogFile(std::string fileName, TClock clock = LocalTimeNow);

  const std::string& FileName() const { return FFileName; }
  void Append(const std::string& message) noexcept;

 private:
  void ReportFailureOnce(const std::string& what) noexcept;

  const std::string FFileName;
  const TClock FClock;
  std::mutex FWriting;  // guards the file's appends and FReportedFailure
  bool FReportedFailure = false;
};

}  // namespace kestrova
