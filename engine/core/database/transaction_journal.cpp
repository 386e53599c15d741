#include "engine/core/database/transaction_journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/journal_names.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/rollback_journal.h"

namespace kolvex {

namespace {

constexpr uint32_t kTxjSignature = 0x4A58544B;  // "KTXJ"
constexpr uint32_t kTxjVersion = 1;
constexpr std::size_t kTxjSignatureAt = 0;
constexpr std::size_t kTxjVersionAt = 4;
constexpr std::size_t kTxjTableCountAt = 8;
static_assert(kTxjTableCountAt + 4 == TTransactionJournalContent::kFixedLength);
constexpr std::size_t kTxjNameLengthWidth = 2;

// The directory as its files' paths spell it, with a trailing "/".
std::string NativeFolder(const std::string& Directory) {
  std::string folder = NativeFileName(Directory);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Raises ErrorCode with the system's error pending and Path as the name.
[[noreturn]] void RaiseTxjFileError(const std::string& Path, uint16_t ErrorCode) {
  TDataEngine& engine = GetDataEngine();
  engine.OSError();
  engine.RaiseError(ErrorCode, {.TableName = Path});
}

// Whether the table journal at Path holds a flush that names the
// transaction journal Name. Anything unreadable counts as naming it: only a
// journal known to name something else may let the transaction journal go.
bool TableJournalNames(const std::string& Path, const std::string& Name) {
  try {
    TRollbackJournal journal;
    journal.SetFileName(Path);
    if (!journal.HoldsBytes()) return false;
    TJournalContent content;
    switch (journal.Read(content)) {
      case TJournalState::jsEmpty:
      case TJournalState::jsCutOff:
        return false;
      case TJournalState::jsDamaged:
        return true;
      case TJournalState::jsWhole:
        return content.TransactionJournal == Name;
    }
  } catch (const std::exception&) {
  }
  return true;
}

// The content of the transaction journal at Path; none when it cannot be
// read or is cut off or damaged.
std::optional<TTransactionJournalContent> ReadTransactionJournal(const std::string& Path) {
  const int handle = OpenPhysicalFile(Path, true, false);
  if (handle < 0) return std::nullopt;
  const int64_t size = PhysicalFileSize(handle);
  // Far more than the names of every table of a database: a larger file is
  // none of ours, and is not read into memory.
  constexpr int64_t kLargestImage = int64_t{1} << 24;
  const bool sane = size >= 0 && size <= kLargestImage;
  std::vector<uint8_t> image(sane ? static_cast<std::size_t>(size) : 0);
  const bool read = sane && PhysicalRead(handle, 0, image.data(), size) == size;
  ClosePhysicalFile(handle);
  if (!read) return std::nullopt;
  return TTransactionJournalContent::DecodeFrom(image);
}

// Whether Content lists nothing but rollback journals of its own folder:
// recovery reads what it lists, and one listing anything else did not come
// from a commit of the engine's.
bool ListsOnlyTableJournals(const TTransactionJournalContent& Content) {
  return std::all_of(Content.TableJournals.begin(), Content.TableJournals.end(),
                     [](const std::string& Name) { return IsRollbackJournalName(Name); });
}

// Deletes the transaction journal Name of Folder, which holds Content,
// unless a table journal it lists names it; true when it went.
bool RemoveIfUnnamed(const std::string& Folder, const std::string& Name,
                     const TTransactionJournalContent& Content, bool Sync) {
  for (const std::string& tableJournal : Content.TableJournals)
    if (TableJournalNames(Folder + tableJournal, Name)) return false;
  if (!PhysicalDeleteFile(Folder + Name)) return false;
  if (Sync) PhysicalFlushDirectory(Folder);
  return true;
}

// The same when the journal's content is known and lists only table
// journals; any other journal stays as it is.
bool RemoveIfUnnamed(const std::string& Folder, const std::string& Name, bool Sync) {
  const std::optional<TTransactionJournalContent> content = ReadTransactionJournal(Folder + Name);
  return content && ListsOnlyTableJournals(*content) &&
         RemoveIfUnnamed(Folder, Name, *content, Sync);
}

}  // namespace

// ---- The image ----

std::vector<uint8_t> TTransactionJournalContent::Encode() const {
  std::size_t size = kFixedLength + kChecksumLength;
  for (const std::string& name : TableJournals) size += kTxjNameLengthWidth + name.size();
  std::vector<uint8_t> image(size);
  const std::span<uint8_t> out(image);
  PutLittleEndian(out, kTxjSignatureAt, kTxjSignature);
  PutLittleEndian(out, kTxjVersionAt, kTxjVersion);
  PutLittleEndian(out, kTxjTableCountAt, static_cast<uint32_t>(TableJournals.size()));
  std::size_t at = kFixedLength;
  for (const std::string& name : TableJournals) {
    PutLittleEndian(out, at, static_cast<uint16_t>(name.size()));
    at += kTxjNameLengthWidth;
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    at += name.size();
  }
  PutLittleEndian(out, at, JournalChecksum(out.first(at)));
  return image;
}

std::optional<TTransactionJournalContent> TTransactionJournalContent::DecodeFrom(
    std::span<const uint8_t> Image) {
  if (Image.size() < kFixedLength + kChecksumLength) return std::nullopt;
  const std::size_t end = Image.size() - kChecksumLength;
  if (GetLittleEndian<uint32_t>(Image, end) != JournalChecksum(Image.first(end)))
    return std::nullopt;
  if (GetLittleEndian<uint32_t>(Image, kTxjSignatureAt) != kTxjSignature ||
      GetLittleEndian<uint32_t>(Image, kTxjVersionAt) != kTxjVersion)
    return std::nullopt;
  TTransactionJournalContent read;
  const uint32_t count = GetLittleEndian<uint32_t>(Image, kTxjTableCountAt);
  std::size_t at = kFixedLength;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < kTxjNameLengthWidth) return std::nullopt;
    const uint16_t length = GetLittleEndian<uint16_t>(Image, at);
    at += kTxjNameLengthWidth;
    if (end - at < length) return std::nullopt;
    read.TableJournals.emplace_back(Image.begin() + static_cast<std::ptrdiff_t>(at),
                                    Image.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  if (at != end) return std::nullopt;
  return read;
}

// ---- Names ----

bool IsTransactionJournalName(std::string_view Name) {
  return IsPlainFileName(Name) && Name.size() > kTransactionJournalSuffix.size() &&
         Name.ends_with(kTransactionJournalSuffix) && TransactionJournalWriter(Name) != 0;
}

std::string TransactionJournalPath(const std::string& Directory, const std::string& Name) {
  return NativeFolder(Directory) + Name;
}

int32_t TransactionJournalWriter(std::string_view Name) {
  int32_t process = 0;
  const auto [next, error] = std::from_chars(Name.data(), Name.data() + Name.size(), process);
  if (error != std::errc() || next == Name.data() || process <= 0 ||
      next == Name.data() + Name.size() || *next != '-')
    return 0;
  return process;
}

// ---- One commit's journal ----

TTransactionJournal::TTransactionJournal(std::string Directory,
                                         std::span<const std::string> TableJournals)
    : FDirectory(NativeFolder(Directory)) {
  // The tables of a database, and so their journals, are files of its
  // directory.
  for (const std::string& path : TableJournals) {
    KOLVEX_DEBUG_CHECK(path.starts_with(FDirectory));
    FContent.TableJournals.push_back(ExtractFileName(path));
  }
}

void TTransactionJournal::Begin(bool Sync) {
  const std::vector<uint8_t> image = FContent.Encode();
  const auto size = static_cast<int64_t>(image.size());
  const std::string stem =
      std::to_string(CurrentProcessID()) + "-" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-";
  TFileIdentity identity;
  for (uint32_t counter = 0;; ++counter) {
    FName = stem + std::to_string(counter) + std::string(kTransactionJournalSuffix);
    if (!PhysicalPathIdentity(FDirectory + FName, identity)) break;
  }
  const std::string path = FDirectory + FName;
  const int fault = GetDataEngine().WriteFault(path);
  if (fault != 0) errno = fault;
  const int handle = fault == 0 ? CreatePhysicalFile(path) : -1;
  if (handle < 0) RaiseTxjFileError(path, KOLVEX_WRITEERR);
  const bool written =
      PhysicalWrite(handle, 0, image.data(), size) == size && (!Sync || PhysicalFlush(handle));
  const int failure = errno;
  ClosePhysicalFile(handle);
  if (written && (!Sync || PhysicalFlushDirectory(FDirectory))) return;
  PhysicalDeleteFile(path);
  errno = failure;
  RaiseTxjFileError(path, KOLVEX_WRITEERR);
}

void TTransactionJournal::Commit(bool Sync) {
  const std::string path = FDirectory + FName;
  const int fault = GetDataEngine().WriteFault(path);
  if (fault != 0) errno = fault;
  if (fault != 0 || !PhysicalDeleteFile(path)) RaiseTxjFileError(path, KOLVEX_WRITEERR);
  if (Sync) PhysicalFlushDirectory(FDirectory);
}

void TTransactionJournal::Abandon(bool Sync) const {
  RemoveIfUnnamed(FDirectory, FName, Sync);
}

// ---- Recovery ----

void RemoveTransactionJournalIfUnnamed(const std::string& Directory, const std::string& Name,
                                       bool Sync) {
  RemoveIfUnnamed(NativeFolder(Directory), Name, Sync);
}

void RemoveStaleTransactionJournals(const std::string& Directory) {
  const std::string folder = NativeFolder(Directory);
  for (const std::string& name :
       ListFiles(folder + "*" + std::string(kTransactionJournalSuffix), true)) {
    const int32_t writer = TransactionJournalWriter(name);
    if (writer == 0 || writer == CurrentProcessID() || ProcessExists(writer)) continue;
    const std::string path = folder + name;
    const std::optional<TTransactionJournalContent> content = ReadTransactionJournal(path);
    if (!content) {
      // Cut off or damaged, it was never complete, so no table journal could
      // name it.
      PhysicalDeleteFile(path);
      continue;
    }
    if (!ListsOnlyTableJournals(*content))
      GetDataEngine().RaiseError(KOLVEX_FILECORRUPT,
                                 {.DatabaseName = RemoveTrailingBackslash(Directory),
                                  .TableName = path,
                                  .Message = "the transaction journal is damaged"});
    RemoveIfUnnamed(folder, name, *content, false);
  }
}

}  // namespace kolvex
