/*
 * Plays the server's end of the remote protocol for tests, over a real loopback socket. The
 * constructor starts listening, and Run carries out a script on a thread of its own through a side
 * that accepts one client at a time, reads whole frames and sends replies. What goes wrong on that
 * thread is thrown there, kept, and thrown again by Finish in the test's thread. Waits for the
 * client are limited to ten seconds each, so a mismatch between script and client ends in an error
 * instead of a hang.
 */
#include "engine/remote/tests/script_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"

namespace kolvex::testing {

// An empty Blocks gives a frame with just its code. The bytes are copied out because the writer
// goes away with this function.
std::vector<uint8_t> BuildFrame(uint16_t Code, const std::function<void(TFrameWriter&)>& Blocks,
                                const TFrameOptions& Options) {
  TFrameWriter writer;
  writer.SetCode(Code);
  if (Blocks) Blocks(writer);
  writer.EndPack(Options);
  return {writer.Frame().begin(), writer.Frame().end()};
}

// With Port 0 the system picks a free port; getsockname then reads back the real one, which is
// what FPort keeps.
TScriptPeer::TScriptPeer(uint16_t Port) {
  FListenHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A peer that takes over the port of one that just ended finds it free.
  const int reuse = 1;
  setsockopt(FListenHandle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(FListenHandle, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(FListenHandle, 4) != 0 ||
      getsockname(FListenHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test peer cannot listen");
  FPort = ntohs(address.sin_port);
}

// Joins before closing, as the script may still be using the listening handle. A failure that
// Finish has not collected is lost here.
TScriptPeer::~TScriptPeer() {
  if (FThread.joinable()) FThread.join();
  ::close(FListenHandle);
}

// Call Finish before a second Run: assigning over a thread that is still joinable ends the
// process.
void TScriptPeer::Run(TScript Script) {
  FThread = std::thread([this, script = std::move(Script)] {
    try {
      TSide side(FListenHandle, EncryptPassword);
      script(side);
    } catch (...) {
      // An exception that left the thread's function would end the process, so it is stored for
      // Finish.
      FFailure = std::current_exception();
    }
  });
}

void TScriptPeer::Finish() {
  if (FThread.joinable()) FThread.join();
  // The exchange empties the stored failure, so a further Finish does not throw it again.
  if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
}

TScriptPeer::TSide::TSide(int ListenHandle, const std::string& EncryptPassword)
    : FListenHandle(ListenHandle) {
  // The key is the password's MD5 digest, 16 bytes. The cipher is always made but is used just for
  // frames marked as encrypted.
  const auto key = MD5DigestBytes(MD5DigestOfStr(EncryptPassword));
  int32_t size = 0;
  FCipher = GetDataEngine().CryptoInit(key.data(), static_cast<int32_t>(key.size()), size);
}

TScriptPeer::TSide::~TSide() { Drop(); }

void TScriptPeer::TSide::Accept() {
  // Letting go of the previous client first allows a script to accept again after a reconnect.
  Drop();
  pollfd watched{FListenHandle, POLLIN, 0};
  if (poll(&watched, 1, 10000) != 1) throw std::runtime_error("test peer: no client came");
  FHandle = accept(FListenHandle, nullptr, nullptr);
  if (FHandle < 0) throw std::runtime_error("test peer: accept failed");
}

// Gathers pieces until Destination is full, since recv may return fewer bytes than asked. The ten
// seconds apply to each wait, not to the whole. False means that the client closed or the read
// failed; silence throws.
bool TScriptPeer::TSide::ReadAll(std::span<uint8_t> Destination) {
  std::size_t done = 0;
  while (done < Destination.size()) {
    pollfd watched{FHandle, POLLIN, 0};
    if (poll(&watched, 1, 10000) != 1) throw std::runtime_error("test peer: client silent");
    const ssize_t got = recv(FHandle, Destination.data() + done, Destination.size() - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

TFrameReader TScriptPeer::TSide::ReadRequest(bool Encrypted) {
  std::vector<uint8_t> frame(kFrameStartSize);
  if (!ReadAll(frame)) throw std::runtime_error("test peer: client closed before a request");
  const auto total = GetLittleEndian<int32_t>(frame, kTotalSizeOffset);
  // Checked before the resize, so a nonsensical size from the client is not turned into a huge
  // allocation.
  if (!IsAcceptableFrameSize(total)) throw std::runtime_error("test peer: bad request size");
  frame.resize(static_cast<std::size_t>(total));
  if (!ReadAll(std::span<uint8_t>(frame).subspan(kFrameStartSize)))
    throw std::runtime_error("test peer: request cut short");
  // Keeps the bytes as they came over the wire, before the frame is moved into the reader and any
  // decryption.
  FLastRequest = frame;
  TFrameReader reader;
  reader.BeginUnpack(std::move(frame), Encrypted ? FCipher.get() : nullptr);
  return reader;
}

TFrameReader TScriptPeer::TSide::ExpectRequest(uint16_t Code, bool Encrypted) {
  TFrameReader reader = ReadRequest(Encrypted);
  // Both codes go into the message, so a script out of step with the client shows where they
  // parted.
  if (reader.Code() != Code)
    throw std::runtime_error("test peer: expected request " + std::to_string(Code) + ", got " +
                             std::to_string(reader.Code()));
  return reader;
}

// The result code travels as the frame's code, in the place where a request has its request code.
void TScriptPeer::TSide::Reply(uint16_t ResultCode,
                               const std::function<void(TFrameWriter&)>& Blocks,
                               const TPeerReplyOptions& Options) {
  const TFrameOptions frameOptions{.Signature = GetDataEngine().FSignatureDigest,
                                   .SessionLevel = Options.Compression,
                                   .ServerVersion = Options.PeerVersion,
                                   .CipherData = Options.Encrypted ? FCipher.get() : nullptr};
  SendRaw(BuildFrame(ResultCode, Blocks, frameOptions), Options.OneByteAtATime);
}

void TScriptPeer::TSide::AcceptConnect(uint32_t SessionID, int64_t ServerVersion) {
  ExpectRequest(0);
  Reply(0, [&](TFrameWriter& W) {
    W.PackCardinal(SessionID);
    W.PackInt64(ServerVersion);
    // The build number goes only to a client told of a version that has one; the blocks before and
    // after it stay the same.
    if (ServerVersion >= kBuildNumberVersion) W.PackCardinal(1234);
    W.PackString("test peer");
  });
}

void TScriptPeer::TSide::SendRaw(std::span<const uint8_t> Bytes, bool OneByteAtATime) {
  // One byte at a time turns a 20-byte frame into 20 sends, so the client has to put it together
  // from pieces.
  const std::size_t piece = OneByteAtATime ? 1 : Bytes.size();
  for (std::size_t done = 0; done < Bytes.size();) {
    const ssize_t sent =
        send(FHandle, Bytes.data() + done, std::min(piece, Bytes.size() - done), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("test peer: send failed");
    done += static_cast<std::size_t>(sent);
  }
}

void TScriptPeer::TSide::Drop() {
  if (FHandle < 0) return;
  ::close(FHandle);
  // Marks the handle as gone, so a second Drop, such as the destructor's, does not close a number
  // that may have been reused.
  FHandle = -1;
}

void TScriptPeer::TSide::StopListening() {
  // The handle stays the peer's to close; shut down, it accepts nothing.
  ::shutdown(FListenHandle, SHUT_RDWR);
}

// True for an orderly end and for a reset alike. False if nothing happens in ten seconds or if
// data arrives, in which case one byte of it is used up.
bool TScriptPeer::TSide::ClientClosed() {
  pollfd watched{FHandle, POLLIN, 0};
  if (poll(&watched, 1, 10000) != 1) return false;
  uint8_t byte = 0;
  // An unread reply left behind makes the close a reset.
  return recv(FHandle, &byte, 1, 0) <= 0;
}

// A close also wakes the poll, so this is true only if the client neither sends nor hangs up in
// that time.
bool TScriptPeer::TSide::QuietFor(int Milliseconds) {
  pollfd watched{FHandle, POLLIN, 0};
  return poll(&watched, 1, Milliseconds) == 0;
}

}  // namespace kolvex::testing
