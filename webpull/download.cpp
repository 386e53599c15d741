#include "webpull/download.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

#include "webpull/destination_file.h"
#include "webpull/internet_session.h"

namespace webpull {
namespace {

// The largest piece read from the server at a time.
constexpr std::size_t kReadSize = 4096;
// Pieces are gathered into writes of this size: a write per piece would cost the program more
// time than the transfer itself.
constexpr std::size_t kWriteSize = 256 * 1024;

void PrintUsage(std::FILE* out) {
  std::fputs("Webpull 1.1 - copies one web resource to a local file\n", out);
  std::fputs("Home page: http://www.example.com/webpull/\n", out);
  std::fputs("\n", out);
  std::fputs("Usage: webpull http://www.example.com/page.html c:\\fodler\\page.html\n", out);
}

unsigned ErrnoOf(const std::system_error& error) {
  return static_cast<unsigned>(error.code().value());
}

void CopyBody(UrlStream& source, DestinationFile& destination) {
  std::vector<std::byte> gathered(kWriteSize);
  std::size_t filled = 0;
  while (const std::size_t count = source.Read(
             std::span(gathered).subspan(filled, std::min(kReadSize, kWriteSize - filled)))) {
    filled += count;
    if (filled == kWriteSize) {
      destination.Write(gathered);
      filled = 0;
    }
  }
  destination.Write(std::span(gathered).first(filled));
}

// Where the download of `url` is written: inside an existing folder `destination`, the file is
// named after the last path component of the URL; otherwise it is `destination` itself.
std::string DestinationPath(const std::string& url, const std::string& destination) {
  struct stat status {};
  if (stat(destination.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return destination;
  const std::size_t last_slash = url.rfind('/');
  if (last_slash == std::string::npos) return destination;
  return destination + '/' + url.substr(last_slash + 1);
}

}  // namespace

void Run(const std::vector<std::string>& arguments, std::FILE* out) {
  if (arguments.size() != 2) return PrintUsage(out);
  const std::string& url = arguments[0];
  const std::string& destination_argument = arguments[1];

  if (destination_argument.empty()) {
    std::fputs("Invalid destination file name: the name is empty\n", out);
    return;
  }

  std::optional<DestinationFile> destination;
  try {
    destination.emplace(DestinationPath(url, destination_argument));
  } catch (const std::system_error& error) {
    std::fprintf(out, "Cannot create destination file %s. Error %u\n", destination_argument.c_str(),
                 ErrnoOf(error));
    return;
  }

  std::optional<InternetSession> session;
  try {
    session.emplace(kAgentName);
  } catch (const InternetError& error) {
    std::fprintf(out, "Cannot open Internet session. Error %u\n", error.number());
    return;
  }

  try {
    UrlStream source(*session, url);
    CopyBody(source, *destination);
    destination->Commit();
  } catch (const InternetError& error) {
    std::fprintf(out, "Cannot access source url %s. Error %u\n", url.c_str(), error.number());
  } catch (const std::system_error& error) {
    std::fprintf(out, "Cannot write destination file %s. Error %u\n", destination_argument.c_str(),
                 ErrnoOf(error));
  }
}

}  // namespace webpull
