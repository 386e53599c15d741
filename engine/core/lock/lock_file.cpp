#include "engine/core/lock/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "engine/core/lock/lock_layout.h"
#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/file/os_routines.h"

namespace kolvex {

namespace {

// Offsets of the header fields.
constexpr std::size_t kUpdateCountAt = 0;
constexpr std::size_t kSizeAt = 4;
// Bytes the size field counts besides the entries: the size field itself.
constexpr int32_t kSizeFieldLength = 4;
static_assert(kSizeAt + kSizeFieldLength == TLockFileHeader::kEncodedLength);
// Longest entry: a length byte and the longest name.
constexpr int64_t kMaxEntryLength = 1 + kMaxLockEntryNameLength;

// Slots of a read-lock area: 1-65,534 of its 65,535 bytes.
constexpr uint32_t kSlotRange = 65535;

// The lock file's own read and write locks wait about 98 s.
constexpr int32_t kLockFileLockRetries = 32768;
constexpr int32_t kLockFileLockWaitTime = 3;  // ms

// Attempts at creating or opening the lock file.
constexpr int32_t kDiskOpenRetries = 10;
constexpr int32_t kDiskOpenWaitTime = 100;  // ms
constexpr int32_t kMemoryOpenRetries = 32768;
constexpr int32_t kMemoryOpenWaitTime = 5;  // ms

// Tries Attempt until it succeeds, at most Retries + 1 times, pausing
// WaitTime ms after each failure but the last.
template <typename TAttempt>
bool RetryWithWaits(TAttempt&& Attempt, int32_t Retries, int32_t WaitTime) {
  for (int32_t failures = 0;;) {
    if (Attempt()) return true;
    if (++failures > Retries) return false;
    GetDataEngine().PauseBeforeLockRetry(static_cast<uint32_t>(WaitTime));
  }
}

uint16_t RandomSlot() {
  return static_cast<uint16_t>(std::max<uint32_t>(1, GetDataEngine().RandomNumber(kSlotRange)));
}

// Table ids the lock layout has room for: one transaction byte each.
int32_t MaxTableCount() {
  return static_cast<int32_t>(EngineLockLayout().TransLockRange);
}

}  // namespace

void TLockFileHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  PutLittleEndian(Image, kUpdateCountAt, UpdateCount);
  PutLittleEndian(Image, kSizeAt, EntriesLength + kSizeFieldLength);
}

bool TLockFileHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  const auto size = GetLittleEndian<int32_t>(Image, kSizeAt);
  if (size < kSizeFieldLength) return false;
  UpdateCount = GetLittleEndian<int32_t>(Image, kUpdateCountAt);
  EntriesLength = size - kSizeFieldLength;
  return true;
}

TDataDirectoryLocks::TDataDirectoryLocks(TLockFileOwner& Owner) : FDataDirectory(Owner) {}

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t ErrorCode) const {
  GetDataEngine().RaiseError(ErrorCode, {.DatabaseName = ProperDataDirectoryName()});
}

void TDataDirectoryLocks::RaiseLockFileError(uint16_t ErrorCode) const {
  GetDataEngine().RaiseError(
      ErrorCode, {.DatabaseName = ProperDataDirectoryName(), .TableName = FLockFile.FileName()});
}

// ---- Opening ----

void TDataDirectoryLocks::Open(bool ReadOnlyRequested) {
  const bool inMemory = FDataDirectory.InMemory();
  FLockFile.SetFileName(FDataDirectory.Directory() + GetDataEngine().FLockFileName);
  FLockFile.SetInMemory(inMemory);
  FLockFile.SetHidden(true);
  FLockFile.SetExclusive(false);

  bool available = false;
  // A lock file that is not there to open is one that cannot be used.
  uint16_t failure = KOLVEX_OSEACCES;
  RetryWithWaits(
      [&] {
        try {
          available = TryOpenLockFile();
          return true;
        } catch (const EKolvexEngineError& E) {
          if (E.ErrorCode != KOLVEX_OSENOENT) failure = E.ErrorCode;
          return false;
        }
      },
      inMemory ? kMemoryOpenRetries : kDiskOpenRetries,
      inMemory ? kMemoryOpenWaitTime : kDiskOpenWaitTime);

  // A file this process may only read would take shared locks that exclude
  // nothing, so it is as unusable as one marked read-only.
  if (available && FLockFile.IsOpen() && !FLockFile.MarkedReadOnly() && !FLockFile.ReadOnly()) {
    LoadTableList();
    if (!inMemory) MapChangeCounts();
    return;
  }
  // Without the lock file no lock would exclude anyone, and writes of this
  // process could meet other processes' unseen: only a caller that will not
  // write may go on, without locking.
  FLockFile.CloseFile();
  if (!ReadOnlyRequested) RaiseLockFileError(failure);
  FReadOnly = true;
}

