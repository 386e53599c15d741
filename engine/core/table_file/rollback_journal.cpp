#include "engine/core/table_file/rollback_journal.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/crc32.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

uint32_t JournalChecksum(std::span<const uint8_t> Bytes) {
  return Crc32(0, Bytes);
}

namespace {

constexpr uint32_t kSignature = 0x4A42524B;  // "KRBJ"
constexpr uint32_t kVersion = 3;
constexpr std::size_t kSignatureAt = 0;
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kSaltAt = 8;
constexpr std::size_t kOldLengthsAt = 16;
constexpr std::size_t kNameLengthAt = kOldLengthsAt + 8 * kTableFileKinds;
static_assert(kNameLengthAt + 4 == TJournalContent::kHeaderFixedLength);

// Where a version's header keeps its fields. Version 2 had no salt (its
// old lengths at 8, the name's length at 32) and sealed each entry with the
// CRC-32 of its bytes alone; a journal of it left by an earlier engine is
// put back like one of now.
struct THeaderLayout {
  std::size_t OldLengthsAt;
  std::size_t NameLengthAt;
  std::size_t FixedLength() const { return NameLengthAt + 4; }
};
constexpr uint32_t kUnsaltedVersion = 2;
constexpr THeaderLayout kLayout{kOldLengthsAt, kNameLengthAt};
constexpr THeaderLayout kUnsaltedLayout{8, 32};

// The most bytes one write call of a journal hands the system. The page
// cache keeps the bytes of one write in pages as large as the write, and
// every later small write into such a page walks all of its blocks: a
// journal written over by small flushes after a large one would cost
// several times what it costs written in calls of this size. Nothing reads
// a journal but a recovery.
constexpr int64_t kLargestJournalWrite = int64_t{64} << 10;

// Entry header fields, from the entry's start.
constexpr std::size_t kEntryFileKindAt = 0;
constexpr std::size_t kEntryOffsetAt = 1;
constexpr std::size_t kEntryLengthAt = 9;
static_assert(kEntryLengthAt + 4 == TJournalContent::kEntryHeaderLength);

// Puts the checksum of Out's bytes before At right at At.
void Seal(std::span<uint8_t> Out, std::size_t At) {
  PutLittleEndian(Out, At, JournalChecksum(Out.first(At)));
}

bool Sealed(std::span<const uint8_t> Bytes, std::size_t At) {
  return GetLittleEndian<uint32_t>(Bytes, At) == JournalChecksum(Bytes.first(At));
}

// An entry's checksum: of the salt's bytes, then of the entry's before its
// checksum, given in Parts one after the other.
uint32_t EntryChecksum(std::initializer_list<std::span<const uint8_t>> Parts, uint64_t Salt) {
  std::array<uint8_t, 8> salt{};
  PutLittleEndian(std::span<uint8_t>(salt), 0, Salt);
  uint32_t crc = Crc32(0, salt);
  for (const std::span<const uint8_t> part : Parts) crc = Crc32(crc, part);
  return crc;
}

}  // namespace

// ---- The image ----

namespace {

// A journal image as the pieces it is written in, one after the other: the
// header (when there is one), then per entry its frame's head, its bytes
// where the entry holds them, and its checksum. A journal is about as large
// as the flush it covers: writing it from the pieces spares joining them.
class TJournalPieces {
 public:
  // The whole image of Content, sealed under Salt.
  TJournalPieces(const TJournalContent& Content, uint64_t Salt) : TJournalPieces(Content.Entries) {
    const std::string& transactionJournal = Content.TransactionJournal;
    FHeader.resize(Content.HeaderLength());
    const std::span<uint8_t> out(FHeader);
    PutLittleEndian(out, kSignatureAt, kSignature);
    PutLittleEndian(out, kVersionAt, kVersion);
    PutLittleEndian(out, kSaltAt, Salt);
    for (std::size_t kind = 0; kind < kTableFileKinds; ++kind)
      PutLittleEndian(out, kOldLengthsAt + 8 * kind, Content.OldLengths[kind]);
    PutLittleEndian(out, kNameLengthAt, static_cast<uint32_t>(transactionJournal.size()));
    std::copy(transactionJournal.begin(), transactionJournal.end(),
              FHeader.begin() + TJournalContent::kHeaderFixedLength);
    Seal(out, FHeader.size() - TJournalContent::kChecksumLength);
    FPieces.push_back({FHeader.data(), static_cast<int64_t>(FHeader.size())});
    AddEntries(Content.Entries, Salt);
  }
  // The image of Entries alone, sealed under Salt, to go after a header with
  // that salt and the entries before them.
  TJournalPieces(std::span<const TJournalEntry> Entries, uint64_t Salt) : TJournalPieces(Entries) {
    AddEntries(Entries, Salt);
  }

