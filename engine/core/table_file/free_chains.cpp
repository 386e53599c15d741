// The free chains of the three table files, described for the one walk that
// checks them (free_chain.h).
#include "engine/core/cache/free_chain.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/table_file/index_page.h"

namespace kolvex {

std::string TDataFile::CheckFreeChain() {
  // Each block in use that is not a counted record should be a free slot: 10 blocks used and 7
  // records make an expected chain of 3.
  return WalkFreeChain(*this, {.Name = "free record chain",
                               .Unit = "slot",
                               .Head = FHeader.Prologue.NextFree,
                               .ExpectedCount = int64_t{IOBlocksUsed()} - FHeader.RecordCount,
                               .DefinitionPos = 0,
                               .NextOf = [](const TBuffer& Slot) -> std::optional<int32_t> {
                                 const auto& record = static_cast<const TRecord&>(Slot);
                                 // A slot not marked deleted does not belong on the chain.
                                 // Returning no number keeps the walk from taking a link out of a
                                 // record that is in use.
                                 if (record.Status() != kRecordDeleted) return std::nullopt;
                                 return record.NextFreeNumber();
                               }});
}

// No expected count is given, unlike for the data file, so the chain's length is not compared with
// a total here.
std::string TIndexFile::CheckFreeChain() {
  // A free page is read as raw data: it belongs to no index any more.
  return WalkFreeChain(*this, {.Name = "free page chain",
                               .Unit = "page",
                               .Head = FHeader.Prologue.NextFree,
                               .ExpectedCount = std::nullopt,
                               .DefinitionPos = kNoIndexPos,
                               .NextOf = [](const TBuffer& Buffer) -> std::optional<int32_t> {
                                 const auto& page = static_cast<const TPage&>(Buffer);
                                 // A page that still holds keys is not free, so the chain must not
                                 // go on through it. On a free page the right-neighbour number
                                 // serves as the link to the next free page.
                                 if (page.NumberOfKeys() != 0) return std::nullopt;
                                 return page.RightNumber();
                               }});
}

std::string TBlobFile::CheckFreeChain() {
  return WalkFreeChain(*this, {.Name = "free block chain",
                               .Unit = "block",
                               .Head = FHeader.Prologue.NextFree,
                               .ExpectedCount = std::nullopt,
                               .DefinitionPos = 0,
                               .NextOf = [](const TBuffer& Block) -> std::optional<int32_t> {
                                 // A block's own next number doubles as the free link. No state is
                                 // tested first, so this function gives a number for every block
                                 // it is handed.
                                 return static_cast<const TBlock&>(Block).NextNumber();
                               }});
}

}  // namespace kolvex
