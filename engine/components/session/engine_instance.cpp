/*
 * Keeps the process's one engine instance: its settings, its start and stop, and the list of its
 * sessions. A setting the engine reads itself is held twice, in a member here and in a field of
 * the TDataEngine handle, and both are written together. The public setters refuse a change while
 * the engine runs, whereas SetDefaults and the Store helpers write without asking. Starting and
 * stopping run under FSection; the session list, the sessions made by OpenSession and the session
 * numbers are guarded by FSessionSection.
 */
#include "engine/components/session/engine_instance.h"

#include <algorithm>
#include <initializer_list>

#include "engine/components/session/engine_component.h"
#include "engine/components/session/session.h"
#include "engine/core/database/remote_channel.h"
#include "engine/core/database/server_front.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/string_list.h"

namespace kolvex {
namespace {

// Indexed by TBufferSetting in the order of StoreBuffer's field table: size, then count, for data,
// index and blob buffers. Entries 2 and 3, 65536 and 8192, are thus the size and count for index
// buffers.
constexpr int32_t kBufferDefaults[TKolvexEngineInstance::bsCount] = {32768, 8192, 65536,
                                                                     8192,  32768, 8192};
// Below these the engine's caches cannot hold a page of the matching file.
constexpr int32_t kBufferFloors[TKolvexEngineInstance::bsCount] = {8192, 16, 32768, 8, 8192, 32};
// Four groups of data, index and blob extension: the table's own files, backup, upgrade and
// temporary files. The order must match the field table in StoreExtension.
const char* const kExtensionDefaults[TKolvexEngineInstance::exCount] = {
    ".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};
// Pairs of wait time and retries for read, write and transaction locks, in StoreLock's order.
// 32768 needs the unsigned type; it is one more than a signed 16-bit value holds.
constexpr uint16_t kLockDefaults[TKolvexEngineInstance::lsCount] = {3, 32768, 3, 32768, 3, 32768};

}  // namespace

TKolvexEngineInstance::TKolvexEngineInstance()
    : FHandle(GetDataEngine()), FFunctions(std::make_unique<TKolvexFunctions>(nullptr)) {
  // The private constructor takes the instance directly. The public one calls GetEngineInstance,
  // which would enter the initialization of the static instance again while it is still running.
  FDefaultEngine.reset(new TKolvexEngine(*this));
  SetDefaults();
  InstallEngineCallbacks(*this);
  InstallFunctionListHook(*this);
  // The first session of the process, so the default one.
  FDefaultSession = std::make_unique<TKolvexSession>(*this);
  FDefaultSession->SetSessionName("Default");
}

TKolvexEngineInstance::~TKolvexEngineInstance() {
  // Stopping comes first, while the sessions, callbacks and events it works with are all still in
  // place.
  SetActive(false);
  RemoveEngineCallbacks(*this);
  FHandle.SetGetCustomFunctionsCallback(nullptr, nullptr);
  ClearHookEvents();
  FOpenedSessions.clear();
  FDefaultSession.reset();
  FDefaultEngine.reset();
}

// Does not check that the engine is inactive, so a caller stops it first, as the TKolvexEngine
// constructor does. The values are written without comparing, so the handle's fields are set even
// where the member already holds the default.
void TKolvexEngineInstance::SetDefaults() {
  FEngineType = etClient;
  FHandle.FIsServer = false;
  SetEngineSignatureUnchecked("KOLVEX_SIG");
  FLargeFileSupport = FHandle.FLargeFileSupport = false;
  FFilterRecordCounts = true;
  FLockFileName = "kolvex.lck";
  for (int i = 0; i < bsCount; ++i) StoreBuffer(static_cast<TBufferSetting>(i), kBufferDefaults[i]);
  for (int i = 0; i < exCount; ++i) StoreExtension(static_cast<TExtension>(i), kExtensionDefaults[i]);
  FCreateTempTablesInDatabase = FHandle.FTempTablesInDataDirectory = false;
  FTableFilterIndexThreshhold = FHandle.FFilterIndexThreshhold = 1;
  for (int i = 0; i < lsCount; ++i) StoreLock(static_cast<TLockSetting>(i), kLockDefaults[i]);
  FTableMaxReadLockCount = FHandle.FMaxReadLockCount = 100;
  // Replaces the whole structure, so the passwords have to be set after it.
  FServer = TServerSettings{};
  // The server's configuration file is sealed with the same built-in password.
  FServer.EncryptionPassword = kDefaultEncryptPassword;
  FServer.ConfigPassword = kDefaultEncryptPassword;
  FFunctions->Clear();
  ClearHookEvents();
  // The row-trigger, record-error and server events go too; the
  // transaction, SQL, start-up and shut-down events keep their values.
  for (TTriggerEvent* trigger : {&BeforeInsertTrigger, &AfterInsertTrigger, &BeforeUpdateTrigger,
                                 &AfterUpdateTrigger, &BeforeDeleteTrigger, &AfterDeleteTrigger})
    *trigger = nullptr;
  for (TErrorEvent* onError : {&OnInsertError, &OnUpdateError, &OnDeleteError}) *onError = nullptr;
  OnServerStart = OnServerStop = nullptr;
  OnServerLogEvent = nullptr;
  OnServerLogCount = nullptr;
  OnServerLogRecord = nullptr;
  OnServerConnect = nullptr;
  OnServerReconnect = nullptr;
  OnServerLogin = nullptr;
  OnServerLogout = nullptr;
  OnServerDisconnect = nullptr;
  OnServerScheduledEvent = nullptr;
  OnServerProcedure = nullptr;
}

void TKolvexEngineInstance::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation when the engine is not active");
}

void TKolvexEngineInstance::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation when the engine is active");
}

