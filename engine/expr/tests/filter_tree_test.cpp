// Filter trees built from filter texts: the rewritten form of each kind of
// condition, the prefix test of patterns, folding (errors, the clock, the
// conversion into the column's type) and, record by record, the same truth
// as the condition it came from.
#include "engine/expr/filter/filter_tree.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/process/data_engine.h"
#include "engine/expr/eval/civil_dates.h"
#include "engine/expr/eval/evaluation_values.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/expr/tests/grammar_test_support.h"
#include "engine/expr/tests/verifier_test_support.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {
namespace {

using grammar_test::GrammarTest;
using grammar_test::kFilterOptions;
using grammar_test::SQLTextOf;

// The columns, numbered from 1: Name (string of 20), Qty (SmallInt), Gain
// (float), Since (date), Pins (Word).
struct TFilterColumn {
  const char* Name;
  uint8_t DataType;
  // The size in bytes, with the closing zero counted for strings: 21 for the twenty characters of
  // Name.
  int32_t DataSize;
};
// The order is part of the contract: ResolveFilterColumn hands out position plus one as the field
// number, and the switch in ReadFilterColumn and the members of TRecord are laid out to match. A
// column put in the middle shifts the numbers of those after it.
const TFilterColumn kFilterColumns[] = {{"Name", kDataTypeString, 21},
                                        {"Qty", kDataTypeSmallInt, 2},
                                        {"Gain", kDataTypeFloat, 8},
                                        {"Since", kDataTypeDate, 4},
                                        {"Pins", kDataTypeWord, 2}};

// The verifier calls this for a column name in the filter text. It gives the node its number, type
// and size from the table; a name that is not in the table returns false and leaves the node as it
// was.
bool ResolveFilterColumn(void*, TExpToken* Column) {
  for (std::size_t i = 0; i < std::size(kFilterColumns); ++i) {
    if (Column->FFieldName != kFilterColumns[i].Name) continue;
    Column->FFieldNumber = static_cast<uint16_t>(i + 1);
    Column->FDataType = kFilterColumns[i].DataType;
    // ReadFilterColumn clears DataSize() bytes of the node before it copies a name, so the size
    // set here decides how much room that copy has.
    Column->SetDataSize(kFilterColumns[i].DataSize);
    return true;
  }
  return false;
}

// One record; the record buffer the evaluator passes on points to it.
struct TRecord {
  const char* Name;  // nullptr: NULL
  int16_t Qty;
  double Gain;
  // A day number, comparable with what CivilDateToDayNumber returns.
  int32_t Since;
  // The default lets the rows that do not test Pins leave it out.
  uint16_t Pins = 0;
};

// Loads one column of the record into the column's node, in the column's own binary type. The null
// flag is written for Name alone, so the other columns cannot be NULL in these tests.
bool ReadFilterColumn(void*, const uint8_t* RecordBuffer, TExpToken* Column) {
  const auto& Record = *reinterpret_cast<const TRecord*>(RecordBuffer);
  switch (Column->FFieldNumber) {
    case 1:
      // An empty name counts as NULL, just like a missing one.
      Column->FIsNull = Record.Name == nullptr || Record.Name[0] == '\0';
      // The node is reused from record to record. Without the clearing, the tail of "Smith" could
      // stay behind a following "Sm"; it also supplies the closing zero, since strncpy stops after
      // 20 of the 21 bytes and adds none to a name that long.
      std::memset(Column->Value(), 0, static_cast<std::size_t>(Column->DataSize()));
      if (!Column->FIsNull) std::strncpy(TextBuffer(*Column), Record.Name, 20);
      break;
    case 2:
      WriteImage<int16_t>(Column->Value(), Record.Qty);
      break;
    case 3:
      WriteImage<double>(Column->Value(), Record.Gain);
      break;
    case 4:
      WriteImage<int32_t>(Column->Value(), Record.Since);
      break;
    // Column 5, Pins. Any other number would end up here as well, so a new column needs a case of
    // its own.
    default:
      WriteImage<uint16_t>(Column->Value(), Record.Pins);
      break;
  }
  return true;
}

// The pointer refers to the caller's record and copies nothing, so the record has to live as long
// as the evaluation.
const uint8_t* BufferOf(const TRecord& Record) {
  return reinterpret_cast<const uint8_t*>(&Record);
}

// Evaluates the tree in place, with column values fetched through ReadFilterColumn, and reads the
// truth from the root. The tree is not const because its nodes take the values; the same tree may
// be used for one record after another.
bool Holds(TExpToken& Tree, const TRecord& Record) {
  EvaluateExpToken(&Tree, BufferOf(Record), nullptr, 0, &ReadFilterColumn);
  return IsTrueValue(Tree);
}

// A constant's value as text ("NULL" when null).
std::string ValueText(const TExpToken& Constant) {
  // The null test comes first, so the value bytes of a NULL are never turned into text.
  if (Constant.FIsNull) return "NULL";
  if (Constant.FDataType == kDataTypeString) return std::string(TextValue(Constant));
  // The conversion works in place: the binary value is copied to the front of the buffer and its
  // text then replaces it. The room is 512 characters and a closing zero.
  std::vector<uint8_t> Buffer(513);
  std::memcpy(Buffer.data(), Constant.Value(), static_cast<std::size_t>(Constant.DataSize()));
  EXPECT_TRUE(ConvertFieldValue(Constant.FDataType, Constant.DataSize(), Constant.FDataDecimals,
                                kDataTypeString, 513, 0, Buffer));
  // The returned string is a copy that ends at the first zero byte, so it outlives the buffer.
  return reinterpret_cast<const char*>(Buffer.data());
}

// The constant operand of a comparison: the right one, else the left one.
const TExpToken* ConstantOperand(const TExpToken& Compare) {
  // The order matters when both sides are constants, as in "TRUE = TRUE", where the right one is
  // returned. For "-5 < Qty" the right side is a column and the left one is taken.
  for (const TExpToken* Operand : {Compare.FRightExpToken, Compare.FLeftExpToken})
    if (Operand != nullptr && Operand->FTokenType == etCONST) return Operand;
  // Conditions such as IN and LIKE keep their operands as arguments, not left and right, and come
  // out here.
  return nullptr;
}

// Walks the node first, then left, right and the arguments in order. ExpectSameValues pairs two
// trees by position in this order, so both walks have to follow the same one.
void CollectNodes(const TExpToken* Token, std::vector<const TExpToken*>& Nodes) {
  if (Token == nullptr) return;
  Nodes.push_back(Token);
  CollectNodes(Token->FLeftExpToken, Nodes);
  CollectNodes(Token->FRightExpToken, Nodes);
  for (const TExpToken* Argument : Token->FArgumentExpTokens) CollectNodes(Argument, Nodes);
}

// Every child of the tree names its parent within the tree.
void ExpectParentLinksInside(const TExpToken* Token) {
  // The link of the starting node itself is not looked at; Built checks separately that the root
  // has no parent.
  for (const TExpToken* Child : {Token->FLeftExpToken, Token->FRightExpToken})
    if (Child != nullptr) {
      EXPECT_EQ(Child->FUpperExpToken, Token) << Child->FTokenLiteral;
      ExpectParentLinksInside(Child);
    }
  for (const TExpToken* Child : Token->FArgumentExpTokens) {
    // A null argument ends the check at this level, because the next line reads the child.
    ASSERT_NE(Child, nullptr);
    EXPECT_EQ(Child->FUpperExpToken, Token) << Child->FTokenLiteral;
    ExpectParentLinksInside(Child);
  }
}

// Same shape, and every node holds the same value bytes and flags.
void ExpectSameValues(const TExpToken* A, const TExpToken* B) {
  std::vector<const TExpToken*> NodesA, NodesB;
  CollectNodes(A, NodesA);
  CollectNodes(B, NodesB);
  // The nodes are paired by index, so trees of different size cannot be compared any further.
  ASSERT_EQ(NodesA.size(), NodesB.size());
  for (std::size_t i = 0; i < NodesA.size(); ++i) {
    const TExpToken& X = *NodesA[i];
    const TExpToken& Y = *NodesB[i];
    // This has to stop the function on a mismatch: memcmp below reads X.DataSize() bytes from both
    // nodes.
    ASSERT_EQ(X.DataSize(), Y.DataSize()) << X.FTokenLiteral;
    EXPECT_EQ(X.FIsNull, Y.FIsNull) << X.FTokenLiteral;
    EXPECT_EQ(X.FInvalidValue, Y.FInvalidValue) << X.FTokenLiteral;
    if (X.DataSize() > 0) {
      EXPECT_EQ(std::memcmp(X.Value(), Y.Value(), static_cast<std::size_t>(X.DataSize())), 0)
          << X.FTokenLiteral;
    }
  }
}

// A clock that stands still at FNow until a test moves it, and counts how often it is read. The
// count shows whether a clock function was folded once or is still evaluated for each record.
class TCountingSource : public TClockRandomSource {
 public:
  TLocalDateTime Now() override {
    ++FCalls;
    return FNow;
  }
  double RandomFloat() override { return 0.5; }
  TLocalDateTime FNow{};
  int FCalls = 0;
};

class FilterTreeTest : public GrammarTest {
 protected:
  // The field callback has to be in place before the first Verified call, as the column names of a
  // filter text are resolved through it.
  FilterTreeTest() {
    Verifier.FErrorCode = KOLVEX_INVALIDFILTER;
    Verifier.FErrorContext = "filter expression";
    Verifier.SetFieldCallback(nullptr, &ResolveFilterColumn);
  }
  // A test may install a clock source that is a local of its body, while the engine outlives the
  // test. Dropping the pointer here also covers a test that an ASSERT ends early.
  ~FilterTreeTest() override { GetDataEngine().SetClockRandomSource(nullptr); }

