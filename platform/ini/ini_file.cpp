/*
 * Reads and changes settings kept as key=value lines under [section] headers. LoadIniContent
 * splits the file into parsed lines that also keep their original text, and FindEntry looks up a
 * key among them. TIniReading answers from one such loaded content, while TIniFile holds just the
 * name and loads the file anew on each call. Writing loads the file, changes or adds the lines
 * concerned, joins them all again and swaps the result in by a rename, so comments, blank lines
 * and the order of the other lines survive.
 */
#include "platform/ini/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/text/charset_1252.h"
#include "platform/ini/integer_text.h"

namespace kestrova {

// The file as a list of lines. Text is what gets written back; Kind, Name and Value are derived
// from it for searching, so a changed line is built anew by ParseIniLine and not edited field by
// field.
struct TIniContent {
  // One line of the file, without its line end, and what it means.
  struct TLine {
    enum class TKind { Other, Section, Entry };
    std::string Text;
    TKind Kind = TKind::Other;
    std::string Name;   // section or key name, trimmed
    std::string Value;  // entry value, trimmed, quotes kept
  };

  std::vector<TLine> Lines;
  // One line end serves the whole file when it is written; "\n" is the choice for a missing or
  // empty one.
  std::string LineEnd = "\n";
  bool EndsWithLineEnd = true;
};

namespace {

using TIniLine = TIniContent::TLine;

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const size_t first = text.find_first_not_of(kBlanks);
  // Without this return a blank text would pass npos to substr, which throws.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

TIniLine ParseIniLine(std::string text) {
  TIniLine line;
  line.Text = std::move(text);
  // The view is taken from line.Text, after the move, because the parameter no longer holds the
  // text. Name and Value are copies, so no view outlives the function.
  const std::string_view content = TrimBlanks(line.Text);
  // Only a semicolon starts a comment; "#a=b" is an entry named "#a". Lines of kind Other are
  // skipped in searches but still written back.
  if (content.empty() || content.front() == ';') return line;
  if (content.front() == '[') {
    const size_t close = content.find(']');
    // An unclosed header stays Other even if it holds an equals sign, as in "[a=b". Behind a
    // closing bracket further text is ignored.
    if (close == std::string_view::npos) return line;
    line.Kind = TIniLine::TKind::Section;
    line.Name = TrimBlanks(content.substr(1, close - 1));
    return line;
  }
  // The first equals sign divides the line, so "a=b=c" has the name "a" and the value "b=c".
  const size_t equals = content.find('=');
  if (equals == std::string_view::npos) return line;
  line.Kind = TIniLine::TKind::Entry;
  line.Name = TrimBlanks(content.substr(0, equals));
  line.Value = TrimBlanks(content.substr(equals + 1));
  return line;
}

bool IsRegularFile(const struct stat& state) {
  return S_ISREG(state.st_mode);
}

// The whole file; empty when it is missing, unreadable or no regular file.
// Anything else is never opened: opening a FIFO waits for a writer, and a
// device may wait for its line or act on the open. The open does not wait
// either, should the name be replaced between the look and the open.
std::string ReadWholeFile(const std::string& fileName) {
  struct stat state {};
  if (::stat(fileName.c_str(), &state) != 0 || !IsRegularFile(state)) return {};
  // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  // Asks the descriptor this time, not the name: this is the file really opened, even if the name
  // was replaced after the first look.
  if (::fstat(fd, &state) == 0 && IsRegularFile(state)) {
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        // Drops what was read so far, so that a part of the file is not taken for the whole.
        bytes.clear();
        break;
      }
      if (count == 0) break;
      bytes.append(buffer, static_cast<size_t>(count));
    }
  }
  ::close(fd);
  return bytes;
}

