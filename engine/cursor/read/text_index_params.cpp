// The word parameters of a table's full-text index: the stop words and the
// space and include character sets, read from their chain of raw index
// pages (the layout: tree/text_index_param_chain.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/tree/index_tree.h"
#include "engine/cursor/tree/text_index_param_chain.h"

namespace kolvex {

namespace {

// Reads the values of the chain in order, moving to the next page when a
// value does not fit in the rest of the current one. Every page entered
// counts against the file's pages, so that a chain that loops ends.
class TParamChainReader {
 public:
  TParamChainReader(TIndexTree& Tree, int32_t PageBufferSize, int32_t PageLimit)
      : FTree(Tree), FArea(PageBufferSize), FPageLimit(PageLimit) {}

  // False when the slot has no chain.
  bool Start() {
    if (!FTree.GetTextIndexDataRootPage(FPage)) return false;
    CheckPage();
    return true;
  }
  int32_t TakeInt32() {
    return GetLittleEndian<int32_t>(
        {Take(kTextParamLengthBytes), static_cast<std::size_t>(kTextParamLengthBytes)}, 0);
  }
  // A length read before its bytes, within one page's data area.
  int32_t TakeLength() {
    const int32_t length = TakeInt32();
    if (length < 0 || length > FArea) FTree.RaiseCorruptError();
    return length;
  }
  const uint8_t* Take(int32_t Bytes) {
    if (FOffset + Bytes > FArea) NextPage();
    const uint8_t* bytes = FPage->Buffer() + FOffset;
    FOffset += Bytes;
    return bytes;
  }

 private:
  void NextPage() {
    const int32_t next = FPage->RightNumber();
    if (next <= 0 || ++FPagesRead > FPageLimit) FTree.RaiseCorruptError();
    // The first refused fetch took the read lock, under which a second one
    // is not refused.
    if (!FTree.GetTextIndexPage(next, FPage) && !FTree.GetTextIndexPage(next, FPage))
      FTree.RaiseCorruptError();
    CheckPage();
    FOffset = 0;
  }
  void CheckPage() const {
    if (FPage->PageType() != kPageTypeRawData || FPage->Size() != FArea) FTree.RaiseCorruptError();
  }

  TIndexTree& FTree;
  TPageHold FPage;
  int32_t FArea;
  int32_t FPageLimit;
  int32_t FOffset = 0;
  int32_t FPagesRead = 1;
};

}  // namespace

void TTextWordCursor::GetTextIndexParams() {
  if (FTextParams.FTextParamsRead) return;
  ReadTextIndexParams();
}

void TTextWordCursor::ReadTextIndexParams() {
  if (IsRemote()) {
    ReadRemoteTextIndexParams();
    return;
  }
  // Also called inside other operations (a word search of a filter, a
  // record change), so it starts no re-synchronisation of its own; a read
  // lock that a cache miss took here is given back here.
  const bool lockedBefore = TakesNoLocks() || TableReadLocked() || TableWriteLocked();
  const auto releaseLockTaken = [&] {
    if (!lockedBefore && TableReadLocked()) ReadUnlockTable();
  };
  try {
    ReadTextIndexChain();
  } catch (...) {
    releaseLockTaken();
    throw;
  }
  releaseLockTaken();
}

void TTextWordCursor::ReadTextIndexChain() {
  // Read aside, so that a broken chain leaves the parameters as they were.
  TLocaleStringList stopWords;
  stopWords.SetLocaleID(FLocaleID);
  TCharSet spaceChars;
  TCharSet includeChars;
  TIndexKeyDescription description;
  description.LoadIndexDescription(Table(), kTextIndexPos);
  TIndexTree tree(Table(), description, this);
  TParamChainReader reader(tree, IndexPageBufferSize(), PhysicalPagesUsed());
  if (reader.Start()) {
    const int32_t count = reader.TakeInt32();
    if (count < 0) tree.RaiseCorruptError();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t length = reader.TakeLength();
      const uint8_t* text = reader.Take(length);
      stopWords.Add(std::string(reinterpret_cast<const char*>(text), length));
    }
    for (TCharSet* set : {&spaceChars, &includeChars}) {
      // A stored length other than 32 is taken as it stands, but no more
      // than a set's 32 bytes are copied.
      const int32_t length = reader.TakeLength();
      const uint8_t* bytes = reader.Take(length);
      std::memcpy(set->Bits.data(), bytes, std::min(length, kTextParamCharSetBytes));
    }
  } else {
    TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  }
  TakeTextIndexParams(std::move(stopWords), spaceChars, includeChars);
}

void TTextWordCursor::TakeTextIndexParams(TLocaleStringList StopWords, const TCharSet& SpaceChars,
                                          const TCharSet& IncludeChars) {
  FTextParams.FTextStopWords = std::move(StopWords);
  FTextParams.FTextSpaceChars = SpaceChars;
  FTextParams.FTextIncludeChars = IncludeChars;
  FTextParams.FTextParamsRead = true;
  FTextParams.FTextParamsDirty = false;
}

void TTextWordCursor::SetTextIndexParams(const std::vector<std::string>* StopWords,
                                         const TCharSet& SpaceChars, const TCharSet& IncludeChars) {
  TLocaleStringList stopWords;
  stopWords.SetLocaleID(FLocaleID);
  if (StopWords != nullptr)
    for (const std::string& word : *StopWords) stopWords.Add(word);
  TakeTextIndexParams(std::move(stopWords), SpaceChars, IncludeChars);
  FTextParams.FTextParamsDirty = true;
}

void TTextWordCursor::RewriteTextIndexParams() {
  GetTextIndexParams();
  FTextParams.FTextParamsDirty = true;
}

const TLocaleStringList& TTextWordCursor::TextStopWords() {
  GetTextIndexParams();
  return FTextParams.FTextStopWords;
}

const TCharSet& TTextWordCursor::TextSpaceChars() {
  GetTextIndexParams();
  return FTextParams.FTextSpaceChars;
}

const TCharSet& TTextWordCursor::TextIncludeChars() {
  GetTextIndexParams();
  return FTextParams.FTextIncludeChars;
}

}  // namespace kolvex
