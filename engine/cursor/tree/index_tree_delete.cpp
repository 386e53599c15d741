// Deletion from the index tree: the descent that uncounts the key on its
// path, the removal from the leaf, and the repairs of the levels above: an
// emptied page leaves its level, a non-leaf page below half its capacity
// merges with or borrows from a sibling under the same parent, and a root
// with a single child hands the root on.
#include "engine/core/database/data_table.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

// The existence check comes before DeleteIndexKey because the descent lowers counts on its way
// down. A missing key found only at the leaf would leave those counts already changed.
void TIndexTree::DeleteKey(const uint8_t* Key) {
  if (!KeyExistsToWrite(Key)) RaiseCorruptError();
  DeleteIndexKey(Key);
}

// The old key goes first, and DeleteKey raises when it is absent, so the new key is then never
// inserted.
void TIndexTree::ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey,
                                 int32_t RecordNumber) {
  DeleteKey(OldKey);
  InsertKey(NewKey, RecordNumber);
}

int32_t TIndexTree::FindDeletePosition(const TPage& Page, const uint8_t* Key) const {
  return FindLastNotAbove(Page, Key, FKeySize);
}

// The descent leaves the chosen entry of each level in the level key counters, and
// DeleteKeyFromPage and the repairs above it work from those counters.
void TIndexTree::DeleteIndexKey(const uint8_t* Key) {
  TPageHold page;
  FCurIndexLevel = 1;
  if (GetRootPage(page) != TTreeRead::Positioned) RaiseCorruptError();
  DescendToWriteLeaf(page, Key, false, nullptr);
  // Separators that lead elsewhere than to the key are damage.
  if (CompareEntry(*page, GetLevelKeyCounter(), Key, FKeySize) != 0) RaiseCorruptError();
  DeleteKeyFromPage(*page);
}

// Removes the entry named by the current level's key counter, then repairs this level. The repairs
// call this method again on the parent, so one deletion can climb to the root. A leaf is repaired
// only when it is empty. A non-leaf page with a maximum of 10 is rebalanced at 4 entries but not
// at 5.
void TIndexTree::DeleteKeyFromPage(TPage& Page) {
  int32_t position = GetLevelKeyCounter();
  // The compressed size is adjusted while the entry is still on the page, the reverse of an
  // insert, which adjusts it afterwards.
  Page.AdjustPageCompressedSize(position, false, false);
  Page.DeleteKey(position);
  SetLevelKeyCounter(position);
  if (Page.NumberOfKeys() > 0) {
    // UpdateParentKeys returns at once when the counter is above 1, so separators change only if
    // the page's first entry was removed.
    const TKeyCopy first = CopyKey(Page, position);
    UpdateParentKeys(Page, first.data());
  }
  if (FCurIndexLevel == 1) {
    TPageHold root;
    GetPageToWrite(Page.Number(), root);
    ShrinkRoot(root);
  } else if (Page.NumberOfKeys() == 0) {
    RemoveEmptyPage(Page);
  } else if (!Page.IsLeaf() && Page.NumberOfKeys() < Page.MaximumKeys() / 2) {
    RebalancePage(Page);
  }
}

// An empty root leaves the index with root number 0. Otherwise the loop removes as many
// single-entry levels as there are, and Root ends up holding the page that is now the root.
void TIndexTree::ShrinkRoot(TPageHold& Root) {
  if (Root->NumberOfKeys() == 0) {
    ReleaseIndexPage(*Root);
    SetRootPageNumber(0);
    return;
  }
  while (!Root->IsLeaf() && Root->NumberOfKeys() == 1) {
    TPageHold child;
    GetChildPageToWrite(*Root, 1, child);
    // The child becomes a root but keeps its kind, since IsLeaf is read before the type is
    // overwritten.
    child->SetPageType(child->IsLeaf() ? kPageTypeRootLeaf : kPageTypeRoot);
    child->SetLeftNumber(0);
    child->SetRightNumber(0);
    SetRootPageNumber(child->Number());
    ReleaseIndexPage(*Root);
    Root = std::move(child);
  }
}

void TIndexTree::RemoveEmptyPage(TPage& Page) {
  TPageHold parent;
  // The parent is fetched while the current level is still the page's own, because the lookup goes
  // through that level's recorded parent number. After DecIndexLevel the key counter names the
  // parent's entry for this page, which is the one DeleteKeyFromPage removes.
  GetParentPageToWrite(Page.Number(), parent);
  UnlinkPage(Page);
  ReleaseIndexPage(Page);
  DecIndexLevel();
  DeleteKeyFromPage(*parent);
  IncIndexLevel();
}

// Joins the two neighbours to each other. With left 5, page 7 and right 9, page 9 gets left number
// 5 and page 5 gets right number 9. A number of 0 means there is no neighbour on that side.
void TIndexTree::UnlinkPage(TPage& Page) {
  const int32_t number = Page.Number();
  const int32_t left = Page.LeftNumber();
  const int32_t right = Page.RightNumber();
  TPageHold neighbour;
  if (right != 0) {
    if (!GetLinkedPage(number, right, true, Page.PageType(), false, neighbour)) RaiseCorruptError();
    neighbour->SetLeftNumber(left);
  }
  if (left != 0) {
    if (!GetLinkedPage(number, left, false, Page.PageType(), false, neighbour)) RaiseCorruptError();
    neighbour->SetRightNumber(right);
  }
  Page.SetLeftNumber(0);
  Page.SetRightNumber(0);
}

