/*
 * Keeps a table's index file: it loads, checks, changes, writes back and repairs the header and
 * the 32 index definitions that stand before the B+-tree pages. Opening takes the page size and
 * cipher context from the data file, then reads the header, then the definitions, since each step
 * relies on the one before. Changes go to FHeader and FIndexDefinitions in memory and mark them
 * dirty; WriteHeader and WriteIndexDefinitions bring them to disk. CheckHeader and RepairHeader
 * share one set of checks, which mends a copy of the definitions that the caller then drops or
 * keeps.
 */
#include "engine/core/table_file/index_file.h"

#include <algorithm>
#include <limits>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/sql_text.h"
#include "engine/core/text/string_routines.h"

namespace kolvex {

namespace {

// Bytes of all 32 definition images.
constexpr int32_t kIndexDefinitionsSize = kIndexSlotCount * TIndexDefinition::kEncodedLength;

// The name errors about the primary index carry.

// What a repair adds to a fault's message.
constexpr std::string_view kFixed = ", error fixed";
constexpr std::string_view kFixedFieldRemoved = ", error fixed and field removed from index";
constexpr std::string_view kFixedIndexRemoved = ", error fixed and index removed";

// The span points into Images, which must outlive it and keep its size. At 768 bytes a slot, slot
// 2 covers bytes 1536..2303.
std::span<uint8_t, TIndexDefinition::kEncodedLength> DefinitionImage(std::vector<uint8_t>& Images,
                                                                     int32_t IndexPos) {
  constexpr std::size_t kImageSize = TIndexDefinition::kEncodedLength;
  return std::span<uint8_t, kImageSize>(Images.data() + kImageSize * IndexPos, kImageSize);
}

// The slots whose definitions are stored: 0..IndexCount and the full-text slot.
bool IsStoredSlot(int32_t IndexPos, uint8_t IndexCount) {
  // With IndexCount 2 this holds for slots 0, 1, 2 and 31; slots 3..30 are skipped on reading and
  // written as zeros.
  return IndexPos <= IndexCount || IndexPos == kTextIndexPos;
}

// Both arrays shift together, so that each direction flag stays with its field. The shift does not
// fill the last entry, so it is cleared by hand, or a full list would seem to keep a field too
// many. Fields 5, 0, 7 with Entry 1 become 5, 7.
void RemoveKeyField(TIndexDefinition& Slot, int32_t Entry) {
  std::shift_left(Slot.KeyFields.begin() + Entry, Slot.KeyFields.end(), 1);
  std::shift_left(Slot.KeyDescendingFields.begin() + Entry, Slot.KeyDescendingFields.end(), 1);
  Slot.KeyFields.back() = 0;
  Slot.KeyDescendingFields.back() = false;
}

}  // namespace

TIndexFile::TIndexFile(TBufferedFileOwner* Owner, TDataFile& DataFile)
    : TBufferedFile(Owner), FDataFile(DataFile) {}

std::string TIndexFile::ProperFileName() const {
  return FDataFile.ProperFileName();
}

// ---- Opening, creating and closing ----

void TIndexFile::TakeTableSettings() {
  // Settings are gathered in locals and checked first, so that a raise leaves the former page size
  // and cipher context in place.
  const int32_t pageSize = FDataFile.IndexPageSize();
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) Raise(KOLVEX_HEADERCORRUPT);
  void* cryptoData = nullptr;
  if (FDataFile.Encrypted()) {
    cryptoData = FDataFile.CryptoData();
    // Stands in for the table's password check: nothing can be read without one.
    if (cryptoData == nullptr) Raise(KOLVEX_NOTSUFFTABLERIGHTS);
  }
  FIndexPageSize = pageSize;
  FCryptoData = cryptoData;
  // Holds one whole page for PlainPageImage to decipher into; a table without encryption needs no
  // copy and gets an empty buffer.
  FPlainPageImage.assign(FCryptoData != nullptr ? FIndexPageSize : 0, 0);
}

// Once the base has opened the file, a raise from a later step closes it again before the error
// passes on, so that no half-loaded file stays open.
void TIndexFile::OpenFile() {
  TBufferedFile::OpenFile();
  try {
    FHeader = {};
    ClearDefinitions();
    TakeTableSettings();
    ReadHeader();
    ReadIndexDefinitions();
    // Comes last because BufferSize and IOBlocksUsed give this file's values only after the page
    // size and the header are loaded.
    InitializeBuffers();
  } catch (...) {
    CloseFile();
    throw;
  }
}

// Definition changes not yet written are dropped here together with their dirty flag, so
// WriteIndexDefinitions has to run before closing if they are to last.
void TIndexFile::CloseFile() {
  ClearDefinitions();
  TBufferedFile::CloseFile();
}

