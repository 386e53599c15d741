/*
 * Keeps what one session has in use: its passwords, its callbacks and its open databases.
 * Passwords move between a list of those in force and a stack of withdrawn ones, and an entry is
 * not freed on withdrawal because tables borrow its cipher context. Databases are counted by use:
 * an open reuses a matching object or registers a new one, and the close that brings the count to
 * zero frees it. In a remote session the password changes, opens and closes go to the server as
 * requests.
 */
#include "engine/core/database/data_session.h"

#include <algorithm>
#include <utility>

#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_password.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/text/string_routines.h"

namespace kolvex {

void RaiseRemoteNotAvailable() {
  GetDataEngine().RaiseError(KOLVEX_REMOTECONNECT,
                             {.RemoteName = "remote sessions are not available"});
}

TDataSession::TDataSession(TDataEngine& Owner)
    : FDataEngine(Owner), FPrivateDirectory(GetTempDirectory()) {}

TDataSession::~TDataSession() {
  // A destructor cannot report: a database whose rollback fails is freed
  // all the same, and freeing it releases its locks.
  for (TDataDirectory* directory : OpenDirectories()) {
    try {
      directory->Reset();
    } catch (const std::exception&) {
    }
  }
  FCallbackSessionObject.reset();
  // The databases go before the passwords: their tables may still encrypt
  // with a password's cipher context while they close.
  FDataDirectories.FreeObjects();
}

std::string TDataSession::PrivateDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  // An empty setting is resolved at each call, so the result follows later changes of the
  // process's current directory.
  return AddTrailingBackslash(GetCurrentDirectoryName());
}

void TDataSession::SetPrivateDirectory(const std::string& Value) {
  FPrivateDirectory = Value.empty() ? std::string() : AddTrailingBackslash(Value);
}

uint16_t TDataSession::ProgressPercent() const {
  // Integer division turns a number of reports into a step: 4 gives 25 percent, 3 gives 33. Zero
  // would divide by zero, so it yields 100, and values above 100 yield a step of 0.
  return FProgress == 0 ? 100 : static_cast<uint16_t>(100 / FProgress);
}

bool TDataSession::IsServer() const {
  return FDataEngine.FIsServer && !FInsideEngine;
}

void TDataSession::SetInsideEngine(bool Value) {
  // Repeating the current state must change nothing: a second true would overwrite the saved
  // callback with one installed meanwhile, and a second false would replace the callback in force
  // with the empty one left by the exchange.
  if (Value == FInsideEngine) return;
  FInsideEngine = Value;
  if (Value) {
    // The callback stays in force as well as being saved; a SetPasswordCallback made before the
    // flag is cleared is undone then.
    FSavedPasswordCallback = FPasswordCallback;
  } else {
    FPasswordCallback = std::exchange(FSavedPasswordCallback, {});
  }
}

void TDataSession::SetCallbackSessionObject(std::unique_ptr<TCallbackObject> Value) {
  FCallbackSessionObject = std::move(Value);
}

// ---- Passwords ----

std::vector<std::unique_ptr<TDataPassword>>::const_iterator TDataSession::FindPassword(
    const std::vector<std::unique_ptr<TDataPassword>>& List, const std::string& Value) {
  return std::find_if(List.begin(), List.end(),
                      [&](const auto& entry) { return entry->ComparePassword(Value); });
}

void TDataSession::AddPassword(const std::string& Value) {
  if (IsRemote()) return RemotePasswordRequest(REQUEST_ADDPASSWORD, &Value);
  if (Value.empty() || CheckForPassword(Value)) return;
  // Counts restored entries as well as new ones, but not an empty password or one already in
  // force. AskForPassword compares this counter to see whether its callback achieved anything.
  ++FPasswordsPutInForce;
  const auto stacked = FindPassword(FPasswordStack, Value);
  if (stacked != FPasswordStack.end()) {
    // FindPassword returns a const iterator, which cannot be moved from, hence the index. The
    // entry is moved out before the erase, which would otherwise destroy it and the context that
    // tables may still use.
    std::unique_ptr<TDataPassword> entry =
        std::move(FPasswordStack[static_cast<std::size_t>(stacked - FPasswordStack.begin())]);
    FPasswordStack.erase(stacked);
    FPasswordList.push_back(std::move(entry));
    return;
  }
  auto entry = std::make_unique<TDataPassword>(*this);
  entry->Initialize(Value);
  FPasswordList.push_back(std::move(entry));
}

