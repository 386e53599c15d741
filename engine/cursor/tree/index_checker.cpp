// The checks of index trees and index files: level-by-level walks that
// record every page they reach, then count subtrees bottom-up.
#include "engine/cursor/tree/index_checker.h"

#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "engine/core/cache/free_chain.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {
namespace {

std::string PageText(int32_t Number) {
  return "page " + std::to_string(Number);
}

// One page of a level: where its parent's entry points, what it says.
struct TLevelPage {
  int32_t Number = 0;
  int32_t Parent = -1;               // index in the level above; -1 for the root
  int32_t ParentNumber = 0;          // that page's number
  std::vector<uint8_t> Separator{};  // the parent entry's key
  int64_t ExpectedKeys = 0;          // the parent entry's lower-key count
  int64_t Keys = 0;                  // keys of the subtree, counted bottom-up
};

// Goes breadth-first: each level is checked left to right while the entries of its pages build the
// list for the level below. Key totals need the whole tree, so every level is kept until the
// leaves are reached and CheckCounts runs last. One object serves one walk: FPages is never
// cleared, so a second Walk from the same root would report that root as reached twice.
class TTreeWalk {
 public:
  TTreeWalk(TDataTable& Table, uint8_t Slot, const TIndexKeyDescription* Description,
            TCacheReader* Reader, const TIndexTreeCheck& Check)
      : FTable(Table),
        FSlot(Slot),
        FDescription(Description),
        FReader(Reader),
        FCheck(Check),
        FDefinition(Table.GetIndexDefinition(Slot)) {}

  // Walks the tree from the slot's root; "" when it holds.
  std::string Walk(int32_t Root) {
    // A root of 0 means the slot has no tree. No page is fetched, but an expected count other than
    // 0 is still a fault.
    if (Root == 0) return CheckTotal(0);
    std::vector<std::vector<TLevelPage>> levels(1);
    levels.front().push_back({.Number = Root, .Separator = {}});
    // The number must pass Reach before WalkLevel fetches it, as each child's number does when its
    // parent is read. The cache would append a page for the number just past the file's end.
    if (std::string fault = Reach(Root); !fault.empty()) return fault;
    for (int32_t depth = 1;; ++depth) {
      // Tested before the level is read: level 64 is still walked, and a non-leaf page there makes
      // depth 65 and ends the walk.
      if (depth > kMaxIndexLevels) return "the tree is deeper than 64 levels";
      std::vector<TLevelPage> below;
      bool leaves = false;
      if (std::string fault = WalkLevel(depth, levels.back(), below, leaves); !fault.empty())
        return fault;
      // On a leaf level nothing was added to below, so the leaves stay the last element of levels,
      // where CheckCounts starts.
      if (leaves) break;
      levels.push_back(std::move(below));
    }
    return CheckCounts(levels);
  }

  const std::unordered_set<int32_t>& Pages() const { return FPages; }

 private:
  // Combines the range test with the record of pages seen. Because a number enters FPages once, a
  // cycle or a child shared by two parents ends the walk instead of repeating it.
  std::string Reach(int32_t Number) {
    if (Number < 1 || Number > FTable.PhysicalPagesUsed())
      return "a link names " + PageText(Number) + ", outside the file's " +
             std::to_string(FTable.PhysicalPagesUsed()) + " pages";
    if (!FPages.insert(Number).second) return PageText(Number) + " is reached twice";
    return {};
  }

  // Needs a description, so callers test FDescription for null first.
  int Compare(const uint8_t* Left, const uint8_t* Right) const {
    return FDescription->CompareKeys(Left, Right, FDefinition.KeySize);
  }