bool TDataDirectoryLocks::TryOpenLockFile() {
  if (FLockFile.InMemory()) {
    if (!FLockFile.Exists()) {
      FLockFile.CreateFile();
      FLockFile.CloseFile();
    }
  } else if (!CreatePhysicalLockFile()) {
    return false;
  }
  FLockFile.OpenFile();
  return true;
}

bool TDataDirectoryLocks::CreatePhysicalLockFile() {
  const std::string& name = FLockFile.FileName();
  if (PhysicalFileExists(name)) return true;
  // The mode decides, as for files: root could create one in a read-only folder.
  const std::string directory = FDataDirectory.Directory();
  if (!directory.empty() && FileReadOnlyState(directory) == 1) return false;

  // Created empty and at once, so that of two processes starting together
  // exactly one creates it and neither wipes what the other wrote; the first
  // holder of the write lock fills it.
  if (CreateNewPhysicalFile(name) == 0) return true;
  switch (errno) {
    case EEXIST:
      return true;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
      return false;
    default: {
      TDataEngine& engine = GetDataEngine();
      engine.RaiseError(engine.OSError(errno),
                        {.DatabaseName = ProperDataDirectoryName(), .TableName = name});
    }
  }
}

void TDataDirectoryLocks::MapChangeCounts() {
  const std::string name = NativeFileName(FLockFile.FileName());
  int error = 0;
  if (TChangeCountArea::Reached(name))
    error = FChangeCounts.Map(name, false);
  else
    WhileLockFileLocked(true, [&] { error = FChangeCounts.Map(name, true); });
  if (error != 0) RaiseLockFileError(GetDataEngine().OSError(error));
}

// ---- The table list ----

void TDataDirectoryLocks::LoadTableList() {
  TListState state = TListState::Read;
  WhileLockFileLocked(false, [&] { state = ReadTableList(); });
  if (state != TListState::Read) WhileLockFileLocked(true, [&] { ReadOrRepairTableList(); });
}

TDataDirectoryLocks::TListState TDataDirectoryLocks::ReadTableList() {
  if (FReadOnly) return TListState::Read;
  const int64_t fileSize = FLockFile.GetSize();
  if (fileSize == 0) return TListState::Unfilled;
  if (fileSize < TLockFileHeader::kEncodedLength) return TListState::Damaged;

  std::array<uint8_t, TLockFileHeader::kEncodedLength> image{};
  FLockFile.ReadAt(0, image.data(), TLockFileHeader::kEncodedLength);
  // The header is written after the entries: a creator that stopped in
  // between leaves it zero.
  if (std::all_of(image.begin(), image.end(), [](uint8_t Byte) { return Byte == 0; }))
    return TListState::Unfilled;
  TLockFileHeader header;
  if (!header.DecodeFrom(image) || header.UpdateCount < 1) return TListState::Damaged;
  if (header.UpdateCount == FUpdateCount) return TListState::Read;

  const int64_t entriesLength = header.EntriesLength;
  if (entriesLength > fileSize - TLockFileHeader::kEncodedLength ||
      entriesLength > MaxTableCount() * kMaxEntryLength)
    return TListState::Damaged;
  FLockFileBuffer.resize(static_cast<std::size_t>(entriesLength));
  if (entriesLength > 0)
    FLockFile.ReadAt(TLockFileHeader::kEncodedLength, FLockFileBuffer.data(),
                     static_cast<int32_t>(entriesLength));

  // Entries this process knows already stay as they are; the rest are new.
  std::vector<std::unique_ptr<TDataTableLocks>> added;
  std::span<const uint8_t> rest(FLockFileBuffer);
  for (int32_t id = 1; !rest.empty(); ++id) {
    if (id > MaxTableCount()) return TListState::Damaged;
    auto entry = std::make_unique<TDataTableLocks>(*this, id);
    if (!entry->DecodeFrom(rest)) return TListState::Damaged;
    if (id > static_cast<int32_t>(FDataTableLocksList.size())) added.push_back(std::move(entry));
  }
  for (auto& entry : added) FDataTableLocksList.push_back(std::move(entry));
  FUpdateCount = header.UpdateCount;
  return TListState::Read;
}

void TDataDirectoryLocks::ReadOrRepairTableList() {
  switch (ReadTableList()) {
    case TListState::Read:
      return;
    case TListState::Unfilled:
      FillTableList();
      return;
    case TListState::Damaged:
      // Table ids matter only to processes that have the file open, for the
      // locks they take by them. With no other opener nobody holds one, and
      // the list is made anew; otherwise the file is refused until it has
      // none.
      if (FLockFile.OpenedElsewhere()) RaiseLockFileError(KOLVEX_HEADERCORRUPT);
      FillTableList();
      return;
  }
}

