// Takes one received frame apart: a reply in the client, a request in a test
// peer.
//
// BeginUnpack takes the whole frame as it arrived, deciphers and inflates it;
// the unpack routines then read its blocks in order. Every length comes from
// the peer and is checked: a block must lie within the area and fit its
// destination, a compressed area may inflate to at most kMaxFrameSize bytes.
// A failed check raises KOLVEX_UNCOMPRESS (15002), copies nothing and leaves
// the read position where it was. Every error the reader raises names the
// peer it reads from (SetRemoteName). One reader serves one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/remote_blocks.h"
#include "engine/remote/wire_frame.h"

namespace kolvex {

class TFrameReader final : public TRemoteUnpacker {
 public:
  // MaxAreaSize caps what a compressed area may inflate to.
  explicit TFrameReader(std::size_t MaxAreaSize = kMaxFrameSize - kFrameHeaderSize)
      : FMaxAreaSize(MaxAreaSize) {}

  // Frame is the whole frame as received, TotalSize bytes; CipherData a
  // cipher context, or null for a plain frame.
  void BeginUnpack(std::vector<uint8_t> Frame, void* CipherData);

  const TFrameHeader& Header() const { return FHeader; }
  uint16_t Code() const { return FHeader.Code; }
  // The frame as the unpack routines see it: header and plain result area,
  // no padding.
  std::span<const uint8_t> Buffer() const { return FBuffer; }

  // The length of the next block, checked against the area; the read
  // position stays.
  int32_t NextBlockLength() const override;
  // Copies the next block into the front of Destination and returns its
  // length; a block longer than Destination is refused.
  int32_t Unpack(std::span<uint8_t> Destination) override;
  int32_t UnpackString(std::string& Value) override;
  int32_t SkipUnpack() override;
  int32_t RemainingReplySize() const override { return static_cast<int32_t>(FBuffer.size() - FUnpackPos); }

  // Each takes one block of exactly the value's width.
  bool UnpackBoolean() override;
  uint8_t UnpackByte() override;
  uint16_t UnpackWord() override;
  int32_t UnpackInteger() override;
  uint32_t UnpackCardinal() override;
  int64_t UnpackInt64() override;
  double UnpackDouble() override;
  std::string UnpackString() override;
  std::vector<std::string> UnpackStrings() override;

  // The peer's location, carried by every error raised from here on.
  void SetRemoteName(std::string RemoteName) { FRemoteName = std::move(RemoteName); }

  // When the code is not 0, raises it locally with the server's context and
  // the remote name.
  void CheckForException(int64_t ServerVersion);

  // Gives back memory past the first kBufferStep bytes.
  void Shrink();

 private:
  [[noreturn]] void RaiseMalformed(const char* What) const;
  template <class T>
  T UnpackNumber();

  std::size_t FMaxAreaSize;
  std::string FRemoteName;
  std::vector<uint8_t> FBuffer;
  TFrameHeader FHeader;
  std::size_t FUnpackPos = kFrameHeaderSize;
};

}  // namespace kolvex
