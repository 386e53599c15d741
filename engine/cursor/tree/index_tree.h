// One index slot's B+-tree in a table's index file, as a cursor walks and
// changes it.
//
// Shape (page format: engine/core/table_file/index_page.h):
// - Every key lives in a leaf (type 2, or 3 for a root that is the only
//   page); a leaf entry is (key, record number).
// - A non-leaf entry (types 0 root, 1 internal) is (separator, child page,
//   lower-key count): the separator equals the first key of the child's
//   subtree, the count is the number of keys in that subtree (kept only when
//   the index has key statistics).
// - Keys are distinct (a non-unique key ends in its RecordID) and ascend in
//   the order of the description's CompareKeys, within pages and along the
//   leaf chain.
// - The pages of one level form a doubly linked list through LeftNumber and
//   RightNumber, 0 at both ends; every leaf lies at the same depth, at most
//   kMaxIndexLevels.
// - A root has at least two entries unless it is a leaf; no page but the
//   root of an empty-becoming index is ever left without entries.
// - A page that leaves the tree joins the free-page chain (its RightNumber
//   names the next free page; 0 ends it, the header's NextFreePage heads it).
//
// Sequence numbers: the 1-based rank of a key among all keys of the index,
// 1 + the lower-key counts of the entries before the chosen one on every
// level of its path. Only an index with key statistics has them.
//
// Errors: every number read from a page (entry counts, child and sibling
// page numbers, lower-key counts) is checked before it is used; a damaged
// tree raises the index corruption error KOLVEX_INDEXCORRUPT with the table's
// and the database's names, never loops and never reads outside a page.
//
// Changed tables: a page fetch through the table's cache may find that
// another process changed the table (the fetch took the reader's read lock
// on a miss). The read operations report that as TableChanged in their
// result, holding nothing; the caller re-synchronises and starts over. The
// write operations (InsertKey, DeleteKey, ReplaceIndexKey) run under the
// table's write lock or on an exclusive table, where no fetch reports a
// change: there such a report raises the index corruption error.
//
// Pages are used through holds (TPageHold): whatever raises, no page stays
// in use. Nothing is undone after an error part-way through a write; the
// caller's lock and flush decide what reaches the disk.
//
// One object serves one cursor's thread; it keeps the descent path of its
// last write.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/core/cache/cache_reader.h"
#include "engine/core/table_file/index_page.h"
#include "engine/cursor/key/index_key_description.h"

namespace kolvex {

class TDataTable;

// Deepest tree the path stack holds.
inline constexpr int32_t kMaxIndexLevels = 64;

// How a search in a page, or a descent, places itself against a key.
enum class TKeySearch : uint8_t {
  FirstNotBelow,     // the first entry not below the key (lower bound)
  LastNotAbove,      // the last entry not above the key (upper bound)
  EqualOrLastBelow,  // the first entry equal to the key, else the last below it
};

// The outcome of a read: a position was found, the index has no keys (no
// root), or a fetch found the table changed and nothing is held.
enum class TTreeRead : uint8_t { Positioned, EmptyIndex, TableChanged };

// A yes-or-no question asked of the tree, or the changed-table report.
enum class TTreeAnswer : uint8_t { No, Yes, TableChanged };

// The outcome of a step along a leaf chain.
enum class TLeafStep : uint8_t { Moved, AtEnd, TableChanged };

// A leaf entry reached by a read.
struct TLeafPosition {
  TPageHold Page;              // the leaf, in use until the hold goes
  int32_t KeyCounter = 0;      // 1-based entry position in Page
  int32_t SequenceNumber = 0;  // the entry's rank; 0 without key statistics
  // The entry against the searched key over the compared length: below
  // (-1), equal (0) or above (1); 0 for a position by sequence number.
  int Compare = 0;
};

// Where an insert put its key; numbers only, nothing held.
struct TLeafPlace {
  int32_t PageNumber = 0;      // the leaf
  int32_t KeyCounter = 0;      // 1-based entry position on it
  int32_t SequenceNumber = 0;  // the key's rank; 0 without key statistics
};

// The rightmost path of one index, from the root down to the last leaf,
// held between the inserts of keys that arrive in ascending order (the rows
// of a private result in its index's order), with each page's content stamp
// as the last insert left it. While every stamp holds, the pages are as that
// insert left them, so the path is still the rightmost one and a key above
// the last goes in at its end without a descent. Whoever keeps one releases
// it before anything else changes or empties the table, and before the
// table closes: a held page cannot leave the cache.
struct TRightmostPath {
  std::array<TPageHold, kMaxIndexLevels> Pages;  // root first
  std::array<uint64_t, kMaxIndexLevels> Stamps{};
  uint8_t Depth = 0;  // pages held; 0: none

