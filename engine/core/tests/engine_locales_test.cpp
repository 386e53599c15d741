/*
 * Checks the engine's locale list, its look-ups by name and id, the character maps and the default
 * settings. The fixture gives each of its tests a freshly initialized engine, while the last two
 * tests build their own because they watch the list before Initialize, after Reset or at its first
 * use. Locale 0, the ANSI entry, is the special case throughout: it heads the list, has an
 * identity map and is what failed look-ups fall back on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/locale_ids.h"

namespace kolvex {
namespace {

// GoogleTest creates a new fixture object for each test, so settings switched in one test cannot
// reach another.
class EngineLocalesTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.Initialize("kolvex.lck"); }
  TDataEngine engine_;
};

TEST_F(EngineLocalesTest, ListOrderWithTheAnsiAndPhoneBookEntries) {
  const auto names = engine_.GetLocaleNames();
  ASSERT_GT(names.size(), 40u);
  EXPECT_EQ(names[0], std::make_pair(std::string("ANSI Standard"), 0));
  // The ANSI entry is placed first regardless of its name, so the order is checked from the second
  // entry on. Pairs compare by name and then by id.
  EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(),
                      std::make_pair(std::string("German (German Phone Book)"), 0x10407)),
            names.end());
  EXPECT_EQ(engine_.LocaleList()[0]->ShortName(), "ANSI");
}

TEST_F(EngineLocalesTest, NameAndIdLookUps) {
  EXPECT_EQ(engine_.ConvertLocaleConstantToID("ansi standard"), 0);
  EXPECT_TRUE(engine_.IsValidLocaleConstant("ansi standard"));
  // An unknown name gives 0, which is also the id of the ANSI entry. Only IsValidLocaleConstant
  // tells the two apart.
  EXPECT_EQ(engine_.ConvertLocaleConstantToID("Klingon (Qo'noS)"), 0);
  EXPECT_FALSE(engine_.IsValidLocaleConstant("Klingon (Qo'noS)"));
  // 66'567 is 0x10407, that is 65'536 + 1'031: the German id 0x0407 with bit 16 set for the phone
  // book order. The odd casing shows that names match without regard to case.
  EXPECT_EQ(engine_.ConvertLocaleConstantToID("german (GERMAN phone book)"), 66'567);
  EXPECT_EQ(engine_.ConvertIDToLocaleConstant(0x0409), "English (United States)");
  EXPECT_EQ(engine_.ConvertIDToLocaleConstant(0x7777), "");
  EXPECT_TRUE(engine_.IsValidLocale(0));
  EXPECT_TRUE(engine_.IsValidLocale(0x0407));
  EXPECT_TRUE(engine_.IsValidLocale(0x10407));
  EXPECT_FALSE(engine_.IsValidLocale(0x7777));
}

TEST_F(EngineLocalesTest, CharacterMapsFollowTheCollation) {
  const TLocaleCharMap& ansi = engine_.GetLocaleCharMap(0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ansi[i], i);
  // Compares addresses: an unknown id gets the very map of locale 0, not a copy.
  EXPECT_EQ(&engine_.GetLocaleCharMap(0x7777), &ansi);

  for (int32_t id : {0x0409, 0x0407, 0x10407}) {
    SCOPED_TRACE(id);
    const TLocaleCharMap& map = engine_.GetLocaleCharMap(id);
    // The first 32 positions are left out of the sorting and map to themselves.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(map[i], i);
    // Positions 32-255 never go down under the locale's compare, and 255
    // holds a character that no other character collates above.
    for (int i = 33; i < 256; ++i)
      EXPECT_LE(CompareLocaleChar(id, static_cast<char>(map[i - 1]), static_cast<char>(map[i])), 0)
          << i;
    // Neighbours in order do not prove this if the compare is not fully transitive, so each
    // character is tested against the last position directly.
    for (int c = 32; c < 256; ++c)
      EXPECT_LE(CompareLocaleChar(id, static_cast<char>(c), static_cast<char>(map[255])), 0) << c;
    // Once sorted, the map must read 0 to 255. A byte that was missing or came twice would shift
    // the values and fail here.
    std::vector<uint8_t> sorted(map.begin(), map.end());
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(sorted[i], i);  // a permutation
  }
}

TEST_F(EngineLocalesTest, DefaultSettingsAndSwitchingThem) {
  const TLocaleSettings ansi = TDataEngine::GetDefaultLocaleSettings(0);
  EXPECT_EQ(ansi.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(ansi.ShortDateFormat, "yyyy-mm-dd");
  // Month names count from 0 for January, so 11 is December. Day names count from 0 for Sunday,
  // which makes index 1 Monday further down.
  EXPECT_EQ(ansi.LongMonthNames[11], "December");
  EXPECT_EQ(ansi.ShortDayNames[0], "Sun");

  const TLocaleSettings us = TDataEngine::GetDefaultLocaleSettings(0x0409);
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.DecimalSeparator, '.');
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongDayNames[1], "Monday");

  const TLocaleSettings german = TDataEngine::GetDefaultLocaleSettings(0x0407);
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.ThousandSeparator, '.');
  EXPECT_EQ(german.CurrencyString, "\x80");  // the euro sign in 1252
  EXPECT_EQ(german.CurrencyFormat, 3);
  EXPECT_EQ(german.DateSeparator, '.');
  EXPECT_EQ(german.ShortTimeFormat, "hh:mm");
  // Names are single bytes in code page 1252, where E4 is the a with umlaut. The escape ends there
  // because r is not a hex digit.
  EXPECT_EQ(german.LongMonthNames[2], "M\xE4rz");

  // French groups digits with a narrow no-break space, which 1252 writes as
  // a blank; the separators never coincide.
  const TLocaleSettings french = TDataEngine::GetDefaultLocaleSettings(0x040C);
  EXPECT_EQ(french.DecimalSeparator, ',');
  EXPECT_EQ(french.ThousandSeparator, ' ');
  // Goes through the whole table, since equal separators would make a formatted number ambiguous:
  // "1,234" could be read either way.
  for (const auto& entry : LocaleIDTable()) {
    const TLocaleSettings settings = TDataEngine::GetDefaultLocaleSettings(entry.LocaleID);
    EXPECT_NE(settings.ThousandSeparator, settings.DecimalSeparator) << entry.IcuName;
  }

  // The lock is held from reading the old settings until they are back. The saved settings are a
  // copy, so the switch to German does not change them.
  engine_.LockLocaleSettings();
  const TLocaleSettings saved = engine_.GetLocaleSettings();
  engine_.SetLocaleSettings(german);
  EXPECT_EQ(engine_.GetLocaleSettings(), german);
  engine_.SetLocaleSettings(saved);
  engine_.UnlockLocaleSettings();
  // An engine that has just been initialized uses the locale 0 defaults, so restoring the saved
  // settings must lead back to these.
  EXPECT_EQ(engine_.GetLocaleSettings(), ansi);
}

// Comparing the names from before and after Reset shows that the second build neither loses
// entries nor adds any twice.
TEST(EngineLocalesResetTest, ResetEmptiesTheListAndInitializeBuildsItAgain) {
  TDataEngine engine;
  EXPECT_TRUE(engine.LocaleList().empty());
  engine.Initialize("kolvex.lck");
  const auto first = engine.GetLocaleNames();
  engine.Reset();
  EXPECT_TRUE(engine.LocaleList().empty());
  engine.Initialize("kolvex.lck");
  EXPECT_EQ(engine.GetLocaleNames(), first);
}

// The list is built at its first use: threads asking at once all see it
// whole, and a cursor of locale 0 does not build it.
TEST(EngineLocalesFirstUseTest, ThreadsAskingAtOnceAllSeeTheWholeList) {
  // A separate engine supplies the expected list, because asking the engine under test would build
  // its list before the threads start.
  TDataEngine reference;
  reference.Initialize("kolvex.lck");
  const auto expected = reference.GetLocaleNames();

  TDataEngine engine;
  engine.Initialize("kolvex.lck");
  EXPECT_EQ(engine.GetLocaleCharMap(0)[200], 200);
  // All four slots exist before a thread starts. Each thread writes only to its own slot through a
  // reference, so the vector must not grow meanwhile and the slots need no lock.
  std::vector<std::vector<std::pair<std::string, int32_t>>> seen(4);
  std::vector<std::thread> threads;
  for (auto& names : seen)
    threads.emplace_back([&engine, &names] { names = engine.GetLocaleNames(); });
  // The results may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  for (const auto& names : seen) EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace kolvex
