// Builds one frame (a request, or a reply in a test peer) in its own buffer.
//
// Use: BeginPack, SetCode, the blocks in the order the operation fixes,
// EndPack; Frame() is then the finished frame, enciphered when asked, and
// stays valid until the next BeginPack. Errors are engine errors:
// KOLVEX_INTERNALLIMIT for a frame past kMaxFrameSize, KOLVEX_COMPRESS when
// compression fails. One writer serves one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/md5.h"
#include "engine/core/base/remote_blocks.h"
#include "engine/remote/wire_frame.h"

namespace kolvex {

// What EndPack needs of the sending side.
struct TFrameOptions {
  TMD5Digest Signature{};
  uint8_t SessionLevel = 0;      // compression level 0-9
  int64_t ServerVersion = 0;     // the peer's engine version; 0 while unknown
  void* CipherData = nullptr;    // a cipher context, or null for a plain frame
};

class TFrameWriter final : public TRemotePacker {
 public:
  TFrameWriter();

  void BeginPack();
  void SetCode(uint16_t Code) { FHeader.Code = Code; }
  uint16_t Code() const { return FHeader.Code; }

  // One block: the length, then Size bytes of Buffer.
  void Pack(const void* Buffer, int32_t Size) override;
  void PackString(std::string_view Value) override;
  void PackBoolean(bool Value) override;
  void PackByte(uint8_t Value) override;
  void PackWord(uint16_t Value) override;
  void PackInteger(int32_t Value) override;
  void PackCardinal(uint32_t Value) override;
  void PackInt64(int64_t Value) override;
  void PackDouble(double Value) override;
  // The count as an Integer block, then one string block per item.
  void PackStrings(std::span<const std::string> Values) override;

  // The body of an error reply as a server sends it: the eight context
  // strings, then line and column (TRemoteUnpacker::UnpackErrorContext reads it).
  void PackErrorContext(const TErrorContext& Context);

  // Compresses, pads, fills the header and enciphers, as Options say.
  void EndPack(const TFrameOptions& Options);

  // The finished frame, TotalSize bytes.
  std::span<const uint8_t> Frame() const { return {FBuffer.data(), FFrameSize}; }
  // The header as EndPack wrote it (before encipherment).
  const TFrameHeader& Header() const { return FHeader; }
  // Gives back memory past the first kBufferStep bytes.
  void Shrink();

 private:
  void Append(const void* Bytes, std::size_t Count);
  template <class T>
  void PackNumber(T Value);

  std::vector<uint8_t> FBuffer;  // header, then the area being packed
  TFrameHeader FHeader;
  std::size_t FFrameSize = 0;    // bytes of the finished frame; 0 while packing
};

}  // namespace kolvex
