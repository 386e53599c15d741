// Small routines over the operating system that the rest of the engine uses:
// file calls that report failure by result (never by exception), the mapping
// of errno values to engine error codes, names, ids, ticks and GUIDs.
//
// File names given to the engine may use "\" or "/" and compare without
// regard to case, as the engine's callers expect; NativeFileName turns such a
// name into the path of the file as it is spelled on disk.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/core/process/clock_random_source.h"

namespace kolvex {

inline constexpr char PathDelimiter = '\\';
inline constexpr char AltPathDelimiter = '/';
inline constexpr char DriveDelimiter = ':';
inline constexpr char ExtensionSeparator = '.';

// Name with every "\" turned into "/" and, where the name does not exist as
// spelled, each component matched without regard to case against what is on
// disk. Names that match nothing keep their spelling.
std::string NativeFileName(const std::string& Name);

// Matching a missing name without regard to case lists its folder. While a
// scope lives on a thread, each folder that thread lists (for that matching
// and for ListFiles) is listed once and its names kept for the scope's
// later look-ups; a name that exists as spelled is never taken from them.
// A file that this process creates, deletes, renames or links through these
// routines drops what the scope kept. A scope is for one operation over
// which the folder's names are trusted not to change but by this process
// (one open of a table or of a database folder): a file another process
// makes meanwhile, under a name spelled otherwise than asked for, is found
// by the next operation. Scopes nest; the outermost one keeps the names.
class TFolderListingScope {
 public:
  TFolderListingScope();
  ~TFolderListingScope();
  TFolderListingScope(const TFolderListingScope&) = delete;
  TFolderListingScope& operator=(const TFolderListingScope&) = delete;

  // The names kept, by folder (os_routines.cpp).
  std::map<std::string, std::vector<std::string>>& Listings() { return FListings; }

 private:
  std::map<std::string, std::vector<std::string>> FListings;
};
// How many times this process has listed a folder's names: each listing
// reads the whole folder, so what must list none, or one, can be checked by it.
uint64_t PhysicalFolderListingCount();

// 1 when the file's mode grants no write permission to anyone (judged by the
// mode, so also for root), 0 when it does, -1 when it cannot be read (errno set).
int FileReadOnlyState(const std::string& Name);

// Last-write time as a local DOS date-time (date in the high word); -1 when
// the name is missing or a directory.
int32_t FileDosDateTime(const std::string& Name);
bool PhysicalFileExists(const std::string& Name);

// File descriptors: >= 0 on success, -1 with errno set on failure.
//
// Only regular files are opened or created: a name that is a symbolic link is
// refused (ELOOP) rather than followed, so that no file of a database folder
// leads to a file elsewhere; a directory (EISDIR) and a device, pipe or
// socket (EACCES) are refused too.
//
// Share modes stand on an open-file-description lock of one reserved byte that
// no engine lock layout reaches: shared opens hold it for reading, exclusive
// ones for writing, so each refuses the other across processes and handles.
// An exclusive open, even one for reading, takes a descriptor open for
// writing where the file's mode allows it; only an exclusive open of a file
// nobody may write holds the byte for reading, and so keeps other exclusive
// opens out but not shared ones.
int OpenPhysicalFile(const std::string& Name, bool ReadOnly, bool Exclusive);
// Whether the descriptor was opened for writing (its locks are then write
// locks, which exclude every other holder).
bool DescriptorWritable(int Handle);
// Whether the open file's mode grants no write permission to anyone, as
// FileReadOnlyState judges a name.
bool PhysicalHandleMarkedReadOnly(int Handle);
// Whether another open file description, of this process or another, has the
// file open: it holds the share-mode byte.
bool PhysicalOpenedElsewhere(int Handle);
// A share-mode conflict is reported as EBUSY, a sharing violation.
//
// Creates the file, or empties an existing one, opened exclusively; a file that
// another handle has open is left untouched and refused (EBUSY).
int CreatePhysicalFile(const std::string& Name);
// Creates Name, empty, only where no file of that name exists, and closes it
// again: 0, or -1 with errno set (EEXIST where one does).
int CreateNewPhysicalFile(const std::string& Name);
void ClosePhysicalFile(int Handle);
bool PhysicalDeleteFile(const std::string& Name);
bool PhysicalRenameFile(const std::string& OldName, const std::string& NewName);
// Gives OldName the name NewName, replacing a file of that name in one step:
// an opener finds either the old file or the new one, never none.
bool PhysicalReplaceFile(const std::string& OldName, const std::string& NewName);
// Gives the file ExistingName the second name NewName (which must not exist).
bool PhysicalLinkFile(const std::string& ExistingName, const std::string& NewName);
// Makes the names created, renamed and deleted in Directory so far durable.
bool PhysicalFlushDirectory(const std::string& Directory);

// Byte-range locks that conflict with every other open file description,
// other processes' and this one's alike. Non-blocking.
bool PhysicalLockRange(int Handle, int64_t Offset, int64_t Length, bool ForWriting);
bool PhysicalUnlockRange(int Handle, int64_t Offset, int64_t Length);

// Transfers at an explicit position: bytes moved, -1 on failure.
int64_t PhysicalRead(int Handle, int64_t Position, void* Buffer, int64_t NumBytes);
int64_t PhysicalWrite(int Handle, int64_t Position, const void* Buffer, int64_t NumBytes);
// One piece of a gathered write: Size bytes at Data.
struct TWritePiece {
  const void* Data = nullptr;
  int64_t Size = 0;
};
// Writes Pieces one after the other from Position on, as one write of their
// bytes joined would, without joining them, in calls of at most LargestCall
// bytes: bytes moved, -1 on failure.
int64_t PhysicalWriteGathered(int Handle, int64_t Position, std::span<const TWritePiece> Pieces,
                              int64_t LargestCall = std::numeric_limits<int64_t>::max());
bool PhysicalTruncate(int Handle, int64_t Size);
bool PhysicalFlush(int Handle);
// How many times this process has asked the system to make a file or a
// folder durable (PhysicalFlush, PhysicalFlushDirectory): each such call
// costs a trip to the disk, so what must cost none can be checked by it.
uint64_t PhysicalSyncCount();
// Size of the open file, -1 on failure.
int64_t PhysicalFileSize(int Handle);

// Which file a name or a descriptor leads to, and its size.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;

