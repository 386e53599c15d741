// The index tree's shapes at the edges (the first root split, separators of
// the leftmost path, emptied leaves, internal merges and borrows, the root
// handed down, the free-page chain's order), its ranks and counts, and its
// answers to damaged pages.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/cursor/tests/tree_test_support.h"

namespace kolvex {
namespace {

using testing::TKeyKind;
using testing::TTreeTable;

constexpr TKeyKind kUnique = TKeyKind::UniqueInteger;

class IndexTreeTest : public testing::TreeTest {
 protected:
  // Inserts Count unique integer keys 0, Step, 2 x Step, ... in ascending
  // order; each key's record number is its value + 1.
  TIndexTree& FillAscending(TTreeTable& Table, int32_t Count, int32_t Step = 1) {
    TIndexTree& tree = Table.Tree(kUnique);
    for (int32_t i = 0; i < Count; ++i)
      tree.InsertKey(Table.Key(kUnique, i * Step, 0).data(), i * Step + 1);
    return tree;
  }

  static TPageHold Page(TIndexTree& Tree, int32_t Number) {
    TPageHold page;
    EXPECT_TRUE(Tree.GetIndexPage(Number, page));
    return page;
  }

  // The pages of the leftmost path, root first.
  static std::vector<int32_t> LeftmostPath(TIndexTree& Tree) {
    std::vector<int32_t> path{Tree.GetRootPageNumber()};
    for (TPageHold page = Page(Tree, path.back()); !page->IsLeaf(); page = Page(Tree, path.back()))
      path.push_back(page->GetRecordNumber(1));
    return path;
  }

  // Seeks and moves to the ends against a model through random changes.
  void ExpectSeeksSeeEveryChange(TTreeTable& Table, bool NoKeyStatistics);

  static int32_t KeyValue(const uint8_t* Key) {
    return static_cast<int32_t>(
        (uint32_t{Key[1]} << 24 | uint32_t{Key[2]} << 16 | uint32_t{Key[3]} << 8 | Key[4]) ^
        0x80000000u);
  }