void TDataSession::DeletePassword(const std::string& Value) {
  if (IsRemote()) return RemotePasswordRequest(REQUEST_DELPASSWORD, &Value);
  const auto found = FindPassword(FPasswordList, Value);
  if (found == FPasswordList.end()) return;
  // The entry is parked on the stack instead of freed, since copies held by tables point to its
  // context. A later AddPassword of the same text brings this very entry back without a new
  // CryptoInit.
  std::unique_ptr<TDataPassword> entry =
      std::move(FPasswordList[static_cast<std::size_t>(found - FPasswordList.begin())]);
  FPasswordList.erase(found);
  FPasswordStack.push_back(std::move(entry));
}

void TDataSession::DeleteAllPasswords() {
  if (IsRemote()) return RemotePasswordRequest(REQUEST_DELALLPASSWORDS, nullptr);
  for (auto& entry : FPasswordList) FPasswordStack.push_back(std::move(entry));
  // Only emptied pointers are left to clear; the entries themselves now belong to the stack.
  FPasswordList.clear();
}

bool TDataSession::CheckForPassword(const std::string& Value) const {
  return GetDataPassword(Value) != nullptr;
}

TDataPassword* TDataSession::GetDataPassword(const std::string& Value) const {
  const auto found = FindPassword(FPasswordList, Value);
  return found == FPasswordList.end() ? nullptr : found->get();
}

TDataPassword* TDataSession::FindPasswordForDigest(const TMD5Digest& Digest) const {
  // Each entry decrypts the digest with its own key until one matches, so a search costs up to one
  // decryption per password in force. Withdrawn passwords on the stack are not tried.
  for (const auto& entry : FPasswordList)
    if (entry->CompareDigest(Digest)) return entry.get();
  return nullptr;
}

bool TDataSession::AskForPassword() {
  if (FPasswordCallback.Callback == nullptr) return false;
  // An answer of "supplied" that put no password in force would have the
  // caller search and ask again for ever.
  const uint64_t before = FPasswordsPutInForce;
  // The callback must run before the counter is read, which the order of the two operands ensures.
  // A counter is used, not the list's size, because a callback that deletes one password and adds
  // another leaves the size unchanged.
  return FPasswordCallback.Callback(FPasswordCallback.ClientData) &&
         FPasswordsPutInForce != before;
}

void TDataSession::SetPasswordCallback(void* ClientData, pPasswordCallback* Callback) {
  FPasswordCallback = {ClientData, Callback};
}

// ---- Server mode: paths and rights ----

void TDataSession::SetGetPathCallback(void* ClientData, pGetPathCallback* Callback) {
  FGetPathClientData = ClientData;
  FGetPathCallback = Callback;
}

void TDataSession::SetGetRightsCallback(void* ClientData, pGetRightsCallback* Callback) {
  FGetRightsClientData = ClientData;
  FGetRightsCallback = Callback;
}

void TDataSession::SetCheckRightsCallback(void* ClientData, pCheckRightsCallback* Callback) {
  FCheckRightsClientData = ClientData;
  FCheckRightsCallback = Callback;
}

void TDataSession::DoGetPath(const std::string& DataDirectoryName, std::string& Path) {
  // Without a callback Path keeps the value the caller put in it, so the caller sets its default
  // beforehand; DoGetRights treats Rights the same way.
  if (FGetPathCallback != nullptr) FGetPathCallback(FGetPathClientData, DataDirectoryName, Path);
}