  void Release() noexcept {
    for (uint8_t level = 0; level < Depth; ++level) Pages[level].Release();
    Depth = 0;
  }
};

class TIndexTree {
 public:
  // The tree of slot Description.FIndexPos of Table, ordered by
  // Description.CompareKeys. Reader is the cursor the cache fetches for (null:
  // no lock taken, no change seen). All three are kept, not owned.
  TIndexTree(TDataTable& Table, const TIndexKeyDescription& Description, TCacheReader* Reader);

  // ---- Pages and the free-page chain (current slot unless it says text) ----

  // The page the next allocation takes: the free chain's head, or the page
  // after the file's last one.
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t Value);
  // Takes the next free page (appending one when the chain is empty) and
  // initialises it empty for the current slot / for the text index slot.
  void AllocateIndexPage(TPageHold& Page);
  void AllocateTextIndexPage(TPageHold& Page);
  // Empties Page, clears its links and pushes it on the free chain.
  void ReleaseIndexPage(TPage& Page);
  int32_t GetRootPageNumber() const;
  void SetRootPageNumber(int32_t Value);
  int32_t GetTextIndexDataRoot() const;
  void SetTextIndexDataRoot(int32_t Value);
  // The root page held in Page; EmptyIndex when the slot has none. A root of
  // another type than 0 or 3, or without entries, raises the corruption error.
  [[nodiscard]] TTreeRead GetRootPage(TPageHold& Page);
  // The text index's first parameter page (type 4); false when there is none.
  // A changed table is re-read once.
  bool GetTextIndexDataRootPage(TPageHold& Page);
  // Page PageNum of the current slot / of the text index; false when the
  // table changed. A number outside the file raises the corruption error.
  [[nodiscard]] bool GetIndexPage(int32_t PageNum, TPageHold& Page);
  [[nodiscard]] bool GetTextIndexPage(int32_t PageNum, TPageHold& Page);
  // A free-standing empty page of the current slot, outside the cache (the
  // cursor's private copy of its current leaf).
  std::unique_ptr<TPage> CreateIndexPage() const;

  // ---- The descent path of the last write (levels 1-based, 1 the root) ----

  uint8_t CurIndexLevel() const { return FCurIndexLevel; }
  int32_t GetLevelKeyCounter() const { return FIndexKeyCounters[FCurIndexLevel - 1]; }
  void SetLevelKeyCounter(int32_t Value) { FIndexKeyCounters[FCurIndexLevel - 1] = Value; }
  void ClearKeyCounters() { FIndexKeyCounters.fill(0); }
  // The parent of the page at the current level; 0 at the root.
  int32_t GetLevelParentPage() const { return FParentPages[FCurIndexLevel - 1]; }
  void SetLevelParentPage(int32_t Value) { FParentPages[FCurIndexLevel - 1] = Value; }
  void ClearParentPages() { FParentPages.fill(0); }
  // One level down; past kMaxIndexLevels raises the corruption error.
  void IncIndexLevel();
  // One level up, never above the root.
  void DecIndexLevel();

  // ---- Searches in one page (entries 1..N, an empty page raises) ----
  // Length is the compared length of the keys (FKeySize for the whole key;
  // less compares a prefix, such as the key fields without the RecordID).