  std::span<const TWritePiece> Pieces() const { return FPieces; }
  int64_t Size() const {
    int64_t size = 0;
    for (const TWritePiece& piece : FPieces) size += piece.Size;
    return size;
  }
  std::vector<uint8_t> Joined() const {
    std::vector<uint8_t> image;
    image.reserve(static_cast<std::size_t>(Size()));
    for (const TWritePiece& piece : FPieces) {
      const auto* data = static_cast<const uint8_t*>(piece.Data);
      image.insert(image.end(), data, data + piece.Size);
    }
    return image;
  }

 private:
  using TEntryHead = std::array<uint8_t, TJournalContent::kEntryHeaderLength>;
  using TEntrySeal = std::array<uint8_t, TJournalContent::kChecksumLength>;

  // Room for the entries' pieces, so that none moves once pointed at.
  explicit TJournalPieces(std::span<const TJournalEntry> Entries) {
    FHeads.reserve(Entries.size());
    FSeals.reserve(Entries.size());
    FPieces.reserve(1 + 3 * Entries.size());
  }

  void AddEntries(std::span<const TJournalEntry> Entries, uint64_t Salt) {
    for (const TJournalEntry& entry : Entries) {
      TEntryHead& head = FHeads.emplace_back();
      PutLittleEndian(std::span<uint8_t>(head), kEntryFileKindAt, entry.FileKind);
      PutLittleEndian(std::span<uint8_t>(head), kEntryOffsetAt, entry.Offset);
      PutLittleEndian(std::span<uint8_t>(head), kEntryLengthAt,
                      static_cast<int32_t>(entry.Bytes.size()));
      TEntrySeal& seal = FSeals.emplace_back();
      PutLittleEndian(std::span<uint8_t>(seal), 0, EntryChecksum({head, entry.Bytes}, Salt));
      FPieces.push_back({head.data(), static_cast<int64_t>(head.size())});
      FPieces.push_back({entry.Bytes.data(), static_cast<int64_t>(entry.Bytes.size())});
      FPieces.push_back({seal.data(), static_cast<int64_t>(seal.size())});
    }
  }

  std::vector<uint8_t> FHeader;
  std::vector<TEntryHead> FHeads;
  std::vector<TEntrySeal> FSeals;
  std::vector<TWritePiece> FPieces;
};

}  // namespace

std::vector<uint8_t> TJournalContent::Encode() const {
  return TJournalPieces(*this, 0).Joined();
}

TJournalState TJournalContent::DecodeFrom(std::span<const uint8_t> Image) {
  if (Image.empty() || (Image.size() >= 4 && GetLittleEndian<uint32_t>(Image, kSignatureAt) == 0))
    return TJournalState::jsEmpty;
  const bool unsalted = Image.size() >= kVersionAt + 4 &&
                        GetLittleEndian<uint32_t>(Image, kVersionAt) == kUnsaltedVersion;
  const THeaderLayout& layout = unsalted ? kUnsaltedLayout : kLayout;
  if (Image.size() < layout.FixedLength() + kChecksumLength) return TJournalState::jsCutOff;
  const uint32_t nameLength = GetLittleEndian<uint32_t>(Image, layout.NameLengthAt);
  if (Image.size() - layout.FixedLength() - kChecksumLength < nameLength)
    return TJournalState::jsCutOff;
  const std::size_t headerEnd = layout.FixedLength() + nameLength;
  if (!Sealed(Image, headerEnd)) return TJournalState::jsCutOff;
  if (GetLittleEndian<uint32_t>(Image, kSignatureAt) != kSignature ||
      (!unsalted && GetLittleEndian<uint32_t>(Image, kVersionAt) != kVersion))
    return TJournalState::jsDamaged;
  TJournalContent read;
  for (std::size_t kind = 0; kind < kTableFileKinds; ++kind) {
    read.OldLengths[kind] = GetLittleEndian<int64_t>(Image, layout.OldLengthsAt + 8 * kind);
    if (read.OldLengths[kind] < -1) return TJournalState::jsDamaged;
  }
  read.TransactionJournal.assign(Image.begin() + static_cast<std::ptrdiff_t>(layout.FixedLength()),
                                 Image.begin() + static_cast<std::ptrdiff_t>(headerEnd));
  const std::optional<uint64_t> salt =
      unsalted ? std::nullopt : std::optional(GetLittleEndian<uint64_t>(Image, kSaltAt));
  if (!DecodeEntries(Image.subspan(headerEnd + kChecksumLength), salt, read.OldLengths,
                     read.Entries))
    return TJournalState::jsDamaged;
  *this = std::move(read);
  return TJournalState::jsWhole;
}