TIniContent LoadIniContent(const std::string& fileName) {
  TIniContent content;
  const std::string bytes = ReadWholeFile(fileName);
  size_t start = 0;
  bool sawLineEnd = false;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool complete = end != std::string::npos;
    if (!complete) end = bytes.size();
    std::string text = bytes.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
      // The first line decides the line end for the whole file, since sawLineEnd is still false
      // only there. With mixed ends, a rewrite brings the other lines into line with it.
      if (!sawLineEnd) content.LineEnd = "\r\n";
    }
    sawLineEnd = sawLineEnd || complete;
    // Overwritten on each pass, so the last line's state remains: "a\nb" leaves false, and the
    // rewritten file again ends without a line end.
    content.EndsWithLineEnd = complete;
    content.Lines.push_back(ParseIniLine(std::move(text)));
    // For an unterminated last line, end is the size, so start moves past it and the loop ends.
    start = end + 1;
  }
  return content;
}

// Entry is set only together with Section, and InsertAt has a meaning only when Section is set.
struct TEntryPlace {
  std::optional<size_t> Section;  // index of the section's header line
  std::optional<size_t> Entry;    // index of the key's line
  size_t InsertAt = 0;            // where a new key of the section goes
};

TEntryPlace FindEntry(const TIniContent& content, std::string_view section, std::string_view key) {
  TEntryPlace place;
  bool inSection = false;
  for (size_t i = 0; i < content.Lines.size(); ++i) {
    const TIniLine& line = content.Lines[i];
    if (line.Kind == TIniLine::TKind::Section) {
      // The next header ends the search, so a later section of the same name is not looked at.
      // Within the section the first matching key wins, and entries above the first header are not
      // found.
      if (inSection) break;
      if (!place.Section && kolvex::SameTextNoCase(line.Name, section)) {
        place.Section = i;
        place.InsertAt = i + 1;
        inSection = true;
      }
      continue;
    }
    if (!inSection) continue;
    if (line.Kind == TIniLine::TKind::Entry) {
      if (kolvex::SameTextNoCase(line.Name, key)) {
        place.Entry = i;
        return place;
      }
      // Moves behind each entry passed, so a new key lands after the last entry and before
      // trailing blank lines or comments. With "[A]", "x=1", "", "[B]" at indexes 0 to 3, a new
      // key of A goes to index 2.
      place.InsertAt = i + 1;
    }
  }
  return place;
}

std::string WithoutEnclosingQuotes(std::string value) {
  // Removes one matching pair. The size test matters for a lone quote, which is both first and
  // last character and stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Reads errno, so it must run before any other call that could change it.
std::string ErrnoText(const std::string& what, const std::string& fileName) {
  return what + " " + fileName + ": " + std::strerror(errno);
}

// Writes all of bytes to a new file beside fileName and renames it over
// fileName; on any failure the new file is removed and the old one stays.
void ReplaceFileContents(const std::string& fileName, const std::string& bytes) {
  struct stat oldState {};
  const bool hadFile = ::stat(fileName.c_str(), &oldState) == 0;
  // What the name stands for is not a settings file: a new file renamed over
  // it would replace a FIFO or a device's link without a word.
  if (hadFile && !IsRegularFile(oldState))
    throw EIniFileError("Cannot write " + fileName + ": it is not a regular file");
  // The new file lies in the same directory because rename cannot move a file across file systems.
  // mkstemp replaces the X's in tempName itself, which later names the file to rename or remove.
  std::string tempName = fileName + ".XXXXXX";
  const int fd = ::mkstemp(tempName.data());
  if (fd < 0) throw EIniFileError(ErrnoText("Cannot create a file beside", fileName));
  auto fail = [&](const char* what) {
    // The message is built first, as close and unlink may overwrite errno. The lambda throws, so
    // the code after a call to it runs only on success.
    const std::string message = ErrnoText(what, fileName);
    ::close(fd);
    ::unlink(tempName.c_str());
    throw EIniFileError(message);
  };
  // mkstemp creates the file for its owner alone, so the old rights are carried over. The mask
  // drops the file type: 0100644 becomes 0644.
  if (hadFile && ::fchmod(fd, oldState.st_mode & 07777) != 0) fail("Cannot keep the rights of");
  size_t written = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail("Cannot write");
    written += static_cast<size_t>(count);
  }
  // The contents go to disk before the rename, lest a crash leave the name pointing at a file
  // whose data was not yet stored.
  if (::fsync(fd) != 0) fail("Cannot flush");
  // Does not use fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const std::string message = ErrnoText("Cannot close", fileName);
    ::unlink(tempName.c_str());
    throw EIniFileError(message);
  }
  // The rename swaps the file in one step: another reader opens either the old contents or the
  // new, not a half-written mix.
  if (::rename(tempName.c_str(), fileName.c_str()) != 0) {
    const std::string message = ErrnoText("Cannot replace", fileName);
    ::unlink(tempName.c_str());
    throw EIniFileError(message);
  }
}