  std::string WalkLevel(int32_t Depth, std::vector<TLevelPage>& Level,
                        std::vector<TLevelPage>& Below, bool& Leaves) {
    // These three carry the left neighbour's state to the next page of the level. The initial 0 in
    // previous also makes the first page's left link be checked against 0.
    std::vector<uint8_t> previousLast;
    int32_t previous = 0;
    int32_t previousRight = 0;
    for (std::size_t index = 0; index < Level.size(); ++index) {
      TLevelPage& node = Level[index];
      const std::string at = PageText(node.Number);
      TPageHold page;
      if (!FTable.GetPage(FReader, FSlot, node.Number, page))
        return "the table changed while " + at + " was read";
      const uint8_t type = page->PageType();
      const bool leaf = page->IsLeaf();
      // Root types are accepted on level 1 alone, and internal and leaf types only below it, so a
      // root page linked in as a child is a fault.
      const bool typeFits = Depth == 1 ? type == kPageTypeRoot || type == kPageTypeRootLeaf
                                       : type == kPageTypeInternal || type == kPageTypeLeaf;
      if (!typeFits)
        return at + " at level " + std::to_string(Depth) + " has page type " + std::to_string(type);
      // The first page decides whether the level is one of leaves; every later page must agree,
      // which puts all leaves at one depth.
      if (index == 0)
        Leaves = leaf;
      else if (leaf != Leaves)
        return at + " is a " + (leaf ? "leaf" : "non-leaf page") + " on a level of " +
               (Leaves ? "leaves" : "non-leaf pages") + ": the leaves lie at different depths";
      const int32_t count = page->NumberOfKeys();
      if (count == 0) return at + " has no entries";
      // Must come before any key is read, since the comparisons and copies below take
      // FDefinition.KeySize bytes from the page.
      if (page->KeySize() != FDefinition.KeySize) return at + " is not a page of this index";
      if (page->LeftNumber() != previous)
        return at + " links left to " + std::to_string(page->LeftNumber()) + ", not to " +
               std::to_string(previous);
      // The right link of a page can be judged only once its successor is known, so it is tested
      // one page late. The last page's link is tested after the loop.
      if (previousRight != node.Number && index > 0)
        return PageText(previous) + " links right to " + std::to_string(previousRight) +
               ", not to " + std::to_string(node.Number);
      // The root has no parent entry and so an empty separator. The bytes are compared directly
      // rather than by key order, so this check also works without a description.
      if (!node.Separator.empty() &&
          std::memcmp(node.Separator.data(), page->GetKey(1), FDefinition.KeySize) != 0)
        return "the separator of " + at + " in " + PageText(node.ParentNumber) +
               " differs from its first key";
      if (FDescription != nullptr) {
        // Equal keys are a fault too, hence >= 0. Here the order is checked across the page
        // boundary; the loop below covers the pairs within the page, (1,2) and (2,3) for a count
        // of 3.
        if (!previousLast.empty() && Compare(previousLast.data(), page->GetKey(1)) >= 0)
          return "the first key of " + at + " is not above the last key of " + PageText(previous);
        for (int32_t i = 1; i < count; ++i)
          if (Compare(page->GetKey(i), page->GetKey(i + 1)) >= 0)
            return "the keys of " + at + " are out of order at entry " + std::to_string(i + 1);
      }
      if (leaf) {
        node.Keys = count;
        for (int32_t i = 1; i <= count; ++i) {
          const int32_t record = page->GetRecordNumber(i);
          if (record < 1 || (FCheck.RecordNumberLimit > 0 && record > FCheck.RecordNumberLimit))
            return at + " entry " + std::to_string(i) + " names record " + std::to_string(record);
        }
      } else {
        // Children are added in entry order, page after page, so Below lists the next level in
        // tree order. The sibling link and key order checks of that level rely on this.
        for (int32_t i = 1; i <= count; ++i) {
          const int32_t child = page->GetRecordNumber(i);
          if (std::string fault = Reach(child); !fault.empty())
            return at + " entry " + std::to_string(i) + ": " + fault;
          const uint8_t* key = page->GetKey(i);
          // The parent is stored as an index into its level, which CheckCounts uses to add totals
          // upward. The key is copied because the page hold ends with this iteration.
          Below.push_back({.Number = child,
                           .Parent = static_cast<int32_t>(index),
                           .ParentNumber = node.Number,
                           .Separator = std::vector<uint8_t>(key, key + FDefinition.KeySize),
                           .ExpectedKeys = page->GetLowerKeyCount(i)});
        }
      }
      // Copied, not pointed to, because the hold on this page is gone when the next page is
      // compared with it.
      const uint8_t* last = page->GetKey(count);
      previousLast.assign(last, last + FDefinition.KeySize);
      previous = node.Number;
      previousRight = page->RightNumber();
    }
    if (previousRight != 0)
      return PageText(previous) + " ends its level but links right to " +
             std::to_string(previousRight);
    return {};
  }

  std::string CheckCounts(std::vector<std::vector<TLevelPage>>& Levels) {
    // Deepest level first, so a node's total is complete before it is added to its parent. Leaves
    // of 3 and 4 keys under one root give the root 7.
    for (std::size_t depth = Levels.size() - 1; depth > 0; --depth)
      for (const TLevelPage& node : Levels[depth]) Levels[depth - 1][node.Parent].Keys += node.Keys;
    // Without key statistics the stored counts are not compared, but the sums above are still
    // needed for the total.
    if (!FDefinition.NoKeyStatistics)
      for (std::size_t depth = 1; depth < Levels.size(); ++depth)
        for (const TLevelPage& node : Levels[depth])
          if (node.ExpectedKeys != node.Keys)
            return "the lower-key count of " + PageText(node.Number) + " is " +
                   std::to_string(node.ExpectedKeys) + " where its subtree holds " +
                   std::to_string(node.Keys) + " keys";
    return CheckTotal(Levels.front().front().Keys);
  }

  std::string CheckTotal(int64_t Keys) const {
    if (FCheck.ExpectedKeyCount && *FCheck.ExpectedKeyCount != Keys)
      return "the index holds " + std::to_string(Keys) + " keys where " +
             std::to_string(*FCheck.ExpectedKeyCount) + " are expected";
    return {};
  }