  int32_t FreeChainHead() const {
    TIndexHeader header;
    table_->Table().GetIndexHeader(header);
    return header.Prologue.NextFree;
  }
};

// ---- Shapes ----

TEST_F(IndexTreeTest, TheFirstRootSplitLeavesARootOverTwoLinkedLeaves) {
  // A leaf of 5-byte keys holds (1024 - 13) div (5 + 4) entries.
  constexpr int32_t capacity = 112;
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  TIndexTree& freshTree = FillAscending(table, capacity);
  TPageHold root = Page(freshTree, freshTree.GetRootPageNumber());
  EXPECT_EQ(root->PageType(), kPageTypeRootLeaf);
  EXPECT_EQ(root->MaximumKeys(), capacity);
  root.Release();
  freshTree.InsertKey(table.Key(kUnique, capacity, 0).data(), capacity + 1);
  root = Page(freshTree, freshTree.GetRootPageNumber());
  ASSERT_EQ(root->PageType(), kPageTypeRoot);
  ASSERT_EQ(root->NumberOfKeys(), 2);
  TPageHold left = Page(freshTree, root->GetRecordNumber(1));
  TPageHold right = Page(freshTree, root->GetRecordNumber(2));
  EXPECT_EQ(left->PageType(), kPageTypeLeaf);
  EXPECT_EQ(right->PageType(), kPageTypeLeaf);
  EXPECT_EQ(left->NumberOfKeys(), (capacity + 2) / 2);
  EXPECT_EQ(right->NumberOfKeys(), (capacity + 1) / 2);
  EXPECT_EQ(left->RightNumber(), right->Number());
  EXPECT_EQ(right->LeftNumber(), left->Number());
  EXPECT_EQ(root->GetLowerKeyCount(1), left->NumberOfKeys());
  EXPECT_EQ(root->GetLowerKeyCount(2), right->NumberOfKeys());
  EXPECT_EQ(std::memcmp(root->GetKey(2), right->GetKey(1), 5), 0);
}

TEST_F(IndexTreeTest, ANewFirstKeyRewritesEverySeparatorOfTheLeftmostPathAndItsDeleteRestoresThem) {
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  TIndexTree& tree = FillAscending(table, 20000, 2);
  ASSERT_GE(LeftmostPath(tree).size(), 3u);
  const std::vector<uint8_t> lowest = table.Key(kUnique, -1, 0);
  tree.InsertKey(lowest.data(), 99999);
  for (int32_t number : LeftmostPath(tree))
    EXPECT_EQ(KeyValue(Page(tree, number)->GetKey(1)), -1) << "page " << number;
  tree.DeleteKey(lowest.data());
  for (int32_t number : LeftmostPath(tree))
    EXPECT_EQ(KeyValue(Page(tree, number)->GetKey(1)), 0) << "page " << number;
  EXPECT_EQ(table.Check(kUnique, 20000), "");
}

TEST_F(IndexTreeTest, AnEmptiedLeafLeavesTheChainAndItsParentAndIsTheNextPageReused) {
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  TIndexTree& tree = FillAscending(table, 1000);
  TPageHold root = Page(tree, tree.GetRootPageNumber());
  ASSERT_EQ(root->PageType(), kPageTypeRoot);
  const int32_t rootEntries = root->NumberOfKeys();
  TPageHold leaf = Page(tree, root->GetRecordNumber(2));
  const int32_t victim = leaf->Number();
  const int32_t left = leaf->LeftNumber();
  const int32_t right = leaf->RightNumber();
  std::vector<int32_t> values;
  for (int32_t i = 1; i <= leaf->NumberOfKeys(); ++i) values.push_back(KeyValue(leaf->GetKey(i)));
  leaf.Release();
  root.Release();

  for (int32_t value : values) tree.DeleteKey(table.Key(kUnique, value, 0).data());
  EXPECT_EQ(Page(tree, tree.GetRootPageNumber())->NumberOfKeys(), rootEntries - 1);
  EXPECT_EQ(Page(tree, left)->RightNumber(), right);
  EXPECT_EQ(Page(tree, right)->LeftNumber(), left);
  EXPECT_EQ(FreeChainHead(), victim);
  EXPECT_EQ(Page(tree, victim)->RightNumber(), 0);  // the chain was empty before
  EXPECT_EQ(table.Check(kUnique, 1000 - static_cast<int64_t>(values.size())), "");
  EXPECT_EQ(CheckIndexFile(table.Table(), nullptr), "");

  // The next split takes the freed page before the file grows.
  const int32_t pages = table.Table().PhysicalPagesUsed();
  for (int32_t value = 5000; FreeChainHead() == victim; ++value)
    tree.InsertKey(table.Key(kUnique, value, 0).data(), value);
  EXPECT_EQ(table.Table().PhysicalPagesUsed(), pages);
  EXPECT_EQ(FreeChainHead(), 0);
}

TEST_F(IndexTreeTest, ReleasedPagesChainLastReleasedFirst) {
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  TIndexTree& tree = table.Tree(kUnique);
  TPageHold first;
  TPageHold second;
  tree.AllocateIndexPage(first);
  tree.AllocateIndexPage(second);
  ASSERT_EQ(first->Number(), 1);
  ASSERT_EQ(second->Number(), 2);
  tree.ReleaseIndexPage(*first);
  tree.ReleaseIndexPage(*second);
  EXPECT_EQ(FreeChainHead(), 2);
  EXPECT_EQ(second->RightNumber(), 1);
  EXPECT_EQ(first->RightNumber(), 0);
  first.Release();
  second.Release();
  TPageHold again;
  tree.AllocateIndexPage(again);
  EXPECT_EQ(again->Number(), 2);
  EXPECT_EQ(FreeChainHead(), 1);
  tree.AllocateIndexPage(again);
  EXPECT_EQ(again->Number(), 1);
  EXPECT_EQ(tree.GetNextFreePageNumber(), 3);
}

TEST_F(IndexTreeTest, InternalPagesBelowHalfMergeWithTheLeftSiblingOrBorrowFromIt) {
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  TIndexTree& tree = FillAscending(table, 20000, 2);
  std::map<int32_t, int32_t> model;  // value -> record
  for (int32_t i = 0; i < 20000; ++i) model[i * 2] = i * 2 + 1;
  TPageHold root = Page(tree, tree.GetRootPageNumber());
  ASSERT_GE(root->NumberOfKeys(), 3);
  const int32_t second = root->GetRecordNumber(2);
  const int32_t third = root->GetRecordNumber(3);
  root.Release();
  const auto entries = [&](int32_t Number) { return int32_t{Page(tree, Number)->NumberOfKeys()}; };
  const int32_t half = Page(tree, second)->MaximumKeys() / 2;

  // Odd keys in the second internal page's range fill it past half.
  const int32_t low = KeyValue(Page(tree, second)->GetKey(1));
  for (int32_t value = low + 1; entries(second) < half + 4; value += 2) {
    tree.InsertKey(table.Key(kUnique, value, 0).data(), value + 1);
    model[value] = value + 1;
  }
  // Emptying leaves of the third page takes it below half: it borrows from
  // the second rather than merge, since both together overfill a page.
  const auto emptyFirstLeafOf = [&](int32_t Internal) {
    TPageHold leaf = Page(tree, Page(tree, Internal)->GetRecordNumber(1));
    std::vector<int32_t> values;
    for (int32_t i = 1; i <= leaf->NumberOfKeys(); ++i) values.push_back(KeyValue(leaf->GetKey(i)));
    leaf.Release();
    for (int32_t value : values) {
      tree.DeleteKey(table.Key(kUnique, value, 0).data());
      model.erase(value);
    }
  };
  const int32_t secondBefore = entries(second);
  while (entries(second) == secondBefore) emptyFirstLeafOf(third);
  EXPECT_GE(entries(third), half);
  EXPECT_LT(entries(second), secondBefore);
  EXPECT_GE(entries(second), entries(third));  // the left one keeps the larger half
  ASSERT_EQ(table.Check(kUnique, static_cast<int64_t>(model.size())), "");

  // Emptying leaves of the second page now merges it into the first.
  const int32_t rootEntries = Page(tree, tree.GetRootPageNumber())->NumberOfKeys();
  while (Page(tree, tree.GetRootPageNumber())->NumberOfKeys() == rootEntries)
    emptyFirstLeafOf(second);
  EXPECT_EQ(FreeChainHead(), second);
  EXPECT_EQ(table.Check(kUnique, static_cast<int64_t>(model.size())), "");
  EXPECT_EQ(CheckIndexFile(table.Table(), nullptr), "");
}

TEST_F(IndexTreeTest, ARootLeftWithOneChildHandsTheRootToIt) {
  constexpr int32_t capacity = 112;
  TIndexTree& fresh = FillAscending(MakeTable(1024, kCompressionNone), capacity + 1);
  const int32_t oldRoot = fresh.GetRootPageNumber();
  const int32_t leftLeaf = Page(fresh, oldRoot)->GetRecordNumber(1);
  for (int32_t value = capacity; value >= (capacity + 2) / 2; --value)
    fresh.DeleteKey(table_->Key(kUnique, value, 0).data());
  EXPECT_EQ(fresh.GetRootPageNumber(), leftLeaf);
  TPageHold root = Page(fresh, leftLeaf);
  EXPECT_EQ(root->PageType(), kPageTypeRootLeaf);
  EXPECT_EQ(root->RightNumber(), 0);
  EXPECT_EQ(FreeChainHead(), oldRoot);
  root.Release();
  EXPECT_EQ(table_->Check(kUnique, (capacity + 2) / 2), "");
  EXPECT_EQ(CheckIndexFile(table_->Table(), nullptr), "");
}

// Non-leaf pages of the largest keys hold two or three entries: pages empty
// out whole, internal pages are only children, and the root must shrink
// step by step down to nothing.
TEST_F(IndexTreeTest, ATreeOfTheLargestKeysDeletesDownToNothingAndFillsAgain) {
  for (const int32_t pageSize : {1024, 16384}) {
    SCOPED_TRACE(pageSize);
    TTreeTable& table = MakeTable(pageSize, kCompressionNone);
    TIndexTree& tree = table.Tree(TKeyKind::LargeText);
    std::mt19937 random(7);
    for (int round = 0; round < 2; ++round) {
      std::vector<int32_t> values(120);
      for (int32_t i = 0; i < 120; ++i) values[i] = i;
      std::shuffle(values.begin(), values.end(), random);
      for (int32_t value : values)
        tree.InsertKey(table.Key(TKeyKind::LargeText, value % 30, value + 1).data(), value + 1);
      ASSERT_EQ(table.Check(TKeyKind::LargeText, 120), "");
      std::shuffle(values.begin(), values.end(), random);
      int64_t left = 120;
      for (int32_t value : values) {
        tree.DeleteKey(table.Key(TKeyKind::LargeText, value % 30, value + 1).data());
        ASSERT_EQ(table.Check(TKeyKind::LargeText, --left), "") << "value " << value;
      }
      EXPECT_EQ(tree.GetRootPageNumber(), 0);
      EXPECT_EQ(CheckIndexFile(table.Table(), nullptr), "");
    }
  }
}

// The disk image of every page of the index file, and the root.
std::vector<std::vector<uint8_t>> IndexFileImage(TTreeTable& Table, TKeyKind Kind) {
  TIndexTree& tree = Table.Tree(Kind);
  std::vector<std::vector<uint8_t>> pages{{static_cast<uint8_t>(tree.GetRootPageNumber())}};
  for (int32_t number = 1; number <= Table.Table().PhysicalPagesUsed(); ++number) {
    TPageHold page;
    EXPECT_TRUE(tree.GetIndexPage(number, page));
    pages.emplace_back(static_cast<std::size_t>(Table.Table().IndexFile().IOBlockSize()));
    page->Render(pages.back());
  }
  return pages;
}

// Keys appended along a held rightmost path leave the very pages that
// inserts leave: keys in ascending order with splits up to a new root of
// several levels, keys out of order among them, a key deleted by the way
// and the index emptied and filled again. No page stays held once the path
// is released.
TEST_F(IndexTreeTest, AppendsAlongTheRightmostPathLeaveTheSamePagesAsInserts) {
  struct TCase {
    TKeyKind Kind;
    uint8_t Compression;
    bool NoKeyStatistics;
    int32_t Keys;  // enough for a root over internal pages
  };
  const TCase cases[] = {{TKeyKind::LargeText, kCompressionNone, false, 300},
                         {TKeyKind::Integer, kCompressionFull, false, 12000},
                         {TKeyKind::UniqueInteger, kCompressionDuplicateByte, true, 12000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(KeyKindName(c.Kind));
    // Values 0, 2, 4, ... with every 7th below the last (an odd value), the
    // 100th deleted, then all deleted and the same filled again.
    std::vector<std::vector<uint8_t>> images[2];
    int32_t levels = 0;
    for (const bool append : {false, true}) {
      TTreeTable& table = MakeTable(1024, c.Compression, c.NoKeyStatistics);
      TIndexTree& tree = table.Tree(c.Kind);
      TRightmostPath path;
      std::vector<int32_t> values;
      const auto put = [&](int32_t Value) {
        const std::vector<uint8_t> key = table.Key(c.Kind, Value, Value + 1);
        if (append)
          tree.AppendKey(key.data(), Value + 1, path);
        else
          tree.InsertKey(key.data(), Value + 1);
        values.push_back(Value);
      };
      const auto fill = [&] {
        for (int32_t i = 1; i <= c.Keys; ++i) {
          put(i % 7 == 0 ? 2 * i - 5 : 2 * i);
          if (i == 100) {
            path.Release();
            tree.DeleteKey(table.Key(c.Kind, values.back(), values.back() + 1).data());
            values.pop_back();
          }
        }
      };
      fill();
      levels = 0;
      for (TPageHold page = Page(tree, tree.GetRootPageNumber());; ++levels) {
        if (page->IsLeaf()) break;
        page = Page(tree, page->GetRecordNumber(page->NumberOfKeys()));
      }
      path.Release();
      EXPECT_EQ(table.Table().IndexFile().BuffersInUse(), 0);
      for (const int32_t value : values)
        tree.DeleteKey(table.Key(c.Kind, value, value + 1).data());
      values.clear();
      fill();
      path.Release();
      ASSERT_EQ(table.Check(c.Kind, static_cast<int64_t>(values.size())), "");
      EXPECT_EQ(table.Table().IndexFile().BuffersInUse(), 0);
      images[append ? 1 : 0] = IndexFileImage(table, c.Kind);
    }
    EXPECT_GE(levels, 2) << "the tree grew a root over internal pages";
    EXPECT_TRUE(images[0] == images[1]);
  }
}

// Without key statistics non-leaf entries carry no counts: the tree keeps
// its shape and order, and reads report no sequence numbers.
TEST_F(IndexTreeTest, AnIndexWithoutKeyStatisticsKeepsItsShapeThroughInsertsAndDeletes) {
  TTreeTable& table = MakeTable(1024, kCompressionFull, true);
  constexpr TKeyKind kind = TKeyKind::Integer;
  TIndexTree& tree = table.Tree(kind);
  std::mt19937 random(5);
  std::vector<std::pair<int32_t, int32_t>> live;
  for (int32_t recordID = 1; recordID <= 6000; ++recordID) {
    if (live.empty() || random() % 3 != 0) {
      const auto value = static_cast<int32_t>(random() % 200);
      tree.InsertKey(table.Key(kind, value, recordID).data(), recordID);
      live.emplace_back(value, recordID);
    } else {
      const std::size_t pick = random() % live.size();
      tree.DeleteKey(table.Key(kind, live[pick].first, live[pick].second).data());
      live[pick] = live.back();
      live.pop_back();
    }
  }
  EXPECT_EQ(table.Check(kind, static_cast<int64_t>(live.size())), "");
  EXPECT_EQ(testing::LeafChain(tree).size(), live.size());
  TLeafPosition position;
  ASSERT_EQ(tree.SeekLeaf(table.Key(kind, live[0].first, live[0].second).data(), 9,
                          TKeySearch::FirstNotBelow, position),
            TTreeRead::Positioned);
  EXPECT_EQ(position.Compare, 0);
  EXPECT_EQ(position.SequenceNumber, 0);
}

// ---- Ranks and counts ----

TEST_F(IndexTreeTest, SequenceNumbersAndRangeCountsMatchTheModelsRanks) {
  TTreeTable& table = MakeTable(1024, kCompressionFull);
  constexpr TKeyKind kind = TKeyKind::Integer;
  TIndexTree& tree = table.Tree(kind);
  std::mt19937 random(11);
  std::multimap<int32_t, int32_t> model;
  for (int32_t recordID = 1; recordID <= 6000; ++recordID) {
    const auto value = static_cast<int32_t>(random() % 300);
    tree.InsertKey(table.Key(kind, value, recordID).data(), recordID);
    model.emplace(value, recordID);
  }
  const std::vector<std::pair<int32_t, int32_t>> sorted(model.begin(), model.end());
  const int32_t count = static_cast<int32_t>(sorted.size());

  for (int i = 0; i < 300; ++i) {
    const auto rank = static_cast<int32_t>(random() % count) + 1;
    const auto [value, recordID] = sorted[rank - 1];
    TLeafPosition position;
    ASSERT_EQ(tree.SeekLeaf(table.Key(kind, value, recordID).data(), 9, TKeySearch::FirstNotBelow,
                            position),
              TTreeRead::Positioned);
    EXPECT_EQ(position.Compare, 0);
    EXPECT_EQ(position.SequenceNumber, rank);
    ASSERT_EQ(tree.SeekSequenceNumber(rank, position), TTreeRead::Positioned);
    EXPECT_EQ(position.SequenceNumber, rank);
    EXPECT_EQ(position.Page->GetRecordNumber(position.KeyCounter), recordID);
  }

  // Ranges over the key fields alone (the RecordID not compared), bounds
  // inside, between and outside the values held.
  const auto keysBelow = [&](int32_t Value) {
    TLeafPosition position;
    const TTreeRead read =
        tree.SeekLeaf(table.Key(kind, Value, 0).data(), 5, TKeySearch::FirstNotBelow, position);
    EXPECT_EQ(read, TTreeRead::Positioned);
    return position.Compare < 0 ? count : position.SequenceNumber - 1;
  };
  const auto keysNotAbove = [&](int32_t Value) {
    TLeafPosition position;
    const TTreeRead read =
        tree.SeekLeaf(table.Key(kind, Value, 0).data(), 5, TKeySearch::LastNotAbove, position);
    EXPECT_EQ(read, TTreeRead::Positioned);
    return position.Compare > 0 ? 0 : position.SequenceNumber;
  };
  for (int i = 0; i < 300; ++i) {
    const auto begin = static_cast<int32_t>(random() % 320) - 10;
    const auto end = begin + static_cast<int32_t>(random() % 60);
    const auto expected = std::distance(model.lower_bound(begin), model.upper_bound(end));
    EXPECT_EQ(keysNotAbove(end) - keysBelow(begin), expected) << begin << ".." << end;
  }
  // No key has RecordID 0: the equal-or-below search ends on the last key
  // of the value below.
  TLeafPosition position;
  ASSERT_EQ(
      tree.SeekLeaf(table.Key(kind, 150, 0).data(), 9, TKeySearch::EqualOrLastBelow, position),
      TTreeRead::Positioned);
  EXPECT_LT(position.Compare, 0);
  EXPECT_EQ(KeyValue(position.Page->GetKey(position.KeyCounter)), 149);
}

// A seek whose place lies in a leaf the tree remembers (either end, or the
// leaf of the last seek), and a move to an end, fetch that leaf alone:
// every insert and delete between two of them, in that leaf or elsewhere,
// must show in the entry found and its rank. Between changes the seeks
// repeat the last value and go past both ends.
void IndexTreeTest::ExpectSeeksSeeEveryChange(TTreeTable& Table, bool NoKeyStatistics) {
  constexpr TKeyKind kind = TKeyKind::Integer;
  TIndexTree& tree = Table.Tree(kind);
  std::mt19937 random(17);
  std::set<std::pair<int32_t, int32_t>> model;
  int32_t nextRecordID = 1;
  const auto insert = [&](int32_t Value) {
    tree.InsertKey(Table.Key(kind, Value, nextRecordID).data(), nextRecordID);
    model.emplace(Value, nextRecordID++);
  };
  for (int32_t i = 0; i < 3000; ++i) insert(static_cast<int32_t>(random() % 1000));
  // The entry the model places there, and its rank (0 without statistics).
  const auto expectAt = [&](const TLeafPosition& Position, auto At, int32_t NoStatisticsRank) {
    ASSERT_TRUE(Position.Page);
    const uint8_t* key = Position.Page->GetKey(Position.KeyCounter);
    EXPECT_EQ(KeyValue(key), At->first);
    EXPECT_EQ(Position.Page->GetRecordNumber(Position.KeyCounter), At->second);
    const auto rank = static_cast<int32_t>(std::distance(model.begin(), At)) + 1;
    EXPECT_EQ(Position.SequenceNumber, NoKeyStatistics ? NoStatisticsRank : rank);
  };
  // The seek of Value, then of the first value of the leaf it found: the
  // keys of a value may begin in the leaf before.
  const auto expectSeek = [&](int32_t Value) {
    for (int32_t seek = 0; seek < 2; ++seek) {
      SCOPED_TRACE(Value);
      TLeafPosition position;
      ASSERT_EQ(tree.SeekLeaf(Table.Key(kind, Value, 0).data(), 5, TKeySearch::FirstNotBelow,
                              position),
                TTreeRead::Positioned);
      auto at = model.lower_bound({Value, 0});
      if (at == model.end()) {
        EXPECT_LT(position.Compare, 0);
        --at;
      }
      expectAt(position, at, 0);
      if (!position.Page) return;
      Value = KeyValue(position.Page->GetKey(1));
    }
  };
  const auto expectEnds = [&] {
    TLeafPosition position;
    ASSERT_EQ(tree.DescendToEnd(false, position), TTreeRead::Positioned);
    expectAt(position, model.begin(), 1);
    ASSERT_EQ(tree.DescendToEnd(true, position), TTreeRead::Positioned);
    expectAt(position, std::prev(model.end()), 0);
  };
  int32_t value = 500;
  for (int32_t step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    switch (random() % 5) {
      case 0:
        insert(static_cast<int32_t>(random() % 1010) - 5);
        break;
      case 1: {
        // Often an end's key, which empties or reshapes an end leaf.
        const int32_t choice = static_cast<int32_t>(random() % 4);
        auto at = choice == 0   ? model.begin()
                  : choice == 1 ? std::prev(model.end())
                                : std::next(model.begin(), random() % model.size());
        tree.DeleteKey(Table.Key(kind, at->first, at->second).data());
        model.erase(at);
        break;
      }
      case 2: {
        // The keys of the values around the one sought last: its leaf
        // empties and leaves the tree, and a later split may take the page.
        const auto last = model.lower_bound({value + 30, 0});
        for (auto at = model.lower_bound({value - 30, 0}); at != last;) {
          tree.DeleteKey(Table.Key(kind, at->first, at->second).data());
          at = model.erase(at);
        }
        for (int32_t i = 0; i < 100; ++i) insert(static_cast<int32_t>(random() % 1000));
        break;
      }
      default:
        break;  // the seeks below find the leaves as they were
    }
    expectSeek(value);
    value = static_cast<int32_t>(random() % 1020) - 10;
    expectSeek(value);
    expectSeek(value);
    expectSeek(-100);
    expectSeek(2000);
    expectEnds();
    if (HasFailure()) return;
  }
}

TEST_F(IndexTreeTest, SeeksInRememberedLeavesSeeEveryChangeBetweenThem) {
  ExpectSeeksSeeEveryChange(MakeTable(1024, kCompressionFull), false);
}

TEST_F(IndexTreeTest, SeeksInRememberedLeavesSeeEveryChangeWithoutKeyStatistics) {
  ExpectSeeksSeeEveryChange(MakeTable(1024, kCompressionFull, true), true);
}

// ---- Walks along the leaves ----

// Leaves that an ascending fill laid out in file order are read in runs,
// either way: a walk over all of them takes a few reads, not one a leaf,
// and visits every leaf in chain order.
TEST_F(IndexTreeTest, AWalkAlongLeavesInFileOrderReadsThemInRuns) {
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  FillAscending(table, 20000);
  table.Reopen();
  TIndexTree& tree = table.Tree(kUnique);
  const TIndexFile& file = table.Table().IndexFile();
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    // The first leaf by its leftmost path; the last by the chain.
    TPageHold leaf = Page(tree, LeftmostPath(tree).back());
    while (!forward && leaf->RightNumber() != 0) {
      ASSERT_EQ(tree.NextLeafPage(*leaf, leaf), TLeafStep::Moved);
    }
    table.Table().IndexFile().FreeBuffers();
    const int32_t readsBefore = file.Reads();
    int32_t leaves = 1;
    int64_t keys = leaf->NumberOfKeys();
    for (;;) {
      const TLeafStep step =
          forward ? tree.NextLeafPage(*leaf, leaf) : tree.PriorLeafPage(*leaf, leaf);
      if (step == TLeafStep::AtEnd) break;
      ASSERT_EQ(step, TLeafStep::Moved);
      ++leaves;
      keys += leaf->NumberOfKeys();
    }
    EXPECT_EQ(keys, 20000);
    EXPECT_GT(leaves, 150);
    EXPECT_LT(file.Reads() - readsBefore, leaves / 10) << leaves << " leaves";
  }
}

// ---- Checks of keys ----

TEST_F(IndexTreeTest, KeyChecksFindKeysWithTheirRecordsAndDuplicatesNameTheirIndex) {
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  for (int32_t record = 1; record <= 500; ++record)
    testing::CacheTestRecord(table.Table(), 0, record);
  TIndexTree& tree = FillAscending(table, 500);
  const std::vector<uint8_t> key = table.Key(kUnique, 42, 0);
  EXPECT_EQ(tree.KeyExists(key.data()), TTreeAnswer::Yes);
  EXPECT_EQ(tree.KeyExists(table.Key(kUnique, 501, 0).data()), TTreeAnswer::No);
  EXPECT_EQ(tree.VerifyIndexKey(key.data(), 43), TTreeAnswer::Yes);
  EXPECT_EQ(tree.VerifyIndexKey(key.data(), 44), TTreeAnswer::No);
  EXPECT_EQ(tree.VerifyIndexPage(tree.GetRootPageNumber(), nullptr, 500), TTreeAnswer::Yes);
  EXPECT_EQ(tree.VerifyIndexPage(tree.GetRootPageNumber(), nullptr, 499), TTreeAnswer::No);

  try {
    tree.RaiseKeyViolation();
    FAIL();
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName, "ByNum");
    EXPECT_EQ(e.ErrorTableName, "Trees");
  }
  TIndexKeyDescription primary;
  primary.LoadIndexDescription(table.Table(), kPrimaryIndexPos);
  try {
    TIndexTree(table.Table(), primary, nullptr).RaiseKeyViolation();
    FAIL();
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorIndexName, "Primary");
  }
  // Deleting a key the index does not have is damage, not a no-op.
  EXPECT_EQ(testing::ErrorOf([&] { tree.DeleteKey(table.Key(kUnique, 777, 0).data()); }),
            KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(table.Check(kUnique, 500), "");
}

// ---- Damage ----

// Each damage is done to the cached page, as a damaged image would expand.
struct TDamage {
  const char* Name;
  int32_t Probe;  // the key KeyExists looks for: one that reaches the damage
  std::function<void(TIndexTree& Tree, TPage& Root, TPage& Leaf)> Apply;
};

TEST_F(IndexTreeTest, DamagedPagesRaiseTheCorruptionErrorWithoutHangingOrReadingOutside) {
  const TDamage damages[] = {
      {"child number past the file", 150,
       [](TIndexTree&, TPage& Root, TPage&) { Root.SetRecordNumber(2, 9999); }},
      {"child number 0", 150, [](TIndexTree&, TPage& Root, TPage&) { Root.SetRecordNumber(2, 0); }},
      {"child is its parent", 150,
       [](TIndexTree&, TPage& Root, TPage&) { Root.SetRecordNumber(2, Root.Number()); }},
      {"leaf without entries", 150,
       [](TIndexTree&, TPage&, TPage& Leaf) { Leaf.SetNumberOfKeys(0); }},
      {"leaf of the wrong type", 150,
       [](TIndexTree&, TPage&, TPage& Leaf) { Leaf.SetPageType(kPageTypeRoot); }},
      {"lower-key count 0", 250,
       [](TIndexTree&, TPage& Root, TPage&) { Root.SetLowerKeyCount(2, 0); }},
      {"negative lower-key count", 250,
       [](TIndexTree&, TPage& Root, TPage&) { Root.SetLowerKeyCount(2, -5); }},
      {"leaf links to itself", 150,
       [](TIndexTree&, TPage&, TPage& Leaf) {
         Leaf.SetRightNumber(Leaf.Number());
         Leaf.SetLeftNumber(Leaf.Number());
       }},
      {"leaf links back to the first leaf", 150,
       [](TIndexTree&, TPage& Root, TPage& Leaf) { Leaf.SetRightNumber(Root.GetRecordNumber(1)); }},
      {"leaf links past the file", 150,
       [](TIndexTree&, TPage&, TPage& Leaf) { Leaf.SetRightNumber(123456); }},
      {"internal pages in a cycle", 150,
       [](TIndexTree& Tree, TPage& Root, TPage&) {
         // Two internal pages that are each other's only child.
         TPageHold a;
         TPageHold b;
         Tree.AllocateIndexPage(a);
         Tree.AllocateIndexPage(b);
         for (auto [page, child] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
           (*page)->SetPageType(kPageTypeInternal);
           int32_t position = 0;
           (*page)->InsertKey(Root.GetKey(2), position);
           (*page)->SetRecordNumber(position, (*child)->Number());
           (*page)->SetLowerKeyCount(position, 1);
         }
         Root.SetRecordNumber(2, a->Number());
       }},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    TTreeTable& table = MakeTable(1024, kCompressionNone);
    TIndexTree& tree = FillAscending(table, 300, 2);
    {
      TPageHold root = Page(tree, tree.GetRootPageNumber());
      ASSERT_GE(root->NumberOfKeys(), 3);
      TPageHold leaf = Page(tree, root->GetRecordNumber(2));
      damage.Apply(tree, *root, *leaf);
    }
    // Half-full leaves from the ascending fill: the second holds 112..222.
    const std::vector<uint8_t> key = table.Key(kUnique, damage.Probe, 0);
    const auto expectCorrupt = [&](const char* What, const std::function<void()>& Body) {
      try {
        Body();
        ADD_FAILURE() << What << " raised nothing";
      } catch (const EKolvexEngineError& e) {
        EXPECT_EQ(e.ErrorCode, KOLVEX_INDEXCORRUPT) << What;
        EXPECT_EQ(e.ErrorTableName, "Trees") << What;
      }
      EXPECT_EQ(table.Table().IndexFile().BuffersInUse(), 0) << What;
    };
    const bool chainDamage = std::string(damage.Name).find("links") != std::string::npos;
    if (chainDamage) {
      expectCorrupt("a walk of the leaf chain", [&] { testing::LeafChain(tree); });
    } else {
      expectCorrupt("KeyExists", [&] { static_cast<void>(tree.KeyExists(key.data())); });
      expectCorrupt("InsertKey", [&] { tree.InsertKey(table.Key(kUnique, 151, 0).data(), 1); });
      expectCorrupt("SeekSequenceNumber", [&] {
        TLeafPosition position;
        static_cast<void>(tree.SeekSequenceNumber(80, position));
      });
    }
    EXPECT_NE(table.Check(kUnique, 300), "");
    EXPECT_EQ(table.Table().IndexFile().BuffersInUse(), 0);
  }
}

TEST_F(IndexTreeTest, CorruptionErrorsNameTheTableAndTheDatabase) {
  TTreeTable& table = MakeTable(1024, kCompressionNone);
  TIndexTree& tree = FillAscending(table, 300);
  Page(tree, tree.GetRootPageNumber())->SetRecordNumber(1, 9999);
  try {
    static_cast<void>(tree.KeyExists(table.Key(kUnique, 1, 0).data()));
    FAIL();
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_INDEXCORRUPT);
    EXPECT_EQ(e.ErrorTableName, "Trees");
    EXPECT_EQ(e.ErrorDatabaseName, table.Table().ProperDataDirectoryName());
    EXPECT_FALSE(e.ErrorDatabaseName.empty());
  }
}

}  // namespace
}  // namespace kolvex
