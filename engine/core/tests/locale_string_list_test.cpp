/*
 * Checks a string list that keeps itself sorted and free of duplicates under the comparison rule
 * of its locale. ListOf builds the lists, exact and partial searches then report through Index
 * where a text is or would go, and changing the locale re-sorts the items already there. The last
 * test applies the same kind of comparison to two plain vectors, position by position.
 */
#include "engine/core/text/locale_string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"

namespace kolvex {
namespace {

constexpr int32_t kGermanLocaleID = 0x0407;

TLocaleStringList ListOf(const std::vector<std::string>& Items, int32_t LocaleID = 0) {
  TLocaleStringList List;
  // Set before the items go in, so that duplicates are judged by the locale's rule from the first
  // Add.
  if (LocaleID != 0) List.SetLocaleID(LocaleID);
  for (const auto& Item : Items) List.Add(Item);
  return List;
}

// Locale 0 orders by the bytes of the upper-case texts and takes letter-case
// variants as one item; every search lands where the order puts the text.
TEST(LocaleStringList, KeepsItemsSortedWithoutCaseDuplicates) {
  // Eleven words, of which Alpha and delta come twice in different case, leave 9 items. Which
  // spelling stays depends on the shuffle, so the loop below compares upper-case forms. There _
  // (0x5F) follows R (0x52), which puts B_ after BRAVO; in lower case it would come before r
  // (0x72).
  std::vector<std::string> Words = {"delta", "Alpha", "charlie", "ALPHA", "bravo", "Delta",
                                    "echo",  "a",     "",        "b_",    "b"};
  std::shuffle(Words.begin(), Words.end(), std::mt19937(5));
  TLocaleStringList List = ListOf(Words);
  ASSERT_EQ(List.Count(), 9);
  const std::vector<std::string> Upper = {"",   "A",       "ALPHA", "B",   "BRAVO",
                                          "B_", "CHARLIE", "DELTA", "ECHO"};
  for (int32_t I = 0; I < List.Count(); ++I) {
    std::string Item = List[I];
    std::transform(Item.begin(), Item.end(), Item.begin(), ::toupper);
    EXPECT_EQ(Item, Upper[static_cast<std::size_t>(I)]);
  }

  int32_t Index = -1;
  EXPECT_TRUE(List.Find("cHARLIE", Index));
  EXPECT_EQ(Index, 6);
  EXPECT_FALSE(List.Find("c", Index));
  EXPECT_EQ(Index, 6);  // the insertion position
  EXPECT_FALSE(List.Find("zulu", Index));
  EXPECT_EQ(Index, 9);
  EXPECT_EQ(List.Add("Echo"), 8);
  EXPECT_EQ(List.Count(), 9);
}

TEST(LocaleStringList, PartialSearches) {
  // Sorted, the masks stand as ABC* at 0 and XYZ at 1. A star accepts whatever follows its prefix,
  // even nothing, whereas XYZ has to match in full, so xyzz fails.
  const TLocaleStringList Masks = ListOf({"XYZ", "ABC*"});
  int32_t Index = -1;
  EXPECT_TRUE(Masks.FindUsingPartials("abcdef", Index));
  EXPECT_EQ(Masks[Index], "ABC*");
  EXPECT_TRUE(Masks.FindUsingPartials("abc", Index));
  EXPECT_TRUE(Masks.FindUsingPartials("xyz", Index));
  EXPECT_EQ(Masks[Index], "XYZ");
  EXPECT_FALSE(Masks.FindUsingPartials("xyzz", Index));
  EXPECT_FALSE(Masks.FindUsingPartials("ab", Index));
  EXPECT_EQ(Index, 0);
  EXPECT_FALSE(Masks.Find("abcdef", Index));  // only the partial search reads the "*"

  const TLocaleStringList Fruit = ListOf({"apple", "apricot", "banana", "blueberry", "cherry"});
  Index = 0;
  EXPECT_TRUE(Fruit.FindPartial("BLx", Index, 2));
  EXPECT_EQ(Fruit[Index], "blueberry");
  Index = 0;
  EXPECT_TRUE(Fruit.FindPartial("apz", Index, 2));
  EXPECT_EQ(Fruit[Index].substr(0, 2), "ap");
  Index = 2;  // the search starts at the entry's position
  EXPECT_FALSE(Fruit.FindPartial("apz", Index, 2));
  EXPECT_EQ(Index, 2);
  // A start beyond the end finds nothing, although cherry is in the list, and Index comes back as
  // the count, 5.
  Index = 99;
  EXPECT_FALSE(Fruit.FindPartial("cherry", Index, 3));
  EXPECT_EQ(Index, 5);
}

// Under a locale's collation accents count for nothing and the order is the
// language's, not the code page's.
TEST(LocaleStringList, SortsUnderTheLocale) {
  TLocaleStringList List = ListOf({"Zebra", "\xC4pfel", "Birne"});  // Äpfel
  // By bytes Ä (0xC4) follows Z (0x5A); German collation treats it as an A and moves it to the
  // front.
  EXPECT_EQ(List.Strings(), (std::vector<std::string>{"Birne", "Zebra", "\xC4pfel"}));
  List.SetLocaleID(kGermanLocaleID);
  EXPECT_EQ(List.LocaleID(), kGermanLocaleID);
  EXPECT_EQ(List.Strings(), (std::vector<std::string>{"\xC4pfel", "Birne", "Zebra"}));
  int32_t Index = -1;
  EXPECT_TRUE(List.Find("apfel", Index));
  EXPECT_EQ(Index, 0);
  EXPECT_TRUE(List.Find("ZEBRA", Index));
  EXPECT_EQ(Index, 2);
  EXPECT_EQ(List.Add("Apfel"), 0);
  EXPECT_EQ(List.Count(), 3);

  try {
    List.SetLocaleID(0x7FFF);
    FAIL() << "a locale without a collation was taken";
  } catch (const EKolvexEngineError& Error) {
    EXPECT_EQ(Error.ErrorCode, KOLVEX_CANNOTLOADLDDRV);
  }
  // The refused locale must leave both the old locale and the items in place.
  EXPECT_EQ(List.LocaleID(), kGermanLocaleID);
  EXPECT_EQ(List.Count(), 3);
}

TEST(LocaleStringList, SameLocaleStringLists) {
  const std::vector<std::string> A = {"Alpha", "bravo"};
  const std::vector<std::string> SameButCase = {"ALPHA", "Bravo"};
  const std::vector<std::string> OtherOrder = {"bravo", "Alpha"};
  const std::vector<std::string> Shorter = {"Alpha"};
  const std::vector<std::string> Accented = {"\xC1lpha", "bravo"};  // Álpha
  EXPECT_TRUE(SameLocaleStringLists(0, &A, &SameButCase));
  EXPECT_FALSE(SameLocaleStringLists(0, &A, &OtherOrder));
  EXPECT_FALSE(SameLocaleStringLists(0, &A, &Shorter));
  EXPECT_FALSE(SameLocaleStringLists(0, &A, nullptr));
  EXPECT_FALSE(SameLocaleStringLists(0, nullptr, &A));
  EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));
  EXPECT_FALSE(SameLocaleStringLists(0, &A, &Accented));
  EXPECT_TRUE(SameLocaleStringLists(kGermanLocaleID, &A, &Accented));
}

}  // namespace
}  // namespace kolvex
