/*
 * Follows the links from the header's number, remembering each block visited, and words the first
 * fault found as a sentence naming the block concerned.
 */
#include "engine/core/cache/free_chain.h"

#include <unordered_set>

namespace kolvex {

std::string WalkFreeChain(TBufferedFile& File, const TFreeChain& Chain) {
  const auto report = [&](const std::string& Fault) {
    return std::string(Chain.Name) + ": " + Fault;
  };
  const auto unit = [&](int32_t Number) {
    return std::string(Chain.Unit) + " " + std::to_string(Number);
  };

  const int32_t blocks = File.IOBlocksUsed();
  std::unordered_set<int32_t> visited;
  std::string from = "the header";
  for (int32_t number = Chain.Head; number != 0;) {
    // Checked before the fetch: with 10 blocks, a link to 11 or -1 stops here, while 0 has already
    // ended the loop.
    if (number < 1 || number > blocks)
      return report(from + " links to " + std::to_string(number) + ", outside the file's " +
                    std::to_string(blocks) + " " + std::string(Chain.Unit) + "s");
    // Since no number enters twice, even a damaged chain ends the walk within the file's block
    // count.
    if (!visited.insert(number).second)
      return report(from + " links back to " + unit(number) + ": the chain loops");
    TBufferHold<TBuffer> buffer;
    if (!File.GetBuffer(Chain.Reader, Chain.DefinitionPos, number, false, kReadNoDirection, buffer))
      return report("the table changed while " + unit(number) + " was read");
    const std::optional<int32_t> next = Chain.NextOf(*buffer);
    if (!next) return report(unit(number) + " is not marked free");
    // Kept for the next round's reports, which blame the block holding the link, not its target.
    from = unit(number);
    number = *next;
  }
  // An empty chain counts 0, so it still fails when blocks are expected.
  if (Chain.ExpectedCount && static_cast<int64_t>(visited.size()) != *Chain.ExpectedCount)
    return report("holds " + std::to_string(visited.size()) + " " + std::string(Chain.Unit) +
                  "s where the header's counts leave " + std::to_string(*Chain.ExpectedCount));
  return {};
}

}  // namespace kolvex
