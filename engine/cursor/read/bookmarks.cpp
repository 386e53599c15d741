// Bookmarks: the current position as bytes that can be kept, compared and
// returned to. In index order a bookmark is the current key, which is unique
// (a non-unique index's key ends with the RecordID); in physical order it is
// the record number.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/base/byte_order.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

constexpr int32_t kRecordNumberBookmarkSize = sizeof(int32_t);

int32_t BookmarkRecordNumber(const uint8_t* BookmarkBuffer) {
  return GetLittleEndian<int32_t>(
      std::span<const uint8_t>(BookmarkBuffer, kRecordNumberBookmarkSize), 0);
}

}  // namespace

int32_t TCursorCore::BookmarkSize() const {
  return IsPhysicalNavigation() ? kRecordNumberBookmarkSize : FIndex.FKeySize;
}

void TPositionedCursor::GetBookmark(uint8_t* BookmarkBuffer) const {
  if (IsRemote()) return RemoteGetBookmark(BookmarkBuffer);
  SettlePosition();
  if (IsPhysicalNavigation()) {
    PutLittleEndian<int32_t>(std::span<uint8_t>(BookmarkBuffer, kRecordNumberBookmarkSize), 0,
                             FPosition.FCurRecordNumber);
    return;
  }
  const bool hasKey = FCurrentPage != nullptr && FPosition.FCurKeyCounter >= 1 &&
                      FPosition.FCurKeyCounter <= FCurrentPage->NumberOfKeys();
  if (hasKey)
    std::memcpy(BookmarkBuffer, CurrentKey(), FIndex.FKeySize);
  else
    ClearBookmark(BookmarkBuffer);
}

void TPositionedCursor::ClearBookmark(uint8_t* BookmarkBuffer) const {
  std::memset(BookmarkBuffer, 0, static_cast<std::size_t>(BookmarkSize()));
}

int TPositionedCursor::CompareBookmarks(const uint8_t* FirstBuffer,
                                        const uint8_t* SecondBuffer) const {
  if (IsPhysicalNavigation()) {
    const int32_t first = BookmarkRecordNumber(FirstBuffer);
    const int32_t second = BookmarkRecordNumber(SecondBuffer);
    return first > second ? 1 : first < second ? -1 : 0;
  }
  const int compared = FIndex.CompareKeys(FirstBuffer, SecondBuffer, FIndex.FKeySize);
  return compared > 0 ? 1 : compared < 0 ? -1 : 0;
}

bool TPositionedCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet,
                                      bool SuppressChangeDetection) {
  if (IsRemote()) return RemoteSetToBookmark(BookmarkBuffer, NearSet, SuppressChangeDetection);
  // A caller that holds the read lock keeps it: only a lock taken here is
  // given back.
  if (!SuppressChangeDetection) ReadLockOrDetectChanges();
  bool onBookmark = false;
  try {
    if (IsPhysicalNavigation())
      SetPhysicalRecordPosition(BookmarkRecordNumber(BookmarkBuffer));
    else
      SeekKey(BookmarkBuffer, NearSet, false);
    RefreshCurrentRecord(kReadNoDirection);
    VerifyCurrentRecord(kReadNoDirection);
    if (!NearSet) {
      std::array<uint8_t, kKeyBufferSize> reached{};
      GetBookmark(reached.data());
      onBookmark = CompareBookmarks(reached.data(), BookmarkBuffer) == 0;
    }
  } catch (...) {
    if (!SuppressChangeDetection) ReadUnlockTable();
    throw;
  }
  if (!SuppressChangeDetection) ReadUnlockTable();
  return NearSet || onBookmark;
}

}  // namespace kolvex