void TDataSession::DoGetRights(const std::string& DataDirectoryName, int32_t& Rights) {
  if (FGetRightsCallback != nullptr)
    FGetRightsCallback(FGetRightsClientData, DataDirectoryName, Rights);
}

void TDataSession::DoCheckRights(TDataDirectory& DataDirectory, uint8_t RightToCheck) {
  if (FCheckRightsCallback != nullptr)
    FCheckRightsCallback(FCheckRightsClientData, DataDirectory, RightToCheck);
}

// ---- Databases ----

namespace {

// The directory a database of that name and path lives in: the path with a
// trailing "\" (the current directory for an empty path), or the empty path
// for the in-memory database given none.
std::string DataDirectoryPathOf(const std::string& DataDirectoryName,
                                const std::string& DataDirectoryPath) {
  const std::string path = TrimStr(DataDirectoryPath);
  if (IsMemoryDatabaseName(DataDirectoryName))
    return path.empty() ? std::string() : AddTrailingBackslash(path);
  return AddTrailingBackslash(path.empty() ? GetCurrentDirectoryName() : path);
}

bool SameTrimmedName(const std::string& S1, const std::string& S2) {
  return CompareNoCase(TrimStr(S1), TrimStr(S2)) == 0;
}

// "/" and "\" are the same delimiter in a path.
bool SamePath(const std::string& Path1, const std::string& Path2) {
  // Delimiters are unified before the comparison, which ignores case, so "C:/Data/" and "c:\data\"
  // count as one path.
  return SameTrimmedName(ToBackslashPath(Path1), ToBackslashPath(Path2));
}

}  // namespace

TDataDirectory& TDataSession::OpenDataDirectory(const std::string& DataDirectoryName,
                                                const std::string& DataDirectoryPath,
                                                bool KeepSharedTablesOpen, bool CompareNames,
                                                bool ReadOnly) {
  // Cut to the length directories keep, so that an overlong name still matches the database it
  // opened earlier.
  const std::string name = DataDirectoryName.substr(0, TDataDirectory::kMaxNameLength);
  if (IsRemote()) return OpenRemoteDataDirectory(name, KeepSharedTablesOpen);
  const std::string path = DataDirectoryPathOf(DataDirectoryName, DataDirectoryPath);
  for (TDataDirectory* directory : OpenDirectories()) {
    if (!SamePath(directory->Directory(), path)) continue;
    if (CompareNames && !SameTrimmedName(directory->Name(), name)) continue;
    // A read-only object cannot serve a writer, while a writable one does serve a read-only
    // request. The check precedes IncUseCount, so a refused open leaves the count as it was.
    if (directory->ReadOnly() && !ReadOnly)
      FDataEngine.RaiseError(KOLVEX_OSEACCES,
                             {.DatabaseName = directory->ProperDataDirectoryName()});
    directory->IncUseCount();
    return *directory;
  }
  auto directory = std::make_unique<TDataDirectory>(*this, DataDirectoryName, path, ReadOnly);
  // The local pointer owns the object until the final release, so a failure while registering it
  // frees it again. KeepSharedTablesOpen takes effect only here; reusing an open database leaves
  // its setting alone.
  FDataDirectories.AddObject(*directory, false);
  directory->IncUseCount();
  directory->SetKeepTablesOpen(KeepSharedTablesOpen);
  return *directory.release();
}

