// The read side of the index tree: searches in one page, counting descents to
// a leaf by key, by sequence number or to an end, the leaves remembered to
// spare a descent, steps along the leaf chain and the checks of single keys
// and subtrees.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/base/debug_check.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

// ---- Searches in one page ----

void TIndexTree::CheckNotEmpty(const TPage& Page) const {
  // The binary searches, and the clamping of their results to entry 1, need at least one entry, so
  // an empty page is reported as corruption.
  if (Page.NumberOfKeys() == 0) RaiseCorruptError();
}

// The sign is that of the entry against Key: negative when the entry lies below it, positive when
// above. A Length shorter than the whole key compares a prefix, so several entries may answer 0.
int TIndexTree::CompareEntry(const TPage& Page, int32_t KeyCounter, const uint8_t* Key,
                             int32_t Length) const {
  return FDescription.CompareKeys(Page.GetKey(KeyCounter), Key, Length);
}

// Narrows the half-open range 1 to count + 1 to the first entry not below Key; count + 1 means
// that every entry is below. In a page of 10, 20, 20, 30, Key 20 tries entries 3, 2 and 1 and
// returns 2.
int32_t TIndexTree::LowerBound(const TPage& Page, const uint8_t* Key, int32_t Length) const {
  CheckNotEmpty(Page);
  int32_t low = 1;
  int32_t high = Page.NumberOfKeys() + 1;
  while (low < high) {
    // Rounding down keeps middle below high, so the entry compared is at most the page's last one.
    const int32_t middle = low + (high - low) / 2;
    if (CompareEntry(Page, middle, Key, Length) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// Differs from LowerBound only in passing over equal entries as well: in 10, 20, 20, 30, Key 20
// tries entries 3 and 4 and returns 4, the first entry above Key.
int32_t TIndexTree::UpperBound(const TPage& Page, const uint8_t* Key, int32_t Length) const {
  CheckNotEmpty(Page);
  int32_t low = 1;
  int32_t high = Page.NumberOfKeys() + 1;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (CompareEntry(Page, middle, Key, Length) <= 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// On an inner page this picks the child to descend into. With separators 10, 20, 30 and a whole
// Key of 25, LowerBound gives 3 and the result is child 2, whose keys start at 20.
int32_t TIndexTree::FindFirstNotBelow(const TPage& Page, const uint8_t* Key, int32_t Length) const {
  const int32_t count = Page.NumberOfKeys();
  const int32_t first = LowerBound(Page, Key, Length);
  // If all keys of the leaf are below Key, the last entry is returned although it is below too;
  // callers must compare the entry to tell.
  if (Page.IsLeaf()) return std::min(first, count);
  // Over a prefix, keys equal to Key may begin in the child before the
  // first equal separator; over the whole key they begin at it.
  if (first <= count && Length >= FKeySize && CompareEntry(Page, first, Key, Length) == 0)
    return first;
  // The maximum covers a Key not above the first separator, where no earlier child exists.
  return std::max(first - 1, 1);
}

// Gives the last of several equal entries: in 10, 20, 20, 30, Key 20 yields 4 - 1 = 3. A Key below
// the whole page yields entry 1, which is above it, so callers must compare.
int32_t TIndexTree::FindLastNotAbove(const TPage& Page, const uint8_t* Key, int32_t Length) const {
  return std::max(UpperBound(Page, Key, Length) - 1, 1);
}

// On an inner page true says only that Position names the child to follow, not that Key exists;
// the leaf alone decides that.
bool TIndexTree::FindKeyInPage(const TPage& Page, const uint8_t* Key, int32_t Length,
                               int32_t& Position) const {
  if (!Page.IsLeaf()) {
    Position = FindLastNotAbove(Page, Key, Length);
    return true;
  }
  Position = FindFirstNotBelow(Page, Key, Length);
  return CompareEntry(Page, Position, Key, Length) == 0;
}

// SequenceNumber is added to, not set, so a descent can pass the same variable through each level
// and gather the rank on the way.
int32_t TIndexTree::FindFirstNotBelowCounting(const TPage& Page, const uint8_t* Key, int32_t Length,
                                              int32_t& SequenceNumber) const {
  const int32_t position = FindFirstNotBelow(Page, Key, Length);
  SequenceNumber += KeysBefore(Page, position);
  return position;
}

int32_t TIndexTree::FindLastNotAboveCounting(const TPage& Page, const uint8_t* Key, int32_t Length,
                                             int32_t& SequenceNumber) const {
  const int32_t position = FindLastNotAbove(Page, Key, Length);
  SequenceNumber += KeysBefore(Page, position);
  return position;
}

// Without Nearest, a miss in a leaf settles on the last entry below Key: in 10, 20, 30, Key 25
// first lands on 30 and steps back to 20. The rank is added after that step, so it matches the
// final Position.
bool TIndexTree::FindKeyInPageCounting(const TPage& Page, const uint8_t* Key, int32_t Length,
                                       bool Nearest, int32_t& Position,
                                       int32_t& SequenceNumber) const {
  bool found = FindKeyInPage(Page, Key, Length, Position);
  if (Page.IsLeaf() && !found && !Nearest && Position > 1 &&
      CompareEntry(Page, Position, Key, Length) > 0)
    --Position;
  SequenceNumber += KeysBefore(Page, Position);
  return found;
}

// ---- Descents ----

TTreeRead TIndexTree::DescendToLeaf(const uint8_t* Key, int32_t Length, TKeySearch Mode,
                                    TLeafPosition& Position) {
  Position = {};
  const TTreeRead read = GetRootPage(Position.Page);
  if (read != TTreeRead::Positioned) return read;
  // Taken now because Position.Page is replaced by each child, while NoteLeaf needs the root's
  // identity once the leaf is reached.
  const int32_t rootPage = Position.Page->Number();
  const uint64_t rootStamp = Position.Page->ContentStamp();
  // Starts at 1 because ranks do: with 100 keys before the leaf and entry 5 chosen, the sum is 1 +
  // 100 + 4 = 105, and sequence - chosen gives back the 100.
  int32_t sequence = 1;
  for (int32_t level = 1;; ++level) {
    const TPage& page = *Position.Page;
    // EqualOrLastBelow descends like FirstNotBelow; SeekLeaf makes the final step back for it.
    const int32_t chosen = Mode == TKeySearch::LastNotAbove
                               ? FindLastNotAboveCounting(page, Key, Length, sequence)
                               : FindFirstNotBelowCounting(page, Key, Length, sequence);
    if (page.IsLeaf()) {
      Position.KeyCounter = chosen;
      Position.SequenceNumber = KeepsStatistics() ? sequence : 0;
      Position.Compare = CompareEntry(page, chosen, Key, Length);
      NoteLeaf(rootPage, rootStamp, page, sequence - chosen, Mode == TKeySearch::FirstNotBelow);
      return TTreeRead::Positioned;
    }
    // Limits the depth, so child links that form a loop end in an error instead of an endless
    // descent.
    if (level >= kMaxIndexLevels) RaiseCorruptError();
    TPageHold child;
    if (!GetChildPage(page, chosen, child)) {
      Position = {};
      return TTreeRead::TableChanged;
    }
    // This ends the hold that the reference page points into, so page must not be used after it;
    // the next round binds it anew.
    Position.Page = std::move(child);
  }
}

// Tries the remembered leaf of that end first and walks down from the root only if it no longer
// holds, following the first or last entry of each page.
TTreeRead TIndexTree::DescendToEnd(bool Last, TLeafPosition& Position) {
  int32_t keysBefore = 0;
  const TTreeAnswer known =
      HoldKnownLeaf(Last ? kLastLeafSlot : kFirstLeafSlot, Position, keysBefore);
  if (known == TTreeAnswer::TableChanged) return TTreeRead::TableChanged;
  if (known == TTreeAnswer::No) {
    Position = {};
    const TTreeRead read = GetRootPage(Position.Page);
    if (read != TTreeRead::Positioned) return read;
    const int32_t rootPage = Position.Page->Number();
    const uint64_t rootStamp = Position.Page->ContentStamp();
    // Begins with the total of the whole index and loses the last leaf's own keys once that leaf
    // is reached: 250 keys with 30 in the last leaf leave 220 before it.
    keysBefore = Last && KeepsStatistics() ? Position.Page->TotalLowerKeyCount() : 0;
    for (int32_t level = 1; !Position.Page->IsLeaf(); ++level) {
      if (level >= kMaxIndexLevels) RaiseCorruptError();
      TPageHold child;
      if (!GetChildPage(*Position.Page, Last ? Position.Page->NumberOfKeys() : 1, child)) {
        Position = {};
        return TTreeRead::TableChanged;
      }
      Position.Page = std::move(child);
    }
    if (Last && KeepsStatistics()) keysBefore -= Position.Page->NumberOfKeys();
    NoteLeaf(rootPage, rootStamp, *Position.Page, keysBefore, /*Sought=*/false);
  }
  Position.KeyCounter = Last ? Position.Page->NumberOfKeys() : 1;
  // Without key statistics only the first entry's rank is known here.
  Position.SequenceNumber = KeepsStatistics() ? keysBefore + Position.KeyCounter : Last ? 0 : 1;
  // No key was sought, so there is no difference to report.
  Position.Compare = 0;
  return TTreeRead::Positioned;
}

// ---- Remembered leaves ----

void TIndexTree::NoteLeaf(int32_t RootPage, uint64_t RootStamp, const TPage& Leaf,
                          int32_t KeysBefore, bool Sought) {
  // A link of 0 marks an end of the leaf chain. In an index of a single leaf both are true, and
  // the leaf fills both end slots.
  const bool first = Leaf.LeftNumber() == 0;
  const bool last = Leaf.RightNumber() == 0;
  if (!first && !last && !Sought) return;
  // Assigned in place: a seek notes its leaf each time, and the key copies
  // keep their room.
  const auto remember = [&](TKnownLeaf& Known) {
    Known.Page = Leaf.Number();
    Known.Stamp = Leaf.ContentStamp();
    Known.RootPage = RootPage;
    Known.RootStamp = RootStamp;
    Known.KeysBefore = KeepsStatistics() ? KeysBefore : 0;
    Known.First = first;
    Known.Last = last;
    // Copies of the bounding keys let SeekInKnownLeaf rule a leaf out without fetching its page.
    const uint8_t* firstKey = Leaf.GetKey(1);
    const uint8_t* lastKey = Leaf.GetKey(Leaf.NumberOfKeys());
    Known.FirstKey.assign(firstKey, firstKey + FKeySize);
    Known.LastKey.assign(lastKey, lastKey + FKeySize);
  };
  if (first) remember(FKnownLeaves[kFirstLeafSlot]);
  if (last) remember(FKnownLeaves[kLastLeafSlot]);
  if (Sought) remember(FKnownLeaves[kSoughtLeafSlot]);
}

// On Yes the page is held and KeysBefore set, but KeyCounter, SequenceNumber and Compare are still
// blank and are the caller's to fill.
TTreeAnswer TIndexTree::HoldKnownLeaf(int32_t Slot, TLeafPosition& Position, int32_t& KeysBefore) {
  Position = {};
  const TKnownLeaf& known = FKnownLeaves[Slot];
  // Only a page still cached with that content is vouched for: a page read
  // again may have gone to another index of the file meanwhile. The first
  // leaf's rank needs nothing above it; another's counts the keys before
  // it, which the root's counts hold.
  const TIndexFile& file = FTable.IndexFile();
  // Page 0 is a slot not yet filled. A key added to an earlier leaf shifts this leaf's ranks
  // without touching its page, hence the second stamp, of the root, when ranks are kept.
  if (known.Page == 0 || file.CachedContentStamp(known.Page) != known.Stamp ||
      (KeepsStatistics() && !known.First &&
       (known.RootPage != GetRootPageNumber() ||
        file.CachedContentStamp(known.RootPage) != known.RootStamp)))
    return TTreeAnswer::No;
  if (!GetIndexPage(known.Page, Position.Page)) {
    Position = {};
    return TTreeAnswer::TableChanged;
  }
  KeysBefore = known.KeysBefore;
  return TTreeAnswer::Yes;
}

TTreeAnswer TIndexTree::SeekInKnownLeaf(const uint8_t* Key, int32_t Length,
                                        TLeafPosition& Position) {
  for (int32_t slot = 0; slot < static_cast<int32_t>(FKnownLeaves.size()); ++slot) {
    // For a middle leaf holding 20 to 40, Key 40 is accepted and 41 refused. Key 20 is refused
    // too, since entries equal to it over a prefix may begin in an earlier leaf. The first leaf
    // has no lower limit and the last no upper one.
    const TKnownLeaf& known = FKnownLeaves[slot];
    // Every key before the leaf is below its first key, every key after it
    // above its last: Key above the first and not above the last places
    // the first entry not below it in the leaf.
    if (known.Page == 0 ||
        (!known.First && FDescription.CompareKeys(known.FirstKey.data(), Key, Length) >= 0) ||
        (!known.Last && FDescription.CompareKeys(known.LastKey.data(), Key, Length) < 0))
      continue;
    int32_t keysBefore = 0;
    const TTreeAnswer held = HoldKnownLeaf(slot, Position, keysBefore);
    if (held == TTreeAnswer::TableChanged) return held;
    // A stale slot does not end the search, as a later slot may still cover Key.
    if (held == TTreeAnswer::No) continue;
    const TPage& leaf = *Position.Page;
    Position.KeyCounter = FindFirstNotBelow(leaf, Key, Length);
    Position.SequenceNumber = KeepsStatistics() ? keysBefore + Position.KeyCounter : 0;
    Position.Compare = CompareEntry(leaf, Position.KeyCounter, Key, Length);
    return TTreeAnswer::Yes;
  }
  return TTreeAnswer::No;
}

// False with Changed unset means the end of the chain, and Position stays on its entry. Changed is
// written only when a leaf edge is crossed, so the caller must set it to false beforehand. Compare
// is not updated by a step.
bool TIndexTree::StepForward(TLeafPosition& Position, bool& Changed) {
  if (Position.KeyCounter < Position.Page->NumberOfKeys()) {
    ++Position.KeyCounter;
  } else {
    TPageHold next;
    const TLeafStep step = NextLeafPage(*Position.Page, next);
    Changed = step == TLeafStep::TableChanged;
    if (step != TLeafStep::Moved) return false;
    Position.Page = std::move(next);
    Position.KeyCounter = 1;
  }
  // A rank of 0 stands for unknown and must stay 0 rather than begin counting from there.
  if (Position.SequenceNumber != 0) ++Position.SequenceNumber;
  return true;
}

bool TIndexTree::StepBackward(TLeafPosition& Position, bool& Changed) {
  if (Position.KeyCounter > 1) {
    --Position.KeyCounter;
  } else {
    TPageHold prior;
    const TLeafStep step = PriorLeafPage(*Position.Page, prior);
    Changed = step == TLeafStep::TableChanged;
    if (step != TLeafStep::Moved) return false;
    Position.Page = std::move(prior);
    // Read from the new page, so the move has to come first.
    Position.KeyCounter = Position.Page->NumberOfKeys();
  }
  if (Position.SequenceNumber != 0) --Position.SequenceNumber;
  return true;
}

// With leaves 10, 20 and 30, 40 and Key 25, FirstNotBelow ends on 30, and both LastNotAbove and
// EqualOrLastBelow on 20. If no entry fits, Position stays at the nearest end of the index, so
// Positioned alone proves no match; callers read Compare.
TTreeRead TIndexTree::SeekLeaf(const uint8_t* Key, int32_t Length, TKeySearch Mode,
                               TLeafPosition& Position) {
  const TTreeAnswer inKnownLeaf = Mode == TKeySearch::FirstNotBelow
                                      ? SeekInKnownLeaf(Key, Length, Position)
                                      : TTreeAnswer::No;
  if (inKnownLeaf == TTreeAnswer::TableChanged) return TTreeRead::TableChanged;
  if (inKnownLeaf == TTreeAnswer::No) {
    const TTreeRead descent = DescendToLeaf(Key, Length, Mode, Position);
    if (descent != TTreeRead::Positioned) return descent;
  }
  // The leaf reached holds the place, or it lies one entry across the
  // leaf's edge.
  bool changed = false;
  if (Mode == TKeySearch::LastNotAbove) {
    // LastNotAbove lands above Key only when its result was raised to entry 1; a fitting entry can
    // then only be in the prior leaf.
    if (Position.Compare > 0 && Position.KeyCounter == 1) StepBackward(Position, changed);
  } else {
    // Compare below 0 means the whole leaf is below Key, so the next leaf's first entry is wanted.
    // At the end of the chain the step fails and the last entry is kept.
    if (Position.Compare < 0) StepForward(Position, changed);
    if (!changed && Mode == TKeySearch::EqualOrLastBelow) {
      // The step may have changed the entry, so the earlier Compare cannot decide whether to go
      // back.
      Position.Compare = CompareEntry(*Position.Page, Position.KeyCounter, Key, Length);
      if (Position.Compare > 0) StepBackward(Position, changed);
    }
  }
  if (changed) {
    Position = {};
    return TTreeRead::TableChanged;
  }
  Position.Compare = CompareEntry(*Position.Page, Position.KeyCounter, Key, Length);
  return TTreeRead::Positioned;
}

// Finds an entry by rank, subtracting nothing but summing the counts passed over. With children of
// 100, 80 and 60 keys, rank 150 skips the first and enters the second with before at 100. It
// depends on the stored counts, so the index must keep statistics.
TTreeRead TIndexTree::SeekSequenceNumber(int32_t SequenceNumber, TLeafPosition& Position) {
  KOLVEX_DEBUG_CHECK(KeepsStatistics());
  Position = {};
  const TTreeRead root = GetRootPage(Position.Page);
  if (root != TTreeRead::Positioned) return root;
  // The keys before the entry examined; the wanted rank is clamped into the
  // index on the way down.
  int64_t before = 0;
  int64_t wanted = std::max(SequenceNumber, 1);
  for (int32_t level = 1;; ++level) {
    const TPage& page = *Position.Page;
    const int32_t count = page.NumberOfKeys();
    int32_t chosen = 1;
    for (;; ++chosen) {
      const int32_t below = CheckedLowerKeyCount(page, chosen);
      if (wanted <= before + below || chosen == count) {
        // Only a rank past the end is changed here: 500 in an index of 240 keys becomes 240, and
        // the lower levels then lead to the last entry.
        wanted = std::min<int64_t>(wanted, before + below);
        break;
      }
      before += below;
    }
    if (page.IsLeaf()) {
      Position.KeyCounter = chosen;
      // The rank is before + 1, which must still fit in 32 bits; the sums are kept in 64 bits so
      // that this can be tested.
      if (before >= std::numeric_limits<int32_t>::max()) RaiseCorruptError();
      Position.SequenceNumber = static_cast<int32_t>(before + 1);
      return TTreeRead::Positioned;
    }
    if (level >= kMaxIndexLevels) RaiseCorruptError();
    TPageHold child;
    if (!GetChildPage(page, chosen, child)) {
      Position = {};
      return TTreeRead::TableChanged;
    }
    Position.Page = std::move(child);
  }
}

// ---- The leaf chain ----

bool TIndexTree::CountLeafKeys(TLeafPosition& Position, const uint8_t* HighKey, int32_t Length,
                               int32_t Limit, int32_t& Count) {
  // Counts from Position, its own entry included, up to HighKey, or to the end of the index if
  // that is null, and at most Limit entries. Position is left on the last entry counted. False
  // means that the table changed during the walk.
  Count = 0;
  // A walk longer than the file's pages follows a looping chain.
  for (int32_t pages = 0; pages <= FTable.PhysicalPagesUsed(); ++pages) {
    const TPage& page = *Position.Page;
    int32_t last = page.NumberOfKeys();
    if (HighKey != nullptr) {
      last = FindLastNotAbove(page, HighKey, Length);
      // Every entry of the page lies above the bound.
      if (CompareEntry(page, last, HighKey, Length) > 0) return true;
    }
    // From entry 3 of a page of 10, with no bound and ample Limit, 8 entries are taken. Zero or
    // less means Position is already past the bound or nothing may be counted, and it stays put.
    const int32_t taken = std::min(last - Position.KeyCounter + 1, Limit - Count);
    if (taken <= 0) return true;
    Count += taken;
    Position.KeyCounter += taken - 1;
    // Stopping short of the page's last entry means the bound or Limit was met; only a fully used
    // page leads on to its neighbour.
    if (Position.KeyCounter < page.NumberOfKeys() || Count == Limit) return true;
    TPageHold next;
    const TLeafStep step = NextLeafPage(page, next);
    if (step != TLeafStep::Moved) return step == TLeafStep::AtEnd;
    // The position moves only onto a key that is counted.
    if (HighKey != nullptr && CompareEntry(*next, 1, HighKey, Length) > 0) return true;
    Position.Page = std::move(next);
    Position.KeyCounter = 1;
  }
  RaiseCorruptError();
}

// AtEnd is an ordinary result, distinct from TableChanged, so that callers can tell a finished
// walk from one they must abandon.
TLeafStep TIndexTree::NextLeafPage(const TPage& Leaf, TPageHold& Neighbour) {
  const int32_t number = Leaf.Number();
  const int32_t right = Leaf.RightNumber();
  if (right == 0) return TLeafStep::AtEnd;
  if (!GetLinkedPage(number, right, true, kPageTypeLeaf, true, Neighbour))
    return TLeafStep::TableChanged;
  return TLeafStep::Moved;
}

TLeafStep TIndexTree::PriorLeafPage(const TPage& Leaf, TPageHold& Neighbour) {
  const int32_t number = Leaf.Number();
  const int32_t left = Leaf.LeftNumber();
  if (left == 0) return TLeafStep::AtEnd;
  if (!GetLinkedPage(number, left, false, kPageTypeLeaf, true, Neighbour))
    return TLeafStep::TableChanged;
  return TLeafStep::Moved;
}

// ---- Checks of keys ----

TTreeAnswer TIndexTree::KeyExists(const uint8_t* Key) {
  // Positioned says only that a nearest entry was found; the comparison over the whole key decides
  // the answer.
  TLeafPosition position;
  switch (SeekLeaf(Key, FKeySize, TKeySearch::FirstNotBelow, position)) {
    case TTreeRead::TableChanged:
      return TTreeAnswer::TableChanged;
    case TTreeRead::EmptyIndex:
      return TTreeAnswer::No;
    case TTreeRead::Positioned:
      break;
  }
  return position.Compare == 0 ? TTreeAnswer::Yes : TTreeAnswer::No;
}

bool TIndexTree::KeyExistsToWrite(const uint8_t* Key) {
  const TTreeAnswer exists = KeyExists(Key);
  // The bool result has no room for a changed table, so that answer is raised as corruption
  // instead of passing for a missing key.
  if (exists == TTreeAnswer::TableChanged) RaiseCorruptError();
  return exists == TTreeAnswer::Yes;
}

// Walks from the root without the remembered leaves and demands that each separator on the path
// equal its child's first key, then that the leaf entry carry RecordNumber. The key under another
// record number answers No.
TTreeAnswer TIndexTree::VerifyIndexKey(const uint8_t* Key, int32_t RecordNumber) {
  TPageHold page;
  const TTreeRead root = GetRootPage(page);
  if (root == TTreeRead::TableChanged) return TTreeAnswer::TableChanged;
  if (root == TTreeRead::EmptyIndex) return TTreeAnswer::No;
  for (int32_t level = 1;; ++level) {
    int32_t position = 0;
    const bool found = FindKeyInPage(*page, Key, FKeySize, position);
    if (page->IsLeaf())
      return found && page->GetRecordNumber(position) == RecordNumber ? TTreeAnswer::Yes
                                                                      : TTreeAnswer::No;
    if (level >= kMaxIndexLevels) RaiseCorruptError();
    TPageHold child;
    if (!GetChildPage(*page, position, child)) return TTreeAnswer::TableChanged;
    // A separator of 30 over a child starting at 31 fails here. The parent must still be held for
    // this, so page is replaced afterwards.
    if (std::memcmp(page->GetKey(position), child->GetKey(1), FKeySize) != 0)
      return TTreeAnswer::No;
    page = std::move(child);
  }
}

TTreeAnswer TIndexTree::VerifyIndexPage(int32_t PageNum, const uint8_t* FirstKey,
                                        int32_t ExpectedCount) {
  std::unordered_set<int32_t> visited;
  return VerifySubtree(PageNum, FirstKey, ExpectedCount, 1, visited);
}

// Checks a page, then recurses into its children, giving each the separator and key count its
// parent records for it. The first answer other than Yes ends the whole check.
TTreeAnswer TIndexTree::VerifySubtree(int32_t PageNum, const uint8_t* FirstKey,
                                      int32_t ExpectedCount, int32_t Level,
                                      std::unordered_set<int32_t>& Visited) {
  // Tested before the page is read, so a bad number is never fetched. Visited is shared by the
  // whole recursion: a page reached twice, through a loop or from two parents, fails.
  if (Level > kMaxIndexLevels || PageNum < 1 || PageNum > FTable.PhysicalPagesUsed() ||
      !Visited.insert(PageNum).second)
    return TTreeAnswer::No;
  TPageHold page;
  if (!GetIndexPage(PageNum, page)) return TTreeAnswer::TableChanged;
  const int32_t count = page->NumberOfKeys();
  // The page asked for may be a root; the pages below it are not.
  const uint8_t type = page->PageType();
  const bool typeFits = type == kPageTypeInternal || type == kPageTypeLeaf ||
                        (Level == 1 && type <= kPageTypeRootLeaf);
  if (count == 0 || page->KeySize() != FKeySize || !typeFits) return TTreeAnswer::No;
  // A null FirstKey skips this comparison, for a caller that has no separator to hold the page to.
  if (FirstKey != nullptr && std::memcmp(FirstKey, page->GetKey(1), FKeySize) != 0)
    return TTreeAnswer::No;
  int64_t keys = 0;
  if (page->IsLeaf()) {
    for (int32_t i = 1; i <= count; ++i) {
      const int32_t record = page->GetRecordNumber(i);
      if (record < 1 || record > FTable.PhysicalRecordsUsed()) return TTreeAnswer::No;
    }
    keys = count;
  } else {
    for (int32_t i = 1; i <= count; ++i) {
      // On an inner page the entry's record number is the child's page number, and this count
      // becomes the child's ExpectedCount. It is summed only after the child has confirmed it.
      const int32_t below = page->GetLowerKeyCount(i);
      const TTreeAnswer child =
          VerifySubtree(page->GetRecordNumber(i), page->GetKey(i), below, Level + 1, Visited);
      if (child != TTreeAnswer::Yes) return child;
      keys += below;
    }
  }
  // Inner entries counting 100 and 80 satisfy an ExpectedCount of 180 and no other. Without
  // statistics the counts are not compared.
  return !KeepsStatistics() || keys == ExpectedCount ? TTreeAnswer::Yes : TTreeAnswer::No;
}

}  // namespace kolvex
