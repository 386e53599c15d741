// The process's engine as the components see it: the engine's settings kept
// while it is inactive, its switching on and off, the engine hooks it
// answers with events, and the list of session components with their
// numbers. It administers the in-process server (engine_administration.h).
//
// Errors: a setting changed while the engine runs, and an operation that
// needs a running engine, raise EDatabaseError (component misuse); failures
// inside the engine arrive as EKolvexEngineError.
// Lifetime: one instance per process, reached through GetEngineInstance; it
// lives until the process ends, with the default engine component and the
// default session it makes. Session components register themselves on
// creation and leave on destruction.
// Threading: FSection serialises switching on and off and reads of Active;
// FSessionSection guards the session list and numbers. Settings are written
// without a lock and only while the engine is inactive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/admin/engine_administration.h"
#include "engine/components/session/engine_callbacks.h"
#include "engine/components/session/engine_hook_events.h"

namespace kolvex {

class TDataEngine;
class TKolvexEngine;
class TKolvexSession;
class TStringList;
class TLocaleStringList;

enum TEngineType : uint8_t { etClient = 0, etServer = 1 };

// The version text every component reports.
inline constexpr const char* kEngineVersion = "4.36 Build 1";

class TKolvexEngineInstance : public TKolvexServerAdministration {
 public:
  TKolvexEngineInstance();
  ~TKolvexEngineInstance() override;
  TKolvexEngineInstance(const TKolvexEngineInstance&) = delete;
  TKolvexEngineInstance& operator=(const TKolvexEngineInstance&) = delete;

  TDataEngine& Handle() const { return FHandle; }

  // Every setting back to its default, the function list emptied, and the
  // engine hook, row-trigger, record-error and server events cleared; the
  // transaction, SQL, startup and shutdown events stay.
  void SetDefaults();

  void CheckActive() const;
  void CheckInactive() const;
  // Holds the engine's switching on and off, and reads of Active, for the
  // calling thread until Unlock; the holder itself may still switch.
  void Lock() const { FSection.lock(); }
  void Unlock() const { FSection.unlock(); }
  bool Active() const;
  // Switching on fires OnStartup and starts the engine with the lock file
  // name; switching off stops the sessions, resets the engine and fires
  // OnShutdown. A failing OnStartup leaves the engine inactive.
  void SetActive(bool Value);

  // Settings: each setter ignores an unchanged value and refuses a change
  // while the engine is active (FilterRecordCounts excepted).
  TEngineType EngineType() const { return FEngineType; }
  void SetEngineType(TEngineType Value);
  const std::string& EngineSignature() const { return FEngineSignature; }
  void SetEngineSignature(const std::string& Value);
  bool LargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool FilterRecordCounts() const { return FFilterRecordCounts; }
  void SetFilterRecordCounts(bool Value) { FFilterRecordCounts = Value; }
  const std::string& LockFileName() const { return FLockFileName; }
  void SetLockFileName(const std::string& Value);
  bool CreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool Value);

  // Buffer sizes are bytes, counts are buffers; a value below the floor
  // becomes the floor.
  enum TBufferSetting : uint8_t {
    bsDataSize, bsDataCount, bsIndexSize, bsIndexCount, bsBlobSize, bsBlobCount, bsCount
  };
  int32_t BufferSetting(TBufferSetting Which) const { return FBuffers[Which]; }
  void SetBufferSetting(TBufferSetting Which, int32_t Value);

  // File extensions; a value not starting with "." gets one, an empty value
  // is refused with EDatabaseError (a file needs an extension).
  enum TExtension : uint8_t {
    exData, exIndex, exBlob, exDataBackup, exIndexBackup, exBlobBackup,
    exDataUpgrade, exIndexUpgrade, exBlobUpgrade, exDataTemp, exIndexTemp, exBlobTemp, exCount
  };
  const std::string& Extension(TExtension Which) const { return FExtensions[Which]; }
  void SetExtension(TExtension Which, const std::string& Value);

