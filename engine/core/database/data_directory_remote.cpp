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
  // runs, and fires the triggers.
  FRestrictedTransaction = restricted;
  FRemoteTransactionTables.clear();
  if (restricted)
    for (const std::string& name : *TablesList)
      FRemoteTransactionTables.push_back(ListedTableName(name, false));
  FInTransaction = true;
  try {
    FireTransactionTrigger(kTransactionStarted, FRemoteTransactionTables);
  } catch (...) {
    // A start its trigger refused does not happen: the server's transaction
    // is rolled back, and the trigger's failure is the one reported.
    FInTransaction = false;
    try {
      RemoteExchange(REQUEST_ROLLBACKTRANS, {});
    } catch (const std::exception&) {
    }
    throw;
  }
}

void TDataDirectory::CommitRemoteTransaction(bool ForceFlush, bool ReleaseLocks) {
  RemoteExchange(REQUEST_COMMITTRANS, [&](TRemotePacker& Request) {
    Request.PackBoolean(ReleaseLocks);
    Request.PackBoolean(ForceFlush);
  });
  if (!ReleaseLocks) return;
  FInTransaction = false;
  FireTransactionTrigger(kTransactionCommitted, FRemoteTransactionTables);
}

void TDataDirectory::FollowRemoteTransaction(bool InTransaction, bool Restricted) {
  FInTransaction = InTransaction;
  FRestrictedTransaction = InTransaction && Restricted;
}

void TDataDirectory::RollbackRemoteTransaction() {
  RemoteExchange(REQUEST_ROLLBACKTRANS, {});
  FInTransaction = false;
  FireTransactionTrigger(kTransactionRolledBack, FRemoteTransactionTables);
}

}  // namespace kolvex
