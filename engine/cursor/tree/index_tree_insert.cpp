// Insertion into the index tree: the descent that records the path and
// counts the new key on it, the leaf insert, the split of an overflowing
// page upwards, the new root and the separators above a changed first key.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

// The copy owns its FKeySize bytes, so it stays usable while the page is being changed.
TIndexTree::TKeyCopy TIndexTree::CopyKey(const TPage& Page, int32_t KeyCounter) const {
  const uint8_t* key = Page.GetKey(KeyCounter);
  return TKeyCopy(key, key + FKeySize);
}

// First and Last are slots counted from 1, both included. The lower bound of 0 in the reserve
// keeps an empty range from turning into a huge unsigned size.
std::vector<TIndexTree::TEntry> TIndexTree::TakeEntries(const TPage& Page, int32_t First,
                                                        int32_t Last) {
  std::vector<TEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::max(Last - First + 1, 0)));
  for (int32_t i = First; i <= Last; ++i) {
    const uint8_t* key = Page.GetKey(i);
    entries.push_back(
        {TKeyCopy(key, key + Page.KeySize()), Page.GetRecordNumber(i), Page.GetLowerKeyCount(i)});
  }
  return entries;
}

// Replaces the whole content of the page with Entries[First] up to but not including
// Entries[Last], counted from 0. An empty range leaves the page without entries, which the merges
// rely on.
void TIndexTree::PutEntries(TPage& Page, const std::vector<TEntry>& Entries, std::size_t First,
                            std::size_t Last) {
  Page.SetNumberOfKeys(0);
  for (std::size_t i = First; i < Last; ++i) {
    // InsertKey takes the slot to insert after and moves position on to the new entry, so the
    // calls that follow address that entry.
    int32_t position = Page.NumberOfKeys();
    Page.InsertKey(Entries[i].Key.data(), position);
    Page.SetRecordNumber(position, Entries[i].Number);
    Page.SetLowerKeyCount(position, Entries[i].LowerKeyCount);
    Page.AdjustPageCompressedSize(position, true, false);
  }
}

void TIndexTree::InsertKey(const uint8_t* Key, int32_t RecordNumber) {
  InsertIndexKey(Key, RecordNumber, nullptr, TSplit::Halves);
}

// Differs from InsertKey only when a page overflows: if the new entry is the last one on the
// rightmost page, it alone moves to the new page and the old page stays full.
void TIndexTree::InsertKeyInOrder(const uint8_t* Key, int32_t RecordNumber) {
  InsertIndexKey(Key, RecordNumber, nullptr, TSplit::AfterLast);
}

// Tries the remembered path first. When that fails, the path is released before the ordinary
// descent, which fills it again from depth 0.
void TIndexTree::AppendKey(const uint8_t* Key, int32_t RecordNumber, TRightmostPath& Path) {
  if (AppendAlongPath(Key, RecordNumber, Path)) return KeepPathAfterInsert(Path);
  Path.Release();
  InsertIndexKey(Key, RecordNumber, nullptr, TSplit::Halves, &Path);
}

// Every return of false comes before the first change to a page or a count, so AppendKey can fall
// back to a full descent without undoing anything.
bool TIndexTree::AppendAlongPath(const uint8_t* Key, int32_t RecordNumber, TRightmostPath& Path) {
  // The path is good only while it starts at the current root and each page still carries the
  // stamp taken after the last insert.
  if (Path.Depth == 0 || Path.Pages[0]->Number() != GetRootPageNumber()) return false;
  for (uint8_t level = 0; level < Path.Depth; ++level)
    if (Path.Pages[level]->ContentStamp() != Path.Stamps[level]) return false;
  TPage& leaf = *Path.Pages[Path.Depth - 1];
  const int32_t count = leaf.NumberOfKeys();
  // The key must be strictly above the leaf's last entry; an equal or lower key takes the ordinary
  // way.
  if (CompareEntry(leaf, count, Key, FKeySize) >= 0) return false;
  // What the descent does for a key above every separator of the path: each
  // level chooses its last entry and counts the key in.
  FCurIndexLevel = 1;
  ClearKeyCounters();
  ClearParentPages();
  for (uint8_t level = 0; level + 1 < Path.Depth; ++level) {
    TPage& page = *Path.Pages[level];
    const int32_t position = page.NumberOfKeys();
    SetLevelKeyCounter(position);
    IncIndexLevel();
    SetLevelParentPage(page.Number());
    if (KeepsStatistics()) CheckedLowerKeyCount(page, position);
    page.IncLowerKeyCount(position);
  }
  SetLevelKeyCounter(count);
  InsertKeyIntoPage(leaf, Key, 0, RecordNumber, nullptr, TSplit::Halves);
  return true;
}

