// Page access of the index tree: fetches with their checks, the free-page
// chain, the root and data-root numbers and the descent path.
#include <algorithm>
#include <limits>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

namespace {

// Bytes of leaves at most that one read along a leaf chain brings in: a few
// dozen pages, long enough that a walk over a large range takes a read per
// run rather than per leaf, short enough to cost little when it stops early.
constexpr int32_t kLeafRunBytes = 128 * 1024;

}  // namespace

TIndexTree::TIndexTree(TDataTable& Table, const TIndexKeyDescription& Description,
                       TCacheReader* Reader)
    : FTable(Table),
      FDescription(Description),
      FReader(Reader),
      FIndexPos(Description.FIndexPos),
      FKeySize(Description.FKeySize),
      FNoKeyStatistics(Description.FNoKeyStatistics) {
  KOLVEX_DEBUG_CHECK(Description.IsIndexSelected());
}

void TIndexTree::RaiseCorruptError() const {
  RaiseEngineError(KOLVEX_INDEXCORRUPT, {.DatabaseName = FTable.ProperDataDirectoryName(),
                                         .TableName = FTable.ProperTableName()});
}

void TIndexTree::RaiseKeyViolation() const {
  RaiseEngineError(
      KOLVEX_KEYVIOL,
      {.DatabaseName = FTable.ProperDataDirectoryName(),
       .TableName = FTable.ProperTableName(),
       .IndexName = FDescription.FIndexName.empty() ? kPrimaryIndexName : FDescription.FIndexName});
}

// ---- The free-page chain ----

int32_t TIndexTree::GetNextFreePageNumber() const {
  return FTable.GetNextFreePageNumber();
}

void TIndexTree::SetNextFreePageNumber(int32_t Value) {
  FTable.SetNextFreePageNumber(Value);
}

void TIndexTree::AllocatePage(uint8_t Slot, TPageHold& Page) {
  const int32_t used = FTable.PhysicalPagesUsed();
  const int32_t number = GetNextFreePageNumber();
  if (!FTable.GetPage(FReader, Slot, number, Page)) RaiseCorruptError();
  if (number <= used) {
    // A page from the chain: it must be free, held by no one else, and link
    // on to another page of the file or to none.
    const int32_t next = Page->RightNumber();
    if (Page->NumberOfKeys() != 0 || Page->UseCount() > 1 || next == number || next < 0 ||
        next > used)
      RaiseCorruptError();
    SetNextFreePageNumber(next);
  }
  Page->Initialize(Slot);
  Page->SetIsDirty(true);
}

void TIndexTree::AllocateIndexPage(TPageHold& Page) {
  AllocatePage(FIndexPos, Page);
}

void TIndexTree::AllocateTextIndexPage(TPageHold& Page) {
  AllocatePage(kTextIndexPos, Page);
}

void TIndexTree::ReleaseIndexPage(TPage& Page) {
  // A chain ending at the file's end stores 0 rather than that page number.
  const int32_t head = GetNextFreePageNumber();
  Page.SetRightNumber(head == FTable.PhysicalPagesUsed() + 1 ? 0 : head);
  Page.SetLeftNumber(0);
  Page.SetNumberOfKeys(0);
  Page.RecountPageCompressedSize();
  SetNextFreePageNumber(Page.Number());
}

// ---- Roots ----

int32_t TIndexTree::GetRootPageNumber() const {
  return FTable.GetRootPageNumber(FIndexPos);
}

void TIndexTree::SetRootPageNumber(int32_t Value) {
  FTable.SetRootPageNumber(FIndexPos, Value);
}

int32_t TIndexTree::GetTextIndexDataRoot() const {
  return FTable.GetDataRootPageNumber(kTextIndexPos);
}

void TIndexTree::SetTextIndexDataRoot(int32_t Value) {
  FTable.SetDataRootPageNumber(kTextIndexPos, Value);
}

TTreeRead TIndexTree::GetRootPage(TPageHold& Page) {
  Page.Release();
  const int32_t root = GetRootPageNumber();
  if (root == 0) return TTreeRead::EmptyIndex;
  if (!GetIndexPage(root, Page)) return TTreeRead::TableChanged;
  CheckRootPage(*Page);
  return TTreeRead::Positioned;
}

bool TIndexTree::GetTextIndexDataRootPage(TPageHold& Page) {
  // The first refused fetch took the read lock, under which a second one
  // cannot be refused.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int32_t first = GetTextIndexDataRoot();
    if (first == 0) return false;
    CheckPageNumber(first);
    if (!FTable.GetPage(FReader, kNoIndexPos, first, Page)) continue;
    if (Page->PageType() != kPageTypeRawData) RaiseCorruptError();
    return true;
  }
  RaiseCorruptError();
}

