/*
 * Gives the engine a file object that raises errors where the registry and the base files return
 * codes. OpenFile and CreateFile fetch a base file and a handle from the registry and keep them
 * together until CloseFile. Transfers first pass through OpenBaseFile, which refuses a closed
 * file, and then check the count moved. The name and flags must be set before opening. Queries
 * such as GetSize and LockRegion answer 0 or false on a closed file instead of raising.
 */
#include "engine/core/file/engine_file.h"

#include <algorithm>
#include <vector>

#include "engine/core/file/base_file.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/file_registry.h"

namespace kolvex {

namespace {

// Longest text a short string holds: its length is one byte.
constexpr std::size_t kMaxShortStringLength = 255;

TFileRegistry& Registry() {
  return GetFileRegistry();
}

}  // namespace

TEngineFile::~TEngineFile() {
  // Names the base version because the derived part is already gone at this point; a CloseFile
  // override does not run from here.
  if (FIsOpen) TEngineFile::CloseFile();
}

std::string TEngineFile::ProperFileName() const {
  return FFileName;
}

void TEngineFile::Raise(uint16_t ErrorCode) const {
  GetDataEngine().RaiseError(ErrorCode, {.TableName = ProperFileName()});
}

// Registry codes are negated, so -5 raises 5, while 0 and handles pass.
void TEngineFile::CheckResult(int32_t Result) const {
  if (Result < 0) Raise(static_cast<uint16_t>(-Result));
}

// The caller picks the code, so a closed file is reported as the kind of transfer that was
// attempted.
TBaseFile& TEngineFile::OpenBaseFile(uint16_t ErrorCode) const {
  if (FBaseFile == nullptr) Raise(ErrorCode);
  return *FBaseFile;
}

void TEngineFile::OpenFile() {
  if (!Exists()) Raise(KOLVEX_OSENOENT);
  // The object may have been open before, and an old mark must not carry over.
  FMarkedReadOnly = false;
  const int32_t result = Registry().OpenFile(FFileName, FInMemory, FBaseFile, FMarkedReadOnly,
                                             FReadOnly, FExclusive, FTemporary, FHidden);
  if (result < 0) FBaseFile = nullptr;  // a refused open holds nothing
  // Raises only after the pointer was cleared, so a failed open leaves no base file behind, and
  // the lines below run on success only.
  CheckResult(result);
  FHandle = result;
  FIsOpen = true;
}

void TEngineFile::CloseFile() {
  if (FHandle > 0 && FBaseFile != nullptr) {
    Registry().CloseFile(FBaseFile, FInMemory, FHandle);
    // The registry owns the object; dropping the pointer makes later transfers raise and a second
    // close do nothing.
    FBaseFile = nullptr;
    FHandle = 0;
  }
  FIsOpen = false;
}

void TEngineFile::CreateFile() {
  const int32_t result =
      Registry().CreateFile(FFileName, FInMemory, FBaseFile, FTemporary, FHidden);
  if (result < 0) FBaseFile = nullptr;
  CheckResult(result);
  FHandle = result;
  FIsOpen = true;
}

void TEngineFile::DeleteFile() {
  CheckResult(Registry().DeleteFile(FFileName, FInMemory));
}

void TEngineFile::RenameFile(const std::string& NewName) {
  CheckResult(Registry().RenameFile(FFileName, FInMemory, NewName));
  // Reached only when the registry renamed the file; after an error the old name stands.
  FFileName = NewName;
}

void TEngineFile::CopyToFile(const std::string& NewName, uint8_t Compression, void* ClientData,
                             pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent) {
  TBaseFile& from = OpenBaseFile(KOLVEX_READERR);
  // The qualifier is needed because the member of the same name hides the free function. The
  // progress record is a temporary that lives until the call returns, which is as long as the copy
  // refers to it.
  CheckResult(kolvex::CopyToFile(Registry(), from, FInMemory, NewName, Compression,
                                 {ClientData, CopyFileCallback, ProgressPercent}));
}

void TEngineFile::CopyFromFile(const std::string& FromName, void* ClientData,
                               pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent) {
  TBaseFile& to = OpenBaseFile(KOLVEX_WRITEERR);
  const int32_t result = kolvex::CopyFromFile(Registry(), to, FInMemory, FromName,
                                              {ClientData, CopyFileCallback, ProgressPercent});
  if (result < 0)
    GetDataEngine().RaiseError(static_cast<uint16_t>(-result), {.TableName = FFileName});
}

void TEngineFile::CopyTo(TEngineFile& EngineFile, uint8_t Compression, void* ClientData,
                         pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent) {
  TBaseFile& from = OpenBaseFile(KOLVEX_READERR);
  TBaseFile& to = EngineFile.OpenBaseFile(KOLVEX_WRITEERR);
  // This file is read by offset, so its own position stays where it was; only EngineFile's moves.
  CopyToHandle(from, to, EngineFile.FHandle, Compression,
               {ClientData, CopyFileCallback, ProgressPercent});
}

void TEngineFile::CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, void* ClientData,
                           pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent) {
  TBaseFile& to = OpenBaseFile(KOLVEX_WRITEERR);
  TBaseFile& from = EngineFile.OpenBaseFile(KOLVEX_READERR);
  CopyFromHandle(to, from, EngineFile.FHandle, TotalBytes,
                 {ClientData, CopyFileCallback, ProgressPercent});
}

