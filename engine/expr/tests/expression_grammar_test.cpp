// The grammar's eight levels: golden tables of texts and the trees they give
// (as SQL text, with the root's kind and operator), of texts and the exact
// errors they raise, and the bounds on nesting that keep the stack safe.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/expr/tests/grammar_test_support.h"

namespace kolvex::grammar_test {
namespace {

struct TTreeCase {
  std::string Text;
  std::string SQLText;
  TExpTokenType Type;
  TExpOperator Operator;
  // Rows that leave this out expect 0, the value the table also gives where an operator's first
  // operand is a column, as in a - 1.
  uint8_t DataType = 0;
};

// Each row is checked on printed text, node kind, operator and data type together, because no
// single one of them identifies the tree.
TEST_F(GrammarTest, EachOperatorGivesItsNode) {
  // The printed text is not always the input: parentheses and the word ESCAPE vanish, and IS NULL
  // gains a trailing blank because its right operand prints as nothing. So (a + b) * c prints just
  // like a + b * c, and only the root operator, eoMUL against eoADD, shows the grouping. In the
  // arithmetic rows the type follows the first operand: 1 + a is an integer, a - 1 stays 0.
  const std::vector<TTreeCase> Cases{
      {"a OR b", "a OR b", etBINARY, eoOR, kDataTypeBoolean},
      {"a AND b", "a AND b", etBINARY, eoAND, kDataTypeBoolean},
      {"a OR b AND c", "a OR b AND c", etBINARY, eoOR, kDataTypeBoolean},
      {"NOT a", "NOT a", etUNARY, eoNOT, kDataTypeBoolean},
      {"a = b", "a = b", etBINARY, eoEQ, kDataTypeBoolean},
      {"a <> b", "a <> b", etBINARY, eoNE, kDataTypeBoolean},
      {"a < > b", "a < > b", etBINARY, eoNE, kDataTypeBoolean},
      {"a >< b", "a >< b", etBINARY, eoNE, kDataTypeBoolean},
      {"a < b", "a < b", etBINARY, eoLT, kDataTypeBoolean},
      {"a > b", "a > b", etBINARY, eoGT, kDataTypeBoolean},
      {"a <= b", "a <= b", etBINARY, eoLE, kDataTypeBoolean},
      {"a >= b", "a >= b", etBINARY, eoGE, kDataTypeBoolean},
      {"a IS NULL", "a IS NULL ", etBINARY, eoEQ, kDataTypeBoolean},
      {"a IS  NOT NULL", "a IS  NOT NULL ", etBINARY, eoNE, kDataTypeBoolean},
      {"a BETWEEN 1 AND 2", "a BETWEEN 1 AND 2", etEXTBINARY, eoBETWEEN, kDataTypeBoolean},
      {"a NOT BETWEEN 1 AND 2", "a NOT BETWEEN 1 AND 2", etEXTBINARY, eoNOTBETWEEN,
       kDataTypeBoolean},
      {"a LIKE 'A%'", "a LIKE 'A%'", etEXTBINARY, eoLIKE, kDataTypeBoolean},
      {"a LIKE 'A%' ESCAPE '\\'", "a LIKE 'A%' '\\'", etEXTBINARY, eoLIKE, kDataTypeBoolean},
      {"a NOT LIKE 'A%'", "a NOT LIKE 'A%'", etEXTBINARY, eoNOTLIKE, kDataTypeBoolean},
      {"a IN (1, 2, 3)", "a IN (1 , 2 , 3)", etEXTBINARY, eoIN, kDataTypeBoolean},
      {"a NOT IN ('x')", "a NOT IN ('x')", etEXTBINARY, eoNOTIN, kDataTypeBoolean},
      {"1 + a", "1 + a", etBINARY, eoADD, kDataTypeInteger},
      {"a - 1", "a - 1", etBINARY, eoSUB, 0},
      {"2.5 * a", "2.5 * a", etBINARY, eoMUL, kDataTypeFloat},
      {"a / 2", "a / 2", etBINARY, eoDIV, 0},
      {"7 MOD a", "7 MOD a", etBINARY, eoMOD, kDataTypeInteger},
      {"'a' || b", "'a' || b", etBINARY, eoADD, kDataTypeString},
      {"'a' | | b", "'a' | | b", etBINARY, eoADD, kDataTypeString},
      {"a - b - c", "a - b - c", etBINARY, eoSUB, 0},
      {"a + b * c", "a + b * c", etBINARY, eoADD, 0},
      {"(a + b) * c", "a + b * c", etBINARY, eoMUL, 0},
      {"-5", "-5", etUNARY, eoMINUS, kDataTypeInteger},
      {"+a", "+a", etUNARY, eoPLUS, 0},
      {"Amount > 10 AND NOT Closed", "Amount > 10 AND NOT Closed", etBINARY, eoAND,
       kDataTypeBoolean},
      {"NOT x IN (1, 2)", "NOT x IN (1 , 2)", etUNARY, eoNOT, kDataTypeBoolean},
      {"Name", "Name", etFIELD, eoNOTDEFINED},
      {"[Order Date]", "[Order Date]", etFIELD, eoNOTDEFINED},
      {"\"Order Date\"", "\"Order Date\"", etFIELD, eoNOTDEFINED},
      {"t.Name", "t.Name", etFIELD, eoNOTDEFINED},
      {"t . [Unit Price]", "t . [Unit Price]", etFIELD, eoNOTDEFINED},
      {"t.*", "t.*", etFIELD, eoNOTDEFINED},
      {"*", "*", etFIELD, eoNOTDEFINED},
      {"EXISTS", "EXISTS", etFIELD, eoNOTDEFINED},
      {"'It''s'", "'It''s'", etCONST, eoNOTDEFINED, kDataTypeString},
      {"TRUE", "TRUE", etCONST, eoNOTDEFINED, kDataTypeBoolean},
      {"false", "false", etCONST, eoNOTDEFINED, kDataTypeBoolean},
      {"NULL", "NULL", etCONST, eoNOTDEFINED, 0},
      {"?", "?", etCONST, eoNOTDEFINED, 0},
      {"#65", "#65", etCONST, eoNOTDEFINED, kDataTypeString},
      {"2147483647", "2147483647", etCONST, eoNOTDEFINED, kDataTypeInteger},
      {"2147483648", "2147483648", etCONST, eoNOTDEFINED, kDataTypeLargeInt},
      {"12345678901234567890", "12345678901234567890", etCONST, eoNOTDEFINED, kDataTypeFloat},
      {"1.5e3", "1.5e3", etCONST, eoNOTDEFINED, kDataTypeFloat},
      {".25", ".25", etCONST, eoNOTDEFINED, kDataTypeFloat},
  };
  for (const TTreeCase& Case : Cases) {
    TExpTokenHolder Tree = Parse(Case.Text);
    // A null tree must end the test here, since the checks below dereference it; the streamed text
    // tells which row failed.
    ASSERT_NE(Tree, nullptr) << Case.Text;
    EXPECT_EQ(SQLTextOf(Tree.get()), Case.SQLText) << Case.Text;
    EXPECT_EQ(Tree->FTokenType, Case.Type) << Case.Text;
    EXPECT_EQ(Tree->FTokenOperator, Case.Operator) << Case.Text;
    EXPECT_EQ(Tree->FDataType, Case.DataType) << Case.Text;
  }
}

// Follows the child pointers that the table above leaves unchecked: binary operands sit left and
// right, a unary operand sits on the left, and LIKE keeps its operands as arguments.
TEST_F(GrammarTest, OperandsAndArgumentsSitWhereTheConstructPutsThem) {
  TExpTokenHolder Tree = Parse("Amount > 10 AND NOT Closed");
  ASSERT_EQ(Tree->FLeftExpToken->FTokenOperator, eoGT);
  EXPECT_EQ(Tree->FLeftExpToken->FLeftExpToken->FFieldName, "Amount");
  EXPECT_EQ(Tree->FRightExpToken->FTokenOperator, eoNOT);
  // NOT has one operand and keeps it in the left child, so code that walks a tree must not look
  // for it on the right.
  EXPECT_EQ(Tree->FRightExpToken->FLeftExpToken->FFieldName, "Closed");

  Tree = Parse("x LIKE 'A%' ESCAPE '\\'");
  // The value, the pattern and the escape character count as three arguments; the escape is not
  // folded into the pattern.
  EXPECT_EQ(Tree->ArgumentCount(), 3u);

  Tree = Parse("x IS NOT NULL");
  // The whole phrase becomes the node's literal, and the right child is a null constant with no
  // text. Readers can thus treat IS NOT NULL as an ordinary eoNE comparison with two operands.
  EXPECT_EQ(Tree->FTokenLiteral, "IS NOT NULL");
  ASSERT_NE(Tree->FRightExpToken, nullptr);
  EXPECT_EQ(Tree->FRightExpToken->FTokenType, etCONST);
  EXPECT_TRUE(Tree->FRightExpToken->FIsNull);
  EXPECT_EQ(Tree->FRightExpToken->FTokenLiteral, "");

  Tree = Parse("-5");
  EXPECT_EQ(Tree->FLeftExpToken->FTokenType, etCONST);
  EXPECT_EQ(Tree->FLeftExpToken->FTokenLiteral, "5");

  // Blanks around the dot and just inside the brackets are dropped, and the alias loses its
  // extension: [Parts.DAT] is stored as Parts.
  Tree = Parse("[Parts.DAT] . [ Unit Price ]");
  EXPECT_EQ(Tree->FSourceAlias, "Parts");
  EXPECT_EQ(Tree->FFieldName, "Unit Price");

  // A binary node takes the position of its operator, not of its first operand. With two leading
  // blanks Name starts in column 3 and ends in column 6, and the plus sign stands in column 9.
  Tree = Parse("  Name  + 1");
  EXPECT_EQ(Tree->FLine, 1);
  EXPECT_EQ(Tree->FColumn, 9);
  EXPECT_EQ(Tree->FLeftExpToken->FColumn, 3);
}

// Constants hold their values as raw bytes whose width depends on the type, so each check pairs
// the size with the value read back at that width.
TEST_F(GrammarTest, ConstantsCarryTheirValueImages) {
  // Copying with memcpy reads the integer without assuming that the value bytes are aligned for an
  // int32_t.
  auto Int32Of = [](const TExpToken& Token) {
    int32_t Value = 0;
    std::memcpy(&Value, Token.Value(), sizeof Value);
    return Value;
  };
  TExpTokenHolder Tree = Parse("2147483647");
  EXPECT_EQ(Tree->DataSize(), 4);
  EXPECT_EQ(Int32Of(*Tree), 2147483647);

  // One above the largest 32-bit integer moves the constant to eight bytes. The next case is above
  // the signed 64-bit maximum of 9223372036854775807, so it is held as a double instead of
  // wrapping round.
  Tree = Parse("2147483648");
  int64_t Large = 0;
  std::memcpy(&Large, Tree->Value(), sizeof Large);
  EXPECT_EQ(Tree->DataSize(), 8);
  EXPECT_EQ(Large, 2147483648LL);

  Tree = Parse("12345678901234567890");
  double Float = 0;
  std::memcpy(&Float, Tree->Value(), sizeof Float);
  EXPECT_EQ(Tree->DataSize(), 8);
  EXPECT_DOUBLE_EQ(Float, 12345678901234567890.0);

  // A boolean takes two bytes, so it is read through a uint16_t; TRUE is stored as 1.
  Tree = Parse("TRUE");
  uint16_t Word = 0;
  std::memcpy(&Word, Tree->Value(), sizeof Word);
  EXPECT_EQ(Tree->DataSize(), 2);
  EXPECT_EQ(Word, 1);

  // The doubled quote collapses to one, which leaves four characters, and the size of 5 includes
  // the terminating zero.
  Tree = Parse("'It''s'");
  EXPECT_EQ(Tree->DataSize(), 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(Tree->Value()), "It's");
  EXPECT_FALSE(Tree->FIsNull);

  // An empty string literal still has its terminator, hence size 1, but is flagged as null; It's
  // above is not.
  Tree = Parse("''");
  EXPECT_EQ(Tree->DataSize(), 1);
  EXPECT_TRUE(Tree->FIsNull);

  // The number after # is a character code, so #65 reads back as the string A.
  Tree = Parse("#65");
  EXPECT_EQ(Tree->DataSize(), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(Tree->Value()), "A");

  Tree = Parse("NULL");
  EXPECT_TRUE(Tree->FIsNull);
}

// Calls the top grammar level directly, so that the token left unread can be examined. Leftover
// text is no error at this level; the caller has to decide what may follow.
TEST_F(GrammarTest, AnExpressionStopsAtTheFirstTokenThatContinuesNothing) {
  Parser.SetExpression("a = b = c", 1, 1);
  // ParseExpression1 starts from the current token, so the first one must be read before the call.
  Parser.NextToken();
  TExpTokenHolder Tree(Parser.ParseExpression1(kAllOptions));
  EXPECT_EQ(SQLTextOf(Tree.get()), "a = b");
  EXPECT_EQ(Parser.Token(), '=');
  // Comparisons do not chain: after a = b the parser rests on the second equals sign, in column 7.
  EXPECT_EQ(Parser.GetCurColumn(), 7);

  Parser.SetExpression("EXISTS (SELECT a FROM t)", 1, 1);
  Parser.NextToken();
  // The new tree is parsed before reset frees the old one, so the holder owns one tree at a time
  // and nothing leaks.
  Tree.reset(Parser.ParseExpression1(kAllOptions));
  // EXISTS gets no operator node here. It comes back as a plain column, and the parenthesis after
  // it stays for the caller to handle.
  EXPECT_EQ(Tree->FTokenType, etFIELD);
  EXPECT_EQ(Parser.Token(), '(');

  // NOT NOT x is no double negation: the second NOT is a column.
  Parser.SetExpression("NOT NOT a", 1, 1);
  Parser.NextToken();
  Tree.reset(Parser.ParseExpression1(kAllOptions));
  EXPECT_EQ(Tree->FLeftExpToken->FFieldName, "NOT");
  // The a in column 9 stays unread, since the column called NOT already completed the operand.
  EXPECT_EQ(Parser.GetCurColumn(), 9);
}

// Options belong to the row because the same text can be legal under one set and refused under
// another; Error holds the code, message, line and column to match exactly.
struct TErrorCase {
  std::string Text;
  TParseOptions Options;
  TRaised Error;
};

// Pins both forms of a syntax error: "Expected ... but instead found" when a wrong token is there,
// and "Missing ..." when the text has ended.
TEST_F(GrammarTest, SyntaxErrorsNameWhatWasExpectedAndWhere) {
  const std::vector<TErrorCase> Cases{
      {"a = < b", kAllOptions, FilterError("Expected expression but instead found <", 5)},
      {"a =< b", kAllOptions, FilterError("Expected expression but instead found <", 4)},
      {"x BETWEEN 1 2", kAllOptions, FilterError("Expected AND but instead found 2", 13)},
      {"x BETWEEN 1", kAllOptions, FilterError("Missing AND", 12)},
      {"x NOT 5", kAllOptions, FilterError("Expected expression but instead found 5", 7)},
      {"x IS 5", kAllOptions, FilterError("Expected NULL or NOT but instead found 5", 6)},
      {"x IS NOT 5", kAllOptions, FilterError("Expected NULL but instead found 5", 10)},
      {"x IN 1", kAllOptions, FilterError("Expected ( but instead found 1", 6)},
      {"x IN (1 2)", kAllOptions, FilterError("Expected ) but instead found 2", 9)},
      {"a | b", kAllOptions, FilterError("Expected | but instead found b", 5)},
      {"t.'x'", kAllOptions, FilterError("Expected identifier but instead found 'x'", 3)},
      {"#256", kAllOptions, FilterError("Expected character constant but instead found #256", 1)},
      {"#", kAllOptions, FilterError("Expected character constant but instead found #", 1)},
      {"1e", kAllOptions, FilterError("Expected numeric expression but instead found 1e", 1)},
      {"1.2.3", kAllOptions, FilterError("Expected numeric expression but instead found 1.2.3", 1)},
      {"1" + std::string(400, '0'), kAllOptions,
       FilterError("Expected numeric expression but instead found 1" + std::string(400, '0'), 1)},
      {"1 +", kAllOptions, FilterError("Missing expression", 4)},
      // The lexer's errors free what the grammar holds, down to a lone star.
      {"*'", kAllOptions, FilterError("Expected ' but instead found ", 2)},
      {"a + [b", kAllOptions, FilterError("Expected ] but instead found [", 5)},
      {"", kAllOptions, FilterError("Missing expression", 1)},
      {"(a", kAllOptions, FilterError("Missing )", 3)},
      {"a AND )", kAllOptions, FilterError("Expected expression but instead found )", 7)},
      {"- - a", kAllOptions, FilterError("Expected expression but instead found -", 3)},
      {"a AND\n  b =",
       kAllOptions,
       {KOLVEX_INVALIDFILTER, "Missing expression in filter expression", 2, 6}},
  };
  // All rows run on the fixture's one parser, so a row also depends on the errors before it having
  // left no state behind.
  for (const TErrorCase& Case : Cases)
    EXPECT_EQ(Raised(Case.Text, Case.Options), Case.Error) << Case.Text;
}

// These texts are well formed, yet use a construct the options forbid or one that is illegal in
// its place, which gives the "Invalid expression" message rather than a syntax error.
TEST_F(GrammarTest, ConstructsOutsideTheOptionsAreInvalidExpressions) {
  const TParseOptions NoExt = kAllOptions.Without(pmAllowExtPredicates);
  // A star is accepted only as the whole expression. Used as an operand it is reported at its own
  // position; followed by an operator, the message quotes everything from the star to that
  // operator, as in * OR, and points at the star. The two SELECT rows differ in cause: the filter
  // options forbid a sub-select, while the full options allow it but no statement services are set
  // in this test.
  const std::vector<TErrorCase> Cases{
      {"x LIKE 'A%'", NoExt, FilterError("Invalid expression LIKE found ", 3)},
      {"x NOT LIKE 'A%'", NoExt, FilterError("Invalid expression NOT LIKE found ", 3)},
      {"x BETWEEN 1 AND 2", NoExt, FilterError("Invalid expression BETWEEN found ", 3)},
      {"x NOT IN (1)", NoExt, FilterError("Invalid expression NOT IN found ", 3)},
      {"x IS NULL", NoExt, FilterError("Invalid expression IS found ", 3)},
      {"t.Name", kAllOptions.Without(pmAllowTableQualifier),
       FilterError("Invalid expression . found ", 2)},
      {"t.*", kFilterOptions, FilterError("Invalid expression * found ", 3)},
      {"*", kFilterOptions, FilterError("Invalid expression * found ", 1)},
      {"a = *", kAllOptions, FilterError("Invalid expression * found ", 5)},
      {"(*)", kAllOptions, FilterError("Invalid expression * found ", 2)},
      {"* + 1", kAllOptions, FilterError("Invalid expression * + found ", 1)},
      {"* * 2", kAllOptions, FilterError("Invalid expression * * found ", 1)},
      {"t.* = 1", kAllOptions, FilterError("Invalid expression t.* = found ", 1)},
      {"* OR a", kAllOptions, FilterError("Invalid expression * OR found ", 1)},
      {"* IS NULL", kAllOptions, FilterError("Invalid expression * IS found ", 1)},
      {"?", kFilterOptions, FilterError("Invalid expression ? found ", 1)},
      {"SUM(x)", kFilterOptions, FilterError("Invalid expression SUM found ", 1)},
      {"x IN (SELECT a FROM t)", kFilterOptions,
       FilterError("Invalid expression SELECT found ", 7)},
      {"x IN (SELECT a FROM t)", kAllOptions,
       FilterError("Sub-select SELECT found without a statement to hold it", 7)},
  };
  for (const TErrorCase& Case : Cases)
    EXPECT_EQ(Raised(Case.Text, Case.Options), Case.Error) << Case.Text;
}

// ---- Nesting bounds ------------------------------------------------------------------

std::string Nested(int32_t Depth) {
  // Nested(2) gives ((1)): every parenthesis is one primary, and the constant inside adds one
  // more.
  return std::string(static_cast<std::size_t>(Depth), '(') + "1" +
         std::string(static_cast<std::size_t>(Depth), ')');
}

// The bound must act during the descent, before the recursion uses up the stack, and must leave a
// positioned error instead of a crash.
TEST_F(GrammarTest, NestingIsBoundedWithAPositionedError) {
  constexpr int32_t Limit = TExpressionParser::kMaxExpressionNesting;
  // The innermost constant is a primary of its own.
  TExpTokenHolder Tree = Parse(Nested(Limit - 1));
  EXPECT_EQ(SQLTextOf(Tree.get()), "1");
  // The parentheses fill columns 1 to Limit, so the constant in column Limit + 1 is the first
  // primary too many. In the far deeper text that same column holds another parenthesis, which is
  // why only the quoted token differs.
  const TRaised AtLimit = FilterError(
      "Expression nested deeper than " + std::to_string(Limit) + " levels at 1", Limit + 1);
  EXPECT_EQ(Raised(Nested(Limit)), AtLimit);
  // Far deeper text stops at the same place instead of exhausting the stack.
  EXPECT_EQ(Raised(Nested(200000)),
            FilterError("Expression nested deeper than " + std::to_string(Limit) + " levels at (",
                        Limit + 1));
  // Every path of recursion passes through a primary: function arguments too.
  std::string Functions;
  // The calls are never closed, but the nesting error comes first, long before the parser could
  // miss a closing parenthesis.
  for (int32_t i = 0; i < 100000; ++i) Functions += "ABS(";
  EXPECT_EQ(Raised(Functions).Message, "Expression nested deeper than " + std::to_string(Limit) +
                                           " levels at ABS in filter expression");
  // The form with the most frames per level parses at the limit.
  std::string Conditions = "1";
  // The loop wraps Limit - 2 IF calls around each other. The innermost IF is then level Limit - 2,
  // the CASE inside it level Limit - 1, and the constants in that CASE reach Limit exactly.
  for (int32_t i = 2; i < Limit; ++i)
    Conditions = "IF(" + Conditions + " = 1, 1, CASE WHEN 1 THEN 2 END)";
  EXPECT_EQ(Parse(Conditions)->FTokenOperator, eoIF);
  // The parser is usable again after the error.
  EXPECT_EQ(SQLTextOf(Parse("a + 1").get()), "a + 1");
}

// A chain such as 1+1+1 needs no nested primaries, so the nesting limit does not see it. It still
// builds a tree leaning left, one level higher for each operator, and that height has a bound of
// its own.
TEST_F(GrammarTest, OperatorChainsAreBoundedByTheHeightOfTheTree) {
  // Terms counts operands, not operators: Chain(3, "+") is 1+1+1.
  auto Chain = [](int32_t Terms, const std::string& Operator) {
    std::string Text = "1";
    for (int32_t i = 1; i < Terms; ++i) Text += Operator + "1";
    return Text;
  };
  // Long chains that generated filters write still parse, free and print.
  TExpTokenHolder Tree = Parse(Chain(4000, "+"));
  // That is 4000 digits and 3999 operators, each printed as three characters with its blanks.
  EXPECT_EQ(SQLTextOf(Tree.get()).size(), 4000u + 3999u * 3u);
  Tree = Parse(Chain(2000, " OR ") + " AND " + Chain(1000, "*"));
  // AND binds tighter than OR, so it joins only the last 1 of the OR chain with the product, and
  // OR stays the root.
  EXPECT_EQ(Tree->FTokenOperator, eoOR);
  // The longest chain that parses still travels in a packed tree.
  Tree = Parse(Chain(kMaxExpTokenTreeDepth, "+"));
  std::vector<uint8_t> Packed;
  PackExpTokenTree(Tree.get(), Packed);
  TExpToken* Unpacked = nullptr;
  UnpackExpTokenTree(Packed, Unpacked);
  // Unpacking hands back a raw pointer; the temporary holder takes ownership and frees that tree
  // when the statement ends.
  EXPECT_TRUE(CompareExpTokenTrees(Tree.get(), TExpTokenHolder(Unpacked).get()));
  EXPECT_NE(Raised(Chain(kMaxExpTokenTreeDepth + 1, "+")).Code, 0);
  // Chains as first operands of chains stack up on the left: the height of
  // the whole is bounded, not only of each chain.
  std::string Stacked = "1";
  // Dropping the first character of the chain leaves +1+1..., which is appended to the
  // parenthesised text so far. Each round adds 2999 operators on top of the left operand, while a
  // chain of 3000 terms would parse by itself.
  for (int32_t i = 0; i < 100; ++i) Stacked = "(" + Stacked + ")" + Chain(3000, "+").substr(1);
  EXPECT_EQ(Raised(Stacked).Message, "Expression nested deeper than " +
                                         std::to_string(kMaxExpTokenTreeDepth) +
                                         " levels at + in filter expression");
  // A longer one is refused before the tree outgrows what its readers recurse
  // through.
  const TRaised Error = Raised(Chain(100000, "-"));
  EXPECT_EQ(Error.Message, "Expression nested deeper than " +
                               std::to_string(kMaxExpTokenTreeDepth) +
                               " levels at - in filter expression");
  EXPECT_EQ(Error.Line, 1);
  // In 1-1-1 the k-th minus stands in column 2k. The error therefore falls on minus number
  // kMaxExpTokenTreeDepth, the one that would add a term beyond the bound.
  EXPECT_EQ(Error.Column, 2 * kMaxExpTokenTreeDepth);
}

// ---- Statement services ----------------------------------------------------------------

struct TFakeStatement {
  // These pointers are not owned: the nodes belong to the parsed tree, and are only valid while
  // that tree lives.
  std::vector<TExpToken*> Parameters;
  std::vector<int> QueryBlocks;  // the blocks' identities; parents recorded below
  std::vector<void*> Parents;
  std::vector<void*> ContextsWhileParsing;
  bool FailParse = false;

