// A small RFB (VNC) client for the tests that watch the program served on
// Qt's VNC platform: the handshake without security, the screen as 32-bit
// pixels of raw rectangles, key and pointer events.
//
// Version: the client speaks 3.8 and, as the protocol asks, answers an
// older server in the server's version; Qt's server offers 3.3, where the
// server names the security type itself and sends no security result.
// Pixels are 0x00RRGGBB, row by row from the top-left corner.
//
// Errors: a refused or broken connection, a message it cannot read or a
// server that stays silent past the timeout throw std::runtime_error.
// Threading: one thread.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::shell_test {

class TRfbClient {
 public:
  // Keysyms of the keys the tests press.
  static constexpr uint32_t kKeyEscape = 0xff1b;
  static constexpr uint32_t kKeyControl = 0xffe3;

  explicit TRfbClient(std::chrono::milliseconds timeout) : FTimeout(timeout) {}
  ~TRfbClient() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TRfbClient(const TRfbClient&) = delete;
  TRfbClient& operator=(const TRfbClient&) = delete;

  // Connects to 127.0.0.1:port, retrying until the server listens or the
  // timeout passes, and runs the handshake.
  void Connect(uint16_t port) {
    const auto end = std::chrono::steady_clock::now() + FTimeout;
    while (!TryConnect(port)) {
      if (std::chrono::steady_clock::now() >= end)
        throw std::runtime_error("no VNC server on port " + std::to_string(port));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Handshake();
  }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

  // The whole screen as it is now.
  std::vector<uint32_t> Grab() {
    Send({3, 0, 0, 0, 0, 0, Byte(FWidth >> 8), Byte(FWidth), Byte(FHeight >> 8), Byte(FHeight)});
    for (;;) {
      const uint8_t type = Read(1)[0];
      if (type == 0) {
        ReadUpdate();
        return FScreen;
      }
      SkipMessage(type);
    }
  }

  void Key(uint32_t keysym, bool down) {
    Send({4, Byte(down ? 1 : 0), 0, 0, Byte(keysym >> 24), Byte(keysym >> 16), Byte(keysym >> 8), Byte(keysym)});
  }
  void PressKey(uint32_t keysym) {
    Key(keysym, true);
    Key(keysym, false);
  }
  // A left click at (x, y); the pointer then rests at away, where nothing
  // it hovers over changes.
  void Click(int x, int y, int awayX, int awayY) {
    Pointer(x, y, 0);
    Pointer(x, y, 1);
    Pointer(x, y, 0);
    Pointer(awayX, awayY, 0);
  }

 private:
  static uint8_t Byte(uint32_t value) { return static_cast<uint8_t>(value & 0xff); }
  static uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
    return value;
  }

  bool TryConnect(uint16_t port) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FSocket < 0) throw std::runtime_error("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    ::close(FSocket);
    FSocket = -1;
    return false;
  }

  void Handshake() {
    const std::vector<uint8_t> version = Read(12);
    const std::string server(version.begin(), version.end());
    if (server.rfind("RFB 003.", 0) != 0) throw std::runtime_error("not an RFB server: " + server);
    const bool older = server < "RFB 003.008\n";
    const std::string ours = older ? server : "RFB 003.008\n";
    Send(std::vector<uint8_t>(ours.begin(), ours.end()));
    constexpr uint8_t kSecurityNone = 1;
    if (older) {
      if (BigEndian(Read(4), 0, 4) != kSecurityNone) throw std::runtime_error("the server asks for security");
    } else {
      const std::vector<uint8_t> types = Read(Read(1)[0]);
      if (std::find(types.begin(), types.end(), kSecurityNone) == types.end())
        throw std::runtime_error("the server offers no security type none");
      Send({kSecurityNone});
      if (BigEndian(Read(4), 0, 4) != 0) throw std::runtime_error("the server refused the connection");
    }
    Send({1});  // ClientInit: share the screen
    const std::vector<uint8_t> init = Read(24);
    FWidth = static_cast<int>(BigEndian(init, 0, 2));
    FHeight = static_cast<int>(BigEndian(init, 2, 2));
    Read(BigEndian(init, 20, 4));  // the desktop's name
    FScreen.assign(static_cast<size_t>(FWidth) * FHeight, 0);
    // SetPixelFormat: 32 bits, depth 24, little-endian true colour, red at
    // bit 16, green at 8, blue at 0.
    Send({0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
    Send({2, 0, 0, 1, 0, 0, 0, 0});  // SetEncodings: raw alone
  }

  void ReadUpdate() {
    const std::vector<uint8_t> header = Read(3);
    const uint32_t rectangles = BigEndian(header, 1, 2);
    for (uint32_t i = 0; i < rectangles; ++i) {
      const std::vector<uint8_t> rectangle = Read(12);
      const int x = static_cast<int>(BigEndian(rectangle, 0, 2));
      const int y = static_cast<int>(BigEndian(rectangle, 2, 2));
      const int width = static_cast<int>(BigEndian(rectangle, 4, 2));
      const int height = static_cast<int>(BigEndian(rectangle, 6, 2));
      if (BigEndian(rectangle, 8, 4) != 0) throw std::runtime_error("a rectangle not in raw encoding");
      if (x + width > FWidth || y + height > FHeight) throw std::runtime_error("a rectangle off the screen");
      const std::vector<uint8_t> pixels = Read(static_cast<size_t>(width) * height * 4);
      for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
          const size_t at = (static_cast<size_t>(row) * width + column) * 4;
          FScreen[static_cast<size_t>(y + row) * FWidth + x + column] =
              pixels[at] | pixels[at + 1] << 8 | pixels[at + 2] << 16;
        }
    }
  }

  void SkipMessage(uint8_t type) {
    switch (type) {
      case 1:  // SetColourMapEntries
        Read(BigEndian(Read(5), 3, 2) * 6);
        return;
      case 2:  // Bell
        return;
      case 3:  // ServerCutText
        Read(BigEndian(Read(7), 3, 4));
        return;
      default:
        throw std::runtime_error("unknown server message " + std::to_string(type));
    }
  }

  void Pointer(int x, int y, uint8_t buttons) {
    Send({5, buttons, Byte(static_cast<uint32_t>(x) >> 8), Byte(static_cast<uint32_t>(x)),
          Byte(static_cast<uint32_t>(y) >> 8), Byte(static_cast<uint32_t>(y))});
  }

  void Send(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t written = ::send(FSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (written <= 0) throw std::runtime_error("the VNC server closed the connection");
      sent += static_cast<size_t>(written);
    }
  }

  std::vector<uint8_t> Read(size_t size) {
    std::vector<uint8_t> bytes(size);
    size_t received = 0;
    while (received < size) {
      pollfd waiting{FSocket, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(FTimeout.count())) != 1)
        throw std::runtime_error("the VNC server stays silent");
      const ssize_t read = ::recv(FSocket, bytes.data() + received, size - received, 0);
      if (read <= 0) throw std::runtime_error("the VNC server closed the connection");
      received += static_cast<size_t>(read);
    }
    return bytes;
  }

  std::chrono::milliseconds FTimeout;
  int FSocket = -1;
  int FWidth = 0, FHeight = 0;
  std::vector<uint32_t> FScreen;
};

}  // namespace kestrova::shell_test