  bool SameFile(const TFileIdentity& Other) const {
    return Device == Other.Device && Inode == Other.Inode;
  }
};
// The file at Path exactly as spelled (no case matching, one stat); false
// when there is none.
bool PhysicalPathIdentity(const std::string& Path, TFileIdentity& Identity);
// The open file; false on failure.
bool PhysicalHandleIdentity(int Handle, TFileIdentity& Identity);

// Names (without path, and without extension unless WithExtensions) of the
// files matching Mask ("dir/*.dat"); directories and hidden (dot) files are
// left out, read-only files are listed.
std::vector<std::string> ListFiles(const std::string& Mask, bool WithExtensions);

std::string GetCurrentDirectoryName();
std::string GetTempDirectory();
std::string GetLocalComputerName();
int32_t CurrentProcessID();
// Whether a process with that id runs (also one this process may not signal);
// a zombie, killed and not yet reaped, does not.
bool ProcessExists(int32_t ProcessID);
int32_t CurrentThreadID();

// Milliseconds from a fixed point, wrapping at 2^32.
uint32_t CurrentTickCount();
uint32_t ElapsedTicks(uint32_t Start, uint32_t Stop);

// Current UTC time as days since 1899-12-30 with the time as the fraction.
double UTCNow();
// The same in local time.
double LocalNow();

// A new random (version 4) GUID in braced upper-case text form, its random
// bits drawn from Source, so that a fixed source gives a fixed GUID.
std::string CreateGUIDStr(TClockRandomSource& Source);

// Locale and language ids: the language in the low word, the sort in the high
// word; a language id is the primary language in the low 10 bits and the
// sublanguage above it.
uint32_t MakeLocaleID(uint16_t Lang, uint16_t Sort);
uint32_t MakeLangID(uint16_t Primary, uint16_t Sub);
uint16_t PrimaryLangID(uint32_t LangID);
uint16_t SubLangID(uint32_t LangID);

}  // namespace kolvex
