// The blocks of a remote request and of its reply, as the engine's floors
// see them: each value is one block, a signed 32-bit little-endian length
// followed by that many bytes, in the order the operation fixes. The frame
// around the blocks (header, compression, cipher) belongs to the remote
// client, which implements both interfaces.
//
// Unpacking checks every length that came from the peer: a block that runs
// past the reply, or that is longer than its destination or than its
// value's width, raises KOLVEX_UNCOMPRESS (15002) and copies nothing.
// A fixed-size image (a header, a definition, a record) must come whole:
// UnpackImage refuses a block of any other length the same way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"

namespace kolvex {

// Servers from 4.09 on send the line and column of an error (engine
// versions as fixed-point integers, 4.36 is 43600).
inline constexpr int64_t kErrorPositionVersion = 40900;

class TRemotePacker {
 public:
  virtual ~TRemotePacker() = default;

  // One block: the length, then Size bytes of Buffer.
  virtual void Pack(const void* Buffer, int32_t Size) = 0;
  virtual void PackString(std::string_view Value) = 0;
  virtual void PackBoolean(bool Value) = 0;
  virtual void PackByte(uint8_t Value) = 0;
  virtual void PackWord(uint16_t Value) = 0;
  virtual void PackInteger(int32_t Value) = 0;
  virtual void PackCardinal(uint32_t Value) = 0;
  virtual void PackInt64(int64_t Value) = 0;
  virtual void PackDouble(double Value) = 0;
  // The count as an Integer block, then one string block per item.
  virtual void PackStrings(std::span<const std::string> Values) = 0;
};

class TRemoteUnpacker {
 public:
  virtual ~TRemoteUnpacker() = default;

  // The length of the next block, checked against the reply; the read
  // position stays.
  virtual int32_t NextBlockLength() const = 0;
  // Copies the next block into the front of Destination and returns its
  // length.
  virtual int32_t Unpack(std::span<uint8_t> Destination) = 0;
  virtual int32_t UnpackString(std::string& Value) = 0;
  virtual int32_t SkipUnpack() = 0;
  // Bytes of the reply not read yet.
  virtual int32_t RemainingReplySize() const = 0;
  virtual bool UnpackBoolean() = 0;
  virtual uint8_t UnpackByte() = 0;
  virtual uint16_t UnpackWord() = 0;
  virtual int32_t UnpackInteger() = 0;
  virtual uint32_t UnpackCardinal() = 0;
  virtual int64_t UnpackInt64() = 0;
  virtual double UnpackDouble() = 0;
  virtual std::string UnpackString() = 0;
  virtual std::vector<std::string> UnpackStrings() = 0;

  // The body of an error as a peer sends it (an error reply, an error a
  // callback carries): eight strings (user, database, table, field, index,
  // message, procedure, event), then line and column from servers of
  // ServerVersion kErrorPositionVersion and later.
  TErrorContext UnpackErrorContext(int64_t ServerVersion) {
    TErrorContext context;
    for (std::string* field :
         {&context.UserName, &context.DatabaseName, &context.TableName, &context.FieldName,
          &context.IndexName, &context.Message, &context.ProcedureName, &context.EventName})
      UnpackString(*field);
    if (ServerVersion >= kErrorPositionVersion) {
      context.Line = UnpackInteger();
      context.Column = UnpackInteger();
    }
    return context;
  }

  // The next block into the whole of Image; a block of another length
  // raises KOLVEX_UNCOMPRESS with What as the message, copying nothing.
  void UnpackImage(std::span<uint8_t> Image, const char* What) {
    if (NextBlockLength() != static_cast<int32_t>(Image.size()))
      RaiseEngineError(KOLVEX_UNCOMPRESS, {.Message = What});
    Unpack(Image);
  }
};

// The server's data-loss question (callback type 6), served alike by cursors
// and statements: what was lost, and the server's defaults for the two
// flags, which the client's handler may change and sends back as its answer.
struct TRemoteDataLoss {
  uint8_t Cause = 0;
  std::string Context;
  bool Continue = false;
  bool StopAsking = false;

  static TRemoteDataLoss Unpack(TRemoteUnpacker& Callback) {
    TRemoteDataLoss loss;
    loss.Cause = Callback.UnpackByte();
    loss.Context = Callback.UnpackString();
    loss.Continue = Callback.UnpackBoolean();
    loss.StopAsking = Callback.UnpackBoolean();
    return loss;
  }
  void PackAnswer(TRemotePacker& Answer) const {
    Answer.PackBoolean(Continue);
    Answer.PackBoolean(StopAsking);
  }
};

}  // namespace kolvex