TServerFront& TKolvexEngineInstance::ActiveServerFront() const {
  CheckActive();
  return GetServerFront();
}

// SetActive holds the same lock from beginning to end, so another thread asking meanwhile waits
// until the start or stop is complete.
bool TKolvexEngineInstance::Active() const {
  std::lock_guard guard(FSection);
  return FHandle.FInitialized;
}

void TKolvexEngineInstance::SetActive(bool Value) {
  std::lock_guard guard(FSection);
  // A repeated start or stop ends here, so OnStartup and OnShutdown fire only on a real change of
  // state.
  if (Value == FHandle.FInitialized) return;
  if (Value) {
    // Fires before anything is started; an exception from the handler leaves the engine inactive.
    // FIsServer and FLockFileName are read only after it returns.
    if (OnStartup) OnStartup(this);
    // The server object first: a server engine without one stays inactive.
    GetServerFront().Activate(FHandle.FIsServer);
    FHandle.Initialize(FLockFileName);
  } else {
    // The sessions are closed while the engine under them is still initialized; OnShutdown comes
    // last, after the engine and the server front have stopped.
    DeactivateSessions();
    FHandle.Reset();
    GetServerFront().Activate(false);
    if (OnShutdown) OnShutdown(this);
  }
}

void TKolvexEngineInstance::SetEngineType(TEngineType Value) {
  if (Value == FEngineType) return;
  // Comes after the comparison, so writing the present value again is allowed on a running engine.
  // The other setters that compare keep the same order.
  CheckInactive();
  FEngineType = Value;
  FHandle.FIsServer = Value == etServer;
}

void TKolvexEngineInstance::SetEngineSignatureUnchecked(const std::string& Value) {
  FEngineSignature = Value;
  FHandle.AssignSignature(Value);
}

void TKolvexEngineInstance::SetEngineSignature(const std::string& Value) {
  if (Value == FEngineSignature) return;
  CheckInactive();
  SetEngineSignatureUnchecked(Value);
}

void TKolvexEngineInstance::SetLargeFileSupport(bool Value) {
  if (Value == FLargeFileSupport) return;
  CheckInactive();
  FLargeFileSupport = FHandle.FLargeFileSupport = Value;
}

void TKolvexEngineInstance::SetLockFileName(const std::string& Value) {
  if (Value == FLockFileName) return;
  CheckInactive();
  // The handle gets no copy here; SetActive passes the name to Initialize at the next start.
  FLockFileName = Value;
}

void TKolvexEngineInstance::SetCreateTempTablesInDatabase(bool Value) {
  if (Value == FCreateTempTablesInDatabase) return;
  CheckInactive();
  FCreateTempTablesInDatabase = FHandle.FTempTablesInDataDirectory = Value;
}