void TIndexFile::CreateFile() {
  // Taken before the file is created: a bad page size or a missing cipher context then raises
  // without leaving a new file behind.
  TakeTableSettings();
  TBufferedFile::CreateFile();
  FHeader = {};
  ClearDefinitions();
  FHeader.Prologue = TTableFilePrologue::ForNewFile();
  FHeader.IsDirty = true;
}

void TIndexFile::ClearDefinitions() {
  FIndexDefinitions = {};
  FIndexesAreDirty = false;
}

// ---- The header ----

void TIndexFile::ReadHeader() {
  std::array<uint8_t, TIndexHeader::kEncodedLength> image{};
  const int32_t bytesRead = ReadAt(0, image.data(), TIndexHeader::kEncodedLength, true);
  if (bytesRead != TIndexHeader::kEncodedLength) RaiseDamaged(KOLVEX_HEADERCORRUPT);
  // The header is enciphered as a whole, prologue included, so it must be plain before the version
  // and signature can be judged.
  Decipher(image);
  // Judged before the rest is decoded, so that a file of another version is reported with its own
  // code and not as a corrupt header.
  if (const uint16_t error = TTableFilePrologue::RefusalError(
          std::span(image).first<TTableFilePrologue::kEncodedLength>()))
    RaiseDamaged(error);
  TIndexHeader header;
  if (!header.DecodeFrom(image)) RaiseDamaged(KOLVEX_HEADERCORRUPT);
  // Replaced only after all checks have passed; a raise above leaves the header in memory as it
  // was.
  FHeader = header;
  // The stored flag is whatever stood in memory at the time of writing, often true, and says
  // nothing about the header just read.
  FHeader.IsDirty = false;
}

bool TIndexFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  // The new stamp is kept only once it is on disk: a stamp in memory that the
  // file lacks would make the next CheckForChanges see another process.
  TIndexHeader written = FHeader;
  written.Prologue.UpdateStamp = AddWrapping(written.Prologue.UpdateStamp, 1);
  std::array<uint8_t, TIndexHeader::kEncodedLength> image{};
  written.EncodeTo(image);
  Encipher(image);
  // If this raises, the dirty flag is still set and the next WriteHeader tries again.
  WriteAt(0, image.data(), TIndexHeader::kEncodedLength);
  FHeader.Prologue.UpdateStamp = written.Prologue.UpdateStamp;
  SetWrittenTo(true);
  FHeader.IsDirty = false;
  return true;
}

// Writes nothing itself; it adds the byte ranges a write would touch. HeaderWritten counts the
// header in even when it is clean. The definitions go as one range of 32 x 768 = 24576 bytes from
// offset 512. The result speaks for the header alone, not for the definitions.
bool TIndexFile::ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>& Writes) const {
  const bool header = HeaderWritten || FHeader.IsDirty;
  if (header) Writes.push_back({0, TIndexHeader::kEncodedLength});
  if (FIndexesAreDirty) Writes.push_back({TIndexHeader::kEncodedLength, kIndexDefinitionsSize});
  return header;
}

// With both flags set, the next unforced WriteHeader and WriteIndexDefinitions write their parts
// in full, whether or not anything in them changed.
void TIndexFile::RewriteHeaderArea() {
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

// Counts in memory and leaves the writing to WriteHeader, which counts once more: stamp 7 becomes
// 8 here and 9 on disk.
void TIndexFile::UpdateHeaderStamp() {
  FHeader.Prologue.UpdateStamp = AddWrapping(FHeader.Prologue.UpdateStamp, 1);
  FHeader.IsDirty = true;
  SetWrittenTo(true);
}

void TIndexFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  EmptyHeader();
}

// Changes FHeader alone. IndexCount stays as well, so the indexes remain known but have no trees.
void TIndexFile::EmptyHeader() {
  FHeader.Prologue.VersionNum = TDataEngine::kTableFileVersion;
  // The update stamp goes on counting: emptied files counted from 0 again
  // would come back to stamps that a reader took for a state before them.
  FHeader.Prologue.NextEnding = 1;
  // With no free page and NextEnding at 1, IOBlocksUsed gives 0 and GetNextFreePageNumber hands
  // out page 1 next.
  FHeader.Prologue.NextFree = 0;
  // The roots have to go with the pages: a root of 5 kept beside a NextEnding of 1 would be raised
  // as corruption when next read.
  FHeader.RootPages = {};
  FHeader.DataRootPages = {};
  FHeader.IsDirty = true;
}

// ---- The definitions ----