TDataDirectory& TDataSession::OpenRemoteDataDirectory(const std::string& DataDirectoryName,
                                                      bool KeepSharedTablesOpen) {
  int32_t remoteID = 0;
  bool readOnly = false;
  // The server is asked even when the database is already known here, and before any local change,
  // so a refused open leaves the use counts alone.
  RequestOpenDataDirectory(DataDirectoryName, KeepSharedTablesOpen, remoteID, readOnly);
  for (TDataDirectory* directory : OpenDirectories()) {
    if (!SameTrimmedName(directory->Name(), DataDirectoryName)) continue;
    directory->IncUseCount();
    // The object may stem from OpenResultDataDirectory, which leaves this flag off. Now that a
    // request has opened it, its last close has to send one too.
    directory->SetOpenedOnServer(true);
    return *directory;
  }
  auto directory = std::make_unique<TDataDirectory>(*this, DataDirectoryName, remoteID, readOnly);
  FDataDirectories.AddObject(*directory, false);
  directory->IncUseCount();
  directory->SetKeepTablesOpen(KeepSharedTablesOpen);
  directory->SetOpenedOnServer(true);
  return *directory.release();
}

TDataDirectory& TDataSession::OpenResultDataDirectory(const std::string& DataDirectoryName,
                                                      int32_t RemoteID) {
  const std::string name = DataDirectoryName.substr(0, TDataDirectory::kMaxNameLength);
  for (TDataDirectory* directory : OpenDirectories()) {
    if (!SameTrimmedName(directory->Name(), name)) continue;
    // An id of 0 means none is known yet; one already set is kept.
    if (directory->RemoteID() == 0) directory->SetRemoteID(RemoteID);
    directory->IncUseCount();
    return *directory;
  }
  auto directory = std::make_unique<TDataDirectory>(*this, name, RemoteID, false);
  FDataDirectories.AddObject(*directory, false);
  directory->IncUseCount();
  return *directory.release();
}

void TDataSession::CloseDataDirectory(TDataDirectory& ExistingDataDirectory) {
  if (ExistingDataDirectory.FHandle == 0 || ExistingDataDirectory.UseCount() == 0) return;
  ExistingDataDirectory.DecUseCount();
  // Of two opens, the first close takes the count from 2 to 1 and stops here. While Reset is
  // running, a nested close must not free the object under its own method.
  if (ExistingDataDirectory.UseCount() > 0 || ExistingDataDirectory.Resetting()) return;
  FDataDirectories.RemoveObject(ExistingDataDirectory, false);
  // Takes ownership after the object has left the list, so it is freed on every way out, also when
  // Reset raises.
  const std::unique_ptr<TDataDirectory> closing(&ExistingDataDirectory);
  if (IsRemote() && closing->OpenedOnServer()) {
    // The local object goes whatever the server says: a failed close leaves
    // nothing the caller could do.
    try {
      FRemoteChannel->Exchange(REQUEST_CLOSEDATADIR, [&](TRemotePacker& Request) {
        Request.PackInteger(closing->RemoteID());
      });
    } catch (const std::exception&) {
    }
  }
  // Called here although the destructor resets too, because a failing rollback can still reach the
  // caller from this point.
  closing->Reset();
}

void TDataSession::ResetDataDirectories() {
  for (TDataDirectory* directory : OpenDirectories()) directory->Reset();
}

bool TDataSession::HasOpenDirectories() const {
  int32_t handle = 0;
  THandleObject* object = nullptr;
  return FDataDirectories.NextObject(handle, object);
}

std::vector<TDataDirectory*> TDataSession::OpenDirectories() const {
  // A copy of the list lets callers walk it while databases are opened or closed. Its pointers own
  // nothing, so one freed during the walk must not be used afterwards.
  std::vector<TDataDirectory*> directories;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataDirectories.NextObject(handle, object))
    directories.push_back(static_cast<TDataDirectory*>(object));
  return directories;
}

void TDataSession::CheckCallbacks(void* NewClientData) {
  // Inside the engine the session's own callback sits in the saved slot, so that one is updated
  // and comes back with the new client data when the flag is cleared.
  TPasswordCallback& password = FInsideEngine ? FSavedPasswordCallback : FPasswordCallback;
  if (password.Callback != nullptr) password.ClientData = NewClientData;
  for (TDataDirectory* directory : OpenDirectories()) directory->CheckCallbacks(NewClientData);
}

}  // namespace kolvex
