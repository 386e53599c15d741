// The writing of a table's full-text word parameters into their chain of
// raw data pages (the layout: read/text_index_params.cpp): when the cursor
// that changed them closes, and into a new table's staged files.
#include "engine/cursor/write/text_index_param_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/tree/index_tree.h"
#include "engine/cursor/tree/text_index_param_chain.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// Writes the values in order over the existing chain, appending pages of
// type 4 at its end; every page written is marked dirty.
class TParamChainWriter {
 public:
  TParamChainWriter(TIndexTree& Tree, int32_t PageBufferSize)
      : FTree(Tree), FArea(PageBufferSize) {}

  void Start() {
    if (FTree.GetTextIndexDataRootPage(FPage)) {
      if (FPage->Size() != FArea) FTree.RaiseCorruptError();
    } else {
      NewPage();
      FTree.SetTextIndexDataRoot(FPage->Number());
    }
    FPage->SetIsDirty(true);
  }
  void PutInt32(int32_t Value) {
    uint8_t image[kTextParamLengthBytes];
    PutLittleEndian<int32_t>(image, 0, Value);
    Put(image, kTextParamLengthBytes);
  }
  void Put(const uint8_t* Bytes, int32_t Count) {
    if (FOffset + Count > FArea) NextPage();
    std::memcpy(FPage->Buffer() + FOffset, Bytes, Count);
    FOffset += Count;
  }

 private:
  void NewPage() {
    FTree.AllocateTextIndexPage(FPage);
    // A raw page holds its whole data area rather than entries.
    FPage->Initialize(kNoIndexPos);
    FPage->SetPageType(kPageTypeRawData);
    FPage->SetIsDirty(true);
  }
  void NextPage() {
    const int32_t next = FPage->RightNumber();
    if (next > 0) {
      TPageHold following;
      if (!FTree.GetTextIndexPage(next, following) || following->PageType() != kPageTypeRawData ||
          following->Size() != FArea)
        FTree.RaiseCorruptError();
      FPage = std::move(following);
    } else {
      TPageHold left = std::move(FPage);
      NewPage();
      left->SetRightNumber(FPage->Number());
      left->SetIsDirty(true);
    }
    FPage->SetIsDirty(true);
    FOffset = 0;
  }

  TIndexTree& FTree;
  TPageHold FPage;
  int32_t FArea;
  int32_t FOffset = 0;
};

}  // namespace

void WriteTextIndexParamChain(TDataTable& Table, TCacheReader* Reader,
                              const TLocaleStringList& StopWords, const TCharSet& SpaceChars,
                              const TCharSet& IncludeChars) {
  TIndexKeyDescription description;
  description.LoadIndexDescription(Table, kTextIndexPos);
  TIndexTree tree(Table, description, Reader);
  const int32_t area = Table.IndexPageSize() - TPageHeader::kEncodedLength;
  TParamChainWriter writer(tree, area);
  writer.Start();
  writer.PutInt32(StopWords.Count());
  for (const std::string& word : StopWords.Strings()) {
    // A word longer than a page's data area is cut to it.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(word.size(), area));
    writer.PutInt32(length);
    writer.Put(reinterpret_cast<const uint8_t*>(word.data()), length);
  }
  for (const TCharSet* set : {&SpaceChars, &IncludeChars}) {
    writer.PutInt32(kTextParamCharSetBytes);
    writer.Put(set->Bits.data(), kTextParamCharSetBytes);
  }
}

void TDataCursor::WriteTextIndexParams() {
  if (!FTextParams.FTextParamsDirty) return;
  const bool locking = !TableWriteLocked();
  if (locking) WriteLockTable();
  try {
    // The writer's pages are given back before the flush, which passes over
    // pages in use.
    WriteTextIndexParamChain(Table(), this, FTextParams.FTextStopWords, FTextParams.FTextSpaceChars,
                             FTextParams.FTextIncludeChars);
    FTextParams.FTextParamsDirty = false;
    FlushBuffers(false, false, false, true, false);
  } catch (...) {
    if (locking) WriteUnlockTable();
    throw;
  }
  if (locking) WriteUnlockTable();
}

}  // namespace kolvex