  // Leaf: the first entry not below Key, N when all are below. Non-leaf: the
  // child where such an entry starts: the entry equal to Key over the whole
  // key, else the last one below Key, else 1.
  int32_t FindFirstNotBelow(const TPage& Page, const uint8_t* Key, int32_t Length) const;
  // The last entry not above Key; 1 when all are above.
  int32_t FindLastNotAbove(const TPage& Page, const uint8_t* Key, int32_t Length) const;
  // Leaf: the position as FindFirstNotBelow, true when that entry equals Key.
  // Non-leaf: the child to descend into (FindLastNotAbove), true.
  bool FindKeyInPage(const TPage& Page, const uint8_t* Key, int32_t Length,
                     int32_t& Position) const;
  // The same, adding the keys below the entries before the result to
  // SequenceNumber; FindKeyInPageCounting places itself as FindFirstNotBelow
  // with Nearest, else on the equal entry or the last one below.
  int32_t FindFirstNotBelowCounting(const TPage& Page, const uint8_t* Key, int32_t Length,
                                    int32_t& SequenceNumber) const;
  int32_t FindLastNotAboveCounting(const TPage& Page, const uint8_t* Key, int32_t Length,
                                   int32_t& SequenceNumber) const;
  bool FindKeyInPageCounting(const TPage& Page, const uint8_t* Key, int32_t Length, bool Nearest,
                             int32_t& Position, int32_t& SequenceNumber) const;

  // ---- Read-side primitives for the cursor's positioning ----

  // Descends from the root to the leaf entry that Mode places against Key
  // over Length bytes, following the leaf chain where the place lies in a
  // neighbouring leaf. When no entry satisfies Mode the position is the
  // nearest end: the last entry with Compare < 0 for FirstNotBelow, the
  // first entry with Compare > 0 otherwise.
  [[nodiscard]] TTreeRead SeekLeaf(const uint8_t* Key, int32_t Length, TKeySearch Mode,
                                   TLeafPosition& Position);
  // Descends to the entry of rank SequenceNumber through the lower-key
  // counts; a rank below 1 gives the first entry, one above the key count
  // the last (Position.SequenceNumber tells which). Only for an index with
  // key statistics.
  [[nodiscard]] TTreeRead SeekSequenceNumber(int32_t SequenceNumber, TLeafPosition& Position);
  // Descends to the first or, with Last, the last entry of the index; its
  // rank in Position.SequenceNumber with key statistics (without them 1 for
  // the first entry and 0 for the last).
  [[nodiscard]] TTreeRead DescendToEnd(bool Last, TLeafPosition& Position);
  // Counts the keys along the leaf chain from Position's entry on: those not
  // above HighKey over Length bytes (every key when HighKey is null), at most
  // Limit (at least 1) of them. Position ends on the last key counted, or
  // stays where it was when none is (Count 0); its SequenceNumber is left
  // as it was. This walk stands in for the lower-key counts on an index
  // without key statistics. False when a fetch found the table changed.
  [[nodiscard]] bool CountLeafKeys(TLeafPosition& Position, const uint8_t* HighKey, int32_t Length,
                                   int32_t Limit, int32_t& Count);
  // The leaf after / before Leaf on the leaf chain, held in Neighbour (which
  // may be the hold of Leaf itself). A link outside the file, to a page that
  // is no leaf, has no entries or does not link back raises the corruption
  // error. Steps are one at a time: a walker bounds its own walk.
  [[nodiscard]] TLeafStep NextLeafPage(const TPage& Leaf, TPageHold& Neighbour);
  [[nodiscard]] TLeafStep PriorLeafPage(const TPage& Leaf, TPageHold& Neighbour);

  // ---- Checks of keys ----

  // Whether a key equal to Key over the whole key is in the index.
  [[nodiscard]] TTreeAnswer KeyExists(const uint8_t* Key);
  // As KeyExists, and every separator on the path equals the first key of
  // its child, and the leaf entry carries RecordNumber.
  [[nodiscard]] TTreeAnswer VerifyIndexKey(const uint8_t* Key, int32_t RecordNumber);
  // Whether the subtree of page PageNum is sound: it has entries; FirstKey
  // (unless null) equals its first key; a leaf's record numbers lie in
  // 1..PhysicalRecordsUsed; every child verifies with its separator and
  // count; with key statistics its keys number ExpectedCount.
  [[nodiscard]] TTreeAnswer VerifyIndexPage(int32_t PageNum, const uint8_t* FirstKey,
                                            int32_t ExpectedCount);
  // Raises KOLVEX_KEYVIOL for the current index ("Primary" when unnamed).
  [[noreturn]] void RaiseKeyViolation() const;

  // ---- Writes, under the table's write lock ----