void TKolvexEngineInstance::StoreBuffer(TBufferSetting Which, int32_t Value) {
  FBuffers[Which] = Value;
  int32_t* const engineFields[bsCount] = {&FHandle.FMaxDataBufferSize,  &FHandle.FMaxDataBufferCount,
                                          &FHandle.FMaxIndexBufferSize, &FHandle.FMaxIndexBufferCount,
                                          &FHandle.FMaxBlobBufferSize,  &FHandle.FMaxBlobBufferCount};
  *engineFields[Which] = Value;
}

void TKolvexEngineInstance::SetBufferSetting(TBufferSetting Which, int32_t Value) {
  if (Value == FBuffers[Which]) return;
  CheckInactive();
  // A value below the floor is raised, not refused: 4096 for entry 0 is stored as 8192. Since the
  // comparison above sees the raw value, writing 4096 again counts as a change and raises while
  // the engine is active.
  StoreBuffer(Which, std::max(Value, kBufferFloors[Which]));
}

void TKolvexEngineInstance::StoreExtension(TExtension Which, const std::string& Value) {
  FExtensions[Which] = Value;
  std::string* const engineFields[exCount] = {
      &FHandle.FDataExtension,        &FHandle.FIndexExtension,        &FHandle.FBlobExtension,
      &FHandle.FDataBackupExtension,  &FHandle.FIndexBackupExtension,  &FHandle.FBlobBackupExtension,
      &FHandle.FDataUpgradeExtension, &FHandle.FIndexUpgradeExtension, &FHandle.FBlobUpgradeExtension,
      &FHandle.FDataTempExtension,    &FHandle.FIndexTempExtension,    &FHandle.FBlobTempExtension};
  *engineFields[Which] = Value;
}

void TKolvexEngineInstance::SetExtension(TExtension Which, const std::string& Value) {
  if (Value == FExtensions[Which]) return;
  CheckInactive();
  if (Value.empty()) DatabaseError("A table file extension cannot be empty");
  // A missing dot is added, so "abc" becomes ".abc". The test for an empty value must come first,
  // because front() on an empty string is undefined.
  StoreExtension(Which, Value.front() == '.' ? Value : "." + Value);
}

void TKolvexEngineInstance::SetTableFilterIndexThreshhold(uint8_t Value) {
  if (Value == FTableFilterIndexThreshhold) return;
  CheckInactive();
  // A value above 100 is ignored without an error and the old one stays; 0 is accepted.
  if (Value > 100) return;
  FTableFilterIndexThreshhold = FHandle.FFilterIndexThreshhold = Value;
}

void TKolvexEngineInstance::StoreLock(TLockSetting Which, uint16_t Value) {
  FLocks[Which] = Value;
  uint16_t* const engineFields[lsCount] = {&FHandle.FReadLockWaitTime,  &FHandle.FReadLockRetries,
                                           &FHandle.FWriteLockWaitTime, &FHandle.FWriteLockRetries,
                                           &FHandle.FTransLockWaitTime, &FHandle.FTransLockRetries};
  *engineFields[Which] = Value;
}

void TKolvexEngineInstance::SetLockSetting(TLockSetting Which, uint16_t Value) {
  if (Value == FLocks[Which]) return;
  CheckInactive();
  StoreLock(Which, Value);
}

void TKolvexEngineInstance::SetTableMaxReadLockCount(uint16_t Value) {
  if (Value == FTableMaxReadLockCount) return;
  CheckInactive();
  // Zero is ignored without an error, and the previous count stays.
  if (Value == 0) return;
  FTableMaxReadLockCount = FHandle.FMaxReadLockCount = Value;
}

void TKolvexEngineInstance::SetServerSettings(const TServerSettings& Value) {
  // There is no comparison before this check, so even unchanged settings raise while the engine is
  // active.
  CheckInactive();
  FServer = Value;
}

void TKolvexEngineInstance::AddSession(TKolvexSession* Session) {
  std::lock_guard guard(FSessionSection);
  // Only a session added to an empty list becomes the default one; RemoveSession does not pass the
  // flag on to another session.
  if (FSessions.empty()) Session->FDefault = true;
  FSessions.push_back(Session);
}

void TKolvexEngineInstance::RemoveSession(TKolvexSession* Session) {
  std::lock_guard guard(FSessionSection);
  std::erase(FSessions, Session);
  // A session that OpenSession made and someone else freed is gone already.
  for (auto& opened : FOpenedSessions) {
    // Gives up the pointer without deleting it, since the session is already being destroyed and
    // deleting it here would destroy it twice.
    if (opened.get() == Session) (void)opened.release();
  }
  std::erase(FOpenedSessions, nullptr);
}

