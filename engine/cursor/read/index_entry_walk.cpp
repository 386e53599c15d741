// A walk along one index's entries that judges each entry by its record
// number against the table's kept record sets, so that a record is read only
// once every set holds it: the end of an index nearest to an extreme value,
// under criteria whose records were gathered before, costs entry steps
// instead of record reads.
#include <algorithm>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/record_scan_reader.h"

namespace kolvex {

namespace {

// The entry next to Position in Direction (1 up, -1 down) along the leaf
// chain; AtEnd past the index's end.
TLeafStep StepToNeighbourEntry(TIndexTree& Tree, TLeafPosition& Position, int32_t Direction) {
  const TPage& page = *Position.Page;
  if (Direction > 0 && Position.KeyCounter < page.NumberOfKeys()) {
    ++Position.KeyCounter;
    return TLeafStep::Moved;
  }
  if (Direction < 0 && Position.KeyCounter > 1) {
    --Position.KeyCounter;
    return TLeafStep::Moved;
  }
  TPageHold neighbour;
  const TLeafStep step =
      Direction > 0 ? Tree.NextLeafPage(page, neighbour) : Tree.PriorLeafPage(page, neighbour);
  if (step != TLeafStep::Moved) return step;
  Position.Page = std::move(neighbour);
  Position.KeyCounter = Direction > 0 ? 1 : Position.Page->NumberOfKeys();
  return TLeafStep::Moved;
}

}  // namespace

bool TReadCursor::VisitKeptSetEntries(uint8_t Slot, bool FromLow, const uint8_t* StartKey,
                                      std::span<const std::vector<uint8_t>> SetNames,
                                      const TRecordJudge& Visit) {
  CheckLocalOperation();
  if (IsRemote()) return false;
  const bool lockTaken = !TakesNoLocks() && !TableReadLocked();
  // The table's own lock, as a kept set's build takes it: a change it finds
  // moves the table's state past the sets', and no set is found.
  if (lockTaken) Table().ReadLockTable();
  const auto giveBackLock = [&] {
    if (lockTaken) ReadUnlockTable();
  };
  try {
    const TTableState state = TableState();
    TKeptRecordSets& kept = Table().KeptRecordSets();
    // Pointers into the kept sets: nothing below keeps or drops a set, and
    // no other process changes the table under the lock.
    std::vector<const TDataBitmap*> sets;
    for (const std::vector<uint8_t>& name : SetNames) {
      const TDataBitmap* records = kept.Find(state, name);
      if (records == nullptr) {
        giveBackLock();
        return false;
      }
      sets.push_back(records);
    }
    TKeyRangeIndex index(*this, Slot);
    TIndexTree& tree = index.Tree();
    std::vector<uint8_t> start(kKeyBufferSize);
    if (StartKey != nullptr)
      std::copy_n(StartKey, start.size(), start.begin());
    else if (FromLow)
      SetLowestKey(index, start.data());
    else
      SetHighestKey(index, start.data());
    TLeafPosition position;
    const TTreeRead read =
        tree.SeekLeaf(start.data(), index.Description().KeyFieldsSize(),
                      FromLow ? TKeySearch::FirstNotBelow : TKeySearch::LastNotAbove, position);
    bool answered = read != TTreeRead::TableChanged;
    // With no entry on the walk's side of the start key the position is the
    // nearest entry on the other side: nothing to walk.
    const bool entries = read == TTreeRead::Positioned &&
                         (FromLow ? position.Compare >= 0 : position.Compare <= 0);
    const int32_t direction = FromLow ? 1 : -1;
    TRecordScanReader reader(*this, 1);
    std::vector<uint8_t> record(static_cast<std::size_t>(FRecordSize));
    // A walk passes every entry once at most (a page holds fewer entries
    // than it has bytes); a longer one follows a looping leaf chain.
    const int64_t bound = static_cast<int64_t>(Table().PhysicalPagesUsed()) * IndexPageSize() + 1;
    for (int64_t passed = 0; entries && answered; ++passed) {
      if (passed > bound) RaiseCursorError(KOLVEX_INDEXCORRUPT);
      const int32_t recordNumber = position.Page->GetRecordNumber(position.KeyCounter);
      if (std::all_of(sets.begin(), sets.end(),
                      [&](const TDataBitmap* Set) { return Set->BitSet(recordNumber); })) {
        {
          TRecordHold hold;
          FetchFilterRecord(reader, recordNumber, hold);
          std::copy_n(hold->Buffer(), record.size(), record.begin());
        }
        // A fetch that found the table changed read it anew: the sets are
        // of the state before.
        if (TableState() != state) {
          answered = false;
          break;
        }
        CalculateExpressionFields(record.data());
        if (Visit(record.data(), recordNumber)) break;
      }
      const TLeafStep step = StepToNeighbourEntry(tree, position, direction);
      answered = step != TLeafStep::TableChanged;
      if (step != TLeafStep::Moved) break;
    }
    giveBackLock();
    return answered;
  } catch (...) {
    giveBackLock();
    throw;
  }
}

}  // namespace kolvex
