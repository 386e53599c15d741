// The engine component: the face of the process's one engine that programs
// and forms hold. It keeps no settings of its own; every property, event and
// call goes to the engine instance, so all engine components of a process
// show and change the same engine.
//
// The server administration (engine_administration.h) is the instance's.
// Errors: as the instance's (a setting changed while the engine runs raises
// EDatabaseError).
// Lifetime: the instance counts the engine components; the first one made
// while a form is designed with one other engine component present puts the
// engine back to inactive and to its defaults, so the form starts from them.
// The default engine component is made with the instance and lives as long.
// Loading: an Active written while the component is loading is kept and the
// engine held inactive, so that the other loaded settings can still be set;
// Loaded applies it. A component loaded without an Active leaves the engine
// as it is, so a form loaded later does not stop the sessions of others.
// Threading: the GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/session/engine_instance.h"
#include "engine/core/text/sql_text.h"
#include "engine/core/text/text_formats.h"
#include "platform/dataset/component.h"

namespace kolvex {

class TKolvexEngine : public TComponent, public TKolvexServerAdministration {
 public:
  explicit TKolvexEngine(TComponent* AOwner);
  ~TKolvexEngine() override;

  TDataEngine& Handle() const { return FInstance.Handle(); }
  bool Active() const { return FInstance.Active(); }
  void SetActive(bool Value);
  static const char* EngineVersion() { return kEngineVersion; }

  TEngineType EngineType() const { return FInstance.EngineType(); }
  void SetEngineType(TEngineType Value) { FInstance.SetEngineType(Value); }
  const std::string& EngineSignature() const { return FInstance.EngineSignature(); }
  void SetEngineSignature(const std::string& Value) { FInstance.SetEngineSignature(Value); }
  bool LargeFileSupport() const { return FInstance.LargeFileSupport(); }
  void SetLargeFileSupport(bool Value) { FInstance.SetLargeFileSupport(Value); }
  bool FilterRecordCounts() const { return FInstance.FilterRecordCounts(); }
  void SetFilterRecordCounts(bool Value) { FInstance.SetFilterRecordCounts(Value); }
  const std::string& LockFileName() const { return FInstance.LockFileName(); }
  void SetLockFileName(const std::string& Value) { FInstance.SetLockFileName(Value); }
  bool CreateTempTablesInDatabase() const { return FInstance.CreateTempTablesInDatabase(); }
  void SetCreateTempTablesInDatabase(bool Value) { FInstance.SetCreateTempTablesInDatabase(Value); }
  using TBufferSetting = TKolvexEngineInstance::TBufferSetting;
  int32_t BufferSetting(TBufferSetting Which) const { return FInstance.BufferSetting(Which); }
  void SetBufferSetting(TBufferSetting Which, int32_t Value) { FInstance.SetBufferSetting(Which, Value); }
  using TExtension = TKolvexEngineInstance::TExtension;
  const std::string& Extension(TExtension Which) const { return FInstance.Extension(Which); }
  void SetExtension(TExtension Which, const std::string& Value) { FInstance.SetExtension(Which, Value); }
  uint8_t TableFilterIndexThreshhold() const { return FInstance.TableFilterIndexThreshhold(); }
  void SetTableFilterIndexThreshhold(uint8_t Value) { FInstance.SetTableFilterIndexThreshhold(Value); }
  using TLockSetting = TKolvexEngineInstance::TLockSetting;
  uint16_t LockSetting(TLockSetting Which) const { return FInstance.LockSetting(Which); }
  void SetLockSetting(TLockSetting Which, uint16_t Value) { FInstance.SetLockSetting(Which, Value); }
  uint16_t TableMaxReadLockCount() const { return FInstance.TableMaxReadLockCount(); }
  void SetTableMaxReadLockCount(uint16_t Value) { FInstance.SetTableMaxReadLockCount(Value); }
  const TKolvexEngineInstance::TServerSettings& ServerSettings() const { return FInstance.ServerSettings(); }
  void SetServerSettings(const TKolvexEngineInstance::TServerSettings& Value) {
    FInstance.SetServerSettings(Value);
  }

  TKolvexFunctions& Functions() const { return FInstance.Functions(); }
  void SetFunctions(const TKolvexFunctions& Value) { FInstance.SetFunctions(Value); }