bool TIndexTree::GetIndexPage(int32_t PageNum, TPageHold& Page) {
  CheckPageNumber(PageNum);
  if (!FTable.GetPage(FReader, FIndexPos, PageNum, Page)) return false;
  // Every descent passes the pages above the leaves: the cache keeps them
  // ahead of the leaves a scan reads once.
  Page->SetStaysWarm(!Page->IsLeaf());
  return true;
}

bool TIndexTree::GetChainedLeaf(int32_t FromNum, int32_t PageNum, TPageHold& Page) {
  CheckPageNumber(PageNum);
  const int32_t runPages = std::max(kLeafRunBytes / FTable.IndexFile().IndexPageSize(), 1);
  if (!FTable.GetChainedPage(FReader, FIndexPos, PageNum, FromNum, runPages, Page)) return false;
  Page->SetStaysWarm(!Page->IsLeaf());
  return true;
}

bool TIndexTree::GetTextIndexPage(int32_t PageNum, TPageHold& Page) {
  CheckPageNumber(PageNum);
  return FTable.GetPage(FReader, kTextIndexPos, PageNum, Page);
}

std::unique_ptr<TPage> TIndexTree::CreateIndexPage() const {
  return FTable.CreatePage(FIndexPos);
}

void TIndexTree::GetPageToWrite(int32_t PageNum, TPageHold& Page) {
  if (!GetIndexPage(PageNum, Page)) RaiseCorruptError();
}

// ---- Checked fetches ----

void TIndexTree::CheckPageNumber(int32_t PageNum) const {
  // The cache would append a page for the number after the last one.
  if (PageNum < 1 || PageNum > FTable.PhysicalPagesUsed()) RaiseCorruptError();
}

void TIndexTree::CheckRootPage(const TPage& Page) const {
  if ((Page.PageType() != kPageTypeRoot && Page.PageType() != kPageTypeRootLeaf) ||
      Page.NumberOfKeys() == 0 || Page.KeySize() != FKeySize)
    RaiseCorruptError();
}

void TIndexTree::CheckTreePage(const TPage& Page) const {
  if ((Page.PageType() != kPageTypeInternal && Page.PageType() != kPageTypeLeaf) ||
      Page.NumberOfKeys() == 0 || Page.KeySize() != FKeySize)
    RaiseCorruptError();
}

bool TIndexTree::GetChildPage(const TPage& Parent, int32_t Position, TPageHold& Child) {
  const int32_t number = Parent.GetRecordNumber(Position);
  if (number == Parent.Number()) RaiseCorruptError();
  if (!GetIndexPage(number, Child)) return false;
  CheckTreePage(*Child);
  return true;
}

void TIndexTree::GetChildPageToWrite(const TPage& Parent, int32_t Position, TPageHold& Child) {
  if (!GetChildPage(Parent, Position, Child)) RaiseCorruptError();
}

bool TIndexTree::GetLinkedPage(int32_t PageNum, int32_t NeighbourNum, bool Rightward, uint8_t Type,
                               bool AlongChain, TPageHold& Neighbour) {
  if (NeighbourNum == PageNum) RaiseCorruptError();
  if (!(AlongChain ? GetChainedLeaf(PageNum, NeighbourNum, Neighbour)
                   : GetIndexPage(NeighbourNum, Neighbour)))
    return false;
  const int32_t back = Rightward ? Neighbour->LeftNumber() : Neighbour->RightNumber();
  if (Neighbour->PageType() != Type || Neighbour->NumberOfKeys() == 0 ||
      Neighbour->KeySize() != FKeySize || back != PageNum)
    RaiseCorruptError();
  return true;
}

int32_t TIndexTree::CheckedLowerKeyCount(const TPage& Page, int32_t KeyCounter) const {
  const int32_t count = Page.GetLowerKeyCount(KeyCounter);
  if (count < 1) RaiseCorruptError();
  return count;
}

int32_t TIndexTree::KeysBefore(const TPage& Page, int32_t KeyCounter) const {
  if (Page.IsLeaf()) return KeyCounter - 1;
  if (!KeepsStatistics()) return 0;
  int32_t smallest = 1;
  const int64_t sum = Page.SumLowerKeyCountsBefore(KeyCounter, smallest);
  if (smallest < 1 || sum > std::numeric_limits<int32_t>::max()) RaiseCorruptError();
  return static_cast<int32_t>(sum);
}

// ---- The descent path ----

void TIndexTree::IncIndexLevel() {
  if (FCurIndexLevel >= kMaxIndexLevels) RaiseCorruptError();
  ++FCurIndexLevel;
}

void TIndexTree::DecIndexLevel() {
  if (FCurIndexLevel > 1) --FCurIndexLevel;
}

}  // namespace kolvex
