// The checks of BLOB chains that verify and repair run per record, and the
// space the BLOB file's live chains and free chain take.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/maintenance/table_repair.h"

namespace kolvex {

namespace {

// List must be ascending. Index is set on a miss too, to the place where Value would keep the
// order: in {3, 7, 9}, 7 gives true and 1, 8 gives false and 2.
bool FindSorted(const std::vector<int32_t>& List, int32_t Value, int32_t& Index) {
  const auto at = std::lower_bound(List.begin(), List.end(), Value);
  Index = static_cast<int32_t>(at - List.begin());
  return at != List.end() && *at == Value;
}

}  // namespace

bool TTableRepairRun::FindRecordID(int32_t RecordID, int32_t& Index) const {
  return FindSorted(FRecordIDList, RecordID, Index);
}

// Searches the blocks of the chain that VerifyBlobChain is walking, which it keeps sorted as it
// adds them.
bool TTableRepairRun::FindBlockNumber(int32_t BlockNumber, int32_t& Index) const {
  return FindSorted(FBlockOffsetList, BlockNumber, Index);
}

// Walks one chain from FirstBlock and returns true only if it found no fault; a fault that was
// repaired still returns false. A repair may set FirstBlock to 0, which the caller sees through
// the reference. Afterwards FBlockOffsetList holds the blocks reached, except that a chain with a
// first block of 0 leaves the list as it was.
bool TTableRepairRun::VerifyBlobChain(int32_t& FirstBlock, int32_t RecordID, int32_t RecordNumber,
                                      int32_t Signature) {
  if (FirstBlock == 0) return true;
  const std::string ending = " (logical record ID of " + std::to_string(RecordID) + ")" +
                             (FVerifyOnly ? "" : ", error fixed");
  const auto report = [&](const std::string& Fault) {
    FCursor.DoLog(Fault + " in BLOB file for physical record # " + std::to_string(RecordNumber) +
                  ending);
  };
  // A block whose own header is beyond use (its Length past the data area)
  // cannot be read at all: the link to it is as broken as one outside the
  // file. The exclusive run never sees another process's change.
  const auto readBlock = [&](int32_t BlockNum, TBlockHold& Block) {
    // A false from GetBlock is raised so that it meets the same catch as a corrupt header. Errors
    // with other codes pass through, as they say nothing about the link.
    try {
      if (!FCursor.GetBlock(BlockNum, false, 1, Block))
        FCursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
      return true;
    } catch (const EKolvexEngineError& E) {
      if (E.ErrorCode != KOLVEX_MEMOCORRUPT && E.ErrorCode != KOLVEX_INVALIDBLOBLEN) throw;
      return false;
    }
  };

  FBlockOffsetList.clear();
  TBlockHold first;
  // The signature is looked at only once the block has been read. With FFixBlobSignatures a wrong
  // one is accepted here and, in a repair, overwritten below.
  if (!readBlock(FirstBlock, first) || (first->Signature() != Signature && !FFixBlobSignatures)) {
    report("Invalid BLOB offset");
    if (!FVerifyOnly) FirstBlock = 0;
    return false;
  }
  // Verification keeps a fixed signature to itself: it writes nothing.
  if (!FVerifyOnly) {
    first->SetSignature(Signature);
    first->SetPrevNumber(0);
  }
  // Listed before the walk, so that a link back to the first block counts as recursive.
  FBlockOffsetList.push_back(FirstBlock);

  bool sound = true;
  const int32_t blocksInFile = FCursor.PhysicalBlocksUsed();
  const int32_t dataSize = FCursor.BlobBlockBufferSize();
  const int32_t total = first->TotalLength();
  int64_t seen = 0;  // bytes of the value the blocks walked so far hold
  TBlockHold currentHold;
  // Points into first or currentHold. The first block stays held to the end because its total
  // length may still be corrected.
  TBlock* current = &*first;
  int32_t currentNumber = FirstBlock;
  const auto cutChain = [&](const std::string& Fault) {
    report(Fault);
    if (!FVerifyOnly) current->SetNextNumber(0);
    sound = false;
  };
  // A total of 0 or less has no chain to follow; a negative one then fails the comparison with
  // seen and is set to 0 by a repair.
  while (total > 0) {
    if (seen < total) {
      // Every block but the last must be full: a total of 1200 with 500 data bytes per block
      // expects 500, 500 and 200.
      const int64_t expected = std::min<int64_t>(dataSize, total - seen);
      if (current->Length() != expected) {
        report("Invalid block size");
        if (!FVerifyOnly) current->SetLength(static_cast<int32_t>(expected));
        sound = false;
      }
    }
    const int32_t next = current->NextNumber();
    if (next == 0) break;
    int32_t position = 0;
    if (next > blocksInFile || next <= 0) {
      cutChain("Invalid intra-block pointer");
      break;
    }
    // Also bounds the walk, since no block is entered twice. On a miss, position is where the
    // insertion below keeps the list sorted.
    if (FindBlockNumber(next, position)) {
      cutChain("Recursive intra-block pointer");
      break;
    }
    // Read into a hold of its own, so the current block is still held if the read fails and
    // cutChain has to change its link.
    TBlockHold nextHold;
    if (!readBlock(next, nextHold)) {
      cutChain("Invalid intra-block pointer");
      break;
    }
    FBlockOffsetList.insert(FBlockOffsetList.begin() + position, next);
    // Counted before current moves on, and after a repair has corrected the length. Blocks past
    // the total add nothing, but their links are still checked.
    if (seen < total) seen += current->Length();
    // The back link is rewritten without a log line and does not make the chain unsound.
    if (!FVerifyOnly) nextHold->SetPrevNumber(currentNumber);
    currentHold = std::move(nextHold);
    current = &*currentHold;
    currentNumber = next;
  }
  // The loop counts a block on leaving it, so the block where the walk stopped is counted here. If
  // a total of 1200 ends after two blocks of 500, seen is 1000 and a repair stores that.
  if (seen < total) seen += current->Length();
  if (seen != total) {
    report("BLOB size mismatch");
    if (!FVerifyOnly) first->SetTotalLength(static_cast<int32_t>(seen));
    sound = false;
  }
  return sound;
}

// Returns bytes in whole blocks, live plus free. Live chains are not walked: their block count is
// derived from the total length in the first block. The read lock covers both passes and is
// released on the error path too.
int64_t TTableRepairRun::GetBlobSpaceUsed(TDataCursor& Cursor) {
  if (Cursor.BlobFieldCount() == 0) return 0;
  Cursor.ReadLockOrDetectChanges();
  int64_t blocks = 0;
  try {
    const int32_t blocksInFile = Cursor.PhysicalBlocksUsed();
    const int64_t dataSize = Cursor.BlobBlockBufferSize();
    const uint16_t fields = Cursor.PhysicalFieldCount();
    const auto fetchBlock = [&](int32_t BlockNum, TBlockHold& Block) {
      if (BlockNum <= 0 || BlockNum > blocksInFile || !Cursor.GetBlock(BlockNum, false, 1, Block))
        Cursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
    };
    const int32_t records = Cursor.PhysicalRecordsUsed();
    for (int32_t recordNum = 1; recordNum <= records; ++recordNum) {
      TRecordHold record;
      if (!Cursor.GetRecord(recordNum, true, kReadForward, record, false))
        Cursor.RaiseCursorError(KOLVEX_FILECORRUPT);
      for (uint16_t position = 1; position <= fields; ++position) {
        const TFieldDefinition& field = Cursor.GetPhysicalFieldDefinitionByPos(position);
        if (field.DataType != kDataTypeBlob || record->Buffer()[field.Offset] != 1) continue;
        const int32_t firstBlock = TDataCursor::BlobImageNumber(field, record->Buffer());
        if (firstBlock == 0) continue;
        TBlockHold block;
        fetchBlock(firstBlock, block);
        // Rounds up: 1200 bytes at 500 per block give (1200 + 499) / 500 = 3. A total of 0 or less
        // adds no block.
        blocks += (std::max<int64_t>(block->TotalLength(), 0) + dataSize - 1) / dataSize;
      }
    }
    // The free chain ends in 0 or, when empty, is headed by the block after
    // the last; a chain longer than the file loops.
    int32_t freeBlock = Cursor.GetNextFreeBlockNumber();
    // In a file of 10 blocks the pass after the tenth raises the error, so a loop in the chain
    // cannot run on.
    for (int32_t walked = 0; freeBlock != 0 && freeBlock != blocksInFile + 1; ++walked) {
      if (walked >= blocksInFile) Cursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
      TBlockHold block;
      fetchBlock(freeBlock, block);
      ++blocks;
      freeBlock = block->NextNumber();
    }
  } catch (...) {
    Cursor.ReadUnlockTable();
    throw;
  }
  Cursor.ReadUnlockTable();
  // Lengths were divided by the data bytes of a block; the space taken is counted in full block
  // sizes.
  return blocks * Cursor.BlobBlockSize();
}

}  // namespace kolvex