  TDataTable& FTable;
  uint8_t FSlot;
  const TIndexKeyDescription* FDescription;  // null: the shape without the key order
  TCacheReader* FReader;
  // Kept by value, so a temporary such as the {} in CheckIndexFile may be passed.
  TIndexTreeCheck FCheck;
  const TIndexDefinition& FDefinition;
  std::unordered_set<int32_t> FPages;
};

int32_t FreeChainHead(const TDataTable& Table) {
  TIndexHeader header;
  Table.GetIndexHeader(header);
  return header.Prologue.NextFree;
}

// Walks the free-page chain, adding its pages to Pages.
std::string WalkFreePages(TDataTable& Table, TCacheReader* Reader,
                          std::unordered_set<int32_t>& Pages) {
  return WalkFreeChain(Table.IndexFile(),
                       {.Name = "free page chain",
                        .Unit = "page",
                        .Head = FreeChainHead(Table),
                        .ExpectedCount = std::nullopt,
                        .DefinitionPos = kNoIndexPos,
                        .NextOf = [&Pages](const TBuffer& Buffer) -> std::optional<int32_t> {
                          const auto& page = static_cast<const TPage&>(Buffer);
                          // A free page must have no entries. One that has some yields no next
                          // number and is not added to Pages.
                          if (page.NumberOfKeys() != 0) return std::nullopt;
                          Pages.insert(page.Number());
                          return page.RightNumber();
                        },
                        .Reader = Reader});
}

}  // namespace

std::string CheckIndexTree(TDataTable& Table, const TIndexKeyDescription& Description,
                           TCacheReader* Reader, const TIndexTreeCheck& Check) {
  const uint8_t slot = Description.FIndexPos;
  TIndexHeader header;
  Table.GetIndexHeader(header);
  // The tree is walked before the free chain because Pages() is complete only after a walk without
  // a fault; the two sets are then compared.
  TTreeWalk walk(Table, slot, &Description, Reader, Check);
  if (std::string fault = walk.Walk(header.RootPages[slot]); !fault.empty()) return fault;
  std::unordered_set<int32_t> free;
  if (std::string fault = WalkFreePages(Table, Reader, free); !fault.empty()) return fault;
  for (int32_t page : free)
    if (walk.Pages().contains(page)) return PageText(page) + " is in the tree and free";
  return {};
}

std::string CheckIndexFile(TDataTable& Table, TCacheReader* Reader) {
  TIndexHeader header;
  Table.GetIndexHeader(header);
  const int32_t pages = Table.PhysicalPagesUsed();
  std::map<int32_t, std::string> owners;
  // Claims a set of pages for one owner. emplace leaves an existing entry as it is, so at->second
  // still names the first owner when a page is claimed twice.
  const auto own = [&](const std::unordered_set<int32_t>& Pages,
                       const std::string& Owner) -> std::string {
    for (int32_t page : Pages)
      if (const auto [at, added] = owners.emplace(page, Owner); !added)
        return PageText(page) + " is in " + at->second + " and in " + Owner;
    return {};
  };

  std::vector<uint8_t> slots;
  // The bound is inclusive: an IndexCount of 2 gives slots 0, 1 and 2, and the text slot follows.
  for (uint8_t slot = 0; slot <= header.IndexCount; ++slot) slots.push_back(slot);
  slots.push_back(kTextIndexPos);
  for (uint8_t slot : slots) {
    const std::string name = "slot " + std::to_string(slot);
    // Without a description the key order is not checked, and the empty check sets no expected
    // total and requires record numbers only to be positive.
    TTreeWalk walk(Table, slot, nullptr, Reader, {});
    if (std::string fault = walk.Walk(header.RootPages[slot]); !fault.empty())
      return name + "'s tree: " + fault;
    if (std::string fault = own(walk.Pages(), name + "'s tree"); !fault.empty()) return fault;

    std::unordered_set<int32_t> chain;
    for (int32_t number = header.DataRootPages[slot]; number != 0;) {
      // The range is tested before the insert, and a number already in chain fails it, so a chain
      // that loops back ends here instead of running forever.
      if (number < 1 || number > pages || !chain.insert(number).second)
        return name + "'s data-root chain links to " + std::to_string(number);
      TPageHold page;
      if (!Table.GetPage(Reader, kNoIndexPos, number, page))
        return "the table changed while " + PageText(number) + " was read";
      if (page->PageType() != kPageTypeRawData)
        return name + "'s data-root chain holds " + PageText(number) + " of type " +
               std::to_string(page->PageType());
      // Read while the hold on the page still lasts; a link of 0 ends the loop.
      number = page->RightNumber();
    }
    if (std::string fault = own(chain, name + "'s data-root chain"); !fault.empty()) return fault;
  }

  std::unordered_set<int32_t> free;
  if (std::string fault = WalkFreePages(Table, Reader, free); !fault.empty()) return fault;
  if (std::string fault = own(free, "the free page chain"); !fault.empty()) return fault;
  // own has already refused pages with two owners, so finding an owner for each number here proves
  // exactly one. With 5 pages and owners for 1 to 4, page 5 is reported.
  for (int32_t page = 1; page <= pages; ++page)
    if (!owners.contains(page)) return PageText(page) + " is in no tree, chain or free list";
  return {};
}

}  // namespace kolvex
