// The engine object: exactly one per process, reached through GetDataEngine.
//
// It holds the engine-wide settings (file extensions, lock-file name, cache
// limits, lock waits and retries), the limits that Initialize computes, and
// the context of the last error. Settings are plain
// fields written by the owner before Initialize and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/clock_random_source.h"
#include "engine/core/process/engine_hooks.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/data_locale.h"
#include "engine/core/text/locale_string_list.h"

namespace kolvex {

// The sessions and files opened through the engine, which live on the floors
// above it: Reset closes them all, sessions first, before the engine's own
// state goes.
class TEngineOpenedObjects {
 public:
  virtual void CloseAll() = 0;

 protected:
  ~TEngineOpenedObjects() = default;
};

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // Starts the engine: limits, LockFile as the lock-file name.
  void Initialize(const std::string& LockFile);
  // Stops the engine; settings stay, everything opened since Initialize goes.
  void Reset();

  // Sets the signature text and its MD5 digest, which heads table files,
  // backups and remote frames.
  void AssignSignature(const std::string& Value);

  // Table file version bytes: valid up to 6, the version this engine writes.
  static bool ValidVersion(uint8_t VersionByte);
  static std::string VersionToStr(uint8_t VersionByte);
  static constexpr uint8_t kTableFileVersion = 6;

  // The most records a table holds, with or without large-file support.
  static constexpr int32_t MaximumNumRecordsFor(bool LargeFileSupport) {
    return LargeFileSupport ? 1'000'000'000 : 200'000'000;
  }

  // Whether a file or backup signed with Signature may be read: signed under
  // this engine's signature, or under the default one.
  bool AcceptsSignature(const TMD5Digest& Signature) const;
  // The error a table file header of this version and signature raises:
  // KOLVEX_OLDVERSION for an older valid version, KOLVEX_BADSIGNATURE for an
  // unknown version or a foreign signature; 0 when the file may be read.
  uint16_t TableFileHeaderError(uint8_t VersionNum, const TMD5Digest& Signature) const;

  // Records ErrorCode with Context as the last error and throws
  // EKolvexEngineError. The pending operating-system and socket numbers are
  // taken over into the error and reset.
  [[noreturn]] void RaiseError(uint16_t ErrorCode, const TErrorContext& Context = {});

  // Maps the calling thread's errno to an engine code, keeps errno itself as
  // the pending operating-system error for the next RaiseError, returns the code.
  uint16_t OSError();
  uint16_t OSError(int Errno);

  // The message of ErrorCode filled from the last-error context, at most
  // 254 characters.
  std::string GetErrorString(uint16_t ErrorCode) const;

  // ---- Hooks (engine_hooks.cpp) ----
  // Each setter installs a routine with its client object; a null routine
  // restores the default.
  void SetCryptoInitCallback(void* ClientData, pCryptoInitCallback* Callback);
  void SetEncryptBlockCallback(void* ClientData, pEncryptBlockCallback* Callback);
  void SetDecryptBlockCallback(void* ClientData, pDecryptBlockCallback* Callback);
  void SetCryptoResetCallback(void* ClientData, pCryptoResetCallback* Callback);
  void SetCompressCallback(void* ClientData, pCompressCallback* Callback);
  void SetDecompressCallback(void* ClientData, pDecompressCallback* Callback);
  void SetTextIndexFilterCallback(void* ClientData, pTextIndexFilterCallback* Callback);
  void SetTextIndexTokenFilterCallback(void* ClientData, pTextIndexTokenFilterCallback* Callback);
  void SetCustomFunctionCallback(void* ClientData, pFunctionCallback* Callback);
  void SetGetCustomFunctionsCallback(void* ClientData, pGetFunctionsCallback* Callback);
  void SetTriggerCallback(void* ClientData, pTriggerCallback* Callback);
  void SetErrorCallback(void* ClientData, pErrorCallback* Callback);
  void SetTransactionTriggerCallback(void* ClientData, pTransactionTriggerCallback* Callback);
  void SetSQLTriggerCallback(void* ClientData, pSQLTriggerCallback* Callback);

