// The checks of whole index trees and of a whole index file, for tests after
// random workloads and for the table's verify and repair.
//
// Each returns a description of the first broken invariant, "" when there is
// none, and walks the whole structure through the table's cache (dirty
// pages hold the newest state). Walks are bounded: no link or child pointer
// is followed twice, no tree deeper than kMaxIndexLevels is descended. A
// page whose image cannot be expanded raises the index corruption error, as
// reading it does anywhere. The caller keeps other writers out (the table's
// read lock or exclusive use); a fetch that finds the table changed is
// reported as a fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/cache/cache_reader.h"
#include "engine/cursor/key/index_key_description.h"

namespace kolvex {

class TDataTable;

struct TIndexTreeCheck {
  // The keys the index must hold: the table's record count, or a model's.
  std::optional<int64_t> ExpectedKeyCount;
  // Leaf record numbers must lie in 1..RecordNumberLimit; 0 checks only
  // that they are positive.
  int32_t RecordNumberLimit = 0;
};

// The tree of Description's slot:
// - page types: the root 0 (or 3 when it is the only page), internal pages
//   1, leaves 2; every page has entries of the slot's key size; every leaf
//   at the same depth, at most kMaxIndexLevels;
// - the pages of each level, in tree order, linked left and right to each
//   other and to nothing at the ends;
// - keys strictly ascending by Description.CompareKeys within each page and
//   along each level, each separator equal to its child's first key;
// - with key statistics every lower-key count equal to its subtree's keys;
//   the keys of the whole tree equal to Check.ExpectedKeyCount when given;
// - leaf record numbers in range (Check.RecordNumberLimit);
// - no tree page on the free-page chain, and the chain itself sound.
std::string CheckIndexTree(TDataTable& Table, const TIndexKeyDescription& Description,
                           TCacheReader* Reader, const TIndexTreeCheck& Check = {});

// The index file's page accounting: every page 1..PhysicalPagesUsed is in
// exactly one of a slot's tree (slots 0..IndexCount and 31, each checked for
// its shape as above without the key order), a slot's data-root chain
// (pages of type 4 linked through RightNumber) or the free-page chain.
std::string CheckIndexFile(TDataTable& Table, TCacheReader* Reader);

}  // namespace kolvex
