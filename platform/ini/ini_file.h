// A settings file in INI form, read and written by section and key.
//
// Format: lines of "[Section]" headers and "Key=Value" entries; blanks
// around names and values are not part of them; a value enclosed in one
// matching pair of double or single quotes reads without them; lines that
// are neither (comments, blank lines) are kept but mean nothing. Names of
// sections and keys compare without regard to case (Windows-1252 tables);
// where a name occurs twice, the first occurrence wins. Text is 8-bit
// Windows-1252 as everywhere in the program; line ends may be LF or CR LF.
//
// Contracts:
// - Reads never fail: a missing file, section or key gives the default, and
//   so does an integer that is not written as one. Only a regular file (or a
//   link to one) is read: a FIFO, a device or a folder of the name reads as
//   a missing file, without waiting on it.
// - Every write rewrites the whole file through a new file in the same folder
//   that is renamed over the old one, so a reader sees the old file or the new
//   one, never half of each. Every line other than the written key's own stays
//   byte for byte. A new file is created with owner-only rights (it may hold a
//   password); a rewritten file keeps the rights of the old one.
// - A write that cannot be completed throws EIniFileError and leaves the old
//   file as it was; so does a write over a name that is no regular file.
// - A TIniFile keeps no state between calls: every call reads the file
//   afresh. A caller that asks for many keys at once takes one reading
//   (Read) and asks it: every value then comes from that one read of the
//   file, and a change of the file after it is seen by the next reading
//   only. The object is not locked; two writers in parallel lose one of the
//   writes.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova {

struct TIniContent;  // the file's lines, parsed (ini_file.cpp)

// The file as one read of it found it; values as TIniFile reads them.
class TIniReading {
 public:
  TIniReading(TIniReading&&) noexcept;
  TIniReading& operator=(TIniReading&&) noexcept;
  ~TIniReading();

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  int32_t ReadInteger(std::string_view section, std::string_view key,
                      int32_t defaultValue) const;

 private:
  friend class TIniFile;
  explicit TIniReading(std::unique_ptr<const TIniContent> content);

  std::unique_ptr<const TIniContent> FContent;
};

class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return FFileName; }

  // Reads the file once, for many look-ups.
  TIniReading Read() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // The value as IntegerFromText reads it (integer_text.h); any other text
  // gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view key,
                      int32_t defaultValue) const;

  // Sets the key's value, adding the key at the end of its section or the
  // section at the end of the file when missing.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);

 private:
  std::string FFileName;
};

}  // namespace kestrova