// Keeps the path only if it still ends at the rightmost leaf with the new key as its last entry. A
// leaf split gives the old leaf a right neighbour, which this test catches.
void TIndexTree::KeepPathAfterInsert(TRightmostPath& Path) {
  // A split moved the key to a new leaf and the path no longer ends there.
  const TPage& leaf = *Path.Pages[Path.Depth - 1];
  if (Path.Depth != FCurIndexLevel || leaf.RightNumber() != 0 ||
      GetLevelKeyCounter() != leaf.NumberOfKeys())
    return Path.Release();
  // The insert itself changed these pages, so the stamps are taken again; otherwise the next
  // append would reject its own path.
  for (uint8_t level = 0; level < Path.Depth; ++level)
    Path.Stamps[level] = Path.Pages[level]->ContentStamp();
}

TLeafPlace TIndexTree::InsertKeyPlaced(const uint8_t* Key, int32_t RecordNumber) {
  TLeafPlace place;
  InsertIndexKey(Key, RecordNumber, &place, TSplit::Halves);
  return place;
}

// Returns the entry to descend through on a non-leaf page, and the entry to insert after on a
// leaf. In a leaf with 10, 20 and 30, key 25 gives 2 and key 5 gives 0, meaning before the first
// entry.
int32_t TIndexTree::FindInsertPosition(const TPage& Page, const uint8_t* Key) const {
  // Keys that come in ascending order (an index build, numbers counting up)
  // go after the last entry: one comparison finds that.
  const int32_t count = Page.NumberOfKeys();
  if (count > 0 && CompareEntry(Page, count, Key, FKeySize) < 0) return count;
  if (!Page.IsLeaf()) return FindLastNotAbove(Page, Key, FKeySize);
  const int32_t first = LowerBound(Page, Key, FKeySize);
  // Keys are distinct: the caller refuses a key the index has.
  KOLVEX_DEBUG_CHECK(first > Page.NumberOfKeys() || CompareEntry(Page, first, Key, FKeySize) != 0);
  return first - 1;
}

// Page comes in as the root and goes out as the leaf. On the way each level records its chosen
// entry and the number of its parent page, which every later step up the tree depends on. The
// counts on the path are changed here, before the leaf is touched.
void TIndexTree::DescendToWriteLeaf(TPageHold& Page, const uint8_t* Key, bool Inserting,
                                    int64_t* KeysBeforeLeaf, TRightmostPath* Path) {
  FCurIndexLevel = 1;
  ClearKeyCounters();
  ClearParentPages();
  if (KeysBeforeLeaf != nullptr) *KeysBeforeLeaf = 0;
  for (;;) {
    const int32_t position =
        Inserting ? FindInsertPosition(*Page, Key) : FindDeletePosition(*Page, Key);
    // Set before the leaf test, so the leaf's own position is recorded for the caller too.
    SetLevelKeyCounter(position);
    if (Page->IsLeaf()) return;
    // Before this level's count changes: the entries before position only.
    if (KeysBeforeLeaf != nullptr) *KeysBeforeLeaf += KeysBefore(*Page, position);
    TPageHold child;
    GetChildPageToWrite(*Page, position, child);
    IncIndexLevel();
    SetLevelParentPage(Page->Number());
    if (KeepsStatistics()) CheckedLowerKeyCount(*Page, position);
    if (Inserting)
      Page->IncLowerKeyCount(position);
    else
      Page->DecLowerKeyCount(position);
    // The page just left is on the rightmost path when every page above it
    // is and its last entry leads on.
    if (Path != nullptr && Path->Depth == FCurIndexLevel - 2 &&
        position == Page->NumberOfKeys() && Page->RightNumber() == 0)
      Path->Pages[Path->Depth++] = std::move(Page);
    Page = std::move(child);
  }
}

