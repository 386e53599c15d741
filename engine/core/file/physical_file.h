// An operating-system file. All handles on the object share one descriptor,
// opened by the first Open with that opener's read-only and exclusive flags.
// Transfers are positional system calls and take no section: the descriptor
// and the flags change only while no handle is open, so a caller that holds
// a handle reads them unchanged.
#pragma once

#include "engine/core/file/base_file.h"

namespace kolvex {

class TPhysicalFile : public TBaseFile {
 public:
  using TBaseFile::TBaseFile;
  ~TPhysicalFile() override;

  int64_t FileSize() override;
  int32_t CreateNew() override;
  int32_t Open() override;
  void Close(int32_t FileHandle) override;
  int32_t Rename(const std::string& NewName) override;
  int32_t Delete() override;
  int64_t ReadAt(int64_t Offset, void* Buffer, int64_t NumBytes) override;
  int64_t WriteAt(int64_t Offset, const void* Buffer, int64_t NumBytes) override;
  bool SetSize(int64_t Size) override;
  bool Flush(int32_t FileHandle) override;
  // Locks conflict with every other handle, in this process and in others.
  bool Lock(int64_t Offset, int64_t LockLength) override;
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  bool OpenedElsewhere() override;

 private:
  // The negated engine code of the operating-system error just seen.
  int32_t Failure();
  int32_t Failure(int Errno);
  // False, with EBADF pending, for a file opened for reading.
  bool Writable();
  // True, with the error pending, when the engine's write-fault hook fails
  // this write or cut.
  bool FaultInjected();

  int FPhysicalHandle = -1;  // the descriptor, -1 while closed
  bool FWritable = false;    // the descriptor was opened for writing (locks exclude all)
};

}  // namespace kolvex