void TKolvexEngineInstance::DeactivateSessions() {
  std::lock_guard guard(FSessionSection);
  // Runs from the newest session to the oldest. Closing a session must not add or remove sessions,
  // as either would invalidate the iterator. Sessions with FAcquiredHandle set are left as they
  // are.
  for (auto it = FSessions.rbegin(); it != FSessions.rend(); ++it) {
    if (!(*it)->FAcquiredHandle) (*it)->SetActive(false);
  }
}

int TKolvexEngineInstance::GetSessionCount() const {
  std::lock_guard guard(FSessionSection);
  return static_cast<int>(FSessions.size());
}

TKolvexSession* TKolvexEngineInstance::GetSession(int Index) const {
  std::lock_guard guard(FSessionSection);
  // An index out of range raises std::out_of_range; a negative one turns into a huge unsigned
  // value and is caught the same way.
  return FSessions.at(Index);
}

// An empty name stands for the default session. Other names are compared without regard to case,
// and the first match in order of adding wins; null means none was found.
TKolvexSession* TKolvexEngineInstance::FindSession(const std::string& Name) const {
  std::lock_guard guard(FSessionSection);
  if (Name.empty()) {
    auto found = std::find_if(FSessions.begin(), FSessions.end(),
                              [](const TKolvexSession* Session) { return Session->FDefault; });
    return found == FSessions.end() ? nullptr : *found;
  }
  for (TKolvexSession* session : FSessions) {
    if (CompareNoCase(session->SessionName(), Name) == 0) return session;
  }
  return nullptr;
}

TKolvexSession* TKolvexEngineInstance::GetSessionByName(const std::string& Name) const {
  TKolvexSession* session = FindSession(Name);
  if (session == nullptr) DatabaseErrorFmt("Session name '%s' is not valid", Name);
  return session;
}

void TKolvexEngineInstance::GetSessionNames(TStringList& List) const {
  std::lock_guard guard(FSessionSection);
  List.BeginUpdate();
  List.Clear();
  for (const TKolvexSession* session : FSessions) List.Add(session->SessionName());
  List.EndUpdate();
}

// An existing session is only activated and its owner stays the same. A new one belongs to
// FOpenedSessions until the instance goes or RemoveSession lets go of it. The lock ends with the
// inner block, so the session is activated outside it.
TKolvexSession* TKolvexEngineInstance::OpenSession(const std::string& Name) {
  TKolvexSession* session = FindSession(Name);
  if (session == nullptr) {
    auto made = std::make_unique<TKolvexSession>(nullptr);
    made->SetSessionName(Name);
    session = made.get();
    std::lock_guard guard(FSessionSection);
    FOpenedSessions.push_back(std::move(made));
  }
  session->SetActive(true);
  return session;
}

int32_t TKolvexEngineInstance::AllocSessionNumber() {
  std::lock_guard guard(FSessionSection);
  auto freeBit = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  // Taken before push_back, which may invalidate the iterator. The lowest free number is used:
  // with 0 and 2 taken the result is 1, and with 0 to 2 taken the vector grows and the result is
  // 3.
  const auto number = static_cast<int32_t>(freeBit - FSessionNumbers.begin());
  if (freeBit == FSessionNumbers.end()) {
    FSessionNumbers.push_back(true);
  } else {
    *freeBit = true;
  }
  return number;
}

void TKolvexEngineInstance::ReleaseSessionNumber(int32_t Number) {
  std::lock_guard guard(FSessionSection);
  // Numbers that were never handed out, negative ones included, are ignored. The vector does not
  // shrink; a cleared entry is simply found again by AllocSessionNumber.
  if (Number >= 0 && static_cast<std::size_t>(Number) < FSessionNumbers.size()) {
    FSessionNumbers[Number] = false;
  }
}

// Built at the first call, which C++ makes safe between threads, and destroyed at program exit.
TKolvexEngineInstance& GetEngineInstance() {
  static TKolvexEngineInstance instance;
  return instance;
}

TKolvexSession& GetDefaultSession() { return *GetEngineInstance().FDefaultSession; }

}  // namespace kolvex