// Creates a root leaf for an empty index; otherwise it descends, inserts and then fills in Place
// or Path. In the empty case Path is left without pages, so the next append makes a full descent.
void TIndexTree::InsertIndexKey(const uint8_t* Key, int32_t RecordNumber, TLeafPlace* Place,
                                TSplit Split, TRightmostPath* Path) {
  TPageHold page;
  FCurIndexLevel = 1;
  const TTreeRead root = GetRootPage(page);
  if (root == TTreeRead::TableChanged) RaiseCorruptError();
  if (root == TTreeRead::EmptyIndex) {
    AllocateIndexPage(page);
    page->SetPageType(kPageTypeRootLeaf);
    int32_t position = 0;
    page->InsertKey(Key, position);
    page->SetRecordNumber(position, RecordNumber);
    page->AdjustPageCompressedSize(position, true, false);
    SetRootPageNumber(page->Number());
    if (Place != nullptr) *Place = {page->Number(), position, KeepsStatistics() ? 1 : 0};
    return;
  }
  int64_t keysBefore = 0;
  DescendToWriteLeaf(page, Key, true, Place != nullptr ? &keysBefore : nullptr, Path);
  // The leaf's entries below the key: those the insert goes after.
  const int64_t rank = keysBefore + GetLevelKeyCounter() + 1;
  InsertKeyIntoPage(*page, Key, 0, RecordNumber, Place, Split);
  if (Path != nullptr) {
    // The leaf belongs to the path only if every page above it was recorded: a leaf at level 3
    // needs a depth of 2.
    if (Path->Depth != FCurIndexLevel - 1) return Path->Release();
    Path->Pages[Path->Depth++] = std::move(page);
    KeepPathAfterInsert(*Path);
  }
  if (Place == nullptr || !KeepsStatistics()) return;
  // The rank is summed in 64 bits, and one that does not fit the 32-bit sequence number is treated
  // as damage.
  if (rank > std::numeric_limits<int32_t>::max()) RaiseCorruptError();
  Place->SequenceNumber = static_cast<int32_t>(rank);
}

// Inserts after the entry named by the current level's counter and tests for overflow only
// afterwards, so a page can briefly hold more than fits. A split inserts a separator into the
// parent through this same method, which may split the parent in turn.
void TIndexTree::InsertKeyIntoPage(TPage& Page, const uint8_t* Key, int32_t LowerKeyCount,
                                   int32_t Number, TLeafPlace* Place, TSplit Split) {
  int32_t position = GetLevelKeyCounter();
  Page.InsertKey(Key, position);
  SetLevelKeyCounter(position);
  Page.SetRecordNumber(position, Number);
  Page.SetLowerKeyCount(position, LowerKeyCount);
  Page.AdjustPageCompressedSize(position, true, false);
  // Takes effect only if the new entry landed in the first slot, as the counter was set to that
  // slot above.
  UpdateParentKeys(Page, Key);
  if (Place != nullptr) *Place = {Page.Number(), position, 0};
  if (!Page.PageDataOverflowed()) return;

  TPageHold newPage;
  AllocateIndexPage(newPage);
  // Saved before the split, because SplitIndexPage gives both halves a non-root type.
  const uint8_t oldType = Page.PageType();
  const int32_t count = Page.NumberOfKeys();
  const bool afterLast =
      Split == TSplit::AfterLast && position == count && Page.RightNumber() == 0 && count > 1;
  // In a split by halves the old page keeps the odd entry: of 9 entries, 5 stay and 4 move.
  SplitIndexPage(Page, *newPage, afterLast ? count - 1 : count - count / 2);
  // A split keeps the entries in order across the two pages.
  if (Place != nullptr && position > Page.NumberOfKeys())
    *Place = {newPage->Number(), position - Page.NumberOfKeys(), 0};
  if (oldType == kPageTypeRoot || oldType == kPageTypeRootLeaf) {
    // A root is split only at the top of the path.
    if (FCurIndexLevel != 1)
      RaiseEngineError(KOLVEX_TABLEFULL, {.DatabaseName = FTable.ProperDataDirectoryName(),
                                          .TableName = FTable.ProperTableName()});
    GrowRoot(Page, *newPage);
    return;
  }
  TPageHold parent;
  GetParentPageToWrite(Page.Number(), parent);
  const TKeyCopy newFirst = CopyKey(*newPage, 1);
  DecIndexLevel();
  // The descent counted the new key into this one entry. It now gets the old page's total alone,
  // and the new entry beside it gets the rest. The new separator goes in after an existing entry,
  // so it never becomes the parent's first key.
  parent->SetLowerKeyCount(GetLevelKeyCounter(), Page.TotalLowerKeyCount());
  InsertKeyIntoPage(*parent, newFirst.data(), newPage->TotalLowerKeyCount(), newPage->Number(),
                    nullptr, Split);
  IncIndexLevel();
}

// Puts a new level above the two halves of the old root. The old root goes first because it holds
// the lower keys, and position moves on with each insert.
void TIndexTree::GrowRoot(TPage& OldRoot, TPage& NewPage) {
  TPageHold root;
  AllocateIndexPage(root);
  root->SetPageType(kPageTypeRoot);
  int32_t position = 0;
  for (TPage* child : {&OldRoot, &NewPage}) {
    root->InsertKey(child->GetKey(1), position);
    root->SetRecordNumber(position, child->Number());
    root->SetLowerKeyCount(position, child->TotalLowerKeyCount());
  }
  SetRootPageNumber(root->Number());
  SetLevelKeyCounter(2);
}

