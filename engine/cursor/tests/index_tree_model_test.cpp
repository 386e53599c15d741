// The index tree against std::multimap: random inserts and deletes in waves
// of growth and shrinkage, the whole-tree check every 1,000 operations, the
// keys compared along the leaf chain, and again after the table is written,
// closed and opened. Every page size, leaf compression and key kind (small
// unique, small with many duplicates, the largest key a page allows).
//
// KOLVEX_BTREE_MODEL_OPS sets the operations per configuration of the small
// keys; the largest keys take a tenth of them.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/tests/environment_size.h"
#include "engine/cursor/tests/tree_test_support.h"

namespace kolvex {
namespace {

using testing::TKeyKind;
using testing::TTreeTable;

constexpr int32_t kDefaultOperations = 15000;
// Whole-tree checks per run, spread evenly over its operations.
constexpr int32_t kChecksPerRun = 15;

// A page holds only a few of the largest keys, so a tenth of the operations
// builds a tree as deep as the small keys' do, at a tenth of the cost of the
// whole-tree checks over pages that are mostly key bytes.
int32_t ModelOperations(TKeyKind Kind) {
  const int32_t operations =
      testing::SizeFromEnvironment("KOLVEX_BTREE_MODEL_OPS", kDefaultOperations);
  return Kind == TKeyKind::LargeText ? std::max(operations / 10, kChecksPerRun) : operations;
}

struct TModelCase {
  int32_t PageSize;
  uint8_t Compression;
  TKeyKind Kind;
};

class IndexTreeModelTest : public testing::TreeTest,
                           public ::testing::WithParamInterface<TModelCase> {
 protected:
  // Value -> RecordID; equal values keep ascending RecordIDs, as their keys do.
  using TModel = std::multimap<int32_t, int32_t>;

  void ExpectLeafChainIs(const TModel& Model) {
    const TKeyKind kind = GetParam().Kind;
    const auto chain = testing::LeafChain(table_->Tree(kind));
    ASSERT_EQ(chain.size(), Model.size());
    auto entry = chain.begin();
    for (const auto& [value, recordID] : Model) {
      ASSERT_EQ(entry->first, table_->Key(kind, value, recordID)) << "value " << value;
      ASSERT_EQ(entry->second, recordID);
      ++entry;
    }
  }
};

TEST_P(IndexTreeModelTest, RandomInsertsAndDeletesKeepTheTreeEqualToAMultimap) {
  const TModelCase param = GetParam();
  TTreeTable& table = MakeTable(param.PageSize, param.Compression);
  const bool unique = param.Kind == TKeyKind::UniqueInteger;
  const int32_t operations = ModelOperations(param.Kind);
  const int32_t checkInterval = std::max(operations / kChecksPerRun, 1);
  // Few distinct values give long runs of duplicates in the non-unique kinds.
  const int32_t values = unique ? operations * 2 : std::max(operations / 40, 25);
  std::mt19937 random(static_cast<uint32_t>(param.PageSize + param.Compression * 7 +
                                            static_cast<int>(param.Kind) * 131));
  TModel model;
  std::vector<std::pair<int32_t, int32_t>> live;  // for picking a key to delete
  int32_t nextRecordID = 1;

  for (int32_t op = 1; op <= operations; ++op) {
    TIndexTree& tree = table.Tree(param.Kind);
    // Waves: a quarter of the run mostly grows the tree, the next shrinks it.
    const bool growing = (op * 4 / operations) % 2 == 0;
    if (live.empty() || static_cast<int32_t>(random() % 100) < (growing ? 70 : 30)) {
      const auto value = static_cast<int32_t>(random() % values);
      const int32_t recordID = nextRecordID++;
      const std::vector<uint8_t> key = table.Key(param.Kind, value, recordID);
      if (unique && model.contains(value)) {
        ASSERT_EQ(tree.KeyExists(key.data()), TTreeAnswer::Yes);
        continue;
      }
      tree.InsertKey(key.data(), recordID);
      model.emplace(value, recordID);
      live.emplace_back(value, recordID);
    } else {
      const std::size_t pick = random() % live.size();
      const auto [value, recordID] = live[pick];
      live[pick] = live.back();
      live.pop_back();
      tree.DeleteKey(table.Key(param.Kind, value, recordID).data());
      auto [first, last] = model.equal_range(value);
      while (first->second != recordID) ++first;
      model.erase(first);
    }
    if (op % checkInterval == 0) {
      ASSERT_EQ(table.Check(param.Kind, static_cast<int64_t>(model.size())), "") << "op " << op;
      ASSERT_EQ(CheckIndexFile(table.Table(), nullptr), "") << "op " << op;
      ExpectLeafChainIs(model);
      // Pages go to disk and come back, packed and expanded again.
      table.Table().FlushBuffers();
      table.Table().FreeBuffers(false);
    }
  }
  ASSERT_EQ(table.Check(param.Kind, static_cast<int64_t>(model.size())), "");
  ExpectLeafChainIs(model);

  table.Reopen();
  EXPECT_EQ(table.Check(param.Kind, static_cast<int64_t>(model.size())), "");
  EXPECT_EQ(CheckIndexFile(table.Table(), nullptr), "");
  ExpectLeafChainIs(model);
}

std::vector<TModelCase> ModelCases() {
  std::vector<TModelCase> cases;
  for (int32_t pageSize : {1024, 4096, 16384})
    for (uint8_t compression = kCompressionNone; compression <= kCompressionFull; ++compression)
      for (TKeyKind kind : {TKeyKind::UniqueInteger, TKeyKind::Integer, TKeyKind::LargeText})
        cases.push_back({pageSize, compression, kind});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Configurations, IndexTreeModelTest, ::testing::ValuesIn(ModelCases()),
                         [](const ::testing::TestParamInfo<TModelCase>& Info) {
                           return "Page" + std::to_string(Info.param.PageSize) + "Compression" +
                                  std::to_string(Info.param.Compression) +
                                  testing::KeyKindName(Info.param.Kind);
                         });

}  // namespace
}  // namespace kolvex
