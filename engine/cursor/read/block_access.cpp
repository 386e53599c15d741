// The cursor's way to the BLOB file's blocks: fetches through the BLOB cache
// and the chain of free blocks.
#include "engine/core/database/data_table.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

int32_t TCursorCore::GetNextFreeBlockNumber() const {
  return Table().GetNextFreeBlockNumber();
}

void TCursorCore::SetNextFreeBlockNumber(int32_t Value) {
  Table().SetNextFreeBlockNumber(Value);
}

bool TCursorCore::GetBlock(int32_t BlockNum, bool ReadAhead, int32_t ReadAheadBlocks,
                           TBlockHold& Block) {
  // What a miss asks the block reader for.
  FReadAheadBlocks = ReadAheadBlocks;
  return Table().GetBlock(&FBlockReader, BlockNum, ReadAhead, kReadForward, Block);
}

TBlockHold TCursorCore::AllocateBlobBlock() {
  FReadAheadBlocks = 1;
  return Table().BlobFile().AllocateBlobBlock(&FBlockReader);
}

void TCursorCore::PutBlock(TBlockHold& Block) {
  Block.Release();
}

}  // namespace kolvex