bool DecodeEntries(std::span<const uint8_t> Bytes, std::optional<uint64_t> Salt,
                   const std::array<int64_t, kTableFileKinds>& OldLengths,
                   std::vector<TJournalEntry>& Entries) {
  constexpr std::size_t kEntryHeaderLength = TJournalContent::kEntryHeaderLength;
  constexpr std::size_t kChecksumLength = TJournalContent::kChecksumLength;
  const auto entrySealed = [&](std::span<const uint8_t> Entry, std::size_t At) {
    return !Salt ? Sealed(Entry, At)
                 : GetLittleEndian<uint32_t>(Entry, At) == EntryChecksum({Entry.first(At)}, *Salt);
  };
  // Entries up to the first that was cut off while written: the write in
  // place it covers never began, nor any after it.
  for (std::size_t at = 0;;) {
    const std::span<const uint8_t> rest = Bytes.subspan(at);
    if (rest.size() < kEntryHeaderLength + kChecksumLength) break;
    const int32_t length = GetLittleEndian<int32_t>(rest, kEntryLengthAt);
    if (length < 0 ||
        rest.size() - kEntryHeaderLength - kChecksumLength < static_cast<std::size_t>(length))
      break;
    const std::size_t entryEnd = kEntryHeaderLength + static_cast<std::size_t>(length);
    if (!entrySealed(rest, entryEnd)) break;
    TJournalEntry entry;
    entry.FileKind = GetLittleEndian<uint8_t>(rest, kEntryFileKindAt);
    entry.Offset = GetLittleEndian<int64_t>(rest, kEntryOffsetAt);
    if (entry.FileKind >= kTableFileKinds || length < 1) return false;
    // The bytes stood within the file as it was before the first write.
    const int64_t oldLength = OldLengths[entry.FileKind];
    if (entry.Offset < 0 || entry.Offset > oldLength || length > oldLength - entry.Offset)
      return false;
    entry.Bytes.assign(rest.begin() + kEntryHeaderLength, rest.begin() + entryEnd);
    Entries.push_back(std::move(entry));
    at += entryEnd + kChecksumLength;
  }
  return true;
}

bool TJournalContent::NamesOnly(std::span<TEngineFile* const, kTableFileKinds> Files) const {
  // An entry lies within its file's old length, which is not -1 then.
  for (std::size_t kind = 0; kind < kTableFileKinds; ++kind)
    if (OldLengths[kind] >= 0 && Files[kind] == nullptr) return false;
  return true;
}

void RestoreBeforeImages(const TJournalContent& Content,
                         std::span<TEngineFile* const, kTableFileKinds> Files, bool Sync) {
  // Last first: where a range was imaged twice, the first image stays.
  for (auto entry = Content.Entries.rbegin(); entry != Content.Entries.rend(); ++entry)
    Files[entry->FileKind]->WriteAt(entry->Offset, entry->Bytes.data(),
                                    static_cast<int32_t>(entry->Bytes.size()));
  for (std::size_t kind = 0; kind < kTableFileKinds; ++kind) {
    TEngineFile* file = Files[kind];
    if (file == nullptr || Content.OldLengths[kind] < 0) continue;
    if (file->GetSize() > Content.OldLengths[kind]) file->SetSize(Content.OldLengths[kind]);
    if (Sync) file->Flush();
  }
}

// ---- Names ----

std::string RollbackJournalName(const std::string& DataFileName) {
  return NativeFileName(DataFileName) + std::string(kRollbackJournalSuffix);
}

namespace {

// Raises ErrorCode, or the engine's code for the system's error when 0,
// with the system's error pending.
[[noreturn]] void RaiseJournalError(const std::string& JournalName, uint16_t ErrorCode = 0) {
  TDataEngine& engine = GetDataEngine();
  const uint16_t systemCode = engine.OSError();
  engine.RaiseError(ErrorCode != 0 ? ErrorCode : systemCode, {.TableName = JournalName});
}

}  // namespace

