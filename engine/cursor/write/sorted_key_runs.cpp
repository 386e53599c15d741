/*
 * Collects fixed-size keys with their record numbers and hands them back in key order, sorting in
 * memory or by an external merge. NewKey appends to FKeys and FRecordNumbers, which run in
 * parallel: entry n of one belongs to entry n of the other. SortRun moves only the small FOrder
 * items that point at those entries. When a run is full, SpillRun sorts it, appends it to one
 * shared temporary file and empties the arrays. Visit comes after the last key: without spilled
 * runs it walks FOrder, otherwise it spills the rest and MergeRuns reads each run through its own
 * TRunReader.
 */
#include "engine/cursor/write/sorted_key_runs.h"

#include <algorithm>
#include <queue>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

// Bytes each run's reader holds during the merge.
constexpr int32_t kRunReadBytes = 32 << 10;

// Packs up to 8 bytes, first byte highest, so that comparing two numbers compares the bytes in
// order. A shorter key is padded with zeros at the low end: the two bytes 01 02 give
// 0x0102000000000000.
uint64_t LeadingBytes(const uint8_t* Key, int32_t Length) {
  uint64_t leading = 0;
  for (int32_t i = 0; i < 8; ++i) leading = (leading << 8) | (i < Length ? Key[i] : 0);
  return leading;
}