  // A cipher context keyed with KeyLen key bytes; OutDataBytes is its size.
  TCryptoContext CryptoInit(const void* Key, int32_t KeyLen, int32_t& OutDataBytes);
  void EncryptBlock(void* Data, void* BlockBuffer);
  void DecryptBlock(void* Data, void* BlockBuffer);
  void CryptoReset(void* Data);
  // Whole 8-byte units from the start of Buffer, in place; the last
  // BufferSize mod 8 bytes stay as they are. The chaining is reset afterwards,
  // also when a unit fails, so every buffer is chained on its own.
  void Encrypt(void* Data, void* Buffer, int32_t BufferSize);
  void Decrypt(void* Data, void* Buffer, int32_t BufferSize);

  // Raise KOLVEX_COMPRESS or KOLVEX_UNCOMPRESS for any failure inside; a
  // result longer than MaxOutBytes is a failure.
  std::vector<uint8_t> Compress(const void* InBuffer, int32_t InBytes, uint8_t Level);
  std::vector<uint8_t> Decompress(const void* InBuffer, int32_t InBytes,
                                  std::size_t MaxOutBytes = SIZE_MAX);

  // The text to index, as the text-index filter hook leaves it; the text
  // itself without a hook or when the hook raises.
  std::string TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                              const std::string& Text);
  // Whether a word goes into the text index: true without a hook and when
  // the hook raises.
  bool TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                            const std::string& TextIndexToken);

  // ---- Locales (engine_locales.cpp) ----
  // The list holds locale 0 "ANSI Standard" first, then every locale of the
  // locale-id table that ICU can collate, sorted by name. Built at its
  // first use after Initialize (once, whichever thread asks first: opening a
  // collator for every locale is most of a program's start otherwise), freed
  // by Reset; empty before Initialize.
  const std::vector<std::unique_ptr<TDataLocale>>& LocaleList() const;
  // True for 0 and for the ids of installed locales.
  bool IsValidLocale(int32_t LocaleID) const;
  // Whether some locale's name equals LocaleConstant, ignoring case.
  bool IsValidLocaleConstant(const std::string& LocaleConstant) const;
  // The id of the first locale with that name; 0 when none has it.
  int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const;
  // The name of the first locale with that id; empty when none has it.
  std::string ConvertIDToLocaleConstant(int32_t LocaleID) const;
  // The character map of the locale; locale 0's (the identity) for an
  // unknown id.
  const TLocaleCharMap& GetLocaleCharMap(int32_t LocaleID);
  // Every locale's name with its id, in list order.
  std::vector<std::pair<std::string, int32_t>> GetLocaleNames() const;
  // The engine's current regional formats: switched to a table locale's
  // defaults between LockLocaleSettings and UnlockLocaleSettings.
  void LockLocaleSettings() { FLocaleSection.lock(); }
  void UnlockLocaleSettings() { FLocaleSection.unlock(); }
  static TLocaleSettings GetDefaultLocaleSettings(int32_t LocaleID);
  TLocaleSettings GetLocaleSettings() const;
  void SetLocaleSettings(const TLocaleSettings& NewLocaleSettings);

  // ---- The clock and random source of CURRENT_DATE/TIME/TIMESTAMP and RAND ----
  // The system's (wall clock, a generator seeded from it) unless another is
  // installed; Source null puts the system's back. An installed source stays
  // the caller's and must outlive its use.
  TClockRandomSource& ClockRandomSource() const;
  void SetClockRandomSource(TClockRandomSource* Source);

  // ---- Full-text words (text_words.cpp) ----
  // Splits Text into WordList: characters of SpaceChars end a word (but "*"
  // with PartialWords), characters of IncludeChars (and "*" with
  // PartialWords) make it up to 61 characters, others are dropped. Each word
  // the token filter lets through is added with its start position, or with
  // Occurrences its count (at most 65,535), as the item's number.
  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     std::string_view Text, TLocaleStringList& WordList, const TCharSet& SpaceChars,
                     const TCharSet& IncludeChars, bool Occurrences, bool PartialWords);
  // Adds the 22 default stop words to StopWordsList and fills both sets.
  static void GetDefaultTextIndexParams(TLocaleStringList& StopWordsList, TCharSet& TextSpaceChars,
                                        TCharSet& TextIncludeChars);
  static TCharSet GetDefaultTextIndexSpaceChars();
  static TCharSet GetDefaultTextIndexIncludeChars();

  // The custom function's result; none without a hook.
  std::optional<std::vector<uint8_t>> CustomFunction(const std::string& FunctionName,
                                                     uint16_t InParamCount,
                                                     const TFieldDefinition* InParamDefinitions,
                                                     const void* InRecordBuffer,
                                                     uint8_t ResultDataType, uint8_t ResultSubType);
  uint16_t FunctionCount() const { return static_cast<uint16_t>(FFunctionDefinitions.size()); }
  // Slot FunctionIndex, 1-based; null for 0 or beyond the count.
  const TFunctionDefinition* GetFunctionDefinitionByPos(uint16_t FunctionIndex) const;
  // The first definition whose name equals NameOfFunction ignoring case.
  const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& NameOfFunction) const;

  // The trigger hooks, called as they are; their exceptions propagate. Callers
  // on a session go through the session's hook routines (session_hooks.h),
  // which mark the session as inside the engine meanwhile.
  void Trigger(uint8_t TriggerType, TDataSession* DataSession, TDataDirectory* DataDirectory,
               TDataCursor* DataCursor, int32_t RecordNumber, void* RecordBuffer,
               const void* OldRecordBuffer);
  void Error(uint8_t ErrorType, TDataSession* DataSession, TDataDirectory* DataDirectory,
             TDataCursor* DataCursor, int32_t RecordNumber, void* RecordBuffer,
             const std::exception& E, uint8_t& Response);
  void TransactionTrigger(uint8_t TriggerType, TDataSession* DataSession,
                          TDataDirectory* DataDirectory, const std::vector<std::string>* Tables);
  void SQLTrigger(TDataSession* DataSession, TDataDirectory* DataDirectory, uint8_t StatementType,
                  const std::string& SQL, double ExecutionTime, int32_t RowsAffected);

  // A number drawn uniformly from [0, Range); Range > 0. Seeded anew by
  // Initialize; safe from any thread.
  uint32_t RandomNumber(uint32_t Range);

  // What Reset closes before the engine's own state goes. Set by whoever
  // assembles the process's engine with the objects opened through it; the
  // engine does not own it. Null: nothing to close.
  void SetOpenedObjects(TEngineOpenedObjects* Value) { FOpenedObjects = Value; }

  // The wait between two attempts at a refused lock: FLockRetryPause when
  // installed, else a sleep of WaitTime ms. Every lock retry loop pauses here
  // and nowhere else, so a test can count the attempts (one more than the
  // pauses) or act between them.
  void PauseBeforeLockRetry(uint32_t WaitTime);
  // The errno with which a write to, or a cut of, the physical file FileName
  // fails now: what FWriteFault answers, 0 (no failure) without it.
  int WriteFault(const std::string& FileName) const {
    return FWriteFault ? FWriteFault(FileName) : 0;
  }

  bool FInitialized = false;
  bool FIsServer = false;

  // Pending numbers, set by the file and socket layers, consumed by RaiseError.
  std::atomic<int32_t> FOSErrorNumber{0};
  std::atomic<int32_t> FSocketErrorNumber{0};

  // The last error: code, the numbers taken over with it and its context.
  uint16_t FLastErrorNumber = 0;
  int32_t FLastOSErrorNumber = 0;
  int32_t FLastSocketErrorNumber = 0;
  TErrorContext FLastError;

  // Limits, set by Initialize from FLargeFileSupport; the lock layout follows
  // the same setting (lock/lock_layout.h).
  bool FLargeFileSupport = false;
  int64_t FMaximumFileSize = 0;
  int32_t FMaximumNumRecords = 0;

  std::string FLockFileName = "kolvex.lck";

  std::string FSignature = "KOLVEX_SIG";
  TMD5Digest FSignatureDigest{};

  std::string FDataExtension = ".dat";
  std::string FIndexExtension = ".idx";
  std::string FBlobExtension = ".blb";
  std::string FDataBackupExtension = ".dbk";
  std::string FIndexBackupExtension = ".ibk";
  std::string FBlobBackupExtension = ".bbk";
  std::string FDataUpgradeExtension = ".dup";
  std::string FIndexUpgradeExtension = ".iup";
  std::string FBlobUpgradeExtension = ".bup";
  std::string FDataTempExtension = ".dat";
  std::string FIndexTempExtension = ".idx";
  std::string FBlobTempExtension = ".blb";
  bool FTempTablesInDataDirectory = false;

  // Cache limits per file: bytes per buffer, number of buffers.
  int32_t FMaxDataBufferSize = 32768;
  int32_t FMaxDataBufferCount = 8192;
  int32_t FMaxIndexBufferSize = 65536;
  int32_t FMaxIndexBufferCount = 8192;
  int32_t FMaxBlobBufferSize = 32768;
  int32_t FMaxBlobBufferCount = 8192;
  // Bytes of keys (with their sort entries) an index build sorts in
  // memory; past them it sorts runs on disk and merges them.
  int32_t FIndexBuildSortBytes = 4 << 20;

  // Percentage of a table's records up to which a filtered set is indexed.
  uint8_t FFilterIndexThreshhold = 1;

  // Lock retry loops: milliseconds between attempts, number of attempts.
  uint16_t FReadLockWaitTime = 3;
  uint16_t FReadLockRetries = 32768;
  uint16_t FWriteLockWaitTime = 3;
  uint16_t FWriteLockRetries = 32768;
  uint16_t FTransLockWaitTime = 3;
  uint16_t FTransLockRetries = 32768;

  // A filter scan retakes the table read lock every
  // max(1, records / FMaxReadLockCount) records.
  uint16_t FMaxReadLockCount = 100;

  // Replaces the sleep between lock attempts when set (tests only).
  std::function<void(uint32_t WaitTime)> FLockRetryPause;
  // Asked before every write and cut of a physical file when set (tests
  // only): a failure injected where the disk would refuse one.
  std::function<int(const std::string& FileName)> FWriteFault;

 private:
  static void PopulateLocales(std::vector<std::unique_ptr<TDataLocale>>& List);
  TDataLocale* FindLocale(int32_t LocaleID) const;
  void LoadFunctionDefinitions();
  void ClearFunctionDefinitions();
  void ClearLastError();
  void SetLastError(uint16_t ErrorCode, const TErrorContext& Context);

  // Guards the last-error context from the start of RaiseError until its
  // exception is built; re-entrant like the sections it stands in for.
  mutable std::recursive_mutex FErrorSection;

  // Guards switching FLocaleSettings.
  mutable std::recursive_mutex FLocaleSection;
  TLocaleSettings FLocaleSettings;
  // The locale list and whether it is built yet; made anew by Initialize,
  // null before it and after Reset.
  struct TLocaleTable {
    std::once_flag Built;
    std::vector<std::unique_ptr<TDataLocale>> List;
  };
  std::unique_ptr<TLocaleTable> FLocales;

  std::unique_ptr<TSystemClockRandomSource> FSystemClockRandomSource;
  std::atomic<TClockRandomSource*> FClockRandomSource{nullptr};

  THook<pCryptoInitCallback> FCryptoInit;
  THook<pEncryptBlockCallback> FEncryptBlock;
  THook<pDecryptBlockCallback> FDecryptBlock;
  THook<pCryptoResetCallback> FCryptoReset;
  THook<pCompressCallback> FCompress;
  THook<pDecompressCallback> FDecompress;
  THook<pTextIndexFilterCallback> FTextIndexFilter;
  THook<pTextIndexTokenFilterCallback> FTextIndexTokenFilter;
  THook<pFunctionCallback> FFunction;
  THook<pGetFunctionsCallback> FGetFunctions;
  THook<pTriggerCallback> FTrigger;
  THook<pErrorCallback> FError;
  THook<pTransactionTriggerCallback> FTransactionTrigger;
  THook<pSQLTriggerCallback> FSQLTrigger;

  // Read once per Initialize from the get-custom-functions hook.
  std::vector<TFunctionDefinition> FFunctionDefinitions;

  std::mutex FRandomSection;
  std::mt19937 FRandomGenerator;

  TEngineOpenedObjects* FOpenedObjects = nullptr;
};

// The process's engine object; defined where the engine is assembled with the
// file registry and the session list (database/engine_instance.cpp).
TDataEngine& GetDataEngine();

}  // namespace kolvex