  // Percent, 0..100; a value above 100 is ignored.
  uint8_t TableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t Value);

  // Lock waits are milliseconds, retries attempts; no clamp.
  enum TLockSetting : uint8_t {
    lsReadWaitTime, lsReadRetryCount, lsWriteWaitTime, lsWriteRetryCount,
    lsTransWaitTime, lsTransRetryCount, lsCount
  };
  uint16_t LockSetting(TLockSetting Which) const { return FLocks[Which]; }
  void SetLockSetting(TLockSetting Which, uint16_t Value);
  // 0 is ignored.
  uint16_t TableMaxReadLockCount() const { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(uint16_t Value);

  // Server settings, handed to the engine only when it runs as a server.
  // The encryption and configuration passwords default to the engine's one
  // built-in password, which every session also uses for remote encryption:
  // kept so that peers of the same build agree, not a secret.
  struct TServerSettings {
    std::string Name = "KolvexServer";
    std::string Description = "Kolvex Database Server";
    std::string MainAddress;  // empty: every address
    int32_t MainPort = 12005;
    int32_t MainThreadCacheSize = 10;
    std::string AdminAddress;
    int32_t AdminPort = 12006;
    int32_t AdminThreadCacheSize = 1;
    bool EncryptedOnly = false;
    std::string EncryptionPassword;
    std::string ConfigFileName = "kolvexsrvr.scf";
    std::string ConfigPassword;
  };
  const TServerSettings& ServerSettings() const { return FServer; }
  void SetServerSettings(const TServerSettings& Value);

  // Custom SQL functions (kolvex_functions.h); the engine reads their
  // definitions each time it starts. Assigning copies them.
  TKolvexFunctions& Functions() const { return *FFunctions; }
  void SetFunctions(const TKolvexFunctions& Value) { FFunctions->Assign(Value); }

  // Engine hooks answered by events (engine_hook_events.h): assigning one
  // installs the instance's handler in the engine, clearing it gives the
  // engine its own routine back (its cipher, zlib, no text filter).
  const TCryptoInitEvent& OnCryptoInit() const { return FHookEvents.OnCryptoInit; }
  void SetOnCryptoInit(TCryptoInitEvent Value);
  const TEncryptBlockEvent& OnEncryptBlock() const { return FHookEvents.OnEncryptBlock; }
  void SetOnEncryptBlock(TEncryptBlockEvent Value);
  const TDecryptBlockEvent& OnDecryptBlock() const { return FHookEvents.OnDecryptBlock; }
  void SetOnDecryptBlock(TDecryptBlockEvent Value);
  const TCryptoResetEvent& OnCryptoReset() const { return FHookEvents.OnCryptoReset; }
  void SetOnCryptoReset(TCryptoResetEvent Value);
  const TCompressEvent& OnCompress() const { return FHookEvents.OnCompress; }
  void SetOnCompress(TCompressEvent Value);
  const TDecompressEvent& OnDecompress() const { return FHookEvents.OnDecompress; }
  void SetOnDecompress(TDecompressEvent Value);
  const TTextIndexFilterEvent& OnTextIndexFilter() const { return FHookEvents.OnTextIndexFilter; }
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value);
  const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const {
    return FHookEvents.OnTextIndexTokenFilter;
  }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value);
  const TCustomFunctionEvent& OnCustomFunction() const { return FHookEvents.OnCustomFunction; }
  void SetOnCustomFunction(TCustomFunctionEvent Value);

  // Locales (the engine's list, built when it starts).
  bool IsValidLocale(int32_t LocaleID) const;
  bool IsValidLocaleConstant(const std::string& LocaleConstant) const;
  int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const;
  std::string ConvertIDToLocaleConstant(int32_t LocaleID) const;
  // List becomes the names of the locales in the engine's order.
  void GetLocaleNames(TStringList& List) const;

  // Full-text words of WordBuffer as the engine's text index splits them;
  // SpaceChars and IncludeChars are the characters of the two sets.
  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     const std::string& WordBuffer, TLocaleStringList& WordList,
                     const std::string& SpaceChars, const std::string& IncludeChars, bool Occurrences,
                     bool PartialWords);
  // Adds the default stop words to StopWordsList; the two strings become the
  // default sets' characters, each once, in ascending code order from 1.
  static void GetDefaultTextIndexParams(TLocaleStringList& StopWordsList, std::string& TextSpaceChars,
                                        std::string& TextIncludeChars);

  // Engine-wide triggers and error events (engine_callbacks.h); a plain
  // exception from a trigger becomes the engine's trigger error.
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger;
  TTriggerEvent BeforeUpdateTrigger, AfterUpdateTrigger;
  TTriggerEvent BeforeDeleteTrigger, AfterDeleteTrigger;
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
  TStartTransactionTriggerEvent StartTransactionTrigger;
  TEndTransactionTriggerEvent CommitTrigger, RollbackTrigger;
  TSQLTriggerEvent SQLTrigger;

  // A server engine's events (engine_callbacks.h).
  TNotifyEvent OnServerStart, OnServerStop;
  TServerLogEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;

  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;

  // Session list. The first session added is the default one.
  void AddSession(TKolvexSession* Session);
  void RemoveSession(TKolvexSession* Session);
  // The last to the first; sessions that took over an engine session stay.
  void DeactivateSessions();
  int GetSessionCount() const;
  TKolvexSession* GetSession(int Index) const;
  // An empty name gives the default session; names compare without case.
  TKolvexSession* FindSession(const std::string& Name) const;
  // As FindSession; raises "Session name '%s' is not valid" when none.
  TKolvexSession* GetSessionByName(const std::string& Name) const;
  void GetSessionNames(TStringList& List) const;
  // The session of that name, or a new one of that name kept by the
  // instance until someone frees it; started either way.
  TKolvexSession* OpenSession(const std::string& Name);
  // The lowest free number, from 0; a negative number is not released.
  int32_t AllocSessionNumber();
  void ReleaseSessionNumber(int32_t Number);

 protected:
  TServerFront& ActiveServerFront() const override;

 private:
  void SetEngineSignatureUnchecked(const std::string& Value);
  void StoreBuffer(TBufferSetting Which, int32_t Value);
  void StoreExtension(TExtension Which, const std::string& Value);
  void StoreLock(TLockSetting Which, uint16_t Value);
  void ClearHookEvents();

  friend class TKolvexEngine;
  friend TKolvexEngine& GetDefaultEngine();
  friend TKolvexSession& GetDefaultSession();

  TDataEngine& FHandle;
  // Live engine components, the default one included.
  int32_t FEngineComponentCount = 0;
  std::unique_ptr<TKolvexEngine> FDefaultEngine;
  std::unique_ptr<TKolvexSession> FDefaultSession;
  // Sessions that OpenSession made and no one has freed yet.
  std::vector<std::unique_ptr<TKolvexSession>> FOpenedSessions;
  mutable std::recursive_mutex FSection;
  TEngineType FEngineType = etClient;
  std::string FEngineSignature;
  mutable std::recursive_mutex FSessionSection;
  std::vector<TKolvexSession*> FSessions;
  std::vector<bool> FSessionNumbers;
  bool FLargeFileSupport = false;
  bool FFilterRecordCounts = true;
  std::string FLockFileName;
  int32_t FBuffers[bsCount]{};
  std::string FExtensions[exCount];
  bool FCreateTempTablesInDatabase = false;
  uint8_t FTableFilterIndexThreshhold = 1;
  uint16_t FLocks[lsCount]{};
  uint16_t FTableMaxReadLockCount = 100;
  TServerSettings FServer;
  std::unique_ptr<TKolvexFunctions> FFunctions;
  THookEvents FHookEvents;
};

TKolvexEngineInstance& GetEngineInstance();
// The session "Default", created with the instance as its first session
// and freed with it.
TKolvexSession& GetDefaultSession();

}  // namespace kolvex
