// Whole files as bytes, and byte images built by hand from a format's offset
// table, for tests that compare or damage stored files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/base/md5.h"

namespace kolvex::testing {

using TFileBytes = std::vector<uint8_t>;

inline TFileBytes ReadFileBytes(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return TFileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadFileText(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFileText(const std::string& Name, const std::string& Text) {
  std::ofstream(Name, std::ios::binary) << Text;
}

inline void WriteFileBytes(const std::string& Name, const TFileBytes& Content) {
  std::ofstream(Name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Content.data()),
             static_cast<std::streamsize>(Content.size()));
}

// Whether Text appears anywhere in Bytes.
inline bool ContainsText(const TFileBytes& Bytes, std::string_view Text) {
  return std::search(Bytes.begin(), Bytes.end(), Text.begin(), Text.end()) != Bytes.end();
}

// Whether the rollback journal at Name holds anything: bytes other than the
// zero signature an emptied journal keeps before the bytes it left.
inline bool JournalHoldsBytes(const std::string& Name) {
  const TFileBytes bytes = ReadFileBytes(Name);
  const auto signatureEnd = bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, bytes.size()));
  return bytes.size() < 4 ? !bytes.empty()
                          : std::any_of(bytes.begin(), signatureEnd, [](uint8_t B) { return B != 0; });
}

// A move journal (staged_files.cpp) as a process writes it before its
// moves: the writer, then each move's staged (empty: a file to delete) and
// target name.
inline TFileBytes MoveJournalBytes(int32_t Writer,
                                   const std::vector<std::pair<std::string, std::string>>& Moves) {
  TFileBytes bytes = {'K', 'V', 'X', 'M', 'O', 'V', 'E', '1'};
  const auto put = [&](uint32_t Value) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(Value >> shift));
  };
  put(static_cast<uint32_t>(Writer));
  put(static_cast<uint32_t>(Moves.size()));
  for (const auto& [staged, target] : Moves) {
    for (const std::string& name : {staged, target}) {
      put(static_cast<uint32_t>(name.size()));
      bytes.insert(bytes.end(), name.begin(), name.end());
    }
  }
  return bytes;
}

// A change of an image that puts Value little-endian at Offset, for tables
// of damaged images.
template <class T>
std::function<void(TFileBytes&)> PutValueAt(std::size_t Offset, T Value) {
  return [=](TFileBytes& Image) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      Image.at(Offset + i) = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
  };
}

// Puts values at offsets of a byte image, little-endian, as a format table
// lists them.
class TByteBuilder {
 public:
  explicit TByteBuilder(std::size_t Size) : FBytes(Size, 0) {}
  template <class T>
  TByteBuilder& Put(std::size_t Offset, T Value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &Value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) FBytes.at(Offset + i) = (bits >> (8 * i)) & 0xFF;
    return *this;
  }
  // A length byte and the characters.
  TByteBuilder& PutText(std::size_t Offset, const std::string& Text) {
    FBytes.at(Offset) = static_cast<uint8_t>(Text.size());
    std::copy(Text.begin(), Text.end(), FBytes.begin() + Offset + 1);
    return *this;
  }
  TByteBuilder& PutDigest(std::size_t Offset, const TMD5Digest& Digest) {
    const auto bytes = MD5DigestBytes(Digest);
    std::copy(bytes.begin(), bytes.end(), FBytes.begin() + Offset);
    return *this;
  }
  const TFileBytes& Bytes() const { return FBytes; }

 private:
  TFileBytes FBytes;
};

}  // namespace kolvex::testing