  // The verified tree of a filter text, as a cursor verifies it.
  TExpTokenHolder Verified(const std::string& Text) {
    TExpTokenHolder Tree = Parse(Text, kFilterOptions);
    Verifier.VerifyExpression(Tree.get(), true, true);
    return Tree;
  }

  // The filter tree of Text, checked to be a tree of its own that left the
  // verified tree as it was.
  TExpTokenHolder Built(const std::string& Text, bool NoPartialMatch = false,
                        bool CaseInsensitive = false) {
    TExpTokenHolder Source = Verified(Text);
    // Copied after verification and before the build, so that a difference found below can come
    // from the build alone.
    TExpTokenHolder Before(CopyExpTokenTree(Source.get()));
    TExpTokenHolder Filter = BuildFilterExpTokenTree(Source.get(), nullptr, &ReadFilterColumn,
                                                     NoPartialMatch, CaseInsensitive, 0);
    EXPECT_TRUE(CompareExpTokenTrees(Source.get(), Before.get())) << Text;
    // Compares the value bytes and the null and invalid flags node by node, so a build that
    // evaluates within the source tree and leaves values there is noticed.
    ExpectSameValues(Source.get(), Before.get());
    // A refused tree is returned as it is, without the checks below; the callers assert that they
    // got one.
    if (!Filter) return Filter;
    EXPECT_EQ(Filter->FUpperExpToken, nullptr);
    ExpectParentLinksInside(Filter.get());
    std::vector<const TExpToken*> SourceNodes, FilterNodes;
    CollectNodes(Source.get(), SourceNodes);
    CollectNodes(Filter.get(), FilterNodes);
    // Source goes out of scope when Built returns while the filter lives on, so a node found in
    // both trees would tie the filter to a tree that is gone.
    const std::set<const TExpToken*> Shared(SourceNodes.begin(), SourceNodes.end());
    for (const TExpToken* Node : FilterNodes) EXPECT_EQ(Shared.count(Node), 0u) << Text;
    return Filter;
  }

