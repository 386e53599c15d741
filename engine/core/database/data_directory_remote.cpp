// The remote branches of a database: its requests, and the transactions
// that run on the server.
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"

namespace kolvex {
void TDataDirectory::RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                    const TRemoteUnpackBlocks& UnpackBlocks) {
  const auto serveCallback = [this](uint16_t CallbackType, TRemoteUnpacker& Callback,
                                    TRemotePacker&) {
    if (CallbackType == kCallbackSteppedProgress) {
      const std::string step = Callback.UnpackString();
      DoSteppedProgress(step, Callback.UnpackWord());
    } else if (CallbackType == kCallbackLog) {
      DoLog(Callback.UnpackString());
    }
    return false;
  };
  FDataSession.RemoteChannel().Exchange(
      Code,
      [&](TRemotePacker& Request) {
        Request.PackInteger(FRemoteID);
        if (PackArguments) PackArguments(Request);
      },
      UnpackBlocks, serveCallback);
}

void TDataDirectory::StartRemoteTransaction(const std::vector<std::string>* TablesList) {
  const bool restricted = TablesList != nullptr && !TablesList->empty();
  RemoteExchange(REQUEST_STARTTRANS, [&](TRemotePacker& Request) {
    if (FDataSession.RemoteChannel().RemoteEngineVersion() < kTransactionTablesVersion) return;
    if (restricted)
      Request.PackStrings(*TablesList);
    else
      Request.PackInteger(0);
  });
  // The server's tables hold the transaction; this side only knows that it
  // runs.
  FRestrictedTransaction = restricted;
  FInTransaction = true;
}

void TDataDirectory::CommitRemoteTransaction(bool ForceFlush, bool ReleaseLocks) {
  RemoteExchange(REQUEST_COMMITTRANS, [&](TRemotePacker& Request) {
    Request.PackBoolean(ReleaseLocks);
    Request.PackBoolean(ForceFlush);
  });
  if (ReleaseLocks) FInTransaction = false;
}

void TDataDirectory::FollowRemoteTransaction(bool InTransaction, bool Restricted) {
  FInTransaction = InTransaction;
  FRestrictedTransaction = InTransaction && Restricted;
}

void TDataDirectory::RollbackRemoteTransaction() {
  RemoteExchange(REQUEST_ROLLBACKTRANS, {});
  FInTransaction = false;
}

}  // namespace kolvex