void TIndexFile::ReadIndexDefinitions() {
  std::vector<uint8_t> images(kIndexDefinitionsSize);
  const int32_t bytesRead =
      ReadAt(TIndexHeader::kEncodedLength, images.data(), kIndexDefinitionsSize, true);
  if (bytesRead != kIndexDefinitionsSize) RaiseDamaged(KOLVEX_HEADERCORRUPT);
  // All 32 images were enciphered as one buffer, so they are deciphered in one piece and not slot
  // by slot.
  Decipher(images);
  // Decoded into a local array, so that a damaged definition leaves FIndexDefinitions untouched.
  // Slots that are not stored keep their default state.
  std::array<TIndexDefinition, kIndexSlotCount> definitions;
  // Relies on IndexCount, so ReadHeader must have run before.
  for (int32_t pos = 0; pos < kIndexSlotCount; ++pos)
    if (IsStoredSlot(pos, FHeader.IndexCount) &&
        !definitions[pos].DecodeFrom(DefinitionImage(images, pos)))
      RaiseDamaged(KOLVEX_HEADERCORRUPT);
  FIndexDefinitions = std::move(definitions);
  FIndexesAreDirty = false;
}

// Writes all 32 slots even when one changed, since an encrypted table keeps them as a single
// enciphered buffer.
bool TIndexFile::WriteIndexDefinitions(bool Force) {
  if (!Force && !FIndexesAreDirty) return false;
  // Starts as zeros, so that what memory still holds in slots past IndexCount does not reach the
  // disk.
  std::vector<uint8_t> images(kIndexDefinitionsSize, 0);
  for (int32_t pos = 0; pos < kIndexSlotCount; ++pos)
    if (IsStoredSlot(pos, FHeader.IndexCount))
      FIndexDefinitions[pos].EncodeTo(DefinitionImage(images, pos));
  Encipher(images);
  WriteAt(TIndexHeader::kEncodedLength, images.data(), kIndexDefinitionsSize);
  if (ForceBufferFlush()) Flush();
  // Cleared after the write and any flush, so that a raise from either leaves the definitions due
  // for writing.
  FIndexesAreDirty = false;
  return true;
}

// Accepts any slot of the arrays, also one past IndexCount; it keeps a uint8_t, which can reach
// 255, from indexing beyond 31.
void TIndexFile::CheckSlot(uint8_t IndexPos) const {
  if (IndexPos >= kIndexSlotCount) RaiseCorruptError();
}

// A change made through the reference does not set FIndexesAreDirty, so it needs a forced write or
// another change that does. DeleteIndex can move a different index into the slot while the
// reference is held.
TIndexDefinition& TIndexFile::GetIndexDefinition(uint8_t IndexPos) {
  CheckSlot(IndexPos);
  return FIndexDefinitions[IndexPos];
}

// Copies field by field, not as a whole: IndexChanged has to start false whatever Buffer says, and
// Buffer's RemoveIndex is not taken over.
void TIndexFile::CopyKeyDescription(const TIndexDefinition& Buffer, TIndexDefinition& Slot) {
  Slot.IndexName = CutName(Buffer.IndexName, kMaxIndexNameLength);
  Slot.KeySize = Buffer.KeySize;
  Slot.KeyDescending = Buffer.KeyDescending;
  Slot.KeyCaseInsensitive = Buffer.KeyCaseInsensitive;
  Slot.KeyUnique = Buffer.KeyUnique;
  Slot.KeyCompressionType = Buffer.KeyCompressionType;
  Slot.NoKeyStatistics = Buffer.NoKeyStatistics;
  Slot.KeyFieldCount = Buffer.KeyFieldCount;
  Slot.KeyFields = Buffer.KeyFields;
  Slot.KeyDescendingFields = Buffer.KeyDescendingFields;
  Slot.IndexChanged = false;
}

// The root is set to 0 because a tree built on the former keys cannot serve the new ones.
// IndexCount is not raised, so a slot past it other than 31 stays unwritten until the count covers
// it.
void TIndexFile::SetIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Buffer) {
  CheckSlot(IndexPos);
  CopyKeyDescription(Buffer, FIndexDefinitions[IndexPos]);
  FHeader.RootPages[IndexPos] = 0;
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

// The root page stays and the present tree goes on being used, so the new field numbers and
// directions must yield the same keys as before. KeySize, KeyFieldCount and the flags of Buffer
// are ignored.
void TIndexFile::UpdateIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Buffer) {
  CheckSlot(IndexPos);
  TIndexDefinition& slot = FIndexDefinitions[IndexPos];
  slot.IndexName = CutName(Buffer.IndexName, kMaxIndexNameLength);
  slot.KeyFields = Buffer.KeyFields;
  slot.KeyDescendingFields = Buffer.KeyDescendingFields;
  FIndexesAreDirty = true;
}

// ---- Adding and deleting indexes ----

void TIndexFile::RaiseDamaged(uint16_t Code) const {
  GetDataEngine().RaiseError(
      Code, {.TableName = ProperFileName(),
             .Message = "its index file " + ExtractFileName(FileName()) + " is damaged"});
}