  TExpressionVerifier Verifier{nullptr};
};

// Each row builds one text with its two options and checks the root, the text and the constant
// operand. The text alone would not be enough, because folded constants keep the literal they were
// written with.
TEST_F(FilterTreeTest, EachFormOfConditionRewritesToItsFilterForm) {
  // Outside the range of the unsigned data type numbers, so it cannot be mistaken for one.
  constexpr int kNoConstant = -1;
  const struct {
    const char* Text;
    // Takes away the special meaning of "*" in = and <>: 'Sm*' is then compared as three plain
    // characters and '*' is no longer true for every name.
    bool NoPartialMatch;
    // Expected to reach = , <> and IS NULL on strings only. The rows with LIKE and > pass it too
    // and expect the flag to stay off.
    bool CaseInsensitive;
    // The operator may change where the literal does not. "Qty > -70000" expects ">=", because the
    // constant becomes -32768 and a plain ">" would lose the record that holds exactly -32768.
    const char* SQLText;
    TExpTokenType RootType;
    // The length of the prefix to compare, counted after escapes are resolved: the pattern 50\%%
    // becomes "50%" and gives 3. 0 means that the whole value is compared.
    int32_t PartialLength;
    // Set by the option or by the same case function on both sides. UPPER against LOWER, or an IN
    // list with one bare 'b', leaves it off.
    bool CaseFlag;
    int ConstantType;  // of the constant operand; kNoConstant when there is none
    // The value after folding and conversion, as ValueText prints it. For "Qty >= 2.5" it is 2 and
    // the operator turns into ">": 2 is refused and 3 passes, as with 2.5.
    const char* ConstantValue = "";
    // True where the value lies outside the column's type and was moved to its nearest limit, such
    // as 70000 to 32767 for a SmallInt. A dropped fraction, 2.5 to 2, does not set it.
    bool Invalid = false;
  } rows[] = {
      // "*" patterns of = and <>, and the filter's options.
      {"Name = 'Sm*'", false, false, "Name = 'Sm'", etCOMPARE, 2, false, kDataTypeString, "Sm"},
      {"Name = 'Sm*'", true, false, "Name = 'Sm*'", etCOMPARE, 0, false, kDataTypeString, "Sm*"},
      {"Name = 'Sm*'", false, true, "Name = 'Sm'", etCOMPARE, 2, true, kDataTypeString, "Sm"},
      {"Name <> 'Sm**'", false, false, "Name <> 'Sm'", etCOMPARE, 2, false, kDataTypeString, "Sm"},
      {"Name = '*'", false, false, "TRUE = TRUE", etBINARY, 0, false, kDataTypeBoolean, "True"},
      {"Name <> '***'", false, false, "TRUE <> TRUE", etBINARY, 0, false, kDataTypeBoolean, "True"},
      {"Name = '*'", true, false, "Name = '*'", etCOMPARE, 0, false, kDataTypeString, "*"},
      {"Name = 'S*m'", false, false, "Name = 'S*m'", etBINARY, 0, false, kDataTypeString, "S*m"},
      {"Name = 'smith'", false, false, "Name = 'smith'", etBINARY, 0, false, kDataTypeString,
       "smith"},
      {"Name = 'smith'", false, true, "Name = 'smith'", etCOMPARE, 0, true, kDataTypeString,
       "smith"},
      {"Name > 'Sm*'", false, true, "Name > 'Sm*'", etBINARY, 0, false, kDataTypeString, "Sm*"},
      {"Name IS NULL", false, true, "Name IS NULL ", etCOMPARE, 0, true, kDataTypeString, "NULL"},
      // LIKE with a prefix pattern, and the patterns that stay LIKE.
      {"Name LIKE 'Sm%'", false, false, "Name = 'Sm'", etCOMPARE, 2, false, kDataTypeString, "Sm"},
      {"Name NOT LIKE 'Sm%'", false, false, "Name <> 'Sm'", etCOMPARE, 2, false, kDataTypeString,
       "Sm"},
      {"Name LIKE 'Sm%'", false, true, "Name = 'Sm'", etCOMPARE, 2, false, kDataTypeString, "Sm"},
      {"Name LIKE '%'", false, false, "TRUE = TRUE", etBINARY, 0, false, kDataTypeBoolean, "True"},
      {"Name NOT LIKE '%'", false, false, "TRUE <> TRUE", etBINARY, 0, false, kDataTypeBoolean,
       "True"},
      // A run of "%" wants a character after the prefix: no prefix compare.
      {"Name NOT LIKE 'Sm%%'", false, false, "Name NOT LIKE 'Sm%%'", etEXTBINARY, 0, false,
       kNoConstant},
      {"Name LIKE '%%'", false, false, "Name LIKE '%%'", etEXTBINARY, 0, false, kNoConstant},
      {"Name LIKE '50\\%%%' ESCAPE '\\'", false, false, "Name LIKE '50\\%%%' '\\'", etEXTBINARY, 0,
       false, kNoConstant},
      {"Name LIKE 'S_m%'", false, false, "Name LIKE 'S_m%'", etEXTBINARY, 0, false, kNoConstant},
      {"Name LIKE '%mith'", false, false, "Name LIKE '%mith'", etEXTBINARY, 0, false, kNoConstant},
      {"Name LIKE 'Sm'", false, false, "Name LIKE 'Sm'", etEXTBINARY, 0, false, kNoConstant},
      {"Name LIKE 'Sm*'", false, false, "Name LIKE 'Sm*'", etEXTBINARY, 0, false, kNoConstant},
      // Escapes: resolved in the prefix; an escaped "%" is no wildcard.
      {"Name LIKE '50\\%%' ESCAPE '\\'", false, false, "Name = '50%'", etCOMPARE, 3, false,
       kDataTypeString, "50%"},
      {"Name LIKE 'a\\%b%' ESCAPE '\\'", false, false, "Name = 'a%b'", etCOMPARE, 3, false,
       kDataTypeString, "a%b"},
      {"Name LIKE '\\\\%' ESCAPE '\\'", false, false, "Name = '\\'", etCOMPARE, 1, false,
       kDataTypeString, "\\"},
      {"Name LIKE '\\%' ESCAPE '\\'", false, false, "Name LIKE '\\%' '\\'", etEXTBINARY, 0, false,
       kNoConstant},
      {"Name LIKE 'a\\\\%b%' ESCAPE '\\'", false, false, "Name LIKE 'a\\\\%b%' '\\'", etEXTBINARY,
       0, false, kNoConstant},
      {"Name LIKE '50%' ESCAPE '%'", false, false, "Name LIKE '50%' '%'", etEXTBINARY, 0, false,
       kNoConstant},
      {"Name LIKE 'Sm\\' ESCAPE '\\'", false, false, "Name LIKE 'Sm\\' '\\'", etEXTBINARY, 0, false,
       kNoConstant},
      // UPPER and LOWER on both sides are marked.
      {"UPPER(Name) = UPPER('smith')", false, false, "UPPER(Name) = UPPER('smith')", etBINARY, 0,
       true, kDataTypeString, "SMITH"},
      {"UPPER(Name) = LOWER('smith')", false, false, "UPPER(Name) = LOWER('smith')", etBINARY, 0,
       false, kDataTypeString, "smith"},
      {"UPPER(Name) LIKE UPPER('sm%')", false, false, "UPPER(Name) = 'SM'", etCOMPARE, 2, true,
       kDataTypeString, "SM"},
      {"LOWER(Name) IN (LOWER('A'), LOWER('B'))", false, false,
       "LOWER(Name) IN (LOWER('A') , LOWER('B'))", etEXTBINARY, 0, true, kNoConstant},
      {"LOWER(Name) IN (LOWER('A'), 'b')", false, false, "LOWER(Name) IN (LOWER('A') , 'b')",
       etEXTBINARY, 0, false, kNoConstant},
      // Constants in the column's type.
      {"Qty > 70000", false, false, "Qty > 70000", etBINARY, 0, false, kDataTypeSmallInt, "32767",
       true},
      // A value the column's type holds only approximately: the comparison
      // keeps its meaning.
      {"Qty > -70000", false, false, "Qty >= -70000", etBINARY, 0, false, kDataTypeSmallInt,
       "-32768", true},
      {"Qty < 70000", false, false, "Qty <= 70000", etBINARY, 0, false, kDataTypeSmallInt, "32767",
       true},
      {"Qty = 70000", false, false, "TRUE <> TRUE", etBINARY, 0, false, kDataTypeBoolean, "True"},
      {"Qty <> 2.5", false, false, "TRUE = TRUE", etBINARY, 0, false, kDataTypeBoolean, "True"},
      {"Qty >= 2.5", false, false, "Qty > 2.5", etBINARY, 0, false, kDataTypeSmallInt, "2"},
      {"Qty < -2.5", false, false, "Qty < -2.5", etBINARY, 0, false, kDataTypeSmallInt, "-2"},
      {"Qty IN (1, 70000, 2.5, 7)", false, false, "Qty IN (1 , 7)", etEXTBINARY, 0, false,
       kNoConstant},
      {"Qty BETWEEN 2.5 AND 70000", false, false, "Qty BETWEEN 2.5 AND 70000", etEXTBINARY, 0,
       false, kNoConstant},
      {"Qty > 7", false, false, "Qty > 7", etBINARY, 0, false, kDataTypeSmallInt, "7", false},
      {"Qty < 2 + 3", false, false, "Qty < 2 + 3", etBINARY, 0, false, kDataTypeSmallInt, "5"},
      {"-5 < Qty", false, false, "-5 < Qty", etBINARY, 0, false, kDataTypeInteger, "-5"},
      {"Gain >= 2", false, false, "Gain >= 2", etBINARY, 0, false, kDataTypeFloat, "2"},
      {"Since = '2024-02-28'", false, false, "Since = '2024-02-28'", etBINARY, 0, false,
       kDataTypeDate, "2024-02-28"},
  };
  for (const auto& Row : rows) {
    SCOPED_TRACE(Row.Text);
    TExpTokenHolder Filter = Built(Row.Text, Row.NoPartialMatch, Row.CaseInsensitive);
    ASSERT_TRUE(Filter);
    EXPECT_EQ(SQLTextOf(Filter.get()), Row.SQLText);
    EXPECT_EQ(Filter->FTokenType, Row.RootType);
    EXPECT_EQ(Filter->FPartialLength, Row.PartialLength);
    // For conditions rewritten to "TRUE = TRUE" or "TRUE <> TRUE" the flag is not compared.
    if (Row.RootType != etBINARY || Row.ConstantType != kDataTypeBoolean) {
      EXPECT_EQ(Filter->FCaseInsensitive, Row.CaseFlag);
    }
    const TExpToken* Constant = ConstantOperand(*Filter);
    if (Row.ConstantType == kNoConstant) {
      // These rows stay LIKE, IN or BETWEEN, whose operands are arguments, so there is no left or
      // right constant to check.
      EXPECT_EQ(Filter->ArgumentCount() > 0, true);
      continue;
    }
    ASSERT_NE(Constant, nullptr);
    EXPECT_EQ(Constant->FDataType, Row.ConstantType);
    EXPECT_EQ(ValueText(*Constant), Row.ConstantValue);
    EXPECT_EQ(Constant->FInvalidValue, Row.Invalid);
    if (Row.RootType == etCOMPARE || Row.ConstantType == kDataTypeBoolean) {
      // A prefix or option compare must have its column or function on the left, never a constant.
      // In the "TRUE" forms both sides are constants, so the left one has to be a constant there.
      EXPECT_EQ(Filter->FLeftExpToken->FTokenType == etCONST, Row.ConstantType == kDataTypeBoolean);
    }
  }
}

TEST_F(FilterTreeTest, FieldFreeOperandsBelowAndOrAndFunctionsAreFoldedInPlace) {
  const struct {
    const char* Text;
    // Reads "1 + 2" even though the sum has been folded, as the constant keeps the text of its
    // expression. The walk over the nodes below is what proves the folding.
    const char* SQLText;
  } rows[] = {
      {"Qty > 5 AND Name = 'Sm*'", "Qty > 5 AND Name = 'Sm'"},
      {"NOT (Name LIKE 'J%') OR 1 + 1 = 2", "NOT Name = 'J' OR 1 + 1 = 2"},
      {"LENGTH(Name) > 1 + 2", "LENGTH(Name) > 1 + 2"},
      {"SUBSTRING(Name FROM 1 + 1 FOR 2) = 'mi'", "SUBSTRING(Name,1 + 1,2) = 'mi'"},
  };
  for (const auto& Row : rows) {
    SCOPED_TRACE(Row.Text);
    TExpTokenHolder Filter = Built(Row.Text);
    ASSERT_TRUE(Filter);
    EXPECT_EQ(SQLTextOf(Filter.get()), Row.SQLText);
    // No node that reads no column is left but a constant.
    std::vector<const TExpToken*> Nodes;
    CollectNodes(Filter.get(), Nodes);
    for (const TExpToken* Node : Nodes) {
      // An operator or function left in the tree has to have a column somewhere below it. "1 + 1 =
      // 2" beside the OR must therefore have become a single constant, and so must the "1 + 1"
      // inside SUBSTRING.
      if (Node->FTokenType != etCONST && Node->FTokenType != etFIELD) {
        EXPECT_TRUE(ExpTokenContainsField(Node)) << SQLTextOf(Node);
      }
    }
  }
}

// IsPrefixPattern accepts a run of wildcards, so 'a%%' passes here, while the rewrite table above
// expects LIKE 'Sm%%' to stay LIKE. A change to one of the two rules should not be carried over to
// the other unchecked.
TEST_F(FilterTreeTest, PrefixPatternsAreALiteralPrefixAndOneTrailingRunOfWildcards) {
  const struct {
    const char* Pattern;
    char Wildcard;
    // 0 stands for no escape character. With a backslash, the text \% is one literal character
    // without a wildcard and fails, while \%% is that literal followed by a wildcard and passes.
    char Escape;
    bool Expected;
  } rows[] = {
      {"", '*', 0, false},
      {"*", '*', 0, true},
      {"***", '*', 0, true},
      {"a*", '*', 0, true},
      {"ab*", '*', 0, true},
      {"a**", '*', 0, true},
      {"ab", '*', 0, false},
      {"*a", '*', 0, false},
      {"**a", '*', 0, false},
      {"a*b", '*', 0, false},
      {"a*b*", '*', 0, false},
      {"a**b*", '*', 0, false},
      {"%", '%', '\\', true},
      {"a%", '%', '\\', true},
      {"a%%", '%', '\\', true},
      {"%a%", '%', '\\', false},
      // Escaped wildcards are literal characters of the prefix.
      {"\\%", '%', '\\', false},
      {"\\%%", '%', '\\', true},
      {"a\\%", '%', '\\', false},
      {"ab\\%", '%', '\\', false},
      {"a\\%b%", '%', '\\', true},
      {"a\\%%%", '%', '\\', true},
      {"a%\\%", '%', '\\', false},
      {"\\%abc%", '%', '\\', true},
      // An escaped escape is a literal escape character.
      {"a\\\\%", '%', '\\', true},
      {"a\\\\%b%", '%', '\\', false},
      // An escape with nothing after it, and patterns of escapes only.
      {"ab\\", '%', '\\', false},
      {"a%\\", '%', '\\', false},
      {"\\", '%', '\\', false},
      {"\\\\\\\\", '%', '\\', false},
      // An escape that is also the wildcard leaves no wildcard.
      {"a%", '%', '%', false},
      {"a%%", '%', '%', false},
  };
  // The message prints the digit 0 for a missing escape, to keep a zero byte out of the output.
  for (const auto& Row : rows)
    EXPECT_EQ(IsPrefixPattern(Row.Pattern, Row.Wildcard, Row.Escape), Row.Expected)
        << "'" << Row.Pattern << "' wildcard " << Row.Wildcard << " escape "
        << (Row.Escape != 0 ? Row.Escape : '0');
}

// Runs each condition twice over the same records, as the plain verified tree and as the filter
// built from it, and wants the same answer. The original evaluation is the measure, so a new
// condition needs no expected values.
TEST_F(FilterTreeTest, TheFilterTreeHoldsForTheRecordsTheConditionHoldsFor) {
  // Conditions the rewrite keeps the meaning of; "*" texts and the filter's
  // options change it on purpose.
  const char* const conditions[] = {
      "Name LIKE 'Sm%'",
      "Name LIKE 'Sm%%'",
      "Name NOT LIKE 'Sm%'",
      "Name LIKE '50\\%%' ESCAPE '\\'",
      "Name NOT LIKE 'a\\%b%' ESCAPE '\\'",
      "Name LIKE '\\%' ESCAPE '\\'",
      "Name LIKE 'S_m%'",
      "UPPER(Name) = UPPER('smith')",
      "UPPER(Name) LIKE UPPER('sm%')",
      "Name = 'Smith'",
      "Name IS NULL",
      "Name IN ('Sm', 'Jones')",
      "Pins = -1",
      "Pins <> -1",
      "Pins > -1",
      "Pins < -1",
      "Pins >= 70000",
      "Qty > 70000",
      "Qty > -70000",
      "Qty < 70000",
      "Qty >= 70000",
      "Qty <= -70000",
      "Qty = 70000",
      "Qty <> 70000",
      "Qty >= 2.5",
      "Qty < 2.5",
      "Qty > -2.5",
      "Qty <= -2.5",
      "Qty = 2.5",
      "Qty <> -2.5",
      "Qty IN (1, 70000, 3.5, 7)",
      "Qty NOT IN (70000)",
      "Qty BETWEEN 2.5 AND 70000",
      "Qty NOT BETWEEN -70000 AND 6.5",
      "-5 < Qty",
      "Qty < 2 + 3",
      "Qty BETWEEN -5 AND 2 * 5",
      "Qty > 5 AND Name LIKE 'S%'",
      "NOT (Name LIKE 'J%') OR Qty = 0",
      "CASE WHEN Qty > 5 THEN 'many' ELSE 'few' END = 'many'",
      "CASE WHEN 1 = 2 THEN Name ELSE 'none' END = 'none'",
      "LENGTH(Name) > 1 + 2",
      "Gain * 2 >= 5",
  };
  // The values sit where a rewrite could go wrong: Qty at both SmallInt limits and on both sides
  // of 2.5 and -2.5, names that contain "%" and "_", and a NULL name. Pins = 65535 is what -1
  // would become if it were merely cut down to a Word, so "Pins = -1" must not hold for the first
  // record.
  const TRecord records[] = {
      {"Smith", 7, 2.5, 1, 65535},
      {"Sm", 32767, 1.0, 2, 0},
      {"smith", -5, 0.0, 3},
      {"SMITH", 0, -1.5, 4},
      {"Jones", 3, 9.0, 5, 1},
      {nullptr, 10, 2.0, 6},
      {"50% off", -32768, 3, 7},
      {"50%", 1, 2.5, 8},
      {"S_m", 5, 2.4, 9},
      {"a%bc", 6, 2.6, 10},
      {"%", 2, 0.5, 11},
      {"x", -2, 0, 12},
      {"y", -3, 0, 13},
      {"z", 6, 0, 14},
      {"%x", 4, 0, 15},
  };
  for (const char* Condition : conditions) {
    SCOPED_TRACE(Condition);
    // Verified anew, because the source tree inside Built does not survive the call.
    TExpTokenHolder Original = Verified(Condition);
    TExpTokenHolder Filter = Built(Condition);
    ASSERT_TRUE(Filter);
    // Both trees serve all the records in turn, so a value left over from the record before would
    // show up as a difference as well.
    for (const TRecord& Record : records)
      EXPECT_EQ(Holds(*Filter, Record), Holds(*Original, Record))
          << (Record.Name != nullptr ? Record.Name : "NULL") << " " << Record.Qty;
  }
}

TEST_F(FilterTreeTest, StarTextsHoldForEveryRecordOrNone) {
  // The second record has a NULL name. "TRUE = TRUE" reads no column, so the record passes like
  // any other.
  const TRecord records[] = {{"Smith", 1, 0, 1}, {nullptr, 2, 0, 2}};
  for (const auto& [Text, Expected] :
       {std::pair{"Name = '*'", true}, {"Name <> '***'", false}, {"Name LIKE '%'", true}}) {
    TExpTokenHolder Filter = Built(Text);
    for (const TRecord& Record : records) EXPECT_EQ(Holds(*Filter, Record), Expected) << Text;
  }
  TExpTokenHolder Prefix = Built("Name = 'Sm*'");
  // With partial matching off the star is an ordinary character: "Sm*" itself matches and "Smith"
  // does not.
  TExpTokenHolder Whole = Built("Name = 'Sm*'", true);
  const TRecord Smith{"Smith", 0, 0, 0}, Sm{"Sm", 0, 0, 0}, Star{"Sm*", 0, 0, 0};
  EXPECT_TRUE(Holds(*Prefix, Smith));
  EXPECT_TRUE(Holds(*Prefix, Sm));
  EXPECT_FALSE(Holds(*Whole, Smith));
  EXPECT_TRUE(Holds(*Whole, Star));
  TExpTokenHolder AnyCase = Built("Name = 'smith'", false, true);
  EXPECT_TRUE(Holds(*AnyCase, Smith));
}

TEST_F(FilterTreeTest, ClockFunctionsAreReadOnceWhenTheTreeIsBuilt) {
  TCountingSource Source;
  Source.FNow = {static_cast<int32_t>(CivilDateToDayNumber({2026, 12, 12})), 0};
  // Has to come before Built, as the clock is read while the tree is being built.
  GetDataEngine().SetClockRandomSource(&Source);
  TExpTokenHolder Filter = Built("Since < CURRENT_DATE");
  ASSERT_TRUE(Filter);
  // The count covers parsing, verifying and building together, so one read in all is allowed.
  EXPECT_EQ(Source.FCalls, 1);
  EXPECT_EQ(SQLTextOf(Filter.get()), "Since < CURRENT_DATE()");
  ASSERT_EQ(Filter->FRightExpToken->FTokenType, etCONST);
  EXPECT_EQ(ValueText(*Filter->FRightExpToken), "2026-12-12");

  // The clock now stands at the twenty-second. The record's date, the fifteenth, is before that
  // but after the folded twelfth, so the condition would hold if the clock were read again.
  Source.FNow.Date += 10;
  const TRecord Before{"x", 0, 0, static_cast<int32_t>(CivilDateToDayNumber({2026, 12, 15}))};
  EXPECT_FALSE(Holds(*Filter, Before));
  EXPECT_EQ(Source.FCalls, 1);
}

TEST_F(FilterTreeTest, AFoldingErrorRaisesAndLeavesNoTree) {
  // The second text fails deep inside a tree whose earlier parts can already have been rewritten,
  // the third one within an IN list.
  for (const char* Text : {"Gain > SQRT(-1)", "Qty > 5 AND (Name = 'x*' OR Gain < SQRT(-2))",
                           "UPPER(Name) IN ('A', CAST(SQRT(-1) AS VARCHAR(5)))"}) {
    SCOPED_TRACE(Text);
    // Outside the try block: the text has to verify without an error, so that the error caught
    // below can come from the build alone.
    TExpTokenHolder Source = Verified(Text);
    try {
      BuildFilterExpTokenTree(Source.get(), nullptr, &ReadFilterColumn, false, false, 0);
      ADD_FAILURE() << "no error";
    } catch (const EKolvexEngineError& E) {
      // An execution error, not the KOLVEX_INVALIDFILTER that the fixture gives the verifier.
      EXPECT_EQ(E.ErrorCode, KOLVEX_SQLEXEC);
    }
  }
}

TEST_F(FilterTreeTest, TreesWithNodesTheRewriteDoesNotKnowGiveNoTree) {
  using verifier_test::Binary;
  using verifier_test::Column;
  using verifier_test::Integer;
  using verifier_test::Node;
  using verifier_test::TTree;
  EXPECT_FALSE(BuildFilterExpTokenTree(nullptr, nullptr, &ReadFilterColumn, false, false, 0));
  TExpToken* Tuple = Node(etTUPLE, eoTUPLE, "(Name)");
  Tuple->FArgumentExpTokens.push_back(Column("Name", kDataTypeString, 0, 21));
  // The unknown node sits in one half of an AND whose other half is an ordinary comparison. The
  // whole tree has to be refused, not just that half.
  const TTree Source(Binary(eoAND, "AND",
                            Binary(eoEQ, "=", Tuple, Column("Qty", kDataTypeSmallInt)),
                            Binary(eoGT, ">", Column("Qty", kDataTypeSmallInt), Integer(1))));
  EXPECT_FALSE(BuildFilterExpTokenTree(Source.get(), nullptr, &ReadFilterColumn, false, false, 0));
}

// The first argument only lends its type; the second is the expression that is folded.
TEST_F(FilterTreeTest, FoldingConvertsIntoTheTypeOfTheOtherOperand) {
  using verifier_test::Column;
  using verifier_test::Integer;
  using verifier_test::Node;
  using verifier_test::NullConstant;
  using verifier_test::TTree;
  const TTree SmallInt(Column("Qty", kDataTypeSmallInt));
  // A constant node that has been given no data type, so there is nothing to convert into.
  const TTree Untyped(Node(etCONST, eoCONST, "NULL"));
  const TTree Number(Integer(40000));
  const TTree Word(verifier_test::Text("abc"));
  const TTree Null(NullConstant());

  // 40000 is above 32767, the largest SmallInt. The value is moved to that limit and marked
  // invalid, while the literal keeps the number as written.
  TExpTokenHolder Clamped = FoldConstantExpToken(*SmallInt, *Number, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Clamped->FTokenType, etCONST);
  EXPECT_EQ(Clamped->FDataType, kDataTypeSmallInt);
  EXPECT_EQ(Clamped->DataSize(), 2);
  EXPECT_EQ(ValueText(*Clamped), "32767");
  EXPECT_TRUE(Clamped->FInvalidValue);
  EXPECT_EQ(Clamped->FTokenLiteral, "40000");

  // A text stays a string beside a SmallInt operand and is not converted.
  TExpTokenHolder Text = FoldConstantExpToken(*SmallInt, *Word, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Text->FDataType, kDataTypeString);
  EXPECT_EQ(ValueText(*Text), "abc");

  // A NULL takes on the other operand's type, and having no value does not make it invalid.
  TExpTokenHolder NullQty = FoldConstantExpToken(*SmallInt, *Null, nullptr, 0, nullptr, nullptr);
  EXPECT_TRUE(NullQty->FIsNull);
  EXPECT_EQ(NullQty->FDataType, kDataTypeSmallInt);
  EXPECT_FALSE(NullQty->FInvalidValue);

  TExpTokenHolder Kept = FoldConstantExpToken(*Untyped, *Number, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Kept->FDataType, kDataTypeInteger);
  EXPECT_EQ(ValueText(*Kept), "40000");

  // A parameter's constant passes its parameter expression on, so that the
  // filter can recompute it.
  Number->FParamExpToken = Word.get();
  TExpTokenHolder Linked = FoldConstantExpToken(*SmallInt, *Number, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Linked->FParamExpToken, Word.get());
  // Number lives longer than Word, since locals are destroyed in reverse order, so the borrowed
  // pointer is taken back before Word goes.
  Number->FParamExpToken = nullptr;
}

}  // namespace
}  // namespace kolvex
