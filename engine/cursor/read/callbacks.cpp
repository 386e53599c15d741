// The progress, log, data-lost and cache-error callbacks of a cursor.
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

// Stores the routines through which a cursor reports progress, log lines, lost data and
// cached-update errors, and calls them when the cursor has something to report. Each setter
// replaces routine and client object together, so a null routine turns that report off. The Do
// methods and CacheError test the slot at every call and hand the stored client object back as the
// first argument.
void TCursorCore::SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback* Callback) {
  FSteppedProgressCallback = {ClientData, Callback};
}

void TCursorCore::SetLogCallback(void* ClientData, pLogCallback* Callback) {
  FLogCallback = {ClientData, Callback};
}

void TCursorCore::SetProgressCallback(void* ClientData, pProgressCallback* Callback) {
  FProgressCallback = {ClientData, Callback};
}

void TCursorCore::SetDataLostCallback(void* ClientData, pDataLostCallback* Callback) {
  FDataLostCallback = {ClientData, Callback};
}

void TCursorCore::SetCacheErrorCallback(void* ClientData, pCacheErrorCallback* Callback) {
  FCacheErrorCallback = {ClientData, Callback};
}

void TCursorCore::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
  if (FSteppedProgressCallback.Callback != nullptr)
    FSteppedProgressCallback.Callback(FSteppedProgressCallback.ClientData, Step, PercentDone);
}

void TCursorCore::DoLog(const std::string& LogMessage) {
  if (FLogCallback.Callback != nullptr) FLogCallback.Callback(FLogCallback.ClientData, LogMessage);
}

void TCursorCore::DoProgress(uint16_t PercentDone) {
  if (FProgressCallback.Callback != nullptr)
    FProgressCallback.Callback(FProgressCallback.ClientData, PercentDone);
}

// Continue and StopAsking go to the routine by reference; with none installed they keep the values
// the caller gave them, so the caller's presets are the default answer.
void TCursorCore::DoDataLost(TDataLossCause Cause, const std::string& ContextInfo, bool& Continue,
                             bool& StopAsking) {
  if (FDataLostCallback.Callback != nullptr)
    FDataLostCallback.Callback(FDataLostCallback.ClientData, Cause, ContextInfo, Continue,
                               StopAsking);
}

void TBlobValueCursor::CacheError(int32_t RecordNumber, uint8_t* RecordBuffer,
                                  uint8_t* OldRecordBuffer, const std::exception& E,
                                  uint8_t OperationType, bool Retrying, uint8_t& Response) {
  // Set before the null test, so that with no callback, or one that leaves Response alone, the
  // answer is 0 and the error propagates.
  Response = kCacheResponseFail;
  if (FCacheErrorCallback.Callback == nullptr) return;
  FCacheErrorCallback.Callback(FCacheErrorCallback.ClientData, RecordNumber, FRecordSize,
                               RecordBuffer, OldRecordBuffer, E, OperationType, Retrying, Response);
  // Runs only after a callback was called, and for the old record's image alone; the new record's
  // buffer may be needed for a retry.
  if (BlobFieldCount() > 0) ReleaseBlobHandles(OldRecordBuffer, false);
}

void TCursorCore::CheckCallbacks(void* NewClientData) {
  // Generic because the five slots hold different routine types, and by reference so that the
  // cursor's own slots change. Empty slots are left as they are.
  const auto repoint = [NewClientData](auto& Installed) {
    if (Installed.Callback != nullptr) Installed.ClientData = NewClientData;
  };
  repoint(FSteppedProgressCallback);
  repoint(FLogCallback);
  repoint(FProgressCallback);
  repoint(FDataLostCallback);
  repoint(FCacheErrorCallback);
}

}  // namespace kolvex