// Works on the unsigned value so that the shifts hold for any number; 258 is stored as 02 01 00
// 00, and GetRecordNumber puts it together again.
void PutRecordNumber(uint8_t* To, int32_t Number) {
  const auto value = static_cast<uint32_t>(Number);
  for (int32_t i = 0; i < 4; ++i) To[i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t GetRecordNumber(const uint8_t* From) {
  uint32_t value = 0;
  for (int32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(From[i]) << (8 * i);
  return static_cast<int32_t>(value);
}

}  // namespace

// The entries of one spilled run, read in order through a buffer of whole
// entries.
class TSortedKeyRuns::TRunReader {
 public:
  TRunReader(TEngineFile& File, const TRun& Run, int32_t EntrySize)
      : FFile(File),
        FNext(Run.Offset),
        FLeft(Run.Entries),
        FEntrySize(EntrySize),
        FBuffer(static_cast<std::size_t>(std::max(kRunReadBytes / EntrySize, 1)) * EntrySize) {
    Advance();
  }
  bool AtEnd() const { return FAt == nullptr; }
  const uint8_t* Entry() const { return FAt; }
  // Steps inside the buffer while another entry follows, else refills it with as many whole
  // entries as fit. With 20-byte entries the buffer takes 1638, so a run of 4000 is read as 1638,
  // 1638 and 724. A refill overwrites the bytes that Entry() pointed to.
  void Advance() {
    if (FAt != nullptr && FAt + FEntrySize < FEnd) {
      FAt += FEntrySize;
      return;
    }
    if (FLeft == 0) {
      FAt = nullptr;
      return;
    }
    const int64_t entries = std::min<int64_t>(FLeft, FBuffer.size() / FEntrySize);
    const auto bytes = static_cast<int32_t>(entries * FEntrySize);
    FFile.ReadAt(FNext, FBuffer.data(), bytes);
    FNext += bytes;
    FLeft -= entries;
    FAt = FBuffer.data();
    FEnd = FAt + bytes;
  }

 private:
  TEngineFile& FFile;
  int64_t FNext;  // the file offset of the next read
  int64_t FLeft;  // entries not read yet
  int32_t FEntrySize;
  std::vector<uint8_t> FBuffer;
  const uint8_t* FAt = nullptr;  // the current entry; null at the end
  const uint8_t* FEnd = nullptr;
};

TSortedKeyRuns::TSortedKeyRuns(const TIndexKeyDescription& Description, std::string Directory,
                               bool InMemory, std::size_t MemoryBytes, std::size_t ExpectedKeys)
    : FDescription(Description),
      FKeySize(Description.FKeySize),
      FLeadingLength(std::min(Description.BytewiseOrderedLength(), 8)),
      FDirectory(std::move(Directory)),
      FInMemory(InMemory) {
  // A key costs its bytes, its record number and its sort entry.
  const std::size_t perKey =
      static_cast<std::size_t>(FKeySize) + sizeof(int32_t) + sizeof(TSortedKey);
  // With 44-byte keys and a 16-byte TSortedKey a key costs 64 bytes, so 1 MiB makes runs of 16384
  // keys. A budget below one key would divide to 0; the floor of 2 still lets a run hold keys.
  FRunKeys = std::max<std::size_t>(MemoryBytes / perKey, 2);
  FReservedKeys = std::min(FRunKeys, ExpectedKeys);
}

TSortedKeyRuns::~TSortedKeyRuns() {
  // Closing the temporary file deletes it.
  if (FSpill != nullptr) {
    // An exception that left the destructor would end the program, so a failed close is swallowed.
    try {
      FSpill->CloseFile();
    } catch (...) {
    }
  }
}

uint8_t* TSortedKeyRuns::NewKey(int32_t RecordNumber) {
  // The spill waits for the key after the full run, so the newest key is still in memory when
  // DropNewKey takes it back.
  if (FRecordNumbers.size() >= FRunKeys) SpillRun();
  if (FKeys.empty()) {
    // A spilled run's successor needs the whole run's room.
    const std::size_t keys = FRuns.empty() ? FReservedKeys : FRunKeys;
    FKeys.reserve(keys * static_cast<std::size_t>(FKeySize));
    FRecordNumbers.reserve(keys);
  }
  FKeys.resize(FKeys.size() + static_cast<std::size_t>(FKeySize));
  FRecordNumbers.push_back(RecordNumber);
  return FKeys.data() + FKeys.size() - FKeySize;
}

void TSortedKeyRuns::DropNewKey() {
  FKeys.resize(FKeys.size() - static_cast<std::size_t>(FKeySize));
  FRecordNumbers.pop_back();
}

const uint8_t* TSortedKeyRuns::Key(int32_t Entry) const {
  return FKeys.data() + static_cast<std::size_t>(Entry) * FKeySize;
}

void TSortedKeyRuns::SortRun() {
  // Keys whose leading bytes differ are in the order of those bytes: most
  // comparisons of the sort are of two numbers.
  FOrder.resize(FRecordNumbers.size());
  for (std::size_t i = 0; i < FOrder.size(); ++i)
    FOrder[i] = {LeadingBytes(Key(static_cast<int32_t>(i)), FLeadingLength),
                 static_cast<int32_t>(i)};
  std::sort(FOrder.begin(), FOrder.end(), [&](const TSortedKey& Left, const TSortedKey& Right) {
    if (Left.Leading != Right.Leading) return Left.Leading < Right.Leading;
    const int compared = FDescription.CompareKeys(Key(Left.Entry), Key(Right.Entry), FKeySize);
    // std::sort is not stable; the position in the run breaks ties, which keeps equal keys in the
    // order they were added.
    return compared != 0 ? compared < 0 : Left.Entry < Right.Entry;
  });
}

void TSortedKeyRuns::SpillRun() {
  if (FSpill == nullptr) {
    const std::string name = GetFileRegistry().GetTempFileName(
        FDirectory, std::string(kTempFileExtension), FInMemory, false);
    if (name.empty()) GetDataEngine().RaiseError(KOLVEX_OSEACCES, {.TableName = FDirectory});
    FSpill = std::make_unique<TEngineFile>();
    FSpill->SetFileName(name);
    FSpill->SetInMemory(FInMemory);
    FSpill->SetTemporary(true);
    FSpill->CreateFile();
  }
  SortRun();
  // The offset has to be taken here, since writeChunk moves FSpillSize on with each write.
  const TRun run{FSpillSize, static_cast<int64_t>(FOrder.size())};
  std::vector<uint8_t> chunk;
  chunk.reserve(static_cast<std::size_t>(std::max(kRunReadBytes / EntrySize(), 1)) * EntrySize());
  const auto writeChunk = [&] {
    FSpill->WriteAt(FSpillSize, chunk.data(), static_cast<int32_t>(chunk.size()));
    FSpillSize += static_cast<int64_t>(chunk.size());
    chunk.clear();
  };
  for (const TSortedKey& sorted : FOrder) {
    // Writing before the entry that would not fit keeps the chunk within its reserved room, and
    // whole entries in each write.
    if (chunk.size() + static_cast<std::size_t>(EntrySize()) > chunk.capacity()) writeChunk();
    const uint8_t* key = Key(sorted.Entry);
    chunk.insert(chunk.end(), key, key + FKeySize);
    chunk.resize(chunk.size() + 4);
    PutRecordNumber(chunk.data() + chunk.size() - 4, FRecordNumbers[sorted.Entry]);
  }
  if (!chunk.empty()) writeChunk();
  FRuns.push_back(run);
  FKeys.clear();
  FRecordNumbers.clear();
  FOrder.clear();
}

bool TSortedKeyRuns::Visit(const TVisit& Visit) {
  if (!FRuns.empty()) {
    // The last, partly filled run joins the others on file, so the merge has one kind of source.
    // It can be empty when its only key was dropped.
    if (!FRecordNumbers.empty()) SpillRun();
    // The run buffers take the place of the keys'.
    FKeys.shrink_to_fit();
    FRecordNumbers.shrink_to_fit();
    FOrder.shrink_to_fit();
    return MergeRuns(Visit);
  }
  SortRun();
  for (const TSortedKey& sorted : FOrder)
    if (!Visit(Key(sorted.Entry), FRecordNumbers[sorted.Entry])) return false;
  return true;
}

bool TSortedKeyRuns::MergeRuns(const TVisit& Visit) {
  std::vector<TRunReader> readers;
  readers.reserve(FRuns.size());
  for (const TRun& run : FRuns) readers.emplace_back(*FSpill, run, EntrySize());
  // The heap's top is the run with the lowest key; of equal keys the
  // earlier run's, whose records come first in slot order.
  const auto after = [&](int32_t Left, int32_t Right) {
    const int compared =
        FDescription.CompareKeys(readers[Left].Entry(), readers[Right].Entry(), FKeySize);
    return compared != 0 ? compared > 0 : Left > Right;
  };
  std::priority_queue<int32_t, std::vector<int32_t>, decltype(after)> heads(after);
  for (int32_t r = 0; r < static_cast<int32_t>(readers.size()); ++r)
    if (!readers[r].AtEnd()) heads.push(r);
  while (!heads.empty()) {
    const int32_t r = heads.top();
    // The run leaves the heap before its reader advances: the heap compares the readers' current
    // entries, and changing one in place would break its order. A finished reader has no entry to
    // compare and is not pushed back.
    heads.pop();
    const uint8_t* entry = readers[r].Entry();
    if (!Visit(entry, GetRecordNumber(entry + FKeySize))) return false;
    readers[r].Advance();
    if (!readers[r].AtEnd()) heads.push(r);
  }
  return true;
}

}  // namespace kolvex