void DeleteRollbackJournal(const std::string& DataFileName) {
  const std::string name = RollbackJournalName(DataFileName);
  TFileIdentity identity;
  if (PhysicalPathIdentity(name, identity) && !PhysicalDeleteFile(name) && errno != ENOENT)
    RaiseJournalError(name);
}

void MoveRollbackJournal(const std::string& JournalName, const std::string& DataFileName) {
  TRollbackJournal journal;
  journal.SetFileName(JournalName);
  const bool holdsBytes = journal.HoldsBytes();
  journal.Close();
  TFileIdentity identity;
  if (!PhysicalPathIdentity(JournalName, identity)) return;
  const std::string target = RollbackJournalName(DataFileName);
  if (target == JournalName) return;
  if (!holdsBytes ? !PhysicalDeleteFile(JournalName) : !PhysicalReplaceFile(JournalName, target))
    RaiseJournalError(JournalName);
}

// ---- The file ----

TRollbackJournal::~TRollbackJournal() {
  Close();
}

void TRollbackJournal::SetFileName(std::string Name) {
  Close();
  FFileName = std::move(Name);
}

void TRollbackJournal::Close() {
  if (FHandle >= 0) ClosePhysicalFile(FHandle);
  FHandle = -1;
  FSize = 0;
  FImagesWritten = false;
}

void TRollbackJournal::RaiseFileError(uint16_t ErrorCode) const {
  RaiseJournalError(FFileName, ErrorCode);
}

namespace {

// Whether the file open at Handle holds bytes: 1 for a signature that is
// not an emptied journal's zeros, or for part of one (cut off while
// written); 0 for zeros or no bytes; -1 when the read fails.
int SignatureHoldsBytes(int Handle) {
  std::array<uint8_t, 4> signature{};
  const int64_t read = PhysicalRead(Handle, kSignatureAt, signature.data(), 4);
  if (read < 0) return -1;
  if (read < 4) return read > 0 ? 1 : 0;
  return GetLittleEndian<uint32_t>(std::span<const uint8_t>(signature), 0) != 0 ? 1 : 0;
}

}  // namespace

bool TRollbackJournal::HoldsBytes() {
  TFileIdentity named;
  const bool exists = PhysicalPathIdentity(FFileName, named);
  if (FHandle >= 0 && (!exists || !named.SameFile(FOpenIdentity))) {
    ClosePhysicalFile(FHandle);
    FHandle = -1;
    FImagesWritten = false;
  }
  if (!exists || named.Size == 0) return false;
  // The handle is kept for the next look; a file this process may only
  // read (a read-only table's) is looked at through a handle of its own.
  int handle = FHandle;
  if (handle < 0) {
    handle = OpenPhysicalFile(FFileName, false, false);
    if (handle >= 0 && PhysicalHandleIdentity(handle, FOpenIdentity)) {
      FHandle = handle;
    } else {
      if (handle >= 0) ClosePhysicalFile(handle);
      handle = OpenPhysicalFile(FFileName, true, false);
      if (handle < 0 && errno == ENOENT) return false;
      if (handle < 0) RaiseFileError();
    }
  }
  const int holdsBytes = SignatureHoldsBytes(handle);
  const int failure = errno;
  if (handle != FHandle) ClosePhysicalFile(handle);
  errno = failure;
  if (holdsBytes < 0) RaiseFileError(KOLVEX_READERR);
  return holdsBytes > 0;
}

void TRollbackJournal::Open(bool Create, bool Sync) {
  if (FHandle >= 0) return;
  int handle = OpenPhysicalFile(FFileName, false, false);
  if (handle < 0 && errno == ENOENT && Create) {
    // Made under the table's write lock, where no one else makes it.
    const int created = CreatePhysicalFile(FFileName);
    if (created < 0) RaiseFileError();
    ClosePhysicalFile(created);
    const std::size_t slash = FFileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : FFileName.substr(0, slash + 1);
    if (Sync && !PhysicalFlushDirectory(folder)) RaiseFileError();
    handle = OpenPhysicalFile(FFileName, false, false);
  }
  if (handle < 0) RaiseFileError();
  if (!PhysicalHandleIdentity(handle, FOpenIdentity)) {
    ClosePhysicalFile(handle);
    RaiseFileError();
  }
  FHandle = handle;
}