  // Inserts Key (FKeySize bytes, not in the index yet: the caller checks a
  // unique index first) with RecordNumber.
  void InsertKey(const uint8_t* Key, int32_t RecordNumber);
  // As InsertKey, telling where the key went: its rank is counted on the
  // way down, so that a cursor can stand on the key without a search.
  TLeafPlace InsertKeyPlaced(const uint8_t* Key, int32_t RecordNumber);
  // As InsertKey, for keys that come in ascending order (an index build's):
  // a key past the end of the last page that fills it starts the next page
  // alone, so that every page but the last ends up full, not half full.
  void InsertKeyInOrder(const uint8_t* Key, int32_t RecordNumber);
  // As InsertKey, leaving the same pages: a key above every key of the index
  // goes in along Path where it holds, and an insert that ends at the end of
  // the last leaf without splitting it leaves Path held for the next.
  void AppendKey(const uint8_t* Key, int32_t RecordNumber, TRightmostPath& Path);
  // Removes Key; a key the index does not have raises the corruption error.
  void DeleteKey(const uint8_t* Key);
  // Moves the entry of OldKey, which must exist, to NewKey.
  void ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);

  // Raises KOLVEX_INDEXCORRUPT with the table's and the database's names.
  [[noreturn]] void RaiseCorruptError() const;

  const TIndexKeyDescription& Description() const { return FDescription; }
  TDataTable& Table() const { return FTable; }

 private:
  using TKeyCopy = std::vector<uint8_t>;

  // ---- Page access (index_page_access.cpp) ----
  // A fetch under the write lock: a changed table is corruption.
  void GetPageToWrite(int32_t PageNum, TPageHold& Page);
  // The child of entry Position of non-leaf Parent, checked: a page of the
  // file other than Parent, of type internal or leaf, with entries.
  [[nodiscard]] bool GetChildPage(const TPage& Parent, int32_t Position, TPageHold& Child);
  void GetChildPageToWrite(const TPage& Parent, int32_t Position, TPageHold& Child);
  // The neighbour NeighbourNum of page PageNum on its level, checked to be a
  // page of type Type with entries that links back. A walk (AlongChain)
  // reads the pages that follow in file order ahead with it
  // (GetChainedLeaf); a single step of a change reads the one page.
  [[nodiscard]] bool GetLinkedPage(int32_t PageNum, int32_t NeighbourNum, bool Rightward,
                                   uint8_t Type, bool AlongChain, TPageHold& Neighbour);
  // Leaf PageNum reached from leaf FromNum along the chain: when it is not
  // cached and is FromNum's neighbour in file order, as an index build lays
  // leaves out, a run of the pages beyond it comes in with one read and
  // serves the next steps, evicting nothing from the cache.
  [[nodiscard]] bool GetChainedLeaf(int32_t FromNum, int32_t PageNum, TPageHold& Page);
  // Raises the corruption error unless Page belongs to this slot, has
  // entries and is of a type that may stand where it was found.
  void CheckRootPage(const TPage& Page) const;
  void CheckTreePage(const TPage& Page) const;
  // Raises the corruption error for a page number outside the file.
  void CheckPageNumber(int32_t PageNum) const;
  // The lower-key count of an entry of a non-leaf page of an index with
  // statistics, checked to be at least 1.
  int32_t CheckedLowerKeyCount(const TPage& Page, int32_t KeyCounter) const;
  // The keys below the entries 1..KeyCounter - 1 (KeyCounter - 1 on a leaf;
  // 0 without statistics), each count checked.
  int32_t KeysBefore(const TPage& Page, int32_t KeyCounter) const;
  void AllocatePage(uint8_t Slot, TPageHold& Page);

  // ---- In-page searches (index_tree_search.cpp) ----
  int CompareEntry(const TPage& Page, int32_t KeyCounter, const uint8_t* Key, int32_t Length) const;
  // The first entry not below / above Key; N + 1 when there is none.
  int32_t LowerBound(const TPage& Page, const uint8_t* Key, int32_t Length) const;
  int32_t UpperBound(const TPage& Page, const uint8_t* Key, int32_t Length) const;
  void CheckNotEmpty(const TPage& Page) const;
  // Moves Position one entry or to the neighbouring leaf's end; false when
  // there is none (Position unchanged) or the table changed (Changed set).
  bool StepForward(TLeafPosition& Position, bool& Changed);
  bool StepBackward(TLeafPosition& Position, bool& Changed);
  // Descends to the leaf for Key; every level chooses its child by Mode.
  [[nodiscard]] TTreeRead DescendToLeaf(const uint8_t* Key, int32_t Length, TKeySearch Mode,
                                        TLeafPosition& Position);

  // ---- Remembered leaves (index_tree_search.cpp) ----
  // The tree remembers the first and the last leaf and the leaf of the last
  // FirstNotBelow seek as a descent found them. While a cached leaf keeps
  // the content it had then (its content stamp) it holds the same keys in
  // the same place: a leaf put in beside it or taken out changes its links
  // or empties it. A seek whose place lies in a remembered leaf, and a move
  // to an end, fetch that leaf alone. The rank of a leaf's entries also
  // needs the keys before it, which hold while the root keeps its content
  // (the first leaf has none before it).
  // Leaf was reached from root page RootPage, of content stamp RootStamp,
  // with KeysBefore keys of the index before its entries (counted with key
  // statistics only); Sought: by a FirstNotBelow seek.
  void NoteLeaf(int32_t RootPage, uint64_t RootStamp, const TPage& Leaf, int32_t KeysBefore,
                bool Sought);
  // The leaf remembered in Slot held in Position.Page: Yes, with its
  // KeysBefore; No, nothing held, when it cannot be vouched for.
  [[nodiscard]] TTreeAnswer HoldKnownLeaf(int32_t Slot, TLeafPosition& Position,
                                          int32_t& KeysBefore);
  // SeekLeaf's FirstNotBelow in a remembered leaf that holds the place: Yes
  // with Position as the descent gives it; No, nothing held, where no
  // remembered leaf is known to hold it.
  [[nodiscard]] TTreeAnswer SeekInKnownLeaf(const uint8_t* Key, int32_t Length,
                                            TLeafPosition& Position);
  // Pages already verified are in Visited: no page may come twice.
  [[nodiscard]] TTreeAnswer VerifySubtree(int32_t PageNum, const uint8_t* FirstKey,
                                          int32_t ExpectedCount, int32_t Level,
                                          std::unordered_set<int32_t>& Visited);
  // KeyExists under the write lock.
  bool KeyExistsToWrite(const uint8_t* Key);

  // ---- Insert (index_tree_insert.cpp) ----
  // How a full page splits: in halves, or, for keys in ascending order, with
  // an entry past the end of the level's last page moved alone to the new
  // page (any other entry still halves it).
  enum class TSplit { Halves, AfterLast };
  // Place, unless null, receives where the key went.
  // Path, unless null, receives the rightmost path when the key ends it.
  void InsertIndexKey(const uint8_t* Key, int32_t RecordNumber, TLeafPlace* Place, TSplit Split,
                      TRightmostPath* Path = nullptr);
  // AppendKey along a Path that holds and ends below Key; false, nothing
  // changed, otherwise.
  bool AppendAlongPath(const uint8_t* Key, int32_t RecordNumber, TRightmostPath& Path);
  // After an insert whose leaf ends Path: keeps Path, with the stamps of
  // its pages, when the key went in at the end of the last leaf without a
  // split, else releases it.
  void KeepPathAfterInsert(TRightmostPath& Path);
  // The last entry below Key in a leaf (0 when none), the last separator not
  // above it in a non-leaf page (1 when none).
  int32_t FindInsertPosition(const TPage& Page, const uint8_t* Key) const;
  // From the root held in Page down to the leaf for Key, recording the path
  // and counting the key in (Inserting) or out of every lower-key count
  // passed; Page then holds the leaf, the leaf's position stored for the
  // current level. KeysBeforeLeaf, unless null, receives the keys of the index
  // before the leaf's entries (0 without key statistics).
  // Path, unless null, keeps the pages passed while the descent follows the
  // rightmost path, and is released where it leaves it.
  void DescendToWriteLeaf(TPageHold& Page, const uint8_t* Key, bool Inserting,
                          int64_t* KeysBeforeLeaf, TRightmostPath* Path = nullptr);
  // Place, unless null, receives the page and entry the key is on after any
  // split.
  void InsertKeyIntoPage(TPage& Page, const uint8_t* Key, int32_t LowerKeyCount, int32_t Number,
                         TLeafPlace* Place, TSplit Split);
  // Moves OldPage's entries from Kept + 1 on to NewPage and links it in
  // after OldPage.
  void SplitIndexPage(TPage& OldPage, TPage& NewPage, int32_t Kept);
  // Moves entries between two neighbouring leaves of a compressed index
  // until both fit, and raises the corruption error when they cannot.
  void FitCompressedLeaves(TPage& OldPage, TPage& NewPage);
  void GrowRoot(TPage& OldRoot, TPage& NewPage);
  void UpdateParentKeys(const TPage& Page, const uint8_t* Key);

  // ---- Delete (index_tree_delete.cpp) ----
  void DeleteIndexKey(const uint8_t* Key);
  int32_t FindDeletePosition(const TPage& Page, const uint8_t* Key) const;
  void DeleteKeyFromPage(TPage& Page);
  // The root's repairs: an empty root leaves the index empty, a non-leaf
  // root with one child hands the root on to it (repeatedly).
  void ShrinkRoot(TPageHold& Root);
  // An empty page below the root leaves its level and its parent.
  void RemoveEmptyPage(TPage& Page);
  // A non-leaf page below half its capacity merges with or borrows from a
  // sibling under the same parent; with none it stays as it is.
  void RebalancePage(TPage& Page);
  void BorrowFromLeft(TPage& Page, TPage& Left);
  void BorrowFromRight(TPage& Page, TPage& Right);
  void MergeIntoLeft(TPage& Page, TPage& Left);
  void MergeIntoRight(TPage& Page, TPage& Right);
  // Takes Page out of its level's list, fetching its neighbours.
  void UnlinkPage(TPage& Page);
  // The parent of the page at the current level, checked to name PageNum
  // at the position stored for the parent's level.
  void GetParentPageToWrite(int32_t PageNum, TPageHold& Parent);

  // Entry moves between pages (non-leaf or uncompressed positions).
  struct TEntry {
    TKeyCopy Key;
    int32_t Number = 0;
    int32_t LowerKeyCount = 0;
  };
  static std::vector<TEntry> TakeEntries(const TPage& Page, int32_t First, int32_t Last);
  // Empties Page and fills it with Entries[First..Last) (0-based).
  static void PutEntries(TPage& Page, const std::vector<TEntry>& Entries, std::size_t First,
                         std::size_t Last);
  // Deals the entries of two neighbours, in order, anew: LeftCount to
  // LeftPage, the rest to RightPage.
  static void Redistribute(TPage& LeftPage, TPage& RightPage, std::size_t LeftCount);

  TKeyCopy CopyKey(const TPage& Page, int32_t KeyCounter) const;
  bool KeepsStatistics() const { return !FNoKeyStatistics; }

  TDataTable& FTable;
  const TIndexKeyDescription& FDescription;
  TCacheReader* FReader;
  uint8_t FIndexPos;
  int32_t FKeySize;
  bool FNoKeyStatistics;

  // A remembered leaf (Page 0: none). Stamp and RootStamp: the content
  // stamps of the leaf and of root page RootPage when the descent passed
  // them. First, Last: the leaf has no left / right neighbour. FirstKey and
  // LastKey: its first and last keys.
  struct TKnownLeaf {
    int32_t Page = 0;
    uint64_t Stamp = 0;
    int32_t RootPage = 0;
    uint64_t RootStamp = 0;
    int32_t KeysBefore = 0;
    bool First = false;
    bool Last = false;
    TKeyCopy FirstKey;
    TKeyCopy LastKey;
  };
  static constexpr int32_t kFirstLeafSlot = 0;
  static constexpr int32_t kLastLeafSlot = 1;
  static constexpr int32_t kSoughtLeafSlot = 2;
  std::array<TKnownLeaf, 3> FKnownLeaves;

  uint8_t FCurIndexLevel = 1;
  std::array<int32_t, kMaxIndexLevels> FParentPages{};
  std::array<int32_t, kMaxIndexLevels> FIndexKeyCounters{};
};

}  // namespace kolvex