std::string JoinIniLines(const TIniContent& content) {
  std::string bytes;
  for (size_t i = 0; i < content.Lines.size(); ++i) {
    bytes += content.Lines[i].Text;
    if (i + 1 < content.Lines.size() || content.EndsWithLineEnd) bytes += content.LineEnd;
  }
  return bytes;
}

}  // namespace

TIniReading::TIniReading(std::unique_ptr<const TIniContent> content) : FContent(std::move(content)) {}
// Moving leaves the source without content, and its read methods dereference FContent, so a
// moved-from reading must be assigned again before use.
TIniReading::TIniReading(TIniReading&&) noexcept = default;
TIniReading& TIniReading::operator=(TIniReading&&) noexcept = default;
// Defined here because the unique_ptr can delete a TIniContent only where that type is complete.
TIniReading::~TIniReading() = default;

std::string TIniReading::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  const TEntryPlace place = FindEntry(*FContent, section, key);
  // The default is for a missing key and is returned unchanged, quotes included. A key present
  // with nothing after the equals sign gives an empty text instead.
  if (!place.Entry) return std::string(defaultValue);
  return WithoutEnclosingQuotes(FContent->Lines[*place.Entry].Value);
}

int32_t TIniReading::ReadInteger(std::string_view section, std::string_view key,
                                 int32_t defaultValue) const {
  // A missing key and a text that IntegerFromText gives no value for both end in the default.
  // Quotes are already gone, so "5" in quotes is passed on as 5.
  return IntegerFromText(ReadString(section, key, "")).value_or(defaultValue);
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

// The result is a snapshot: later writes do not show in it. Reading several keys through one
// snapshot loads the file once and keeps their values consistent with each other.
TIniReading TIniFile::Read() const {
  return TIniReading(std::make_unique<const TIniContent>(LoadIniContent(FFileName)));
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  return Read().ReadString(section, key, defaultValue);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t defaultValue) const {
  return Read().ReadInteger(section, key, defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  TIniContent content = LoadIniContent(FFileName);
  const TEntryPlace place = FindEntry(content, section, key);
  std::string entryText = std::string(key) + "=" + std::string(value);
  if (place.Entry) {
    // The whole line is replaced, with the caller's spelling of the key: writing 2 to "port" turns
    // "Port = 1" into "port=2".
    content.Lines[*place.Entry] = ParseIniLine(std::move(entryText));
  } else if (place.Section) {
    content.Lines.insert(content.Lines.begin() + static_cast<ptrdiff_t>(place.InsertAt),
                         ParseIniLine(std::move(entryText)));
  } else {
    // A missing section goes to the end with its first key. In a new file this gives "[S]", "k=v",
    // each with a line end, as the flag set below closes the last line too.
    content.Lines.push_back(ParseIniLine("[" + std::string(section) + "]"));
    content.Lines.push_back(ParseIniLine(std::move(entryText)));
    content.EndsWithLineEnd = true;
  }
  ReplaceFileContents(FFileName, JoinIniLines(content));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

}  // namespace kestrova