// Keeps the first Kept entries and moves the rest to a new page of the same kind, linked directly
// to the right. Splitting page 4, whose right neighbour is 9, into a new page 12 gives the order
// 4, 12, 9.
void TIndexTree::SplitIndexPage(TPage& OldPage, TPage& NewPage, int32_t Kept) {
  const uint8_t type = TPage::IsNonLeafType(OldPage.PageType()) ? kPageTypeInternal : kPageTypeLeaf;
  OldPage.SetPageType(type);
  NewPage.SetPageType(type);
  OldPage.MoveEntriesTo(NewPage, Kept + 1);

  // Read before the old page's right number is overwritten, since the former neighbour must be
  // linked to the new page.
  const int32_t right = OldPage.RightNumber();
  if (right != 0) {
    TPageHold rightPage;
    if (!GetLinkedPage(OldPage.Number(), right, true, type, false, rightPage)) RaiseCorruptError();
    rightPage->SetLeftNumber(NewPage.Number());
  }
  NewPage.SetRightNumber(right);
  OldPage.SetRightNumber(NewPage.Number());
  NewPage.SetLeftNumber(OldPage.Number());
  OldPage.SetIsDirty(true);
  NewPage.SetIsDirty(true);
  FitCompressedLeaves(OldPage, NewPage);
  if (OldPage.PageDataOverflowed() || NewPage.PageDataOverflowed()) RaiseCorruptError();
}

// A split by number of entries may not split compressed leaves evenly by size, so entries move
// across the boundary one at a time until the page fits. Whatever still overflows afterwards is
// caught by the check in SplitIndexPage. The new page's first key can change here, so its
// separator must be read after the split.
void TIndexTree::FitCompressedLeaves(TPage& OldPage, TPage& NewPage) {
  if (!OldPage.IsLeaf() || OldPage.KeyCompressionType() == kCompressionNone) return;
  // Each move keeps at least one entry on the page it leaves.
  while (OldPage.PageDataOverflowed() && OldPage.NumberOfKeys() > 1) {
    int32_t last = OldPage.NumberOfKeys();
    int32_t front = 0;
    NewPage.InsertKey(OldPage.GetKey(last), front);
    NewPage.SetRecordNumber(front, OldPage.GetRecordNumber(last));
    NewPage.AdjustPageCompressedSize(front, true, false);
    // The size is adjusted before the delete, while the entry can still be measured, and after the
    // insert on the receiving page.
    OldPage.AdjustPageCompressedSize(last, false, false);
    OldPage.DeleteKey(last);
  }
  while (NewPage.PageDataOverflowed() && NewPage.NumberOfKeys() > 1) {
    int32_t end = OldPage.NumberOfKeys();
    int32_t first = 1;
    OldPage.InsertKey(NewPage.GetKey(first), end);
    OldPage.SetRecordNumber(end, NewPage.GetRecordNumber(first));
    OldPage.AdjustPageCompressedSize(end, true, false);
    NewPage.AdjustPageCompressedSize(first, false, false);
    NewPage.DeleteKey(first);
  }
}

// Carries a new first key upwards and stops at the root or at the first level where the entry is
// not in slot 1. If the leaf is entry 1 of its parent and the parent is entry 3 of the page above,
// both entries are updated and the climb ends there.
void TIndexTree::UpdateParentKeys(const TPage& Page, const uint8_t* Key) {
  if (GetLevelParentPage() == 0 || GetLevelKeyCounter() > 1) return;
  TPageHold parent;
  GetParentPageToWrite(Page.Number(), parent);
  DecIndexLevel();
  parent->UpdateKey(Key, GetLevelKeyCounter());
  UpdateParentKeys(*parent, Key);
  IncIndexLevel();
}

// Must be called while the current level is that of PageNum. The level is lowered only to read the
// parent's counter and is then restored, so the caller makes its own DecIndexLevel before working
// on the parent.
void TIndexTree::GetParentPageToWrite(int32_t PageNum, TPageHold& Parent) {
  GetPageToWrite(GetLevelParentPage(), Parent);
  // The parent's entry recorded on the way down still names the page.
  DecIndexLevel();
  const int32_t position = GetLevelKeyCounter();
  IncIndexLevel();
  if (!TPage::IsNonLeafType(Parent->PageType()) || position < 1 ||
      position > Parent->NumberOfKeys() || Parent->GetRecordNumber(position) != PageNum)
    RaiseCorruptError();
}

}  // namespace kolvex
