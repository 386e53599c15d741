// The file objects every stored byte goes through.
//
// TBaseFile keeps the bookkeeping common to all files: open handles (numbered
// from 1, never reused while the object lives), each with its own position,
// the logical size, and an in-process list of locked byte ranges. TMemoryFile
// keeps its content in 64 KiB chunks for in-memory databases; TPhysicalFile
// (physical_file.h) is an operating-system file. One object exists per path
// per process; every opener gets a handle on it.
//
// Transfers are positional: ReadAt and WriteAt name the offset, so they share
// no position and several threads may transfer at once. Copy streams and
// sequential writers use Read and Write instead, at the handle's own position,
// which the file section guards with the handle list.
//
// Failures are results, never exceptions: operations return a handle or 0,
// or a negated engine error code, and transfers return -1 on an
// operating-system failure.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kolvex {

class TDataEngine;

class TBaseFile {
 public:
  explicit TBaseFile(TDataEngine& Owner);
  virtual ~TBaseFile() = default;
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual int64_t FileSize();
  // A new handle (> 0) on a file emptied or created anew, or a negated error code.
  virtual int32_t CreateNew();
  // A new handle (> 0), or a negated error code.
  virtual int32_t Open();
  // Unknown handles are ignored.
  virtual void Close(int32_t FileHandle);
  virtual int32_t Rename(const std::string& NewName);
  virtual int32_t Delete();
  // Bytes moved at Offset; a read moves fewer only at the end of the file.
  // A write past the end extends the file, and a gap reads as zeros.
  virtual int64_t ReadAt(int64_t Offset, void* Buffer, int64_t NumBytes);
  virtual int64_t WriteAt(int64_t Offset, const void* Buffer, int64_t NumBytes);
  // Cuts or extends the file to Size bytes; false on failure.
  virtual bool SetSize(int64_t Size);
  // Bytes moved at the handle's position, which advances by as many.
  // Writing 0 bytes sets the size to the handle's position.
  int64_t Read(int32_t FileHandle, void* Buffer, int64_t NumBytes);
  int64_t Write(int32_t FileHandle, const void* Buffer, int64_t NumBytes);
  virtual bool Flush(int32_t FileHandle);
  // From: 0 from the start, 1 from the current position, 2 back from the end.
  int64_t Seek(int32_t FileHandle, int64_t Position, uint16_t From);
  // True when [Offset, Offset + LockLength) overlapped no range locked in this
  // process (through any handle) and is now locked.
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  // Releases the range that starts at Offset, whatever its length.
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Whether a handle besides one of the caller's, in this process or in
  // another, has the file open.
  virtual bool OpenedElsewhere();

  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  uint16_t UseCount() const { return FUseCount; }

 protected:
  struct THandleRecord {
    int32_t Handle;
    int64_t Position;
  };
  struct TLockRange {
    int64_t Offset;
    int64_t LastByte;  // Offset + Length - 1
    int64_t Length;
  };

  // The handle's record, or nullptr for an unknown handle. Caller holds the
  // file section.
  THandleRecord* FindHandle(int32_t FileHandle);
  // The length of the range released, or 0 when none started at Offset.
  int64_t RemoveLockRange(int64_t Offset);
  void ClearLocks();

  TDataEngine& FDataEngine;
  std::mutex FLockSection;
  // Guards the handle list and its positions, the size and (memory files)
  // the content. Re-entrant: Read and Write hold it around ReadAt and WriteAt.
  std::recursive_mutex FFileSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  std::string FFileName;
  int64_t FFileSize = 0;
  std::vector<TLockRange> FLocksList;  // sorted by Offset, never overlapping
  uint16_t FUseCount = 0;
  std::vector<THandleRecord> FHandlesList;
  int32_t FLastHandle = 0;
};

// A file held in zero-filled 64 KiB chunks. Offsets are 32-bit: content ends
// below 4 GiB. Transfers hold the file section, which guards the chunks.
class TMemoryFile : public TBaseFile {
 public:
  static constexpr int64_t kChunkSize = 65536;

  using TBaseFile::TBaseFile;

  int32_t CreateNew() override;
  int64_t ReadAt(int64_t Offset, void* Buffer, int64_t NumBytes) override;
  int64_t WriteAt(int64_t Offset, const void* Buffer, int64_t NumBytes) override;
  // Chunks cut off stay allocated (zeroed) unless Size is 0, which frees them.
  bool SetSize(int64_t Size) override;

  // Grows the allocation to NewSize rounded up to whole chunks; it never
  // shrinks for a positive NewSize. NewSize <= 0 frees every chunk.
  void ResizeFileBuffer(int64_t NewSize);
  int64_t FileBufferSize() const { return FFileBufferSize; }

 private:
  // True when [Offset, Offset + NumBytes) lies within the 32-bit offsets;
  // else EFBIG becomes the pending system error.
  bool FitsLimit(int64_t Offset, int64_t NumBytes);
  void CopyOut(int64_t Offset, void* Buffer, int64_t Count) const;
  void CopyIn(int64_t Offset, const void* Buffer, int64_t Count);
  void ZeroRange(int64_t From, int64_t To);

  std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
  int64_t FFileBufferSize = 0;
};

}  // namespace kolvex
