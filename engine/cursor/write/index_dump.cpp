// An index tree as text, and the space its pages use and leave free.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/database/data_table.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// Runs Operation on slot IndexPos under the table's read lock, the selected
// slot selected again afterwards.
template <typename TOperation>
void OnSlotUnderReadLock(TDataCursor& Cursor, int32_t IndexPos, TOperation Operation) {
  // Taken before the switch and used on both ways out, so that the selection is put back after a
  // failed operation too.
  const uint8_t selected = Cursor.IndexPos();
  Cursor.ReadLockTable();
  try {
    Cursor.SelectIndex(static_cast<uint8_t>(IndexPos));
    Operation();
  } catch (...) {
    // Selecting again can fail as well. That error is swallowed so that the unlock still runs and
    // the first error is the one rethrown.
    try {
      Cursor.SelectIndex(selected);
    } catch (...) {
    }
    Cursor.ReadUnlockTable();
    throw;
  }
  Cursor.ReadUnlockTable();
  // Selected only after the unlock: an error raised here goes straight to the caller, and raised
  // before the unlock it would leave the table locked.
  Cursor.SelectIndex(selected);
}

const char* PageHeading(uint8_t PageType) {
  switch (PageType) {
    case kPageTypeRoot:
      return "\r\n\r\nRoot Page # ";
    case kPageTypeInternal:
      return "\r\n\r\nInternal Page # ";
    case kPageTypeLeaf:
      return "\r\n\r\nExternal Page # ";
    default:
      return "\r\n\r\nRoot/External Page # ";
  }
}

const std::string kRule(30, '=');

// Bytes of one entry as the statistics count it.
int32_t NonLeafEntryBytes(const TPage& Page) {
  // With 20-byte keys an entry counts 28 bytes here and 24 in a leaf.
  return Page.KeySize() + 8;
}
int32_t LeafEntryBytes(const TPage& Page) {
  return Page.KeySize() + 4;
}

}  // namespace

// Visits a page before its children and the children in entry order. Callers start at the root
// with Level 1 and hold the table's read lock, with the index's slot selected, since the pages
// come from the selected tree.
void TDataCursor::WalkIndexPages(int32_t PageNumber, int32_t Level,
                                 const std::function<void(const TPage&)>& Visit) {
  TIndexTree& tree = Tree();
  // A damaged child number that leads back up the tree would otherwise recurse without end.
  if (Level > kMaxIndexLevels) tree.RaiseCorruptError();
  // The child numbers are copied out so that the page's hold ends with the block, before the
  // descent; otherwise one page per level would stay held.
  std::vector<int32_t> children;
  {
    TPageHold page;
    // Under the read lock nobody else writes: a reported change is damage.
    if (!tree.GetIndexPage(PageNumber, page)) tree.RaiseCorruptError();
    Visit(*page);
    if (!page->IsLeaf())
      for (int32_t entry = 1; entry <= page->NumberOfKeys(); ++entry)
        children.push_back(page->GetRecordNumber(entry));
  }
  for (const int32_t child : children) WalkIndexPages(child, Level + 1, Visit);
}

// An index without a root page gives an empty text. A slot not in use raises before the lock is
// taken.
std::string TDataCursor::DumpIndex(int32_t IndexPosToDump) {
  CheckIndexSlotInUse(IndexPosToDump);
  std::string text;
  OnSlotUnderReadLock(*this, IndexPosToDump, [&] {
    const int32_t root = Table().GetRootPageNumber(FIndex.FIndexPos);
    if (root == 0) return;
    const auto dumpPage = [&](const TPage& Page) {
      text += PageHeading(Page.PageType());
      text += std::to_string(Page.Number());
      text += "\r\n" + kRule + "\r\nKey Count: " + std::to_string(Page.NumberOfKeys());
      text += "\r\nTotal Page Size: " + std::to_string(Page.CompressedSize());
      text += "\r\n" + kRule + "\r\n";
      for (int32_t entry = 1; entry <= Page.NumberOfKeys(); ++entry) {
        const auto* key = reinterpret_cast<const char*>(Page.GetKey(entry));
        // The copy ends at the first zero byte or after KeySize bytes, whichever comes first, so a
        // key without a zero byte is not read past its end.
        text.append(key, strnlen(key, Page.KeySize()));
        text += "\r\n\r\nRow/Page Pointer: " + std::to_string(Page.GetRecordNumber(entry));
        text += "\r\n\r\n";
      }
    };
    // Caught inside the operation, so the pages already appended are kept and the lock and
    // selection take the normal way out.
    try {
      WalkIndexPages(root, 1, dumpPage);
    } catch (...) {
      // A damaged tree ends the text where it could no longer be read.
    }
  });
  return text;
}

void TDataCursor::GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount,
                                         int32_t& InternalSpace, int32_t& ExternalCount,
                                         int32_t& ExternalSpace) {
  // Zeroed ahead of the slot check, so the counts are defined even when that raises, and stay 0
  // for an index without a root.
  InternalCount = InternalSpace = ExternalCount = ExternalSpace = 0;
  CheckIndexSlotInUse(IndexPosToCheck);
  OnSlotUnderReadLock(*this, IndexPosToCheck, [&] {
    const int32_t root = Table().GetRootPageNumber(FIndex.FIndexPos);
    if (root == 0) return;
    const int32_t room = IndexPageBufferSize();
    const bool compressed = FIndex.FKeyCompressionType != kCompressionNone;
    WalkIndexPages(root, 1, [&](const TPage& Page) {
      if (Page.IsLeaf()) {
        ++ExternalCount;
        // A compressed leaf can hold more keys than fit uncompressed, which would make the plain
        // sum negative. With room 1000 and 20-byte keys the maximum is 41: 60 keys would give 1000
        // - 1440, so the compressed size is subtracted instead, while 40 keys leave 1000 - 960 =
        // 40.
        const int32_t uncompressedMaximum = room / LeafEntryBytes(Page);
        ExternalSpace += compressed && Page.NumberOfKeys() > uncompressedMaximum
                             ? room - Page.CompressedSize()
                             : room - Page.NumberOfKeys() * LeafEntryBytes(Page);
      } else {
        ++InternalCount;
        InternalSpace += room - Page.NumberOfKeys() * NonLeafEntryBytes(Page);
      }
    });
  });
}

void TDataCursor::GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount,
                                     int32_t& InternalSpace, int32_t& ExternalCount,
                                     int32_t& ExternalSpace, int32_t& KeyCount) {
  InternalCount = InternalSpace = ExternalCount = ExternalSpace = KeyCount = 0;
  CheckIndexSlotInUse(IndexPosToCheck);
  OnSlotUnderReadLock(*this, IndexPosToCheck, [&] {
    const int32_t root = Table().GetRootPageNumber(FIndex.FIndexPos);
    if (root == 0) return;
    const bool compressed = FIndex.FKeyCompressionType != kCompressionNone;
    WalkIndexPages(root, 1, [&](const TPage& Page) {
      if (Page.IsLeaf()) {
        ++ExternalCount;
        // Compression alone decides here, whatever the number of keys, unlike the free space
        // above.
        ExternalSpace +=
            compressed ? Page.CompressedSize() : Page.NumberOfKeys() * LeafEntryBytes(Page);
        // Only leaves add to the key count: entries of the other pages lead to child pages, and
        // counting them would exceed the number of indexed keys.
        KeyCount += Page.NumberOfKeys();
      } else {
        ++InternalCount;
        InternalSpace += Page.NumberOfKeys() * NonLeafEntryBytes(Page);
      }
    });
  });
}

}  // namespace kolvex
