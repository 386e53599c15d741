// TJoinRowMemo: the target records a join's filter let through, kept per
// set of outer values (the values of the other tables' current rows that
// the join's condition reads) for the rest of one execution, or longer
// while the join finds them still true (join.h). A source row
// whose outer values were met before reads its target rows from here
// instead of having the filter rebuilt for them: a join to a small table
// (a maker, a package) then costs one look-up per source row instead of an
// index walk under the target table's lock.
//
// What a set holds: the live records of the target's cursor under the
// join's filter and every other filter of the target, in the cursor's
// order, as record images. The target's scan conditions are not applied:
// they may read other tables, and are judged each time a record is read.
// Within an execution the target's other filters and order stay as they
// are, so the same outer values select the same records (a change by
// another session during the execution may go unseen, as a record read
// before it would).
//
// Bounds: the memo keeps at most kMaxBytes of keys and records; a set that
// would pass that is not kept (the rows are then read from the cursor as
// ever), and no set is offered for keeping after that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace kolvex {

class TJoinRowMemo {
 public:
  using TRecords = std::vector<std::vector<uint8_t>>;

  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  // The records kept for Key; null when none are.
  const TRecords* Find(std::span<const uint8_t> Key) const;
  bool Empty() const { return FSets.empty(); }
  // The bytes of keys and records still to be kept; 0 once closed.
  std::size_t Room() const { return FClosed ? 0 : kMaxBytes - FBytes; }
  // Keeps Records under Key, which has none kept, and returns them as
  // kept; null, with the memo closed, when they do not fit.
  const TRecords* Keep(std::span<const uint8_t> Key, TRecords Records);
  // Keeps no further set.
  void Close() { FClosed = true; }
  // Forgets every set and opens the memo again (a new execution).
  void Clear();

 private:
  struct TSet {
    std::size_t Hash = 0;
    std::vector<uint8_t> Key;
    TRecords Records;
  };
  static std::size_t HashOf(std::span<const uint8_t> Key);
  // Places Set in the first free slot of its probe sequence.
  void Place(const TSet& Set);
  // A deque: a set stays where it is while others are added.
  std::deque<TSet> FSets;
  // Open addressing over the kept sets, probed from a key's hash (masked:
  // the size is a power of two, no division on a source row's look-up)
  // onwards; null slots free, at most half the slots used. A look-up
  // happens for every source row, most of them finding a set.
  std::vector<const TSet*> FSlots;
  std::size_t FBytes = 0;  // of the kept keys and records
  bool FClosed = false;
};

}  // namespace kolvex