  // The callbacks capture nothing and find their statement through ClientData, which the parser
  // passes back with each call.
  static TStatementServices Services(TFakeStatement& Statement) {
    TStatementServices Services;
    Services.ClientData = &Statement;
    Services.AddConstantParameter = [](void* ClientData, TExpToken* Parameter) {
      static_cast<TFakeStatement*>(ClientData)->Parameters.push_back(Parameter);
    };
    Services.CreateSubQuery = [](void* ClientData, void* ParentQuery) -> void* {
      auto& Self = *static_cast<TFakeStatement*>(ClientData);
      Self.Parents.push_back(ParentQuery);
      // The address of a vector element serves as the block's identity, so the vector must not
      // reallocate. Reserving eight keeps earlier addresses valid for up to eight blocks.
      Self.QueryBlocks.reserve(8);
      Self.QueryBlocks.push_back(static_cast<int>(Self.QueryBlocks.size()));
      return &Self.QueryBlocks.back();
    };
    Services.ParseSubQuery = [](void* ClientData, void*, TExpressionParser& Parser) {
      auto& Self = *static_cast<TFakeStatement*>(ClientData);
      // Records the parser's context, not the block passed as argument, to show that the parser
      // had already switched to the new block before this call.
      Self.ContextsWhileParsing.push_back(Parser.FObjectContext);
      // Stands in for the SQL engine's SELECT: every token up to the ')'.
      Parser.MarkSaveToken();
      std::string Text;
      while (Parser.Token() != ')' && Parser.Token() != TExpressionParser::kTokenEnd) {
        // The text is taken before moving on, so it ends with the last token ahead of the closing
        // parenthesis. That parenthesis stays current for the IN list to consume; the check for
        // the end token stops the loop on unclosed text.
        Text = Parser.SaveTokenLiteralString();
        Parser.NextToken();
      }
      if (Self.FailParse) Parser.ExpectedExpressionError("FROM");
      return Text;
    };
    return Services;
  }
};

TEST_F(GrammarTest, SubSelectsAndParametersGoThroughTheStatement) {
  TFakeStatement Statement;
  Statement.QueryBlocks.reserve(8);
  Parser.SetStatementServices(TFakeStatement::Services(Statement));
  // Only the address matters: it stands for the enclosing query, which the parser must pass on as
  // the parent of the sub-select.
  int OuterQuery = 0;
  Parser.FObjectContext = &OuterQuery;

  // OR is the root, with AND on its left and b = ? on its right. The first parameter is thus three
  // steps down the left side, the second two steps down the right, and they are reported in text
  // order.
  TExpTokenHolder Tree = Parse("? < a AND x NOT IN (SELECT a FROM t) OR b = ?");
  ASSERT_EQ(Statement.Parameters.size(), 2u);
  EXPECT_EQ(Statement.Parameters[0], Tree->FLeftExpToken->FLeftExpToken->FLeftExpToken);
  EXPECT_EQ(Statement.Parameters[1], Tree->FRightExpToken->FRightExpToken);
  const TExpToken* In = Tree->FLeftExpToken->FRightExpToken;
  // A sub-select gets an operator distinct from the eoNOTIN of a value list, so code that
  // evaluates or prints IN must handle both.
  ASSERT_EQ(In->FTokenOperator, eoNOTSUBIN);
  ASSERT_EQ(In->ArgumentCount(), 2u);
  const TExpToken* SubSelect = In->GetArgumentExpToken(1);
  EXPECT_EQ(SubSelect->FTokenType, etFIELD);
  EXPECT_EQ(SubSelect->FTokenLiteral, "SELECT a FROM t");
  // The sub-select is a field node whose literal is the text returned by ParseSubQuery and whose
  // source object is the block made by CreateSubQuery.
  EXPECT_EQ(SubSelect->FSourceObject, &Statement.QueryBlocks[0]);
  EXPECT_EQ(Statement.Parents, std::vector<void*>{&OuterQuery});
  EXPECT_EQ(Statement.ContextsWhileParsing, std::vector<void*>{&Statement.QueryBlocks[0]});
  EXPECT_EQ(Parser.FObjectContext, &OuterQuery);
  EXPECT_EQ(SQLTextOf(In), "x NOT IN SELECT a FROM t");

  // A failing SELECT restores the calling context and frees the partial tree.
  Statement.FailParse = true;
  // The text has no closing parenthesis, so the callback stops at the end token and its error
  // takes the "Missing" form.
  EXPECT_EQ(Raised("x IN (SELECT a").Message, "Missing FROM in filter expression");
  EXPECT_EQ(Parser.FObjectContext, &OuterQuery);
}

}  // namespace
}  // namespace kolvex::grammar_test
