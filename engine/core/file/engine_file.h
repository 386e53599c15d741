// The file object the rest of the engine holds: a name, the sharing flags and
// one handle on the process-wide file object that the file registry gives out.
//
// Unlike the registry and the file objects below it, which return negated
// engine codes, every failure here raises an engine error whose table-name
// context is ProperFileName(). Reads and writes are exact: a short read or
// write is an error unless the caller asks for fewer bytes to be accepted.
//
// Every engine file on a path shares one file object. Reads and writes at an
// offset (ReadAt, WriteAt) share no position with anyone, so threads need no
// bracket around them; Read and Write move this engine file's own position,
// for streams written and read in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/file/copy_streams.h"

namespace kolvex {

class TBaseFile;

class TEngineFile {
 public:
  TEngineFile() = default;
  // Closes the file when it is open.
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name errors report: the full path here; table files report the
  // table's name.
  virtual std::string ProperFileName() const;

  // Opens the existing file FileName() with the flags set beforehand; reports
  // back ReadOnly() (forced when only read access was possible) and
  // MarkedReadOnly(). A missing file raises KOLVEX_OSENOENT.
  virtual void OpenFile();
  // Does nothing when closed.
  virtual void CloseFile();
  // Creates the file anew (emptying an existing one); it stays exclusive until
  // closed.
  virtual void CreateFile();
  // Delete and rename work by name on a file that no handle uses.
  virtual void DeleteFile();
  virtual void RenameFile(const std::string& NewName);

  // Copies the whole open file into a new file NewName (same in-memory or
  // physical kind) as a copy stream; Compression 0 raw, 1-9 zlib level.
  virtual void CopyToFile(const std::string& NewName, uint8_t Compression, void* ClientData,
                          pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent);
  // Replaces the content of this open file with the stream file FromName.
  virtual void CopyFromFile(const std::string& FromName, void* ClientData,
                            pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent);
  // Appends the stream of this whole file to EngineFile at its position.
  virtual void CopyTo(TEngineFile& EngineFile, uint8_t Compression, void* ClientData,
                      pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent);
  // Replaces this file's content with the stream of TotalBytes uncompressed
  // bytes at EngineFile's position, which ends right after the stream.
  virtual void CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, void* ClientData,
                        pCopyFileCallback* CopyFileCallback, uint16_t ProgressPercent);
  // Moves EngineFile past one stream of TotalBytes uncompressed bytes; this
  // file is untouched.
  virtual void SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes);

  // Reads NumBytes at Offset; fewer raise KOLVEX_READERR unless
  // IgnoreLessBytes. Returns the count read.
  virtual int32_t ReadAt(int64_t Offset, void* Buffer, int32_t NumBytes,
                         bool IgnoreLessBytes = false);
  // Writes exactly NumBytes at Offset (else KOLVEX_WRITEERR), extending the
  // file when they reach past its end.
  virtual void WriteAt(int64_t Offset, const void* Buffer, int32_t NumBytes);
  // Cuts or extends the file to Size bytes (else KOLVEX_WRITEERR).
  void SetSize(int64_t Size);

  // Reads NumBytes at the current position; fewer raise KOLVEX_READERR unless
  // IgnoreLessBytes. Returns the count read.
  virtual int32_t Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes = false);
  // Reads a length byte and that many characters into Buffer, cut to the
  // characters read when IgnoreLessBytes. Returns the count of characters read.
  virtual int32_t ReadString(std::string& Buffer, bool IgnoreLessBytes = false);
  // Writes exactly NumBytes (else KOLVEX_WRITEERR). Writing 0 bytes truncates
  // the file at the current position.
  virtual void Write(const void* Buffer, int32_t NumBytes);
  virtual void Flush();

  // Writes a length byte (at most 255) and that many characters of Buffer.
  void WriteString(std::string_view Buffer);
  // The current position; 0 when closed.
  int64_t GetPos();
  // The size; 0 when closed.
  int64_t GetSize();
  // Locks (LockIt) or unlocks the byte range; false when it could not be done
  // or the file is closed.
  bool LockRegion(int64_t Offset, int64_t LockLength, bool LockIt);
  // Registered, or (physical files) present on disk.
  bool Exists();
  // Whether another engine file of this process, or another process, has
  // the file open; false when this one is closed.
  bool OpenedElsewhere();

  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  TBaseFile* BaseFile() const { return FBaseFile; }
  int32_t Handle() const { return FHandle; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool IsOpen() const { return FIsOpen; }

 protected:
  // Raises ErrorCode with ProperFileName() as the table name.
  [[noreturn]] void Raise(uint16_t ErrorCode) const;

 private:
  // The open base file; raises ErrorCode when closed.
  TBaseFile& OpenBaseFile(uint16_t ErrorCode) const;
  // Raises the absolute value of a negative registry result.
  void CheckResult(int32_t Result) const;
  // Count, the result of a transfer of NumBytes, when it is one the caller
  // accepts; else raises KOLVEX_READERR or KOLVEX_WRITEERR.
  int32_t CheckRead(int64_t Count, int32_t NumBytes, bool IgnoreLessBytes) const;
  void CheckWrite(int64_t Count, int32_t NumBytes) const;

  bool FInMemory = false;
  TBaseFile* FBaseFile = nullptr;  // owned by the registry
  std::string FFileName;
  int32_t FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  bool FTemporary = false;
  bool FHidden = false;
};

}  // namespace kolvex
