/*
 * Carries out file operations on one shared descriptor and turns system errors into engine errors.
 * Open and Close let the base class count handles; the descriptor is opened when the count is zero
 * and closed when it returns there. Writes and size changes first pass the read-only check and the
 * fault hook. Locks are entered in the in-process list before the system is asked, and the two are
 * kept in step.
 */
#include "engine/core/file/physical_file.h"

#include <cerrno>

#include "engine/core/process/data_engine.h"
#include "engine/core/file/os_routines.h"

namespace kolvex {

TPhysicalFile::~TPhysicalFile() { ClosePhysicalFile(FPhysicalHandle); }

int32_t TPhysicalFile::Failure() { return -static_cast<int32_t>(FDataEngine.OSError()); }

int32_t TPhysicalFile::Failure(int Errno) {
  return -static_cast<int32_t>(FDataEngine.OSError(Errno));
}

int64_t TPhysicalFile::FileSize() {
  std::lock_guard lock(FFileSection);
  // A closed file reports size 0, the same as an empty one.
  return FPhysicalHandle < 0 ? 0 : PhysicalFileSize(FPhysicalHandle);
}

int32_t TPhysicalFile::Open() {
  std::lock_guard lock(FFileSection);
  if (FUseCount == 0) {
    FMarkedReadOnly = false;
    FPhysicalHandle = OpenPhysicalFile(FFileName, FReadOnly, FExclusive);
    if (FPhysicalHandle < 0) {
      // A file we may not write (its mode, permissions, a read-only file
      // system) opens for reading; a sharing violation would only be met
      // again.
      if (FReadOnly || errno == EBUSY) return Failure();
      // The retry keeps the exclusive flag, and if it fails too, its error is the one reported,
      // not the first attempt's.
      FPhysicalHandle = OpenPhysicalFile(FFileName, true, FExclusive);
      if (FPhysicalHandle < 0) return Failure();
      FReadOnly = true;
    }
    // A file marked read-only is refused writes by Writable even when its descriptor would allow
    // them. FWritable is therefore taken from the descriptor itself, since it governs locking, not
    // writing.
    if (PhysicalHandleMarkedReadOnly(FPhysicalHandle)) FReadOnly = FMarkedReadOnly = true;
    FWritable = DescriptorWritable(FPhysicalHandle);
  }
  return TBaseFile::Open();
}

int32_t TPhysicalFile::CreateNew() {
  std::lock_guard lock(FFileSection);
  // The new file is created before the old descriptor is closed, so a failure here leaves the
  // object as it was.
  const int handle = CreatePhysicalFile(FFileName);
  if (handle < 0) return Failure();
  ClosePhysicalFile(FPhysicalHandle);
  FPhysicalHandle = handle;
  FWritable = true;
  return TBaseFile::CreateNew();
}

void TPhysicalFile::Close(int32_t FileHandle) {
  std::lock_guard lock(FFileSection);
  TBaseFile::Close(FileHandle);
  if (FUseCount == 0 && FPhysicalHandle >= 0) {
    // Closing the descriptor drops its locks; so does the list that mirrors them.
    ClearLocks();
    ClosePhysicalFile(FPhysicalHandle);
    // The reset to -1 is what makes the other methods treat the file as closed.
    FPhysicalHandle = -1;
  }
}

int32_t TPhysicalFile::Rename(const std::string& NewName) {
  std::lock_guard lock(FFileSection);
  if (!PhysicalRenameFile(FFileName, NewName)) return Failure();
  // The name changes only after the system's rename succeeds; later opens and fault checks go by
  // it.
  FFileName = NewName;
  return 0;
}

int32_t TPhysicalFile::Delete() {
  std::lock_guard lock(FFileSection);
  return PhysicalDeleteFile(FFileName) ? 0 : Failure();
}

int64_t TPhysicalFile::ReadAt(int64_t Offset, void* Buffer, int64_t NumBytes) {
  if (FPhysicalHandle < 0 || NumBytes <= 0) return 0;
  const int64_t count = PhysicalRead(FPhysicalHandle, Offset, Buffer, NumBytes);
  // Called for its effect of recording the error; the caller still gets the negative count.
  if (count < 0) Failure();
  return count;
}

int64_t TPhysicalFile::WriteAt(int64_t Offset, const void* Buffer, int64_t NumBytes) {
  if (FPhysicalHandle < 0 || NumBytes <= 0) return 0;
  // A refused write returns -1 with an error pending, whereas a closed file or an empty request
  // returns 0 without one.
  if (!Writable() || FaultInjected()) return -1;
  const int64_t count = PhysicalWrite(FPhysicalHandle, Offset, Buffer, NumBytes);
  if (count < 0) Failure();
  return count;
}

bool TPhysicalFile::SetSize(int64_t Size) {
  if (FPhysicalHandle < 0 || !Writable() || FaultInjected()) return false;
  if (PhysicalTruncate(FPhysicalHandle, Size)) return true;
  Failure();
  return false;
}

bool TPhysicalFile::Writable() {
  // A file opened for reading is not written, whatever its descriptor allows.
  if (!FReadOnly) return true;
  // No system call has failed here, so the error number is given explicitly instead of being taken
  // from the system.
  Failure(EBADF);
  return false;
}

bool TPhysicalFile::FaultInjected() {
  const int fault = FDataEngine.WriteFault(FFileName);
  if (fault == 0) return false;
  Failure(fault);
  return true;
}

// The handle is ignored because all handles share the descriptor being flushed.
bool TPhysicalFile::Flush(int32_t) {
  std::lock_guard lock(FFileSection);
  if (FPhysicalHandle < 0) return false;
  if (PhysicalFlush(FPhysicalHandle)) return true;
  Failure();  // the system's number goes with the error
  return false;
}

bool TPhysicalFile::Lock(int64_t Offset, int64_t LockLength) {
  // The in-process list refuses overlaps among this object's own handles,
  // which share one descriptor and so one set of operating-system locks.
  if (FPhysicalHandle < 0 || !TBaseFile::Lock(Offset, LockLength)) return false;
  if (PhysicalLockRange(FPhysicalHandle, Offset, LockLength, FWritable)) return true;
  // The system refused the range, so its list entry is taken back; otherwise it would block later
  // locks on a range nobody holds.
  RemoveLockRange(Offset);
  return false;
}

bool TPhysicalFile::Unlock(int64_t Offset, int64_t) {
  // The length released is the one the list returns for Offset, not the caller's; 0 means there is
  // nothing to unlock.
  const int64_t length = RemoveLockRange(Offset);
  return length != 0 && FPhysicalHandle >= 0 &&
         PhysicalUnlockRange(FPhysicalHandle, Offset, length);
}

bool TPhysicalFile::OpenedElsewhere() {
  std::lock_guard lock(FFileSection);
  return TBaseFile::OpenedElsewhere() ||
         (FPhysicalHandle >= 0 && PhysicalOpenedElsewhere(FPhysicalHandle));
}

}  // namespace kolvex