void TIndexFile::RaiseIndexError(uint16_t Code, const std::string& IndexName,
                                 const std::string& FieldName) const {
  GetDataEngine().RaiseError(
      Code, {.TableName = ProperFileName(), .FieldName = FieldName, .IndexName = IndexName});
}

// Key entries are unsigned, while the data file knows the two system fields by negative numbers:
// 0xFFFF becomes -1 and 0xFFFE becomes -2. Callers must expect null for a number the table does
// not have.
TFieldDefinition* TIndexFile::KeyField(uint16_t FieldNumber) const {
  if (FieldNumber == kRecordIDFieldNum) return FDataFile.GetFieldDefinitionByNumber(-1);
  if (FieldNumber == kRecordHashFieldNum) return FDataFile.GetFieldDefinitionByNumber(-2);
  return FDataFile.GetFieldDefinitionByNumber(FieldNumber);
}

void TIndexFile::CheckNoBlobKeyFields(const TIndexDefinition& Definition,
                                      const std::string& IndexName) const {
  // KeyFieldCount is a byte and could say 200, so it is held to the 128 entries there are. A field
  // the table lacks passes here; only a BLOB raises.
  const int32_t count = std::min<int32_t>(Definition.KeyFieldCount, kMaxKeyFields);
  for (int32_t i = 0; i < count; ++i)
    if (const TFieldDefinition* field = KeyField(Definition.KeyFields[i]);
        field != nullptr && field->DataType == kDataTypeBlob)
      RaiseIndexError(KOLVEX_SEARCHCOLREQD, IndexName, field->FieldName);
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition) {
  const std::string name(kPrimaryIndexName);
  TIndexDefinition& slot = FIndexDefinitions[kPrimaryIndexPos];
  // KeySize 0 marks a slot that was not set up yet. That slot or the automatic index may be
  // replaced, but a defined primary index may not. The checks all precede the copy, so a raise
  // leaves the slot unchanged.
  if (slot.KeySize != 0 && !AutoPrimaryIndex()) RaiseIndexError(KOLVEX_PRIMARYKEYREDEFINE, name);
  if (NewIndexDefinition.KeyFieldCount > kMaxKeyFields) RaiseIndexError(KOLVEX_INDEXLIMIT, name);
  CheckNoBlobKeyFields(NewIndexDefinition, name);
  CopyKeyDescription(NewIndexDefinition, slot);
  // Slot 0 has no name and is unique whatever the caller passed; VerifyIndexSlot reports anything
  // else as a fault.
  slot.IndexName.clear();
  slot.KeyUnique = true;
  FHeader.RootPages[kPrimaryIndexPos] = 0;
  FHeader.DataRootPages[kPrimaryIndexPos] = 0;
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition) {
  const std::string& name = NewIndexDefinition.IndexName;
  // With 30 secondary indexes in use the next slot would be 31, which belongs to the full-text
  // index.
  if (FHeader.IndexCount >= kMaxSecondaryIndexes ||
      NewIndexDefinition.KeyFieldCount > kMaxKeyFields)
    RaiseIndexError(KOLVEX_INDEXLIMIT, name);
  // The trimmed name serves the checks alone; the slot gets the name as passed, cut to its room.
  const std::string trimmed = TrimStr(name);
  if (trimmed.empty()) RaiseIndexError(KOLVEX_INDEXNAMEREQUIRED, name);
  if (!IsIdentStartChar(trimmed.front())) RaiseIndexError(KOLVEX_INVALIDINDEXNAME, name);
  for (int32_t pos = 1; pos <= FHeader.IndexCount; ++pos)
    if (CompareNoCase(TrimStr(FIndexDefinitions[pos].IndexName), trimmed) == 0)
      RaiseIndexError(KOLVEX_INDEXEXISTS, name);
  CheckNoBlobKeyFields(NewIndexDefinition, name);
  // The new index goes right behind the last one, which keeps slots 1..IndexCount free of gaps, as
  // the loops over them expect.
  const uint8_t pos = FHeader.IndexCount + 1;
  CopyKeyDescription(NewIndexDefinition, FIndexDefinitions[pos]);
  FHeader.IndexCount = pos;
  // The slot may still hold page numbers of an earlier use; 0 says that the new index has no tree
  // yet.
  FHeader.RootPages[pos] = 0;
  FHeader.DataRootPages[pos] = 0;
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

// There are three cases: a secondary slot in use is closed up when AdjustIndexDefinitions is set,
// the primary slot falls back to the automatic index, and otherwise just the root is forgotten
// while the definition stays.
void TIndexFile::DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions) {
  CheckSlot(IndexPos);
  const bool secondaryInUse = IndexPos >= 1 && IndexPos <= FHeader.IndexCount;
  // Of four indexes, deleting slot 2 moves 3 to 2 and 4 to 3 and leaves a count of 3. The last
  // copy is from slot 30 to 29, so the text index in slot 31 is not moved.
  if (AdjustIndexDefinitions && secondaryInUse) {
    // The later slots move down one, with their pages.
    for (int32_t pos = IndexPos; pos < kMaxSecondaryIndexes; ++pos) {
      FIndexDefinitions[pos] = std::move(FIndexDefinitions[pos + 1]);
      FHeader.RootPages[pos] = FHeader.RootPages[pos + 1];
      FHeader.DataRootPages[pos] = FHeader.DataRootPages[pos + 1];
    }
    // Slot 30 has no successor to take over, so it is cleared, or the last index would stand there
    // twice.
    FIndexDefinitions[kMaxSecondaryIndexes] = {};
    FHeader.RootPages[kMaxSecondaryIndexes] = 0;
    FHeader.DataRootPages[kMaxSecondaryIndexes] = 0;
    --FHeader.IndexCount;
  } else if (IndexPos == kPrimaryIndexPos) {
    if (!AutoPrimaryIndex()) {
      FHeader.RootPages[kPrimaryIndexPos] = 0;
      // The table is not left without a primary index: a defined one gives way to the automatic
      // one, whose tree is still to be built.
      FIndexDefinitions[kPrimaryIndexPos] = AutoPrimaryIndexDefinition();
    }
  } else {
    FHeader.RootPages[IndexPos] = 0;
  }
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

// Slot 0 is searched too, so an empty NewName matches the primary index. The text index in slot 31
// is not searched.
bool TIndexFile::IndexExists(std::string_view NewName) const {
  for (int32_t pos = 0; pos <= FHeader.IndexCount; ++pos)
    if (CompareNoCase(FIndexDefinitions[pos].IndexName, NewName) == 0) return true;
  return false;
}

// Looks at the first key field alone, so a primary index that starts with RecordID counts as
// automatic even when more fields follow.
bool TIndexFile::AutoPrimaryIndex() const {
  return FIndexDefinitions[kPrimaryIndexPos].KeyFields[0] == kRecordIDFieldNum;
}

// Changes the count and nothing else; the caller sees to the definitions and page numbers of the
// slots it adds or drops. The limit of 30 keeps the count clear of the text slot.
void TIndexFile::SetIndexCount(uint8_t Value) {
  if (Value > kMaxSecondaryIndexes) RaiseIndexError(KOLVEX_INDEXLIMIT, {});
  if (FHeader.IndexCount == Value) return;
  FHeader.IndexCount = Value;
  FHeader.IsDirty = true;
}

// ---- Page numbers ----

bool TIndexFile::IsValidPageNumber(int32_t PageNumber) const {
  // NextEnding is one past the last page: with 5, the numbers 0..4 pass, while 5 and negative
  // numbers fail.
  return PageNumber == 0 || (PageNumber >= 1 && PageNumber < FHeader.Prologue.NextEnding);
}

int32_t TIndexFile::GetRootPageNumber(uint8_t IndexPos) const {
  CheckSlot(IndexPos);
  const int32_t page = FHeader.RootPages[IndexPos];
  // Checked at every read, because the setter takes any value and the number may have come from
  // disk; a bad one is stopped here before it is followed to a block outside the file.
  if (!IsValidPageNumber(page)) RaiseCorruptError();
  return page;
}

void TIndexFile::SetRootPageNumber(uint8_t IndexPos, int32_t Value) {
  CheckSlot(IndexPos);
  if (FHeader.RootPages[IndexPos] == Value) return;
  FHeader.RootPages[IndexPos] = Value;
  FHeader.IsDirty = true;
}

int32_t TIndexFile::GetDataRootPageNumber(uint8_t IndexPos) const {
  CheckSlot(IndexPos);
  const int32_t page = FHeader.DataRootPages[IndexPos];
  if (!IsValidPageNumber(page)) RaiseCorruptError();
  return page;
}

void TIndexFile::SetDataRootPageNumber(uint8_t IndexPos, int32_t Value) {
  CheckSlot(IndexPos);
  if (FHeader.DataRootPages[IndexPos] == Value) return;
  FHeader.DataRootPages[IndexPos] = Value;
  FHeader.IsDirty = true;
}

// Reserves nothing: until the caller moves the chain on or the file grows, a second call gives the
// same page. With NextFree 0 and NextEnding 7 the answer is 7, a page that is not in the file yet.
int32_t TIndexFile::GetNextFreePageNumber() const {
  if (!IsValidPageNumber(FHeader.Prologue.NextFree)) RaiseCorruptError();
  return FHeader.Prologue.NextFree != 0 ? FHeader.Prologue.NextFree : FHeader.Prologue.NextEnding;
}

void TIndexFile::SetNextFreePageNumber(int32_t Value) {
  if (FHeader.Prologue.NextFree == Value) return;
  FHeader.Prologue.NextFree = Value;
  FHeader.IsDirty = true;
}

// ---- The cache ----

int32_t TIndexFile::BufferSize() const {
  // Before the settings are taken the page size is 0, and the difference would be negative.
  return std::max(FIndexPageSize - TPageHeader::kEncodedLength, 0);
}

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() {
  return std::make_unique<TPage>(*this);
}

void TIndexFile::RaiseCorruptError() const {
  Raise(KOLVEX_INDEXCORRUPT);
}

void TIndexFile::CheckFileLimits() {
  // The first test leaves room for the increment in IncIOBlocksUsed, the second for one more whole
  // page. A file that would end exactly at the maximum size still passes.
  if (FHeader.Prologue.NextEnding == std::numeric_limits<int32_t>::max() ||
      FileSize() + IOBlockSize() > GetDataEngine().FMaximumFileSize)
    Raise(KOLVEX_TABLEFULL);
}

void TIndexFile::IncIOBlocksUsed() {
  ++FHeader.Prologue.NextEnding;  // CheckFileLimits keeps it below the int32 limit
  FHeader.IsDirty = true;
}

int32_t TIndexFile::GetTargetBufferCount() {
  const TDataEngine& engine = GetDataEngine();
  return TargetBufferCount(engine.FMaxIndexBufferSize, engine.FMaxIndexBufferCount, BufferSize(),
                           static_cast<int32_t>(sizeof(TPage)));
}

// ---- Encryption ----

std::span<const uint8_t> TIndexFile::PlainPageImage(std::span<const uint8_t> DiskImage) {
  if (FCryptoData == nullptr) return DiskImage;
  // The buffer is exactly one page long: a longer image would overrun it, and a shorter one would
  // leave bytes of the previous page at its end.
  if (DiskImage.size() != FPlainPageImage.size()) RaiseCorruptError();
  std::copy(DiskImage.begin(), DiskImage.end(), FPlainPageImage.begin());
  Decipher(FPlainPageImage);
  // One buffer serves all pages, so for an encrypted table the span holds good only until the next
  // call.
  return FPlainPageImage;
}

// Works in place and does nothing without a cipher context, so callers need not ask whether the
// table is encrypted.
void TIndexFile::Encipher(std::span<uint8_t> Bytes) const {
  if (FCryptoData != nullptr && !Bytes.empty())
    GetDataEngine().Encrypt(FCryptoData, Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void TIndexFile::Decipher(std::span<uint8_t> Bytes) const {
  if (FCryptoData != nullptr && !Bytes.empty())
    GetDataEngine().Decrypt(FCryptoData, Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// ---- Header checks and repair ----

void TIndexFile::CheckHeader() {
  // The checks mend what they are given, so they get a copy that is dropped afterwards. The report
  // raises, which ends the run at the first fault.
  std::array<TIndexDefinition, kIndexSlotCount> definitions = FIndexDefinitions;
  VerifyHeader([this](const std::string&, std::string_view) { RaiseDamaged(KOLVEX_HEADERCORRUPT); },
               definitions);
}

void TIndexFile::CheckPageCount() {
  // Pages of 4096 bytes and a NextEnding of 4 mean three pages, so the file needs at least 25088 +
  // 3 x 4096 = 37376 bytes.
  if (GetSize() < FileSize()) RaiseCorruptError();
}

bool TIndexFile::RepairHeader(bool VerifyOnly) {
  std::array<TIndexDefinition, kIndexSlotCount> definitions = FIndexDefinitions;
  const bool sound = VerifyHeader(
      [&](const std::string& Message, std::string_view FixedEnding) {
        // A run that only verifies logs the bare fault; the ending that tells of a fix is added
        // when repairing.
        if (FRepairLog) FRepairLog(VerifyOnly ? Message : Message + std::string(FixedEnding));
      },
      definitions);
  if (!VerifyOnly) {
    // Installed before the deletions, which look for the RemoveIndex flags that the checks set in
    // the copy.
    FIndexDefinitions = std::move(definitions);
    // Runs from the top down because closing up a slot moves the later ones. With slots 2 and 3
    // flagged, 3 goes first and 2 is still the same index; going upwards, the second would slip
    // into slot 2 and be missed.
    for (int32_t pos = FHeader.IndexCount; pos >= 1; --pos)
      if (FIndexDefinitions[pos].RemoveIndex) DeleteIndex(static_cast<uint8_t>(pos), true);
    // A primary index cannot be removed, only replaced by the automatic one.
    // DeleteIndex keeps a slot that already starts with RecordID, which would
    // leave the oversized key and its removal flag on disk.
    if (FIndexDefinitions[kPrimaryIndexPos].RemoveIndex) {
      FIndexDefinitions[kPrimaryIndexPos] = AutoPrimaryIndexDefinition();
      FHeader.RootPages[kPrimaryIndexPos] = 0;
    }
    FHeader.Prologue.VersionNum = TDataEngine::kTableFileVersion;
    // Set even when no fault was found, as the version number was just renewed. Writing is left to
    // the caller.
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
  }
  // Tells how the header was found, not how it is after the repair.
  return sound;
}

bool TIndexFile::VerifyHeader(const TFaultReport& Report,
                              std::array<TIndexDefinition, kIndexSlotCount>& Definitions) const {
  bool sound = true;
  // Wraps Report so that a fault from any of the checks also clears the result, without each check
  // having to return one.
  const TFaultReport fault = [&](const std::string& Message, std::string_view FixedEnding) {
    sound = false;
    Report(Message, FixedEnding);
  };
  // Free pages are only reported: the table's repair rebuilds the index pages.
  if (!IsValidPageNumber(FHeader.Prologue.NextFree))
    fault("Invalid free index page pointer", kFixed);
  // The ascending order matters: each slot's name is compared with those of the earlier slots,
  // which have been mended by then.
  for (int32_t pos = 0; pos <= FHeader.IndexCount; ++pos)
    VerifyIndexSlot(static_cast<uint8_t>(pos), fault, Definitions);
  VerifyTextIndexSlot(fault, Definitions[kTextIndexPos]);
  return sound;
}

void TIndexFile::VerifyIndexSlot(uint8_t IndexPos, const TFaultReport& Report,
                                 std::array<TIndexDefinition, kIndexSlotCount>& Definitions) const {
  TIndexDefinition& slot = Definitions[IndexPos];
  const std::string name = slot.IndexName;  // the messages name it as it was read

  if (IndexPos == kPrimaryIndexPos) {
    if (!slot.IndexName.empty() || !slot.KeyUnique || slot.KeyFields[0] == 0) {
      Report("Invalid primary index definition", kFixed);
      // Without a first key field the whole definition is replaced, even if later entries are
      // filled; otherwise its keys are kept and just the name and uniqueness are put right.
      if (slot.KeyFields[0] == 0) {
        slot = AutoPrimaryIndexDefinition();
      } else {
        slot.IndexName.clear();
        slot.KeyUnique = true;
      }
    }
  } else {
    const std::string checked = CheckedName(slot.IndexName);
    if (checked.empty() || !IsIdentStartChar(checked.front())) {
      Report("Invalid index name for index " + name, kFixed);
      // The underscore gives the name a valid first character and keeps the rest readable: 1st
      // becomes _1st.
      slot.IndexName = CutName("_" + slot.IndexName, kMaxIndexNameLength);
    }
    if (slot.IndexName.size() > kMaxIndexNameLength) {
      Report("Invalid index name (too long) for index " + name, kFixed);
      slot.IndexName = CutName(slot.IndexName, kMaxIndexNameLength);
    }
    // Compares with earlier slots alone, so of two equal names the first stays and the later one
    // changes: a second Idx becomes _Idx, or __Idx when _Idx is taken as well.
    const auto isTakenBefore = [&](const std::string& Candidate) {
      const std::string candidate = CheckedName(Candidate);
      for (int32_t pos = 1; pos < IndexPos; ++pos)
        if (CheckedName(Definitions[pos].IndexName) == candidate) return true;
      return false;
    };
    if (isTakenBefore(slot.IndexName)) {
      Report("Duplicate index name for index " + name, kFixed);
      // Another underscore in front until the name is free again: at most as
      // many rounds as there are earlier indexes.
      do {
        slot.IndexName = CutName("_" + slot.IndexName, kMaxIndexNameLength);
      } while (isTakenBefore(slot.IndexName));
    }
  }

  // Fields come first, then their count, then the key size, since each check works with what the
  // one before has left.
  const int32_t found = VerifyKeyFields(name, false, Report, slot);
  VerifyKeyFieldCount(name, found, Report, slot);

  const int32_t size = KeyFieldsSize(slot, found);
  // The key's fields may fill at most a third of a page's content, so that a page can hold several
  // entries, and no more than kMaxKeySize on any page size.
  const int32_t limit = std::min(kMaxKeySize, (FIndexPageSize - TPageHeader::kEncodedLength) / 3);
  if (size == 0 || size > limit) {
    Report("Invalid key size of " + std::to_string(size) + " for index " + name,
           kFixedIndexRemoved);
    // A size of 0 means no usable field is left. Neither that nor an oversized key can be mended,
    // so the slot is just flagged here and RepairHeader does the removal.
    slot.RemoveIndex = true;
  } else if (const int32_t keySize = size + (slot.KeyUnique ? 0 : kRecordIDKeySize);
             slot.KeySize != keySize) {
    // One string field of 20 bytes makes 1 + 20 = 21 for a unique index and 25 for any other,
    // which adds the 4-byte RecordID.
    Report("Invalid key size of " + std::to_string(slot.KeySize) + " for index " + name, kFixed);
    slot.KeySize = static_cast<uint16_t>(keySize);
  }

  VerifyPagePointers(IndexPos, name, Report);
}

void TIndexFile::VerifyTextIndexSlot(const TFaultReport& Report, TIndexDefinition& Slot) const {
  const std::string name(kTextIndexName);
  // These four properties are fixed for the text index, so a deviation in one is reported once and
  // all four are set again.
  if (CheckedName(Slot.IndexName) != CheckedName(kTextIndexName) ||
      Slot.KeySize != kTextIndexKeySize || Slot.KeyCompressionType != kCompressionFull ||
      !Slot.NoKeyStatistics) {
    Report("Invalid index definition for index " + name, kFixed);
    Slot.IndexName = name;
    Slot.KeySize = kTextIndexKeySize;
    Slot.KeyCompressionType = kCompressionFull;
    Slot.NoKeyStatistics = true;
  }
  // The text index may be left with no field at all, so a result of 0 is no fault, and no key size
  // is worked out from the fields.
  const int32_t found = VerifyKeyFields(name, true, Report, Slot);
  VerifyKeyFieldCount(name, found, Report, Slot);
  VerifyPagePointers(kTextIndexPos, name, Report);
}

// The position advances only past an entry that stays. A removal draws the next field into the
// same entry, which is then examined in its turn.
int32_t TIndexFile::VerifyKeyFields(const std::string& IndexName, bool TextIndex,
                                    const TFaultReport& Report, TIndexDefinition& Slot) const {
  int32_t entry = 0;
  while (entry < kMaxKeyFields) {
    const uint16_t number = Slot.KeyFields[entry];
    if (number == 0) {
      // A 0 normally ends the list; it is a fault only when a used entry follows. In 5, 0, 7 the 0
      // is removed and 7 is checked next at entry 1, while in 5, 7, 0 the loop ends.
      const bool gap = std::any_of(Slot.KeyFields.begin() + entry + 1, Slot.KeyFields.end(),
                                   [](uint16_t Later) { return Later != 0; });
      if (!gap) break;
      Report("Invalid field number 0 in index " + IndexName, kFixedFieldRemoved);
      RemoveKeyField(Slot, entry);
      continue;
    }
    const TFieldDefinition* field = KeyField(number);
    if (field == nullptr) {
      Report("Invalid field number " + std::to_string(number) + " in index " + IndexName,
             kFixedFieldRemoved);
      RemoveKeyField(Slot, entry);
      continue;
    }
    // A text index takes strings and memos; any other index anything but a BLOB.
    const bool typeFits =
        TextIndex ? field->DataType == kDataTypeString ||
                        (field->DataType == kDataTypeBlob && field->SubType == kSubTypeMemo)
                  : field->DataType != kDataTypeBlob;
    if (!typeFits) {
      Report("Invalid field type " +
                 DataTypeToSQLStr(field->DataType, field->SubType, field->DataSize,
                                  field->DataDecimals) +
                 " in index " + IndexName,
             kFixedFieldRemoved);
      RemoveKeyField(Slot, entry);
      continue;
    }
    ++entry;
  }
  return entry;
}

void TIndexFile::VerifyKeyFieldCount(const std::string& IndexName, int32_t Found,
                                     const TFaultReport& Report, TIndexDefinition& Slot) const {
  if (Slot.KeyFieldCount == Found) return;
  Report("Invalid key field count of " + std::to_string(Slot.KeyFieldCount) + " for index " +
             IndexName,
         kFixed);
  // Found is at most 128, the number of entries, so it fits the byte.
  Slot.KeyFieldCount = static_cast<uint8_t>(Found);
}

void TIndexFile::VerifyPagePointers(uint8_t IndexPos, const std::string& IndexName,
                                    const TFaultReport& Report) const {
  if (!IsValidPageNumber(FHeader.RootPages[IndexPos]))
    Report("Invalid root page pointer for index " + IndexName, kFixed);
  if (!IsValidPageNumber(FHeader.DataRootPages[IndexPos]))
    Report("Invalid data root page pointer for index " + IndexName, kFixed);
}

// Each field adds a flag byte to its key image, so RecordID alone gives 1 + 4 = 5. A field the
// table does not have adds nothing.
int32_t TIndexFile::KeyFieldsSize(const TIndexDefinition& Definition, int32_t Count) const {
  int32_t size = 0;
  for (int32_t i = 0; i < Count; ++i)
    if (const TFieldDefinition* field = KeyField(Definition.KeyFields[i]); field != nullptr)
      size += 1 + GetFieldKeySize(*field);
  return size;
}

}  // namespace kolvex
