// The database component: one open engine database of a session, its
// transactions, backups and restores, and single SQL texts run on it.
//
// Errors: misuse (wrong state, missing, invalid or duplicate names, no or a
// second transaction) raises EDatabaseError; failures of the engine arrive as
// EKolvexEngineError.
// Lifetime: registers with its session on creation (the owner when that is a
// session, else the default session) and leaves it on destruction; a
// temporary one is made and freed by its session.
// Threading: the GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/session/engine_instance.h"
#include "platform/dataset/connection.h"
#include "platform/dataset/date_time.h"

namespace kolvex {

class TDataDirectory;
class TKolvexQuery;
class TKolvexSession;
class TParams;

class TKolvexDatabase : public TCustomConnection {
 public:
  using TNotifyEvent = std::function<void(TKolvexDatabase* Sender)>;
  using TProgressEvent =
      std::function<void(TKolvexDatabase* Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TKolvexDatabase* Sender, const std::string& LogMessage)>;

  explicit TKolvexDatabase(TComponent* AOwner);
  ~TKolvexDatabase() override;

  static const char* EngineVersion() { return kEngineVersion; }
  TDataDirectory* Handle() const { return FHandle; }
  TKolvexSession* Session() const { return FSession; }
  bool Temporary() const { return FTemporary; }
  bool InTransaction() const;
  int32_t RefCount() const { return FRefCount; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  // "/" becomes "\"; path information is refused unless temporary.
  void SetDatabaseName(const std::string& Value);
  const std::string& Directory() const { return FDirectory; }
  // "/" becomes "\"; trailing "\" are removed.
  void SetDirectory(const std::string& Value);
  // The database's name on a remote server: "/" becomes "\"; surrounding
  // "\" and blanks are removed.
  const std::string& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);

  // Raises "Database name '%s' already exists" when another database of the
  // session has Name, unless that one is temporary and unused: it is freed.
  void ValidateName(const std::string& Name);

  // Closes every dataset registered here, the last first; they stay
  // registered.
  void CloseDataSets();

  // Over every table, or only over Tables when given.
  void StartTransaction(const std::vector<std::string>* Tables = nullptr);
  void Commit(bool ForceFlush = true);
  void Rollback();

  // Compression: 0 none, 1-9 zlib levels. False when the engine reports a
  // failure (its text went to the log event).
  bool Backup(const std::string& BackupName, const std::string& BackupDescription,
              uint8_t Compression, const std::vector<std::string>& BackupTables);
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                  TDateTime& BackupDateTime, std::vector<std::string>& BackupTables);
  bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables);

  // Runs an SQL text on this database through Query (when not given, a
  // query of its own, freed afterwards) and returns the rows it changed.
  // Params, when given, replace the query's parameters: the values of the
  // text's parameters in order, `?` markers included (param_images.h gives
  // the types they take). A SELECT leaves a given Query open on its result.
  int32_t Execute(const std::string& SQL, const TParams* Params = nullptr,
                  TKolvexQuery* Query = nullptr);

  TProgressEvent OnBackupProgress, OnRestoreProgress;
  TLogEvent OnBackupLog, OnRestoreLog;
  TNotifyEvent OnStartTransaction, OnCommit, OnRollback;

 protected:
  bool GetConnected() override { return FHandle != nullptr; }
  void DoConnect() override;
  void DoDisconnect() override;
  // A database loaded before its session was: it binds now, unless it
  // connects (which binds it anyway).
  void Loaded() override;

 private:
  friend class TKolvexSession;

  void CheckConnected() const;
  void CheckClosed() const;
  // The session named SessionName; with Required an unknown name raises,
  // else the current session stays.
  void BindSession(bool Required);
  // Backup and restore share the bracket that routes the directory's
  // progress and log callbacks to the given events.
  bool WithProgressEvents(const TProgressEvent& Progress, const TLogEvent& Log,
                          const std::function<bool()>& Operation);

  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FTemporary = false;
  // The engine database was opened elsewhere and is not closed here.
  bool FAcquiredHandle = false;
  int32_t FRefCount = 0;
  TDataDirectory* FHandle = nullptr;
  TKolvexSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDirectory;
  std::string FRemoteDatabase;
};

}  // namespace kolvex