// Prefers the left sibling and uses the right one only for the parent's first entry. With a
// maximum of 10, 4 and 5 entries merge into 9, while 4 and 6 reach the maximum and are shared out
// as 5 and 5. The two counts in the parent are rewritten, but their sum stays the same, so the
// levels above need no count change.
void TIndexTree::RebalancePage(TPage& Page) {
  TPageHold parent;
  GetParentPageToWrite(Page.Number(), parent);
  DecIndexLevel();
  const int32_t position = GetLevelKeyCounter();
  const int32_t count = Page.NumberOfKeys();
  const int32_t maximum = Page.MaximumKeys();
  TPageHold sibling;
  if (position > 1) {
    GetChildPageToWrite(*parent, position - 1, sibling);
    if (sibling->Number() != Page.LeftNumber() || sibling->RightNumber() != Page.Number() ||
        sibling->PageType() != Page.PageType())
      RaiseCorruptError();
    if (count + sibling->NumberOfKeys() < maximum) {
      MergeIntoLeft(Page, *sibling);
      ReleaseIndexPage(Page);
      parent->SetLowerKeyCount(position - 1, sibling->TotalLowerKeyCount());
      // The parent's key counter still names the merged page's entry, so that is the entry
      // removed.
      DeleteKeyFromPage(*parent);
    } else {
      BorrowFromLeft(Page, *sibling);
      // This entry's position is above 1, so the changed separator does not reach the levels
      // above.
      parent->UpdateKey(Page.GetKey(1), position);
      parent->SetLowerKeyCount(position, Page.TotalLowerKeyCount());
      parent->SetLowerKeyCount(position - 1, sibling->TotalLowerKeyCount());
    }
  } else if (position < parent->NumberOfKeys()) {
    GetChildPageToWrite(*parent, position + 1, sibling);
    if (sibling->Number() != Page.RightNumber() || sibling->LeftNumber() != Page.Number() ||
        sibling->PageType() != Page.PageType())
      RaiseCorruptError();
    if (count + sibling->NumberOfKeys() < maximum) {
      MergeIntoRight(Page, *sibling);
      ReleaseIndexPage(Page);
      // The right sibling now starts with the merged page's first key. Its separator must be
      // updated before the delete, because its entry then moves into the first slot and
      // DeleteKeyFromPage passes that key upwards.
      parent->UpdateKey(sibling->GetKey(1), position + 1);
      parent->SetLowerKeyCount(position + 1, sibling->TotalLowerKeyCount());
      DeleteKeyFromPage(*parent);
    } else {
      BorrowFromRight(Page, *sibling);
      parent->SetLowerKeyCount(position, Page.TotalLowerKeyCount());
      parent->UpdateKey(sibling->GetKey(1), position + 1);
      parent->SetLowerKeyCount(position + 1, sibling->TotalLowerKeyCount());
    }
  }
  // An only child has no sibling under its parent and stays as it is.
  IncIndexLevel();
}

// Both pages are copied out before either is written, since PutEntries empties its page first. The
// first LeftCount entries go to the left page and the rest to the right, in key order.
void TIndexTree::Redistribute(TPage& LeftPage, TPage& RightPage, std::size_t LeftCount) {
  std::vector<TEntry> entries = TakeEntries(LeftPage, 1, LeftPage.NumberOfKeys());
  std::vector<TEntry> rightEntries = TakeEntries(RightPage, 1, RightPage.NumberOfKeys());
  entries.insert(entries.end(), std::make_move_iterator(rightEntries.begin()),
                 std::make_move_iterator(rightEntries.end()));
  PutEntries(LeftPage, entries, 0, LeftCount);
  PutEntries(RightPage, entries, LeftCount, entries.size());
}

// The left count covers all entries, so Page ends up empty. It is only unlinked here;
// RebalancePage releases it.
void TIndexTree::MergeIntoLeft(TPage& Page, TPage& Left) {
  Redistribute(Left, Page, std::size_t{Left.NumberOfKeys()} + Page.NumberOfKeys());
  UnlinkPage(Page);
}

void TIndexTree::MergeIntoRight(TPage& Page, TPage& Right) {
  Redistribute(Page, Right, 0);
  UnlinkPage(Page);
}

void TIndexTree::BorrowFromLeft(TPage& Page, TPage& Left) {
  const std::size_t total = std::size_t{Left.NumberOfKeys()} + Page.NumberOfKeys();
  // The sibling keeps the odd entry: a total of 11 leaves 6 on the left page and 5 on this one.
  // BorrowFromRight rounds the other way for the same result.
  Redistribute(Left, Page, total - total / 2);
}

void TIndexTree::BorrowFromRight(TPage& Page, TPage& Right) {
  const std::size_t total = std::size_t{Page.NumberOfKeys()} + Right.NumberOfKeys();
  Redistribute(Page, Right, total / 2);
}

}  // namespace kolvex