void TEngineFile::SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes) {
  SkipFromHandle(EngineFile.OpenBaseFile(KOLVEX_READERR), EngineFile.FHandle, TotalBytes);
}

int32_t TEngineFile::CheckRead(int64_t Count, int32_t NumBytes, bool IgnoreLessBytes) const {
  // A negative count is a failed read and raises even with IgnoreLessBytes. With 10 bytes asked
  // for and 4 read, the flag decides between returning 4 and raising.
  if (Count < 0 || (Count < NumBytes && !IgnoreLessBytes)) Raise(KOLVEX_READERR);
  return static_cast<int32_t>(Count);
}

void TEngineFile::CheckWrite(int64_t Count, int32_t NumBytes) const {
  if (Count != NumBytes) Raise(KOLVEX_WRITEERR);
}

int32_t TEngineFile::ReadAt(int64_t Offset, void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) {
  TBaseFile& file = OpenBaseFile(KOLVEX_READERR);
  return CheckRead(file.ReadAt(Offset, Buffer, NumBytes), NumBytes, IgnoreLessBytes);
}

void TEngineFile::WriteAt(int64_t Offset, const void* Buffer, int32_t NumBytes) {
  TBaseFile& file = OpenBaseFile(KOLVEX_WRITEERR);
  CheckWrite(file.WriteAt(Offset, Buffer, NumBytes), NumBytes);
}

void TEngineFile::SetSize(int64_t Size) {
  if (!OpenBaseFile(KOLVEX_WRITEERR).SetSize(Size)) Raise(KOLVEX_WRITEERR);
}

int32_t TEngineFile::Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) {
  TBaseFile& file = OpenBaseFile(KOLVEX_READERR);
  return CheckRead(file.Read(FHandle, Buffer, NumBytes), NumBytes, IgnoreLessBytes);
}

int32_t TEngineFile::ReadString(std::string& Buffer, bool IgnoreLessBytes) {
  uint8_t length = 0;
  // The length byte must be there even with IgnoreLessBytes, which covers only the characters. For
  // a length of 5 with 3 characters left, the flag yields those 3 and Buffer is cut to them.
  Read(&length, 1, false);
  Buffer.resize(length);
  const int32_t count = length == 0 ? 0 : Read(Buffer.data(), length, IgnoreLessBytes);
  Buffer.resize(static_cast<std::size_t>(count));
  return count;
}

void TEngineFile::Write(const void* Buffer, int32_t NumBytes) {
  TBaseFile& file = OpenBaseFile(KOLVEX_WRITEERR);
  CheckWrite(file.Write(FHandle, Buffer, NumBytes), NumBytes);
}

void TEngineFile::WriteString(std::string_view Buffer) {
  // One write of the length byte and the text: never a write of 0 bytes,
  // which would cut the file here.
  const std::size_t length = std::min(Buffer.size(), kMaxShortStringLength);
  // A text of 300 characters is cut to 255 and gives 256 bytes; an empty one gives the single byte
  // 0.
  std::vector<char> image(length + 1);
  image[0] = static_cast<char>(length);
  std::copy_n(Buffer.data(), length, image.data() + 1);
  Write(image.data(), static_cast<int32_t>(image.size()));
}

void TEngineFile::Flush() {
  // Data that did not reach the disk is a failed write, not a finished one.
  if (FBaseFile != nullptr && !FBaseFile->Flush(FHandle)) Raise(KOLVEX_WRITEERR);
}

int64_t TEngineFile::GetPos() {
  // Moving by 0 from the current position reports it without changing it.
  return FBaseFile == nullptr ? 0 : FBaseFile->Seek(FHandle, 0, 1);
}

int64_t TEngineFile::GetSize() {
  return FBaseFile == nullptr ? 0 : FBaseFile->FileSize();
}

bool TEngineFile::LockRegion(int64_t Offset, int64_t LockLength, bool LockIt) {
  if (FBaseFile == nullptr) return false;
  return LockIt ? FBaseFile->Lock(Offset, LockLength) : FBaseFile->Unlock(Offset, LockLength);
}

bool TEngineFile::Exists() {
  return Registry().FileExists(FFileName, FInMemory, FHidden);
}

bool TEngineFile::OpenedElsewhere() {
  return FBaseFile != nullptr && FBaseFile->OpenedElsewhere();
}

}  // namespace kolvex
