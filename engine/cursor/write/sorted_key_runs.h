// The keys of an index build put in key order within a memory budget.
//
// Keys are added with their record numbers in slot order. While they fit
// the budget they are sorted in memory and handed out from there; past it,
// each full run is sorted and written to a temporary file beside the table,
// and the runs are merged as they are handed out, each read through a
// small buffer. Memory stays near the budget whatever the table's size.
//
// Order: by the index's key comparison; equal keys in the order they were
// added (a unique index keeps the first record's key and refuses the later
// ones, as a pass key by key in slot order would).
//
// Errors: the temporary file's failures (a full disk) are engine errors
// and leave the caller's index as the caller left it; the file is deleted
// with the object, and one left by a killed process goes with the next open
// of the folder (it carries the engine's temporary name). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file/engine_file.h"
#include "engine/cursor/key/index_key_description.h"

namespace kolvex {

class TSortedKeyRuns {
 public:
  // Keys of Description's size, compared as it compares them; a run takes
  // at most MemoryBytes of keys and their sort entries (and no more room
  // than ExpectedKeys need); spilled runs go to a temporary file of
  // Directory (in memory when InMemory).
  TSortedKeyRuns(const TIndexKeyDescription& Description, std::string Directory, bool InMemory,
                 std::size_t MemoryBytes, std::size_t ExpectedKeys);
  ~TSortedKeyRuns();
  TSortedKeyRuns(const TSortedKeyRuns&) = delete;
  TSortedKeyRuns& operator=(const TSortedKeyRuns&) = delete;

  // A zeroed key of RecordNumber's for the caller to fill, valid until the
  // next call; a full run is sorted and written out first.
  uint8_t* NewKey(int32_t RecordNumber);
  // Takes back the key of the last NewKey (its record has none).
  void DropNewKey();

  // Calls Visit for every key added, in order, until it returns false;
  // false then. Once only.
  using TVisit = std::function<bool(const uint8_t* Key, int32_t RecordNumber)>;
  bool Visit(const TVisit& Visit);

  // Runs written to the temporary file so far.
  int32_t SpilledRuns() const { return static_cast<int32_t>(FRuns.size()); }

 private:
  // A key as the sort sees it: its leading bytes (those that order as the
  // keys do, at most 8) as a big-endian number, and where it stands in
  // the run.
  struct TSortedKey {
    uint64_t Leading;
    int32_t Entry;
  };
  // A run in the temporary file: its first byte and its entries, each a
  // key and its record number (4 bytes, little-endian).
  struct TRun {
    int64_t Offset;
    int64_t Entries;
  };
  class TRunReader;

  void SortRun();
  void SpillRun();
  bool MergeRuns(const TVisit& Visit);
  int32_t EntrySize() const { return FKeySize + 4; }
  const uint8_t* Key(int32_t Entry) const;

  const TIndexKeyDescription& FDescription;
  const int32_t FKeySize;
  const int32_t FLeadingLength;
  const std::string FDirectory;
  const bool FInMemory;
  std::size_t FRunKeys;       // keys a run takes
  std::size_t FReservedKeys;  // keys the first run makes room for
  // The run being filled: keys, their record numbers, their order once
  // sorted.
  std::vector<uint8_t> FKeys;
  std::vector<int32_t> FRecordNumbers;
  std::vector<TSortedKey> FOrder;
  // The temporary file, created with the first spilled run.
  std::unique_ptr<TEngineFile> FSpill;
  int64_t FSpillSize = 0;
  std::vector<TRun> FRuns;
};

}  // namespace kolvex
