#include "engine/core/file/os_routines.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/core/base/error_codes.h"
#include "engine/core/text/charset_1252.h"

namespace kolvex {

namespace {

// The byte that carries share modes: the top of the 32-bit lock space, which no
// lock range of either layout reaches (the 64-bit layout lies far above it).
constexpr off_t kShareModeByte = 0xFFFFFFFFLL;

// Every fsync and fdatasync this process has asked for (PhysicalSyncCount).
std::atomic<uint64_t> syncCount{0};
// Every folder this process has listed (PhysicalFolderListingCount).
std::atomic<uint64_t> listingCount{0};

// The listings of this thread's outermost TFolderListingScope; null outside
// one.
thread_local TFolderListingScope* activeListingScope = nullptr;

// A folder's key among a scope's listings: its name without trailing
// separators, "." for the current folder.
std::string FolderKey(const std::string& Directory) {
  std::string key = Directory;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key.empty() ? "." : key;
}

// The names of Directory's entries, "." and ".." left out, in the order the
// system lists them; null when the folder cannot be listed. Inside a scope a
// folder is listed once and the scope keeps its names; outside one they go
// into Unkept.
const std::vector<std::string>* FolderEntryNames(const std::string& Directory,
                                                 std::vector<std::string>& Unkept) {
  const std::string key = FolderKey(Directory);
  if (activeListingScope != nullptr) {
    const auto kept = activeListingScope->Listings().find(key);
    if (kept != activeListingScope->Listings().end()) return &kept->second;
  }
  DIR* dir = opendir(key.c_str());
  if (dir == nullptr) return nullptr;
  listingCount.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  if (activeListingScope == nullptr) {
    Unkept = std::move(names);
    return &Unkept;
  }
  return &activeListingScope->Listings().insert_or_assign(key, std::move(names)).first->second;
}

// Whether this thread's scope keeps a listing of Directory.
bool FolderListingKept(const std::string& Directory) {
  return activeListingScope != nullptr &&
         activeListingScope->Listings().contains(FolderKey(Directory));
}

// A name of a folder was created, deleted or moved by this process: what
// the scope kept may no longer hold.
void ForgetFolderListings() {
  if (activeListingScope != nullptr) activeListingScope->Listings().clear();
}

bool SyncHandle(int Handle, bool DataOnly) {
  syncCount.fetch_add(1, std::memory_order_relaxed);
  return (DataOnly ? fdatasync(Handle) : fsync(Handle)) == 0;
}

bool SetOFDLock(int Handle, short Type, int64_t Offset, int64_t Length) {
  struct flock lock {};
  lock.l_type = Type;
  lock.l_whence = SEEK_SET;
  lock.l_start = Offset;
  lock.l_len = Length;
  return fcntl(Handle, F_OFD_SETLK, &lock) == 0;
}

// Takes the share-mode byte; on conflict closes Handle and reports a sharing
// violation (EBUSY).
bool TakeShareMode(int Handle, bool Exclusive, bool Writable) {
  const short type = (Exclusive && Writable) ? F_WRLCK : F_RDLCK;
  if (SetOFDLock(Handle, type, kShareModeByte, 1)) return true;
  const int saved = (errno == EAGAIN || errno == EACCES) ? EBUSY : errno;
  close(Handle);
  errno = saved;
  return false;
}

// Opens of a name whose file another process replaces meanwhile
// (OpenPhysicalFile).
constexpr int kOpenAttempts = 8;

// Whether Path still leads to the file open as Handle.
bool StillNamed(int Handle, const std::string& Path) {
  struct stat open;
  struct stat named;
  return fstat(Handle, &open) == 0 && stat(Path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Opens Path with Flags, refusing what is not a regular file: a symbolic link
// (ELOOP; a table file must not lead outside its folder), a directory
// (EISDIR), or a device, pipe or socket (EACCES), which could block or act on
// being opened. The open itself never blocks on such a file.
int OpenRegularFile(const std::string& Path, int Flags) {
  const int handle = open(Path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (handle < 0) return -1;
  struct stat info;
  int flags = 0;
  int refusal = 0;
  if (fstat(handle, &info) != 0)
    refusal = errno;
  else if (S_ISDIR(info.st_mode))
    refusal = EISDIR;
  else if (!S_ISREG(info.st_mode))
    refusal = EACCES;
  else if ((flags = fcntl(handle, F_GETFL)) < 0 || fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0)
    refusal = errno;
  if (refusal == 0) return handle;
  close(handle);
  errno = refusal;
  return -1;
}

// The entry of Directory spelled like Name but for case, or Name itself.
std::string MatchEntryNoCase(const std::string& Directory, const std::string& Name) {
  std::vector<std::string> unkept;
  const std::vector<std::string>* names = FolderEntryNames(Directory, unkept);
  if (names == nullptr) return Name;
  for (const std::string& entry : *names)
    if (SameTextNoCase(Name, entry)) return entry;
  return Name;
}

bool PathExists(const std::string& Path) {
  struct stat info;
  return lstat(Path.c_str(), &info) == 0;
}

// Whether a file's mode grants no write permission to anyone.
bool ModeMarksReadOnly(mode_t Mode) {
  return (Mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// FileReadOnlyState of a path as it is spelled on disk, with no case matching.
int ModeReadOnlyState(const std::string& NativePath) {
  struct stat info;
  if (stat(NativePath.c_str(), &info) != 0) {
    errno = ENOENT;
    return -1;
  }
  return ModeMarksReadOnly(info.st_mode) ? 1 : 0;
}

// The mode decides what is read-only, also for a caller (root) whom the
// system would let write anyway.
bool RefuseIfMarkedReadOnly(const std::string& NativePath) {
  if (ModeReadOnlyState(NativePath) != 1) return false;
  errno = EACCES;
  return true;
}

}  // namespace

TFolderListingScope::TFolderListingScope() {
  if (activeListingScope == nullptr) activeListingScope = this;
}

TFolderListingScope::~TFolderListingScope() {
  if (activeListingScope == this) activeListingScope = nullptr;
}

uint64_t PhysicalFolderListingCount() {
  return listingCount.load(std::memory_order_relaxed);
}

std::string NativeFileName(const std::string& Name) {
  std::string path = Name;
  for (char& c : path)
    if (c == PathDelimiter) c = AltPathDelimiter;
  if (path.empty() || PathExists(path)) return path;

  // A name missing from a folder that exists as spelled: only the name
  // itself is matched (every folder above exists as spelled then).
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash + 1 < path.size()) {
    const std::string folder = path.substr(0, slash + 1);
    const std::string last = path.substr(slash + 1);
    if (last != "." && last != ".." && (FolderListingKept(folder) || PathExists(folder)))
      return folder + MatchEntryNoCase(folder, last);
  }

  // Rebuild the path component by component, taking each from disk.
  std::string resolved = path[0] == '/' ? "/" : "";
  std::size_t start = path[0] == '/' ? 1 : 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (!component.empty()) {
      std::string candidate = resolved + component;
      if (!PathExists(candidate) && component != "." && component != "..")
        candidate = resolved + MatchEntryNoCase(resolved, component);
      resolved = candidate;
      if (end < path.size()) resolved += '/';
    }
    start = end + 1;
  }
  return resolved;
}

int FileReadOnlyState(const std::string& Name) {
  return ModeReadOnlyState(NativeFileName(Name));
}

int32_t FileDosDateTime(const std::string& Name) {
  struct stat info;
  if (stat(NativeFileName(Name).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  struct tm local;
  localtime_r(&info.st_mtime, &local);
  const uint32_t date = static_cast<uint32_t>(((local.tm_year - 80) << 9) |
                                              ((local.tm_mon + 1) << 5) | local.tm_mday);
  const uint32_t time =
      static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

bool PhysicalFileExists(const std::string& Name) {
  struct stat info;
  return stat(NativeFileName(Name).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int OpenPhysicalFile(const std::string& Name, bool ReadOnly, bool Exclusive) {
  const std::string path = NativeFileName(Name);
  if (!ReadOnly && RefuseIfMarkedReadOnly(path)) return -1;
  // Keeping everyone out takes a write lock, and so a descriptor open for
  // writing: an exclusive reader asks for one too where the file allows it.
  bool writable = !ReadOnly || (Exclusive && ModeReadOnlyState(path) == 0);
  // A holder of the file may unlink or rename it before it lets go
  // (held_files.h): a descriptor got before then whose share mode was taken
  // after leads to a file the name no longer does, and the name is opened
  // again. Only a file replaced under the name at every attempt runs the
  // attempts out, which is reported as a sharing violation.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int handle = OpenRegularFile(path, writable ? O_RDWR : O_RDONLY);
    if (handle < 0 && ReadOnly && writable) {
      writable = false;
      handle = OpenRegularFile(path, O_RDONLY);
    }
    if (handle < 0 || !TakeShareMode(handle, Exclusive, writable)) return -1;
    if (StillNamed(handle, path)) return handle;
    close(handle);
  }
  errno = EBUSY;
  return -1;
}

bool PhysicalHandleMarkedReadOnly(int Handle) {
  struct stat info;
  return fstat(Handle, &info) == 0 && ModeMarksReadOnly(info.st_mode);
}

bool PhysicalOpenedElsewhere(int Handle) {
  // The query sees the locks of other descriptions only, never Handle's own.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShareModeByte;
  probe.l_len = 1;
  return fcntl(Handle, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool DescriptorWritable(int Handle) {
  const int flags = fcntl(Handle, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

int CreatePhysicalFile(const std::string& Name) {
  const std::string path = NativeFileName(Name);
  if (RefuseIfMarkedReadOnly(path)) return -1;
  ForgetFolderListings();
  // No O_TRUNC: the file is emptied only once the exclusive share mode is ours,
  // so a file that someone else has open keeps its contents.
  const int handle = OpenRegularFile(path, O_RDWR | O_CREAT);
  if (handle < 0) return -1;
  if (!TakeShareMode(handle, true, true)) return -1;
  if (ftruncate(handle, 0) != 0) {
    const int saved = errno;
    close(handle);
    errno = saved;
    return -1;
  }
  return handle;
}

void ClosePhysicalFile(int Handle) {
  if (Handle >= 0) close(Handle);
}

int CreateNewPhysicalFile(const std::string& Name) {
  const std::string path = NativeFileName(Name);
  ForgetFolderListings();
  const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (handle < 0) return -1;
  close(handle);
  return 0;
}

bool PhysicalDeleteFile(const std::string& Name) {
  const std::string path = NativeFileName(Name);
  ForgetFolderListings();
  return !RefuseIfMarkedReadOnly(path) && unlink(path.c_str()) == 0;
}

bool PhysicalRenameFile(const std::string& OldName, const std::string& NewName) {
  // Like a move, a rename never replaces an existing file.
  const std::string source = NativeFileName(OldName);
  const std::string target = NativeFileName(NewName);
  ForgetFolderListings();
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL) return false;
  // A file system without no-replace renames: check, then rename.
  if (PathExists(target)) {
    errno = EEXIST;
    return false;
  }
  return rename(source.c_str(), target.c_str()) == 0;
}

bool PhysicalReplaceFile(const std::string& OldName, const std::string& NewName) {
  const std::string source = NativeFileName(OldName);
  const std::string target = NativeFileName(NewName);
  ForgetFolderListings();
  return rename(source.c_str(), target.c_str()) == 0;
}

bool PhysicalLinkFile(const std::string& ExistingName, const std::string& NewName) {
  const std::string existing = NativeFileName(ExistingName);
  const std::string target = NativeFileName(NewName);
  ForgetFolderListings();
  return link(existing.c_str(), target.c_str()) == 0;
}

bool PhysicalFlushDirectory(const std::string& Directory) {
  const int handle = open(NativeFileName(Directory.empty() ? "." : Directory).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return false;
  const bool flushed = SyncHandle(handle, /*DataOnly=*/false);
  close(handle);
  return flushed;
}

bool PhysicalLockRange(int Handle, int64_t Offset, int64_t Length, bool ForWriting) {
  return SetOFDLock(Handle, ForWriting ? F_WRLCK : F_RDLCK, Offset, Length);
}

bool PhysicalUnlockRange(int Handle, int64_t Offset, int64_t Length) {
  return SetOFDLock(Handle, F_UNLCK, Offset, Length);
}

int64_t PhysicalRead(int Handle, int64_t Position, void* Buffer, int64_t NumBytes) {
  char* out = static_cast<char*>(Buffer);
  int64_t done = 0;
  while (done < NumBytes) {
    const ssize_t n = pread(Handle, out + done, static_cast<size_t>(NumBytes - done),
                            static_cast<off_t>(Position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t PhysicalWrite(int Handle, int64_t Position, const void* Buffer, int64_t NumBytes) {
  return PhysicalWriteGathered(Handle, Position, std::array{TWritePiece{Buffer, NumBytes}});
}

int64_t PhysicalWriteGathered(int Handle, int64_t Position, std::span<const TWritePiece> Pieces,
                              int64_t LargestCall) {
  // Each call takes up to IOV_MAX pieces and LargestCall bytes; a short
  // write resumes inside the piece where it stopped.
  std::vector<iovec> vectors;
  vectors.reserve(std::min<std::size_t>(Pieces.size(), IOV_MAX));
  int64_t done = 0;
  std::size_t next = 0;  // the first piece not written whole
  int64_t into = 0;      // bytes of it written
  for (;;) {
    vectors.clear();
    int64_t callBytes = 0;
    for (std::size_t i = next;
         i < Pieces.size() && vectors.size() < IOV_MAX && callBytes < LargestCall; ++i) {
      const int64_t skip = i == next ? into : 0;
      const int64_t bytes = std::min(Pieces[i].Size - skip, LargestCall - callBytes);
      if (bytes <= 0) continue;
      vectors.push_back({const_cast<char*>(static_cast<const char*>(Pieces[i].Data)) + skip,
                         static_cast<size_t>(bytes)});
      callBytes += bytes;
    }
    if (vectors.empty()) return done;
    const ssize_t n = pwritev(Handle, vectors.data(), static_cast<int>(vectors.size()),
                              static_cast<off_t>(Position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    done += n;
    int64_t left = n;
    while (next < Pieces.size() && left >= Pieces[next].Size - into) {
      left -= Pieces[next].Size - into;
      into = 0;
      ++next;
    }
    into += left;
  }
}

bool PhysicalTruncate(int Handle, int64_t Size) {
  return ftruncate(Handle, static_cast<off_t>(Size)) == 0;
}

bool PhysicalFlush(int Handle) {
  return SyncHandle(Handle, /*DataOnly=*/true);
}

uint64_t PhysicalSyncCount() {
  return syncCount.load(std::memory_order_relaxed);
}

int64_t PhysicalFileSize(int Handle) {
  struct stat info;
  return fstat(Handle, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

namespace {

TFileIdentity IdentityOf(const struct stat& Info) {
  return {static_cast<uint64_t>(Info.st_dev), static_cast<uint64_t>(Info.st_ino),
          static_cast<int64_t>(Info.st_size)};
}

}  // namespace

bool PhysicalPathIdentity(const std::string& Path, TFileIdentity& Identity) {
  struct stat info;
  if (stat(Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  Identity = IdentityOf(info);
  return true;
}

bool PhysicalHandleIdentity(int Handle, TFileIdentity& Identity) {
  struct stat info;
  if (fstat(Handle, &info) != 0) return false;
  Identity = IdentityOf(info);
  return true;
}

std::vector<std::string> ListFiles(const std::string& Mask, bool WithExtensions) {
  std::string native = Mask;
  for (char& c : native)
    if (c == PathDelimiter) c = AltPathDelimiter;
  const auto slash = native.rfind('/');
  const std::string directory =
      NativeFileName(slash == std::string::npos ? "." : native.substr(0, slash + 1));
  std::string pattern = slash == std::string::npos ? native : native.substr(slash + 1);
  if (pattern == "*.*") pattern = "*";  // every name, with or without extension

  std::vector<std::string> names;
  std::vector<std::string> unkept;
  const std::vector<std::string>* entries = FolderEntryNames(directory, unkept);
  if (entries == nullptr) return names;
  for (const std::string& name : *entries) {
    if (name.empty() || name[0] == '.') continue;
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    struct stat info;
    if (stat((directory + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto dot = name.rfind(ExtensionSeparator);
    names.push_back(WithExtensions || dot == std::string::npos ? name : name.substr(0, dot));
  }
  return names;
}

std::string GetCurrentDirectoryName() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string GetTempDirectory() {
  const char* tmp = getenv("TMPDIR");
  std::string directory = (tmp && *tmp) ? tmp : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

std::string GetLocalComputerName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  std::string name = buffer;
  // Computer names are at most 15 characters, upper case.
  if (name.size() > 15) name.resize(15);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return name;
}

int32_t CurrentProcessID() {
  return static_cast<int32_t>(getpid());
}

bool ProcessExists(int32_t ProcessID) {
  if (ProcessID <= 0 || (kill(ProcessID, 0) != 0 && errno != EPERM)) return false;
  // A killed process stays signalable as a zombie until its parent reaps it,
  // which a parent may never do; it holds no file and no lock any more.
  // /proc/<pid>/stat reads "<pid> (<name>) <state> ...", and the name may
  // hold blanks and parentheses: the state follows the last ')'.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(ProcessID) + "/stat").c_str(), "r");
  if (stat == nullptr) return true;
  char line[512];
  const std::size_t length = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  const std::string_view text(line, length);
  const std::size_t close = text.rfind(')');
  return close == std::string_view::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

int32_t CurrentThreadID() {
  return static_cast<int32_t>(syscall(SYS_gettid));
}

uint32_t CurrentTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t ElapsedTicks(uint32_t Start, uint32_t Stop) {
  return Stop - Start;
}

double UTCNow() {
  // 25,569 days lie between 1899-12-30 and the Unix epoch.
  constexpr double kUnixEpochDays = 25569.0;
  constexpr double kMillisecondsPerDay = 86'400'000.0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return kUnixEpochDays + static_cast<double>(ms) / kMillisecondsPerDay;
}

double LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return UTCNow() + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

std::string CreateGUIDStr(TClockRandomSource& Source) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 4) {
    // 32 of the random float's bits; the float is below 1, so they fit.
    const auto word = static_cast<uint32_t>(std::ldexp(Source.RandomFloat(), 32));
    for (int j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  char text[39];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

uint32_t MakeLocaleID(uint16_t Lang, uint16_t Sort) {
  return static_cast<uint32_t>(Lang) | (static_cast<uint32_t>(Sort) << 16);
}

uint32_t MakeLangID(uint16_t Primary, uint16_t Sub) {
  return ((static_cast<uint32_t>(Sub) << 10) | (Primary & 0xFFu)) & 0x3FFFFu;
}

uint16_t PrimaryLangID(uint32_t LangID) {
  return static_cast<uint16_t>(LangID & 0x3FFu);
}

uint16_t SubLangID(uint32_t LangID) {
  return static_cast<uint16_t>((LangID >> 10) & 0x3Fu);
}

}  // namespace kolvex
