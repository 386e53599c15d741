/*
 * Checks the engine's text helpers: quoting and unquoting SQL strings, cutting delimited text,
 * turning character sets and field types into text, and trimming, padding, copying and searching.
 * The quoting and field type tests run a table of inputs and expected results through one loop.
 * The others call the routines directly, and the delimited text test passes the same variables
 * from step to step, so its statements depend on their order.
 */
#include "engine/core/text/sql_text.h"
#include "engine/core/text/string_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/table_file/field_types.h"

namespace kolvex {
namespace {

TEST(SQLText, QuotedSQLStr) {
  // A quote is doubled inside the literal, while a control code closes it, is written as # and its
  // decimal code, and opens it again. So a tab, x and two quotes give '' for the empty start, then
  // #9, then 'x''''' with four quotes for the two and one to close. The text holding code 0 needs
  // its explicit length, or it would end at that code.
  const std::pair<std::string, std::string> Cases[] = {
      {"it's", "'it''s'"},
      {"", "''"},
      {"A\r\n", "'A'+#13+''+#10+''"},
      {"\tx''", "''+#9+'x'''''"},
      {std::string("a\0b", 3), "'a'+#0+'b'"},
      {"caf\xE9", "'caf\xE9'"},  // codes above 127 stay inside the quotes
  };
  for (const auto& [Text, Expected] : Cases) {
    EXPECT_EQ(QuotedSQLStr(Text), Expected);
  }
}

TEST(SQLText, UndoubleQuotes) {
  struct TCase {
    char QuoteChar;
    std::string Text;
    std::string Expected;
  };
  const TCase Cases[] = {
      {'\'', "it''s", "it's"},
      {'\'', "a''''b", "a''b"},
      {'\'', "'''", "''"},  // pairs are taken from the end
      {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
      {'"', "say \"\"hi\"\"", "say \"hi\""},
      {'"', "it''s", "it''s"},
      {'`', "it''s \"\"x\"\"", "it's \"x\""},  // any other quote character: both kinds
      {'`', "'\"", "'\""},
      {'\'', "", ""},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(UndoubleQuotes(Case.QuoteChar, Case.Text), Case.Expected)
        << Case.QuoteChar << " " << Case.Text;
  }
}

TEST(SQLText, PiecesOfDelimitedText) {
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");

  std::string Source = "one, two, three";
  std::string Piece;
  // Source is changed in place: the piece and its delimiter are both cut off, so the next call
  // goes on from "two, three".
  ExtractNextPiece(Source, ", ", Piece);
  EXPECT_EQ(Piece, "one");
  EXPECT_EQ(Source, "two, three");
  // A delimiter that does not occur hands over the whole rest and leaves Source empty.
  ExtractNextPiece(Source, ";", Piece);
  EXPECT_EQ(Piece, "two, three");
  EXPECT_EQ(Source, "");
  Source = "abc";
  ExtractNextPiece(Source, "", Piece);  // an empty delimiter never occurs
  EXPECT_EQ(Piece, "abc");
  EXPECT_EQ(Source, "");

  std::vector<std::string> Strings = {"stale"};
  // The old item is dropped, the empty piece between two delimiters is kept, and the final
  // delimiter adds no empty piece after "b".
  SplitStrToStrings("a;;b;", ";", Strings);
  EXPECT_EQ(Strings, (std::vector<std::string>{"a", "", "b"}));
  SplitStrToStrings("", ";", Strings);
  EXPECT_TRUE(Strings.empty());

  std::vector<int> Source2 = {1, 2, 3};
  Source2.reserve(40);
  std::vector<int> Dest = {9};
  CopyListItems(Source2, Dest);
  EXPECT_EQ(Dest, Source2);
  // The reserved room must carry over too, not just the three items.
  EXPECT_GE(Dest.capacity(), 40u);
}

TEST(SQLText, CharSetTexts) {
  const TCharSet Set = StrToCharSet("zA a\x01\xFF");
  // Members are written in ascending code order, here 1, 32, 65, 97, 122 and 255, whatever order
  // they were given in.
  EXPECT_EQ(CharSetToStr(Set), std::string("\x01 Aaz\xFF"));
  EXPECT_EQ(StrToCharSet(CharSetToStr(Set)), Set);
  TCharSet WithZero = Set;
  WithZero.Include(0);
  EXPECT_EQ(CharSetToStr(WithZero), CharSetToStr(Set));  // code 0 is never written
}

// The SQL type of a declared field, its DataSize computed as a table does.
TEST(SQLText, DataTypeToSQLStrGivesTheDeclaredType) {
  struct TCase {
    uint8_t DataType;
    uint8_t SubType;
    uint16_t Length;
    uint8_t Decimals;
    std::string Expected;
  };
  const TCase Cases[] = {
      {kDataTypeString, kSubTypeNone, 20, 0, "VARCHAR(20)"},
      {kDataTypeString, kSubTypeFixedChar, 10, 0, "CHAR(10)"},
      {kDataTypeString, kSubTypeWideChar, 20, 0, "WIDECHAR(20)"},
      {kDataTypeString, kSubTypeGuid, 38, 0, "GUID"},
      {kDataTypeDate, 0, 0, 0, "DATE"},
      {kDataTypeBlob, kSubTypeNone, 0, 0, "BLOB"},
      {kDataTypeBlob, kSubTypeMemo, 0, 0, "MEMO"},
      {kDataTypeBlob, kSubTypeGraphic, 0, 0, "GRAPHIC"},
      {kDataTypeBoolean, 0, 0, 0, "BOOLEAN"},
      {kDataTypeSmallInt, 0, 0, 0, "SMALLINT"},
      {kDataTypeInteger, kSubTypeNone, 0, 0, "INTEGER"},
      {kDataTypeInteger, kSubTypeAutoInc, 0, 0, "AUTOINC"},
      {kDataTypeFloat, kSubTypeNone, 0, 0, "FLOAT"},
      {kDataTypeFloat, kSubTypeMoney, 0, 0, "MONEY"},
      {kDataTypeBcd, 0, 0, 2, "DECIMAL(0,2)"},
      {kDataTypeBytes, 0, 16, 0, "BYTES(16)"},
      {kDataTypeTime, 0, 0, 0, "TIME"},
      {kDataTypeTimestamp, 0, 0, 0, "TIMESTAMP"},
      {kDataTypeWord, 0, 0, 0, "WORD"},
      {kDataTypeVarBytes, 0, 100, 0, "VARBYTES(100)"},
      {kDataTypeLargeInt, 0, 0, 0, "LARGEINT"},
      {kDataTypeUnknown, 0, 0, 0, ""},
      {13, 0, 0, 0, ""},
  };
  for (const auto& Case : Cases) {
    TFieldDefinition Field;
    Field.DataType = Case.DataType;
    Field.SubType = Case.SubType;
    Field.Length = Case.Length;
    Field.Decimals = Case.Decimals;
    // The type text is built from DataSize and DataDecimals, not from the declared Length and
    // Decimals, so both must be derived first, once the declared values are set.
    SetFieldDataSize(Field);
    SetFieldDataDecimals(Field);
    EXPECT_EQ(DataTypeToSQLStr(Field.DataType, Field.SubType, Field.DataSize, Field.DataDecimals),
              Case.Expected);
  }
}

TEST(SQLText, SmallTextRoutines) {
  EXPECT_EQ(TrimStr(" \t\r\nab c\x01 "), "ab c");
  EXPECT_EQ(TrimStr("  "), "");
  EXPECT_EQ(TrimStr("\xA0x\xA0"), "\xA0x\xA0");  // a no-break space is not a blank
  EXPECT_EQ(PadLeftStr("7", 3, '0'), "007");
  // Padding never shortens a text already longer than the width.
  EXPECT_EQ(PadLeftStr("1234", 3, '0'), "1234");
  EXPECT_EQ(PadRightStr("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadRightStr("ab", -1, '.'), "ab");
  EXPECT_EQ(ReplicateStr("ab", 3), "ababab");
  EXPECT_EQ(ReplicateStr("ab", 0), "");
  EXPECT_EQ(ReplicateStr("ab", -2), "");
  EXPECT_EQ(CopyLeft("abcdef", 2), "ab");
  EXPECT_EQ(CopyLeft("ab", 5), "ab");
  EXPECT_EQ(CopyLeft("ab", -1), "");
  EXPECT_EQ(CopyTail("abcdef", 2), "ef");
  EXPECT_EQ(CopyTail("ab", 5), "ab");
  // Positions count from 1, so 2 is the "b".
  EXPECT_EQ(CopyMid("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyMid("abcdef", 5, 9), "ef");
  EXPECT_EQ(CopyMid("abcdef", 7, 1), "");
  // A start below 1 counts as 1 without shortening the count: two characters come back, not one.
  EXPECT_EQ(CopyMid("abcdef", 0, 2), "ab");
  // Computing start minus 1 in 32 bits would overflow here.
  EXPECT_EQ(CopyMid("abcdef", INT32_MIN, 1), "a");
  EXPECT_EQ(FirstPos("ab", "abcab"), 1);
  EXPECT_EQ(LastPos("ab", "abcab"), 4);
  EXPECT_EQ(FirstPos("x", "abcab"), 0);
  EXPECT_EQ(LastPos("x", "abcab"), 0);
  // An empty search text counts as not found, unlike std::string::find, which matches it at the
  // start.
  EXPECT_EQ(FirstPos("", "abc"), 0);
  EXPECT_EQ(LastPos("", "abc"), 0);
}

}  // namespace
}  // namespace kolvex