  // Events standing for engine hooks go through the instance's setters,
  // which install or remove the hook.
  const TCryptoInitEvent& OnCryptoInit() const { return FInstance.OnCryptoInit(); }
  void SetOnCryptoInit(TCryptoInitEvent Value) { FInstance.SetOnCryptoInit(std::move(Value)); }
  const TEncryptBlockEvent& OnEncryptBlock() const { return FInstance.OnEncryptBlock(); }
  void SetOnEncryptBlock(TEncryptBlockEvent Value) { FInstance.SetOnEncryptBlock(std::move(Value)); }
  const TDecryptBlockEvent& OnDecryptBlock() const { return FInstance.OnDecryptBlock(); }
  void SetOnDecryptBlock(TDecryptBlockEvent Value) { FInstance.SetOnDecryptBlock(std::move(Value)); }
  const TCryptoResetEvent& OnCryptoReset() const { return FInstance.OnCryptoReset(); }
  void SetOnCryptoReset(TCryptoResetEvent Value) { FInstance.SetOnCryptoReset(std::move(Value)); }
  const TCompressEvent& OnCompress() const { return FInstance.OnCompress(); }
  void SetOnCompress(TCompressEvent Value) { FInstance.SetOnCompress(std::move(Value)); }
  const TDecompressEvent& OnDecompress() const { return FInstance.OnDecompress(); }
  void SetOnDecompress(TDecompressEvent Value) { FInstance.SetOnDecompress(std::move(Value)); }
  const TTextIndexFilterEvent& OnTextIndexFilter() const { return FInstance.OnTextIndexFilter(); }
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value) { FInstance.SetOnTextIndexFilter(std::move(Value)); }
  const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const {
    return FInstance.OnTextIndexTokenFilter();
  }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value) {
    FInstance.SetOnTextIndexTokenFilter(std::move(Value));
  }
  const TCustomFunctionEvent& OnCustomFunction() const { return FInstance.OnCustomFunction(); }
  void SetOnCustomFunction(TCustomFunctionEvent Value) {
    FInstance.SetOnCustomFunction(std::move(Value));
  }

  // Events without an engine hook of their own live in the instance; these
  // give the instance's slot to read or assign.
  TTriggerEvent& BeforeInsertTrigger() { return FInstance.BeforeInsertTrigger; }
  TTriggerEvent& AfterInsertTrigger() { return FInstance.AfterInsertTrigger; }
  TErrorEvent& OnInsertError() { return FInstance.OnInsertError; }
  TTriggerEvent& BeforeUpdateTrigger() { return FInstance.BeforeUpdateTrigger; }
  TTriggerEvent& AfterUpdateTrigger() { return FInstance.AfterUpdateTrigger; }
  TErrorEvent& OnUpdateError() { return FInstance.OnUpdateError; }
  TTriggerEvent& BeforeDeleteTrigger() { return FInstance.BeforeDeleteTrigger; }
  TTriggerEvent& AfterDeleteTrigger() { return FInstance.AfterDeleteTrigger; }
  TErrorEvent& OnDeleteError() { return FInstance.OnDeleteError; }
  TStartTransactionTriggerEvent& StartTransactionTrigger() { return FInstance.StartTransactionTrigger; }
  TEndTransactionTriggerEvent& CommitTrigger() { return FInstance.CommitTrigger; }
  TEndTransactionTriggerEvent& RollbackTrigger() { return FInstance.RollbackTrigger; }
  TSQLTriggerEvent& SQLTrigger() { return FInstance.SQLTrigger; }
  TNotifyEvent& OnServerStart() { return FInstance.OnServerStart; }
  TNotifyEvent& OnServerStop() { return FInstance.OnServerStop; }
  TServerLogEvent& OnServerLogEvent() { return FInstance.OnServerLogEvent; }
  TServerLogCountEvent& OnServerLogCount() { return FInstance.OnServerLogCount; }
  TServerLogRecordEvent& OnServerLogRecord() { return FInstance.OnServerLogRecord; }
  TServerConnectEvent& OnServerConnect() { return FInstance.OnServerConnect; }
  TServerReconnectEvent& OnServerReconnect() { return FInstance.OnServerReconnect; }
  TServerLoginEvent& OnServerLogin() { return FInstance.OnServerLogin; }
  TServerLogoutEvent& OnServerLogout() { return FInstance.OnServerLogout; }
  TServerDisconnectEvent& OnServerDisconnect() { return FInstance.OnServerDisconnect; }
  TServerScheduledEvent& OnServerScheduledEvent() { return FInstance.OnServerScheduledEvent; }
  TServerProcedureEvent& OnServerProcedure() { return FInstance.OnServerProcedure; }
  TNotifyEvent& OnStartup() { return FInstance.OnStartup; }
  TNotifyEvent& OnShutdown() { return FInstance.OnShutdown; }

  bool IsValidLocale(int32_t LocaleID) const { return FInstance.IsValidLocale(LocaleID); }
  bool IsValidLocaleConstant(const std::string& LocaleConstant) const {
    return FInstance.IsValidLocaleConstant(LocaleConstant);
  }
  int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
    return FInstance.ConvertLocaleConstantToID(LocaleConstant);
  }
  std::string ConvertIDToLocaleConstant(int32_t LocaleID) const {
    return FInstance.ConvertIDToLocaleConstant(LocaleID);
  }
  void GetLocaleNames(TStringList& List) const { FInstance.GetLocaleNames(List); }

  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     const std::string& WordBuffer, TLocaleStringList& WordList,
                     const std::string& SpaceChars, const std::string& IncludeChars, bool Occurrences,
                     bool PartialWords) {
    FInstance.BuildWordList(TableName, FieldName, WordBuffer, WordList, SpaceChars, IncludeChars,
                            Occurrences, PartialWords);
  }
  static void GetDefaultTextIndexParams(TLocaleStringList& StopWordsList, std::string& TextSpaceChars,
                                        std::string& TextIncludeChars) {
    TKolvexEngineInstance::GetDefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
  }

  // The engine's locale-independent texts of values (text_formats.h).
  static std::string QuotedSQLStr(const std::string& Value) { return kolvex::QuotedSQLStr(Value); }
  static std::string DateToAnsiStr(TDateTime Value) { return kolvex::DateToAnsiStr(Value); }
  static std::string TimeToAnsiStr(TDateTime Value, bool MilitaryTime) {
    return kolvex::TimeToAnsiStr(MilitaryTime, Value);
  }
  static std::string DateTimeToAnsiStr(TDateTime Value, bool MilitaryTime) {
    return kolvex::DateTimeToAnsiStr(MilitaryTime, Value);
  }
  static TDateTime AnsiStrToDate(const std::string& Value) { return kolvex::AnsiStrToDate(Value); }
  static TDateTime AnsiStrToTime(const std::string& Value) { return kolvex::AnsiStrToTime(Value); }
  static TDateTime AnsiStrToDateTime(const std::string& Value) { return kolvex::AnsiStrToDateTime(Value); }
  static std::string BooleanToAnsiStr(bool Value) { return kolvex::BooleanToAnsiStr(Value); }
  static bool AnsiStrToBoolean(const std::string& Value) { return kolvex::AnsiStrToBoolean(Value); }
  static std::string FloatToAnsiStr(long double Value) { return kolvex::FloatToAnsiStr(Value); }
  static long double AnsiStrToFloat(const std::string& Value) { return kolvex::AnsiStrToFloat(Value); }
  static std::string CurrToAnsiStr(TCurrency Value) { return kolvex::CurrToAnsiStr(Value); }
  static TCurrency AnsiStrToCurr(const std::string& Value) { return kolvex::AnsiStrToCurr(Value); }

  // Sessions of the process.
  int GetSessionCount() const { return FInstance.GetSessionCount(); }
  TKolvexSession* GetSession(int Index) const { return FInstance.GetSession(Index); }
  TKolvexSession* FindSession(const std::string& SessionName) const {
    return FInstance.FindSession(SessionName);
  }
  TKolvexSession* GetSessionByName(const std::string& SessionName) const {
    return FInstance.GetSessionByName(SessionName);
  }
  void GetSessionNames(TStringList& List) const { FInstance.GetSessionNames(List); }
  TKolvexSession* OpenSession(const std::string& SessionName) { return FInstance.OpenSession(SessionName); }

 protected:
  void Loaded() override;
  TServerFront& ActiveServerFront() const override { return FInstance.ActiveServerFront(); }

 private:
  friend class TKolvexEngineInstance;
  // The default engine component, made while the instance is built.
  explicit TKolvexEngine(TKolvexEngineInstance& Instance);

  TKolvexEngineInstance& FInstance;
  // Active as written while loading; none when it was not written.
  std::optional<bool> FStreamedActive;
};

// The engine component made with the instance.
TKolvexEngine& GetDefaultEngine();

}  // namespace kolvex
