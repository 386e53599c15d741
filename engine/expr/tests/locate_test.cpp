// Locate against a brute-force model on the seeded table of the find tests:
// through an index the fields lead, or through a temporary filter when no
// index leads them, when the case asked differs from the index's, or when
// the cursor's range is on another index; with NULL values and leading
// characters of a string, in physical order and in index orders, with and
// without a filter of the cursor's own. The answer is the first match in
// the cursor's order; a locate that finds nothing through another index or
// a filter leaves the cursor where it stood, and no filter stays behind.
//
// KOLVEX_FIND_CASES sets the number of records (default 160).
#include "engine/expr/filter/locate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/find_model_support.h"
#include "gtest/gtest.h"

namespace kolvex::testing {
namespace {

struct TLocateCase {
  std::vector<uint16_t> Fields;
  bool CaseInsensitive;
  uint16_t LastPartialLength;
};

class LocateTest : public TFindModelTest {
 protected:
  void CheckLocatesAgainstModel(int32_t LocaleID);
};

void LocateTest::CheckLocatesAgainstModel(int32_t LocaleID) {
  CreateTable(LocaleID);
  std::mt19937 random(17 + LocaleID);
  const int32_t records = EnvCount("KOLVEX_FIND_CASES", 160);
  Load(RandomRows(records, random));
  int32_t handle = 0;
  cursor_->AddCallbackFilter(nullptr, &NumNotMultipleOfThree, false, handle);
  const std::vector<TLocateCase> cases = {
      {{kRowScore}, false, 0},
      {{kRowName}, false, 0},
      {{kRowName}, true, 2},
      {{kRowName}, false, 1},
      {{kRowNum}, false, 0},
      {{kRowScore, kRowGroup}, false, 0},
      {{kRowName, kRowScore}, true, 3},
      {{kRowGroup, kRowName}, true, 2},
      {{kRowGroup, kRowName}, false, 2},
      {{kRowGroup, kRowScore}, false, 0},
  };
  const int32_t probes = std::max(3, records / 20);
  std::vector<uint8_t> found(512);
  for (bool filtered : {false, true}) {
    if (filtered) cursor_->ActivateFilter(handle);
    for (uint8_t order : {kPhysicalOrderSlot, uint8_t{0}, uint8_t{2}}) {
      for (bool ranged : {false, true}) {
        if (ranged && order == kPhysicalOrderSlot) continue;
        cursor_->SelectIndex(order);
        // A range on the cursor's index: Num from the first third on, or
        // the scores from 0 to 5.
        TRow low;
        TRow high;
        low.Num = -records / 3;
        high.Num = records;
        low.Score = 5;
        high.Score = 0;
        if (ranged) cursor_->SetRange(false, Image(low).data(), 0, Image(high).data(), 0);
        const auto visible = [&](const TRow& Row) {
          if (filtered && !PassesFilter(Row)) return false;
          if (!ranged) return true;
          if (order == 0) return Row.Num >= low.Num && Row.Num <= high.Num;
          return Row.Score.has_value() && *Row.Score >= 0 && *Row.Score <= 5;
        };
        const int32_t visibleCount =
            static_cast<int32_t>(std::count_if(rows_.begin(), rows_.end(), visible));
        ASSERT_EQ(cursor_->RecordCount(), visibleCount);
        for (const TLocateCase& c : cases) {
          TDataCursor::TKeyFields fields{};
          std::copy(c.Fields.begin(), c.Fields.end(), fields.begin());
          const auto count = static_cast<uint16_t>(c.Fields.size());
          uint8_t slot = 0;
          const bool byIndex =
              cursor_->IndexAvailableForFields(count, fields, c.CaseInsensitive, false, slot) &&
              (!ranged || slot == order);
          // Leading characters only of a string.
          const bool lastIsName = c.Fields.back() == kRowName;
          const int32_t partial = lastIsName ? c.LastPartialLength : 0;
          TIndexSpec asked;
          asked.Fields = c.Fields;
          asked.CaseInsensitive = c.CaseInsensitive;
          for (int32_t probe = 0; probe < probes; ++probe) {
            const TRow sought =
                probe % 2 == 0 ? rows_[random() % rows_.size()] : RandomProbe(random);
            const int32_t expected = FirstInOrder(order, [&](const TRow& Row) {
              return visible(Row) &&
                     Matches(asked, Row, sought, partial != 0 ? count - 1 : count, partial);
            });
            if (visibleCount != 0)
              cursor_->SetToRecordNumber(static_cast<int32_t>(random() % visibleCount) + 1);
            const int32_t before = cursor_->PhysicalRecordNumber();
            const std::string context =
                "locale " + std::to_string(LocaleID) + " order " + std::to_string(order) +
                " fields " + std::to_string(count) + " first " + std::to_string(c.Fields[0]) +
                " case " + std::to_string(c.CaseInsensitive) + " partial " +
                std::to_string(partial) + " filtered " + std::to_string(filtered) + " ranged " +
                std::to_string(ranged) + " by index " + std::to_string(byIndex);
            std::fill(found.begin(), found.end(), 0);
            const bool result = Locate(*cursor_, count, fields, Image(sought).data(),
                                       c.CaseInsensitive, c.LastPartialLength, found.data());
            ASSERT_EQ(result, expected != 0) << context;
            ASSERT_EQ(cursor_->RecordCount(), visibleCount) << context;
            if (expected != 0) {
              ASSERT_EQ(cursor_->PhysicalRecordNumber(), expected) << context;
              int32_t num = 0;
              std::memcpy(&num, found.data() + kNumAt + 1, 4);
              ASSERT_EQ(num, RowOf(expected).Num) << context;
            } else if (!byIndex || slot != order) {
              ASSERT_EQ(cursor_->PhysicalRecordNumber(), before) << context;
            }
          }
        }
        if (ranged) cursor_->ResetRange();
      }
    }
  }
}

TEST_F(LocateTest, LocatesMatchTheModelWithoutLocale) {
  CheckLocatesAgainstModel(0);
}

TEST_F(LocateTest, LocatesMatchTheModelUnderALocale) {
  CheckLocatesAgainstModel(1033);
}

TEST_F(LocateTest, ANullRecordFindsNothing) {
  CreateTable(0);
  TDataCursor::TKeyFields fields{kRowName};
  EXPECT_FALSE(Locate(*cursor_, 1, fields, nullptr, false, 0, nullptr));
}

}  // namespace
}  // namespace kolvex::testing
