#include "app/search/comp_props_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace kestrova {
namespace {

// A group line puts " or " before a condition only when the group's word is
// already in the line, so every code of a group must hold that word; and a
// code listed twice in one group would give the same condition twice.
TEST(CompPropsCodeTable, GroupCodesHoldTheirWordOnce) {
  std::set<std::pair<TCompPropsGroup, std::string_view>> Seen;
  for (const TCompPropsCode& Entry : kCompPropsCodes) {
    SCOPED_TRACE(std::string(Entry.Code));
    EXPECT_FALSE(Entry.Code.empty());
    EXPECT_EQ(Entry.Code.find('|'), std::string_view::npos);
    EXPECT_TRUE(Seen.emplace(Entry.Group, Entry.Code).second);
    const std::string_view Word = CompPropsGroupWord(Entry.Group);
    if (!Word.empty()) {
      EXPECT_TRUE(Entry.Code.starts_with(Word));
    }
  }
}

}  // namespace
}  // namespace kestrova