void TDataDirectoryLocks::FillTableList() {
  for (const std::string& name : FDataDirectory.ListTableNames()) {
    const auto count = static_cast<int32_t>(FDataTableLocksList.size());
    if (count >= MaxTableCount()) break;
    if (FindDataTable(name) < 0)
      FDataTableLocksList.push_back(std::make_unique<TDataTableLocks>(*this, count + 1, name));
  }
  WriteTableList();
}

void TDataDirectoryLocks::WriteTableList() {
  if (FReadOnly) return;
  const int32_t updateCount =
      FUpdateCount == std::numeric_limits<int32_t>::max() ? 1 : FUpdateCount + 1;
  FLockFileBuffer.clear();
  for (const auto& entry : FDataTableLocksList) entry->EncodeTo(FLockFileBuffer);
  const TLockFileHeader header{.UpdateCount = updateCount,
                               .EntriesLength = static_cast<int32_t>(FLockFileBuffer.size())};
  std::array<uint8_t, TLockFileHeader::kEncodedLength> image{};
  header.EncodeTo(image);

  // The entries go to disk before the header that counts them: a write cut
  // short (a full disk) or a process that dies in it leaves the previous
  // header, whose entries are a prefix of these, and so a valid list.
  if (!FLockFileBuffer.empty()) {
    FLockFile.WriteAt(TLockFileHeader::kEncodedLength, FLockFileBuffer.data(),
                      static_cast<int32_t>(FLockFileBuffer.size()));
    FLockFile.Flush();
  }
  FLockFile.WriteAt(0, image.data(), TLockFileHeader::kEncodedLength);
  FLockFile.Flush();
  FUpdateCount = updateCount;
}

void TDataDirectoryLocks::CheckTableLimit() const {
  if (static_cast<int32_t>(FDataTableLocksList.size()) >= MaxTableCount())
    RaiseDatabaseError(KOLVEX_DATABASEFULL);
}

int32_t TDataDirectoryLocks::FindDataTable(const std::string& TableName) const {
  for (std::size_t i = 0; i < FDataTableLocksList.size(); ++i)
    if (CompareNoCase(FDataTableLocksList[i]->TableName(), TableName) == 0)
      return static_cast<int32_t>(i);
  return -1;
}

TDataTableLocks& TDataDirectoryLocks::AddDataTable(const std::string& TableName) {
  TDataTableLocks* result = nullptr;
  WhileLockFileLocked(true, [&] {
    ReadOrRepairTableList();
    const int32_t index = FindDataTable(TableName);
    if (index >= 0) {
      result = FDataTableLocksList[static_cast<std::size_t>(index)].get();
      return;
    }
    CheckTableLimit();
    const auto id = static_cast<int32_t>(FDataTableLocksList.size()) + 1;
    FDataTableLocksList.push_back(std::make_unique<TDataTableLocks>(*this, id, TableName));
    try {
      WriteTableList();
    } catch (...) {
      FDataTableLocksList.pop_back();
      throw;
    }
    result = FDataTableLocksList.back().get();
  });
  return *result;
}

// ---- The lock file's own locks ----

