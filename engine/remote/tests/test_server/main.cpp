// A small engine server for end-to-end tests of the remote client: an
// engine in server mode whose server object keeps its configuration in
// memory, listening on 127.0.0.1 and serving one client connection at a
// time through the engine's server front.
//
// Usage: kolvex_test_server [--port=N] [--stall-on=CODE] [--encryption-password=TEXT]
//   --port       the port to listen on; a free one when left out
//   --stall-on   a request code on which to stop listening, print "stalled" and
//                answer no more
//   --encryption-password  the password of the login's cipher (the clients')
// It prints "port N" on stdout once it listens, and runs until it is killed.
// It knows one user, "Admin" with the password "secret", an administrator.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/core/database/remote_channel.h"
#include "engine/core/database/server_front.h"
#include "engine/core/process/data_engine.h"
#include "engine/remote/tests/script_peer.h"
#include "engine/remote/tests/test_server/test_server_connection.h"
#include "engine/remote/tests/test_server/test_server_log.h"

namespace kolvex::testing {
namespace {

struct TTestServerOptions {
  uint16_t Port = 0;
  uint16_t StallOnRequest = 0;
  std::string EncryptionPassword = kDefaultEncryptPassword;
};

uint16_t ParseTestServerNumber(std::string_view Text) {
  const unsigned long value = std::stoul(std::string(Text));
  if (value > UINT16_MAX) throw std::out_of_range("number past 65535");
  return static_cast<uint16_t>(value);
}

TTestServerOptions ParseTestServerOptions(int argc, char** argv) {
  TTestServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto value = [&](std::string_view Name) {
      return argument.starts_with(Name) ? argument.substr(Name.size()) : std::string_view();
    };
    if (argument.starts_with("--port=")) {
      options.Port = ParseTestServerNumber(value("--port="));
    } else if (argument.starts_with("--stall-on=")) {
      options.StallOnRequest = ParseTestServerNumber(value("--stall-on="));
    } else if (argument.starts_with("--encryption-password=")) {
      options.EncryptionPassword = value("--encryption-password=");
    } else {
      throw std::invalid_argument("unknown argument " + std::string(argument));
    }
  }
  return options;
}

// The front's log hooks keep the server's log in the server object.
void InstallTestServerLog(TServerFront& Front, TTestServerObject*& Server) {
  Front.Callbacks.LogEvent = [&Server](const TDataLogRecord& Record) { Server->Log.push_back(Record); };
  Front.Callbacks.LogCount = [&Server](int32_t& Count) {
    Count = static_cast<int32_t>(Server->Log.size());
  };
  Front.Callbacks.LogRecord = [&Server](int32_t Number, TDataLogRecord& Record) {
    if (Number >= 0 && static_cast<std::size_t>(Number) < Server->Log.size())
      Record = Server->Log[static_cast<std::size_t>(Number)];
  };
}

int RunTestServer(int argc, char** argv) {
  try {
    const TTestServerOptions options = ParseTestServerOptions(argc, argv);
    GetDataEngine().AssignSignature("KOLVEX_SIG");
    TScriptPeer peer(options.Port);
    peer.EncryptPassword = options.EncryptionPassword;

    TTestServerObject* server = nullptr;
    const uint16_t port = peer.Port();
    SetServerObjectFactory([&server, port] {
      auto made = std::make_unique<TTestServerObject>(port);
      server = made.get();
      return made;
    });
    TServerFront& front = GetServerFront();
    InstallTestServerLog(front, server);
    front.Activate(true);
    server->Configuration().AddUser("Admin", {.Password = "secret",
                                              .Description = "administrator",
                                              .IsAdministrator = true});
    front.StartMainServer();
    front.LogServerEvent(TestServerFirstLogRecord());

    peer.Run([&](TScriptPeer::TSide& Side) {
      for (;;) {
        try {
          Side.Accept();
        } catch (const std::exception&) {
          continue;  // nobody came yet
        }
        try {
          TTestServerConnection(Side, front, *server, options.StallOnRequest).Serve();
        } catch (const std::exception& error) {
          std::cerr << "test server: " << error.what() << '\n';
        }
      }
    });
    std::printf("port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    peer.Finish();
  } catch (const std::exception& error) {
    std::cerr << "test server: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace
}  // namespace kolvex::testing

int main(int argc, char** argv) { return kolvex::testing::RunTestServer(argc, argv); }
