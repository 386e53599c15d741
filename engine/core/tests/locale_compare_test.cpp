/*
 * Pins down how texts in code page 1252 are compared and case-mapped. Fixed tables give exact
 * answers for locale 0, which compares bytes, and for locales that go through an ICU collator;
 * random strings from seeded generators then check properties that a table can't, such as
 * antisymmetry, agreement with a sort and equal answers from several threads. The last tests run
 * each of the 256 byte values through the case and UTF-16 mappings. Accented letters appear as hex
 * escapes of their single byte, not as UTF-8.
 */
#include "engine/core/text/locale_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/text/charset_1252.h"
#include "engine/core/text/locale_ids.h"

namespace kolvex {
namespace {

constexpr int32_t kEnglishUS = 0x0409;
constexpr int32_t kGerman = 0x0407;
constexpr int32_t kSwedish = 0x041D;

// One call of CompareLocaleStr with the exact result it must give; the right sign alone is not
// enough. Count 0 compares the whole texts, while a positive Count stops after that many
// characters: abcX and abcY are equal at 3 and differ at 4.
struct TCompareCase {
  int32_t LocaleID;
  const char* S1;
  const char* S2;
  bool CaseInsensitive;
  int32_t Count;
  int Expected;
};

TEST(LocaleCompare, ComparesByLocale) {
  // Müller against Mueller shows what a collation decides: plain German reads ü as u, so the third
  // letters l and e give 1, while the phone-book order expands ü to ue and gives 0. In co-op the
  // hyphen counts as a character and sorts before the second o of coop, hence -1.
  const TCompareCase Cases[] = {
      // Locale 0: unsigned bytes, the terminator taking part.
      {0, "abc", "abcd", false, 0, -1},
      {0, "abc", "abc", false, 0, 0},
      {0, "abc", "ABC", false, 0, 1},
      {0, "abc", "ABC", true, 0, 0},
      {0, "\xE9", "z", false, 0, 1},  // é above every ASCII letter
      {0, "\xE9t\xE9", "\xC9T\xC9", true, 0, 0},
      // "[" lies between "Z" and "a": without case it compares against "A".
      {0, "[", "a", true, 0, 1},
      {0, "[", "a", false, 0, -1},
      {0, "abcX", "abcY", false, 3, 0},
      {0, "abcX", "abcY", false, 4, -1},
      {0, "ab", "abc", false, 10, -1},
      // ICU locales: accents ignored, case kept unless asked otherwise.
      {kEnglishUS, "abcX", "abcY", false, 3, 0},
      {kEnglishUS, "abcX", "abcY", false, 0, -1},
      {kEnglishUS, "abc", "ABC", false, 0, -1},
      {kEnglishUS, "abc", "ABC", true, 0, 0},
      {kEnglishUS, "r\xE9sum\xE9", "resume", false, 0, 0},
      {kEnglishUS, "\xF6", "z", false, 0, -1},
      {kSwedish, "\xF6", "z", false, 0, 1},  // ö after z in Swedish
      {kGerman, "M\xFCller", "Mueller", false, 0, 1},
      {kGermanPhoneBookLocaleID, "M\xFCller", "Mueller", false, 0, 0},
      {kEnglishUS, "co-op", "coop", false, 0, -1},
      // An id without a collator.
      {0x7777, "a", "b", false, 0, kLocaleCompareFailed},
  };
  for (const TCompareCase& Case : Cases) {
    SCOPED_TRACE(::testing::Message() << "locale " << Case.LocaleID << " '" << Case.S1 << "' '"
                                      << Case.S2 << "' count " << Case.Count);
    EXPECT_EQ(CompareLocaleStr(Case.LocaleID, Case.S1, Case.S2, Case.CaseInsensitive, Case.Count),
              Case.Expected);
  }
}

TEST(LocaleCompare, LocaleZeroWithCountStopsAtTheTerminator) {
  // Buffers of exactly the string's size: reading past a terminator is a
  // heap overflow under the address sanitizer.
  const auto Exact = [](const char* Text) {
    auto Buffer = std::make_unique<char[]>(std::strlen(Text) + 1);
    std::strcpy(Buffer.get(), Text);
    return Buffer;
  };
  const auto Short = Exact("ab");
  const auto Same = Exact("ab");
  const auto Longer = Exact("abc");
  for (const bool CaseInsensitive : {false, true}) {
    EXPECT_EQ(CompareLocaleStr(0, Short.get(), Same.get(), CaseInsensitive, 100), 0);
    EXPECT_EQ(CompareLocaleStr(0, Short.get(), Longer.get(), CaseInsensitive, 100), -1);
    EXPECT_EQ(CompareLocaleStr(0, Longer.get(), Short.get(), CaseInsensitive, 100), 1);
  }
  // Bytes after equal terminators do not count.
  const char Left[] = {'a', 'b', '\0', 'X'};
  const char Right[] = {'a', 'b', '\0', 'Y'};
  EXPECT_EQ(CompareLocaleStr(0, Left, Right, false, 4), 0);
}

TEST(LocaleCompare, ComparesSingleCharacters) {
  EXPECT_EQ(CompareLocaleChar(0, 'a', 'b'), -1);
  // The byte 0xE9 is negative where char is signed; compared as unsigned it is 233 against 97 for
  // a, hence 1.
  EXPECT_EQ(CompareLocaleChar(0, '\xE9', 'a'), 1);
  EXPECT_EQ(CompareLocaleChar(0, 'a', 'a'), 0);
  EXPECT_EQ(CompareLocaleChar(kEnglishUS, '\xE9', 'e'), 0);
  EXPECT_EQ(CompareLocaleChar(kEnglishUS, '\xE9', 'f'), -1);
  EXPECT_EQ(CompareLocaleChar(kEnglishUS, 'a', 'A'), -1);
}

// Random strings over letters of both cases, accented letters, digits,
// punctuation and bytes without a case.
std::vector<std::string> RandomStrings(std::size_t Count, uint32_t Seed) {
  const std::string Alphabet = "aAbBzZ09 -_.[\xE9\xC9\xF6\xD6\xDF\x9A\x8A\xFF\x9F\xB5\x80";
  // The output of std::mt19937 is fixed by the C++ standard, and the plain modulo avoids
  // library-specific distributions, so one seed gives the same strings everywhere. Lengths run
  // from 0 to 5, which makes empty texts and repeats likely.
  std::mt19937 Random(Seed);
  std::vector<std::string> Strings;
  for (std::size_t I = 0; I < Count; ++I) {
    std::string S(Random() % 6, ' ');
    for (char& C : S) C = Alphabet[Random() % Alphabet.size()];
    Strings.push_back(S);
  }
  return Strings;
}

// Sorting with Compare and comparing each pair afterwards agree: the order is
// total, antisymmetric and consistent with the sort.
template <typename TCompare>
void ExpectTotalOrder(const std::vector<std::string>& Input, TCompare Compare) {
  // Sorts a copy, then compares each pair and not just neighbours: a comparison that isn't
  // transitive can look right between neighbours and still put a distant pair the wrong way round.
  // For 150 strings that is 11,175 pairs, each asked in both directions.
  std::vector<std::string> Sorted = Input;
  std::stable_sort(Sorted.begin(), Sorted.end(),
                   [&](const std::string& A, const std::string& B) { return Compare(A, B) < 0; });
  for (std::size_t I = 0; I < Sorted.size(); ++I) {
    ASSERT_EQ(Compare(Sorted[I], Sorted[I]), 0);
    for (std::size_t J = I + 1; J < Sorted.size(); ++J) {
      const int Forward = Compare(Sorted[I], Sorted[J]);
      ASSERT_LE(Forward, 0) << "'" << Sorted[I] << "' after '" << Sorted[J] << "'";
      ASSERT_EQ(Compare(Sorted[J], Sorted[I]), -Forward);
    }
  }
}

TEST(LocaleCompare, SortingAndPairwiseComparingAgree) {
  const std::vector<std::string> Strings = RandomStrings(150, 20240229);
  for (const int32_t LocaleID : {0, kEnglishUS}) {
    for (const bool CaseInsensitive : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "locale " << LocaleID << " case-insensitive " << CaseInsensitive);
      ExpectTotalOrder(Strings, [&](const std::string& A, const std::string& B) {
        return CompareLocaleStr(LocaleID, A.c_str(), B.c_str(), CaseInsensitive);
      });
    }
  }
  ExpectTotalOrder(Strings,
                   [](const std::string& A, const std::string& B) { return CompareNoCase(A, B); });
}

TEST(LocaleCompare, CompareNoCaseEqualsExactlyTheNamesThatDifferInCase) {
  EXPECT_EQ(CompareNoCase("Parts.DAT", "parts.dat"), 0);
  EXPECT_EQ(CompareNoCase("\xC9T\xC9", "\xE9t\xE9"), 0);
  EXPECT_EQ(CompareNoCase("a", "B"), -1);
  EXPECT_EQ(CompareNoCase("B", "a"), 1);
  EXPECT_EQ(CompareNoCase("abc", "abcd"), -1);
  // Accents, punctuation and compatibility forms keep names apart.
  EXPECT_NE(CompareNoCase("\xE9", "e"), 0);
  EXPECT_NE(CompareNoCase("co-op", "coop"), 0);
  EXPECT_NE(CompareNoCase("\xAA", "a"), 0);    // ª
  EXPECT_NE(CompareNoCase("\x85", "..."), 0);  // …
  // Both loops draw from seed 7 and so run over the same 60 strings; each string meets itself at
  // least once, which keeps the equal case covered.
  for (const std::string& A : RandomStrings(60, 7)) {
    for (const std::string& B : RandomStrings(60, 7)) {
      std::string UpperA = A;
      std::string UpperB = B;
      // Upper case under locale 0 is the yardstick: two names count as one exactly when these
      // forms match byte for byte.
      LocaleUpperCase(0, UpperA);
      LocaleUpperCase(0, UpperB);
      ASSERT_EQ(CompareNoCase(A, B) == 0, UpperA == UpperB) << "'" << A << "' '" << B << "'";
    }
  }
}

// Names of letters and digits alone are ordered without the collator; a
// character the collator must judge, added to both, changes no order
// (punctuation sorts before digits and letters, so a prefix stays first).
TEST(LocaleCompare, NamesOfLettersAndDigitsOrderAsTheCollatorOrdersThem) {
  std::mt19937 Random(11);
  const std::string Characters = "0189AZaz";
  std::vector<std::string> Names = {"", "a", "A", "z", "0", "9", "ab", "AB", "a0", "Z9Z"};
  for (int I = 0; I < 60; ++I) {
    std::string Name(Random() % 5, ' ');
    for (char& C : Name) C = Characters[Random() % Characters.size()];
    Names.push_back(Name);
  }
  // For a and ab the extended forms are a- and ab-; the hyphen sorts before b, so the answer
  // remains -1.
  for (const std::string& A : Names)
    for (const std::string& B : Names)
      ASSERT_EQ(CompareNoCase(A, B), CompareNoCase(A + "-", B + "-"))
          << "'" << A << "' '" << B << "'";
}

TEST(LocaleCompare, EveryTableLocaleHasACollator) {
  for (const TLocaleIDEntry& Entry : LocaleIDTable()) {
    EXPECT_EQ(CompareLocaleStr(Entry.LocaleID, "a", "b", false), -1) << Entry.IcuName;
    // Compares addresses: the lookup must return the table's own entry, so two entries with the
    // same id would fail here.
    EXPECT_EQ(FindLocaleID(Entry.LocaleID), &Entry);
  }
  EXPECT_EQ(FindLocaleID(0), nullptr);
  EXPECT_EQ(FindLocaleID(0x0409)->IcuName, std::string("en_US"));
  EXPECT_EQ(FindLocaleID(kGermanPhoneBookLocaleID)->IcuName,
            std::string("de_DE@collation=phonebook"));
}

TEST(LocaleCompare, CollatorsServeManyThreadsAtOnce) {
  const std::vector<std::string> Strings = RandomStrings(40, 99);
  const std::vector<int32_t> Locales = {kEnglishUS, kGerman, kSwedish, kGermanPhoneBookLocaleID};
  // Sized before the threads start and not resized after, because each thread appends to its own
  // element through a reference. Threads with an odd number compare without case, the others with
  // case.
  std::vector<std::vector<int>> Results(8);
  std::vector<std::thread> Threads;
  for (std::size_t T = 0; T < Results.size(); ++T) {
    Threads.emplace_back([&, T] {
      for (const int32_t LocaleID : Locales) {
        for (std::size_t I = 1; I < Strings.size(); ++I) {
          Results[T].push_back(
              CompareLocaleStr(LocaleID, Strings[I - 1].c_str(), Strings[I].c_str(), T % 2 == 1));
        }
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  for (std::size_t T = 2; T < Results.size(); ++T) EXPECT_EQ(Results[T], Results[T % 2]);
}

TEST(CaseMapping, UpperAndLowerRoundTripForEveryLetter) {
  int Pairs = 0;
  for (int B = 0; B < 256; ++B) {
    const char C = static_cast<char>(B);
    const char Upper = UpperCase1252(C);
    const char Lower = LowerCase1252(C);
    if (Upper != C) {
      ++Pairs;
      EXPECT_EQ(LowerCase1252(Upper), C) << B;
      EXPECT_EQ(Lower, C) << B;  // a lower-case letter has no lower partner
    }
    if (Lower != C) {
      EXPECT_EQ(UpperCase1252(Lower), C) << B;
    }
  }
  // 26 ASCII letters, 30 in 0xE0 to 0xFE without the division sign 0xF7, and the four at 0x9A,
  // 0x9C, 0x9E and 0xFF.
  EXPECT_EQ(Pairs, 26 + 30 + 4);

  // The literal is split after \xDF because a following e is a hex digit and would be read as part
  // of the escape.
  char Text[] =
      "Stra\xDF"
      "e \xE9\x9A\x9C\x9E\xFF \xB5\xF7\xAA 1";
  const std::size_t Length = std::strlen(Text);
  LocaleUpperCase(kEnglishUS, Text);
  EXPECT_STREQ(Text,
               "STRA\xDF"
               "E \xC9\x8A\x8C\x8E\x9F \xB5\xF7\xAA 1");
  // ß stays a single byte instead of becoming SS, which is what lets the mapping work in place in
  // a fixed buffer.
  EXPECT_EQ(std::strlen(Text), Length);
  LocaleLowerCase(0, Text);
  EXPECT_STREQ(Text,
               "stra\xDF"
               "e \xE9\x9A\x9C\x9E\xFF \xB5\xF7\xAA 1");

  std::string Name = "Table\xC4";
  LocaleLowerCase(0, Name);
  EXPECT_EQ(Name, "table\xE4");
}

TEST(Charset1252, MapsEveryByteToUTF16AndBack) {
  EXPECT_EQ(kUTF16Of1252['A'], u'A');
  EXPECT_EQ(kUTF16Of1252[0x80], u'\u20AC');  // €
  EXPECT_EQ(kUTF16Of1252[0x9F], u'\u0178');  // Ÿ
  EXPECT_EQ(kUTF16Of1252[0xE9], u'\u00E9');
  for (int B = 0; B < 256; ++B) {
    // A full round trip needs a distinct UTF-16 unit for each byte, including those to which the
    // code page assigns no character.
    EXPECT_EQ(static_cast<uint8_t>(UTF16To1252(kUTF16Of1252[B])), B);
  }
  EXPECT_EQ(UTF16To1252(u'\u4E2D'), '?');
  EXPECT_EQ(UTF16To1252(u'\u0100', '_'), '_');
}

}  // namespace
}  // namespace kolvex