void TDataDirectoryLocks::WhileLockFileLocked(bool ForWriting, const std::function<void()>& Body) {
  LockLockFile(ForWriting);
  try {
    Body();
  } catch (...) {
    UnlockLockFile(ForWriting);
    throw;
  }
  if (!UnlockLockFile(ForWriting))
    RaiseDatabaseError(ForWriting ? KOLVEX_LOCKWRITEUNLOCK : KOLVEX_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::LockLockFile(bool ForWriting) {
  const TLockLayout& layout = EngineLockLayout();
  const int64_t area = layout.FileLockByte - layout.FileLockRange;
  if (ForWriting) {
    if (!LockRange(area, layout.FileLockRange, kLockFileLockRetries, kLockFileLockWaitTime))
      RaiseDatabaseError(KOLVEX_LOCKWRITELOCK);
  } else {
    FLockSlot = LockRandomSlot(area, kLockFileLockRetries, kLockFileLockWaitTime);
    if (FLockSlot == 0) RaiseDatabaseError(KOLVEX_LOCKREADLOCK);
  }
}

bool TDataDirectoryLocks::UnlockLockFile(bool ForWriting) {
  const TLockLayout& layout = EngineLockLayout();
  const int64_t area = layout.FileLockByte - layout.FileLockRange;
  return ForWriting ? UnlockRange(area, layout.FileLockRange)
                    : UnlockRange(area + FLockSlot - 1, 1);
}

// ---- Byte-range locks ----

bool TDataDirectoryLocks::LockRange(int64_t Offset, int64_t Length, int32_t Retries,
                                    int32_t WaitTime) {
  if (FReadOnly) return true;
  return RetryWithWaits([&] { return FLockFile.LockRegion(Offset, Length, true); }, Retries,
                        WaitTime);
}

uint16_t TDataDirectoryLocks::LockRandomSlot(int64_t AreaStart, int32_t Retries, int32_t WaitTime) {
  uint16_t slot = 0;
  const bool locked = RetryWithWaits(
      [&] {
        slot = RandomSlot();
        return FReadOnly || FLockFile.LockRegion(AreaStart + slot - 1, 1, true);
      },
      Retries, WaitTime);
  return locked ? slot : 0;
}

bool TDataDirectoryLocks::UnlockRange(int64_t Offset, int64_t Length) {
  return FReadOnly || FLockFile.LockRegion(Offset, Length, false);
}

// ---- Transaction bytes and the gate ----

bool TDataDirectoryLocks::HoldsTransByte() const {
  return std::any_of(FDataTableLocksList.begin(), FDataTableLocksList.end(),
                     [](const auto& Entry) { return Entry->LockStates().Contains(lsTransLocked); });
}

bool TDataDirectoryLocks::LockTransByte(int64_t Offset, int32_t Retries, int32_t WaitTime) {
  if (FReadOnly || HoldsTransByte()) return LockRange(Offset, 1, Retries, WaitTime);
  return RetryWithWaits(
      [&] {
        const TLockLayout& layout = EngineLockLayout();
        const int64_t gateByte = layout.TransGateByte - layout.TransGateRange + RandomSlot() - 1;
        if (!FLockFile.LockRegion(gateByte, 1, true)) return false;
        const bool locked = FLockFile.LockRegion(Offset, 1, true);
        // A gate byte left locked would keep every database transaction
        // lock out.
        if (!FLockFile.LockRegion(gateByte, 1, false)) {
          if (locked) FLockFile.LockRegion(Offset, 1, false);
          RaiseDatabaseError(KOLVEX_TRANSUNLOCK);
        }
        return locked;
      },
      Retries, WaitTime);
}

// ---- Database-wide locks ----

void TDataDirectoryLocks::TransLockDataDirectory() {
  const TDataEngine& engine = GetDataEngine();
  const TLockLayout& layout = EngineLockLayout();
  // While the gate is shut no writer takes a first transaction byte, so the
  // ones held run out.
  const int64_t gate = layout.TransGateByte - layout.TransGateRange;
  if (!LockRange(gate, layout.TransGateRange, engine.FTransLockRetries, engine.FTransLockWaitTime))
    RaiseDatabaseError(KOLVEX_TRANSLOCK);
  const int64_t transRange = layout.TransLockByte - layout.TransLockRange;
  const bool locked = LockRange(transRange, layout.TransLockRange, engine.FTransLockRetries,
                                engine.FTransLockWaitTime);
  if (!UnlockRange(gate, layout.TransGateRange)) {
    if (locked) UnlockRange(transRange, layout.TransLockRange);
    RaiseDatabaseError(KOLVEX_TRANSUNLOCK);
  }
  if (!locked) RaiseDatabaseError(KOLVEX_TRANSLOCK);
  for (auto& entry : FDataTableLocksList) entry->FLockStates.Include(lsTransLocked);
}

void TDataDirectoryLocks::TransUnlockDataDirectory() {
  const TLockLayout& layout = EngineLockLayout();
  if (!UnlockRange(layout.TransLockByte - layout.TransLockRange, layout.TransLockRange))
    RaiseDatabaseError(KOLVEX_TRANSUNLOCK);
  for (auto& entry : FDataTableLocksList) entry->FLockStates.Exclude(lsTransLocked);
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
  const TDataEngine& engine = GetDataEngine();
  const TLockLayout& layout = EngineLockLayout();
  if (!LockRange(layout.TransWriteLockByte - layout.TransWriteLockRange,
                 layout.TransWriteLockRange, engine.FWriteLockRetries, engine.FWriteLockWaitTime))
    RaiseDatabaseError(KOLVEX_TRANSLOCK);
  for (auto& entry : FDataTableLocksList) entry->FLockStates.Include(lsWriteLocked);
}

void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
  const TLockLayout& layout = EngineLockLayout();
  if (!UnlockRange(layout.TransWriteLockByte - layout.TransWriteLockRange,
                   layout.TransWriteLockRange))
    RaiseDatabaseError(KOLVEX_TRANSUNLOCK);
  for (auto& entry : FDataTableLocksList) entry->FLockStates.Exclude(lsWriteLocked);
}

}  // namespace kolvex