uint64_t TRollbackJournal::NewSalt() {
  if (FSaltSeed == 0) {
    std::random_device device;
    FSaltSeed = ((uint64_t{device()} << 32) | device()) | 1;
  }
  // An odd step: no value comes back before 2^64 draws.
  constexpr uint64_t kStep = 0x9E3779B97F4A7C15;
  return FSaltSeed + ++FSaltCounter * kStep;
}

void TRollbackJournal::Write(const TJournalContent& Content, bool Sync) {
  Open(true, Sync);
  const uint64_t salt = NewSalt();
  const TJournalPieces image(Content, salt);
  const int64_t size = image.Size();
  // What lies past the image, the bytes of an earlier journal, fails its
  // checksums under the new salt: the journal holds the image alone.
  const int fault = GetDataEngine().WriteFault(FFileName);
  if (fault != 0) errno = fault;
  const bool written =
      fault == 0 &&
      PhysicalWriteGathered(FHandle, 0, image.Pieces(), kLargestJournalWrite) == size &&
      (!Sync || PhysicalFlush(FHandle));
  if (!written) {
    const int failure = errno;
    // Cut off or not, nothing was written in place: the journal goes.
    PhysicalTruncate(FHandle, 0);
    FSize = 0;
    errno = failure;
    RaiseFileError(KOLVEX_WRITEERR);
  }
  FSize = size;
  FSalt = salt;
  FImagesWritten = true;
}

void TRollbackJournal::Append(std::span<const TJournalEntry> Entries, bool Sync) {
  Open(false, false);
  const TJournalPieces image(Entries, FSalt);
  const int64_t size = image.Size();
  const int fault = GetDataEngine().WriteFault(FFileName);
  if (fault != 0) errno = fault;
  const bool written =
      fault == 0 &&
      PhysicalWriteGathered(FHandle, FSize, image.Pieces(), kLargestJournalWrite) == size &&
      (!Sync || PhysicalFlush(FHandle));
  if (!written) {
    const int failure = errno;
    // The next append goes where this one began. Whole entries of this one
    // left meanwhile are harmless: each holds what its range held then, and
    // an earlier image of the range, put back after it, wins.
    PhysicalTruncate(FHandle, FSize);
    errno = failure;
    RaiseFileError(KOLVEX_WRITEERR);
  }
  FSize += size;
}

void TRollbackJournal::Invalidate(bool Sync) {
  Open(false, false);
  const int fault = GetDataEngine().WriteFault(FFileName);
  if (fault != 0) errno = fault;
  constexpr std::array<uint8_t, 4> kZeros{};
  if (fault != 0 || PhysicalWrite(FHandle, kSignatureAt, kZeros.data(), 4) != 4 ||
      (Sync && !PhysicalFlush(FHandle)))
    RaiseFileError(KOLVEX_WRITEERR);
  FSize = 0;
  FImagesWritten = false;
}

std::vector<TJournalEntry> TRollbackJournal::ReadEntries(
    int64_t At, const std::array<int64_t, kTableFileKinds>& OldLengths) {
  Open(false, false);
  if (At < 0 || At > FSize) RaiseFileError(KOLVEX_READERR);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(FSize - At));
  const auto count = static_cast<int64_t>(bytes.size());
  if (count > 0 && PhysicalRead(FHandle, At, bytes.data(), count) != count)
    RaiseFileError(KOLVEX_READERR);
  std::vector<TJournalEntry> entries;
  if (!DecodeEntries(bytes, FSalt, OldLengths, entries)) RaiseFileError(KOLVEX_FILECORRUPT);
  return entries;
}

TJournalState TRollbackJournal::Read(TJournalContent& Content) {
  Open(false, false);
  const int64_t size = PhysicalFileSize(FHandle);
  if (size < 0) RaiseFileError();
  // The header first: an emptied journal's entries are not worth reading.
  constexpr int64_t kHeaderProbe = 4096;
  std::vector<uint8_t> image(static_cast<std::size_t>(std::min(size, kHeaderProbe)));
  const auto readImage = [&] {
    const auto count = static_cast<int64_t>(image.size());
    if (count > 0 && PhysicalRead(FHandle, 0, image.data(), count) != count)
      RaiseFileError(KOLVEX_READERR);
  };
  readImage();
  TJournalState state = Content.DecodeFrom(image);
  // A header longer than the probe reads as cut off until read whole.
  if (size > kHeaderProbe &&
      (state == TJournalState::jsWhole || state == TJournalState::jsCutOff)) {
    image.resize(static_cast<std::size_t>(size));
    readImage();
    state = Content.DecodeFrom(image);
  }
  return state;
}

}  // namespace kolvex
