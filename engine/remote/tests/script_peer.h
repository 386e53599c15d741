// A scripted engine server for tests: it listens on 127.0.0.1, and a script
// run on its own thread accepts connections, reads requests and answers them
// as a test needs (replies plain, compressed or enciphered, callbacks,
// drops, stalls, hostile frames, one byte at a time).
//
// The script's failures (an exception, a request it did not expect) are
// kept and raised again by Finish on the test's thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/process/engine_hooks.h"
#include "engine/remote/frame_reader.h"
#include "engine/remote/frame_writer.h"

namespace kolvex::testing {

// How the peer writes its replies.
struct TPeerReplyOptions {
  uint8_t Compression = 0;     // the peer's session level
  int64_t PeerVersion = 43600; // decides the small-area rule, as for a client
  bool Encrypted = false;
  bool OneByteAtATime = false;
};

class TScriptPeer {
 public:
  class TSide;
  using TScript = std::function<void(TSide& Side)>;

  // Listens on Port, or on a free one when 0.
  explicit TScriptPeer(uint16_t Port = 0);
  ~TScriptPeer();
  uint16_t Port() const { return FPort; }
  void Run(TScript Script);
  // Waits for the script and raises what it raised.
  void Finish();

  // What the script uses.
  class TSide {
   public:
    explicit TSide(int ListenHandle, const std::string& EncryptPassword);
    ~TSide();
    void Accept();
    // Reads the next request frame, whatever its code; Encrypted deciphers
    // it.
    TFrameReader ReadRequest(bool Encrypted = false);
    // The same, raising when the code is not Code.
    TFrameReader ExpectRequest(uint16_t Code, bool Encrypted = false);
    // The cipher context of the peer's encryption password.
    void* Cipher() const { return FCipher.get(); }
    // The raw bytes of the last request read.
    const std::vector<uint8_t>& LastRequestBytes() const { return FLastRequest; }
    // Builds and sends a reply; Blocks fills its area.
    void Reply(uint16_t ResultCode, const std::function<void(TFrameWriter&)>& Blocks = {},
               const TPeerReplyOptions& Options = {});
    // The usual answer to a connect request.
    void AcceptConnect(uint32_t SessionID = 7, int64_t ServerVersion = 43600);
    void SendRaw(std::span<const uint8_t> Bytes, bool OneByteAtATime = false);
    // Closes the connection at once.
    void Drop();
    // Refuses every later connection, as a server that is gone does; the
    // current one stays.
    void StopListening();
    // True when the client closed the connection (no more bytes arrive).
    bool ClientClosed();
    // True when the client sent nothing for Milliseconds.
    bool QuietFor(int Milliseconds);

   private:
    bool ReadAll(std::span<uint8_t> Destination);

    int FListenHandle;
    int FHandle = -1;
    TCryptoContext FCipher;
    std::vector<uint8_t> FLastRequest;
  };

  std::string EncryptPassword = "quarnitembo";

 private:
  int FListenHandle = -1;
  uint16_t FPort = 0;
  std::thread FThread;
  std::exception_ptr FFailure;
};

// A complete frame from Writer's blocks: for hostile-frame tests.
std::vector<uint8_t> BuildFrame(uint16_t Code, const std::function<void(TFrameWriter&)>& Blocks,
                                const TFrameOptions& Options);

}  // namespace kolvex::testing
