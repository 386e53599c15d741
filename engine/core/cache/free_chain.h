// The check of a free chain: the blocks of a table file that are free for
// reuse, each naming the next, headed by a number in the file's header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/cache/buffered_file.h"

namespace kolvex {

struct TFreeChain {
  std::string_view Name;  // begins every report: "free record chain"
  std::string_view Unit;  // what the file's blocks are: "slot", "page", "block"
  int32_t Head = 0;       // the header's first free block; 0 for none
  // The blocks the header's counts leave for the chain; none when the header
  // keeps no count that would tell.
  std::optional<int64_t> ExpectedCount;
  // How a block that is not cached yet is set up before it is read.
  uint8_t DefinitionPos = 0;
  // The block after Block in the chain, 0 after the last; none when Block is
  // not marked free. It must not raise.
  std::function<std::optional<int32_t>(const TBuffer& Block)> NextOf;
  // The reader the blocks are fetched for; none takes no lock and sees no
  // other process's change.
  TCacheReader* Reader = nullptr;
};

// Walks Chain through File's cache (dirty blocks hold the newest links) and
// returns a description of the first broken invariant, "" when there is none,
// as the cache's own check does (buffered_file.h): every link names a block of
// the file, no block comes twice, every block is marked free, and the chain
// holds the expected count. The walk takes no lock of its own (a miss takes
// Chain.Reader's read lock): the caller keeps other processes and threads
// out. What reading a block raises propagates.
std::string WalkFreeChain(TBufferedFile& File, const TFreeChain& Chain);

}  // namespace kolvex
