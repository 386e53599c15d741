/*
 * Keeps a dataset attached to its database for as long as something uses it. Uses go through
 * SetDBFlag, which treats the bits of FDBFlags as a set of reasons: the first bit opens the
 * database named by FDatabaseName and FSessionName, and the last one to go releases it. Cursors,
 * provider transactions and provider statements each set a bit, work through FDatabase and then
 * clear the bit or put it back. FDatabase is non-null only while a use holds it, and Notification
 * resets pointer and bits together when the database component is freed.
 */
#include "engine/components/data_set/kolvex_db_data_set.h"

#include <type_traits>

#include "engine/components/session/database.h"
#include "engine/components/session/engine_instance.h"
#include "engine/components/session/session.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/file/path_routines.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/params.h"

namespace kolvex {

TKolvexDBDataSet::~TKolvexDBDataSet() {
  CloseForDestruction();
}

TDataDirectory* TKolvexDBDataSet::DBHandle() const {
  return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

TKolvexSession* TKolvexDBDataSet::DBSession() const {
  if (FDatabase != nullptr) return FDatabase->Session();
  TKolvexSession* named = GetEngineInstance().FindSession(FSessionName);
  return named != nullptr ? named : &GetDefaultSession();
}

void TKolvexDBDataSet::SetDatabaseName(const std::string& Value) {
  if (IsLoading()) {
    FDatabaseName = Value;
    return;
  }
  // Converted before the comparison, so a value that differs from the stored name only in its
  // slashes returns here, even while the dataset is open.
  const std::string name = ToBackslashPath(Value);
  if (name == FDatabaseName) return;
  CheckInactive();
  // A closed dataset can still hold the database through another flag, such as flag 6 of a
  // provider transaction.
  if (FDatabase != nullptr) DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = name;
  DataEvent(dePropertyChange, 0);
}

void TKolvexDBDataSet::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
  DataEvent(dePropertyChange, 0);
}

TKolvexDatabase* TKolvexDBDataSet::OpenDatabase() {
  return GetEngineInstance().GetSessionByName(FSessionName)->OpenDatabase(FDatabaseName);
}

void TKolvexDBDataSet::CloseDatabase(TKolvexDatabase* Database) {
  // Goes through the database's own session, not FSessionName, which may name another session by
  // now.
  if (Database != nullptr) Database->Session()->CloseDatabase(Database);
}

bool TKolvexDBDataSet::DBFlag(int Flag) const {
  return Flag >= 0 && Flag < kDBFlagCount && (FDBFlags & (1u << Flag)) != 0;
}

bool TKolvexDBDataSet::SetDBFlag(int Flag, bool Value) {
  if (Flag < 0 || Flag >= kDBFlagCount) return false;
  const bool previous = DBFlag(Flag);
  if (Value == previous) return previous;
  const auto bit = static_cast<uint16_t>(1u << Flag);
  if (Value) {
    if (FDBFlags == 0) {
      CheckDBSessionName();
      TKolvexDatabase* database = OpenDatabase();
      try {
        // If registering fails, the open just made is undone; FDatabase and the flags are still
        // untouched at that point.
        database->RegisterClient(this);
      } catch (...) {
        CloseDatabase(database);
        throw;
      }
      FDatabase = database;
    }
    FDBFlags |= bit;
    return previous;
  }
  // With flags 0 and 6 set FDBFlags is 0x41; clearing 6 leaves 0x01 and the database stays,
  // clearing 0 then leaves 0 and releases it.
  FDBFlags &= static_cast<uint16_t>(~bit);
  if (FDBFlags == 0) {
    TKolvexDatabase* database = FDatabase;
    // Cleared before the calls below, so code they run already sees this dataset without a
    // database.
    FDatabase = nullptr;
    database->UnRegisterClient(this);
    CloseDatabase(database);
  }
  return previous;
}

void TKolvexDBDataSet::CheckDBSessionName() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TKolvexSession* session = GetEngineInstance().FindSession(FSessionName);
  if (session == nullptr || session->FindDatabase(FDatabaseName) != nullptr) return;
  TKolvexDatabase* stray = GetDefaultSession().FindDatabase(FDatabaseName);
  if (stray == nullptr || stray->SessionName().empty()) return;
  // The database binds to a session only when its name changes: name the
  // default session, then its own one again.
  const std::string ownSessionName = stray->SessionName();
  stray->SetSessionName({});
  stray->SetSessionName(ownSessionName);
  if (stray->Session() != nullptr) stray->Session()->Open();
}

template <typename TAction>
auto TKolvexDBDataSet::RunThenSetDBFlag(int Flag, bool Value, TAction&& action) {
  try {
    if constexpr (std::is_void_v<decltype(action())>) {
      action();
      SetDBFlag(Flag, Value);
    } else {
      // The result is taken first because the flag change may close the database the action works
      // on.
      auto result = action();
      SetDBFlag(Flag, Value);
      return result;
    }
  } catch (...) {
    SetDBFlag(Flag, Value);
    throw;
  }
}

bool TKolvexDBDataSet::PSInTransaction() {
  TKolvexDatabase* database =
      GetEngineInstance().GetSessionByName(FSessionName)->FindDatabase(FDatabaseName);
  return database != nullptr && database->InTransaction();
}

void TKolvexDBDataSet::PSStartTransaction() {
  // Stays set after a successful start, keeping the database open between calls until
  // PSEndTransaction clears it.
  SetDBFlag(kDBFlagProvider, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    SetDBFlag(kDBFlagProvider, false);
    throw;
  }
}

void TKolvexDBDataSet::PSEndTransaction(bool Commit) {
  RunThenSetDBFlag(kDBFlagProvider, false, [&] {
    if (FDatabase == nullptr) return;
    // The database may have been closed under the running transaction.
    TDataDirectory* directory = FDatabase->Handle();
    if (directory == nullptr || !directory->InTransaction()) {
      DatabaseErrorFmt("Database '%s' has no active transaction", FDatabase->DatabaseName(), this);
    }
    if (Commit) {
      directory->CommitTransaction(/*ForceFlush=*/true, /*ReleaseLocks=*/true);
    } else {
      directory->RollbackTransaction();
    }
  });
}

int TKolvexDBDataSet::PSExecuteStatement(const std::string& SQL, TParams* Params) {
  // Inside a provider transaction the flag is already set, so previous is true and the database
  // stays held; otherwise it is false and the flag is cleared after the run.
  const bool previous = SetDBFlag(kDBFlagProvider, true);
  return RunThenSetDBFlag(kDBFlagProvider, previous, [&] {
    const bool withParams = Params != nullptr && Params->Count() != 0;
    return static_cast<int>(FDatabase->Execute(SQL, withParams ? Params : nullptr));
  });
}

void TKolvexDBDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TKolvexDataSet::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove || AComponent != FDatabase) return;
  // With both reset, a later SetDBFlag(…, false) finds its bit clear and returns without touching
  // the freed database.
  FDatabase = nullptr;
  FDBFlags = 0;
}

void TKolvexDBDataSet::OpenCursor(bool infoQuery) {
  SetDBFlag(kDBFlagOpen, true);
  TKolvexDataSet::OpenCursor(infoQuery);
}

void TKolvexDBDataSet::CloseCursor() {
  // The reverse of OpenCursor: the cursor closes while flag 0 still holds the database.
  TKolvexDataSet::CloseCursor();
  SetDBFlag(kDBFlagOpen, false);
}

}  // namespace kolvex
