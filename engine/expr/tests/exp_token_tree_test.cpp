// Whole trees: deep copy and free, comparison, searches, SQL text, and the
// packed form, round trips on random trees and attacks on damaged images.
#include "engine/expr/token/exp_token_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/tests/raised_error.h"

namespace kolvex {
namespace {

using testing::ErrorOf;

// Frees a tree at the end of a test.
struct TTree {
  // Root is public so that the unpacker can write a tree straight into it; whatever it holds at
  // the end is freed, and null is allowed.
  explicit TTree(TExpToken* Root = nullptr) : Root(Root) {}
  ~TTree() { FreeExpTokenTree(Root); }
  // A copied holder would free the same nodes a second time.
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;
  TExpToken* Root;
};

// The node and the operands passed in belong to the caller until a TTree takes the root, which
// then frees them together.
TExpToken* Node(TExpTokenType Type, TExpOperator Operator, std::string Literal,
                TExpToken* Left = nullptr, TExpToken* Right = nullptr,
                std::vector<TExpToken*> Arguments = {}) {
  auto* Token = new TExpToken;
  Token->FTokenType = Type;
  Token->FTokenOperator = Operator;
  Token->FTokenLiteral = std::move(Literal);
  Token->FLeftExpToken = Left;
  Token->FRightExpToken = Right;
  Token->FArgumentExpTokens = std::move(Arguments);
  return Token;
}
// The name serves as both literal and field name, so the text tests also use this for operands
// that print as written, such as 'A%'.
TExpToken* Field(std::string Name) {
  TExpToken* Token = Node(etFIELD, eoNOTDEFINED, Name);
  Token->FFieldName = Name;
  return Token;
}
TExpToken* Integer(int32_t Value) {
  TExpToken* Token = Node(etCONST, eoNOTDEFINED, std::to_string(Value));
  Token->FDataType = kDataTypeInteger;
  Token->SetDataSize(4);
  std::memcpy(Token->Value(), &Value, 4);
  return Token;
}

// A random tree of the shapes the parser and the optimiser make, with values
// across the buffer minimum and empty argument entries now and then.
class TRandomTrees {
 public:
  // The same seed gives the same tree, so the seed shown with a failure is enough to repeat it.
  explicit TRandomTrees(uint32_t Seed) : FRandom(Seed) {}

  TExpToken* Make(int Depth) {
    auto* Token = new TExpToken;
    // Type and operator are drawn independently and need not suit each other. Both stay below
    // their counts, so the unpacker knows the codes.
    Token->FTokenType = static_cast<TExpTokenType>(Pick(kExpTokenTypeCount));
    Token->FTokenOperator = static_cast<TExpOperator>(Pick(kExpOperatorCount));
    Token->FOptimizeLevel = static_cast<TOptimizeLevel>(Pick(kOptimizeLevelCount));
    Token->FTokenLiteral = Text(Pick(12));
    Token->FFieldName = Text(Pick(3) == 0 ? 0 : Pick(20));
    Token->FFieldNumber = static_cast<uint16_t>(Pick(65536));
    // One value in eight gets 1024 to 2523 bytes, the rest 0 to 39, so both sides of the 1024-byte
    // buffer minimum occur.
    const int32_t Size = Pick(8) == 0 ? 1024 + Pick(1500) : Pick(40);
    Token->SetDataSize(Size);
    for (int32_t i = 0; i < Size; ++i) Token->Value()[i] = static_cast<uint8_t>(Pick(256));
    Token->FIsNull = Pick(2);
    Token->FPartialLength = Pick(100) - 10;
    Token->FCaseInsensitive = Pick(2);
    Token->FDescending = Pick(2);
    Token->FDataType = static_cast<uint8_t>(Pick(256));
    Token->FSubType = static_cast<uint8_t>(Pick(256));
    Token->FDataDecimals = static_cast<uint8_t>(Pick(256));
    // Depth falls by one per level and stops the recursion at 0, so Make(4) gives at most five
    // levels. A node gets up to three arguments, about one in six of them null.
    if (Depth > 0) {
      if (Pick(2)) Token->FLeftExpToken = Make(Depth - 1);
      if (Pick(2)) Token->FRightExpToken = Make(Depth - 1);
      for (int i = Pick(4); i > 0; --i)
        Token->FArgumentExpTokens.push_back(Pick(6) == 0 ? nullptr : Make(Depth - 1));
    }
    return Token;
  }

 private:
  // The bounds of the distribution are both inclusive, hence Count - 1; Count must be at least 1.
  int Pick(int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(FRandom); }
  std::string Text(int Length) {
    std::string S;
    // About half of the characters can be any byte, zero included, so texts must travel by their
    // count and not by a terminator.
    for (int i = 0; i < Length; ++i) S += static_cast<char>(Pick(2) ? 'a' + Pick(26) : Pick(256));
    return S;
  }

  std::mt19937 FRandom;
};

TEST(ExpTokenTreePack, RandomTreesSurviveTheRoundTrip) {
  for (uint32_t Seed = 1; Seed <= 200; ++Seed) {
    TRandomTrees Trees(Seed);
    TTree Original(Trees.Make(4));
    std::vector<uint8_t> Buffer;
    const int32_t Size = PackExpTokenTree(Original.Root, Buffer);
    ASSERT_EQ(static_cast<std::size_t>(Size), Buffer.size()) << "seed " << Seed;
    TTree Read;
    // Unpacking returns the position after the last byte it read, which has to be the full size
    // when nothing is left over.
    ASSERT_EQ(UnpackExpTokenTree(Buffer, Read.Root), Size) << "seed " << Seed;
    ASSERT_TRUE(CompareExpTokenTrees(Original.Root, Read.Root)) << "seed " << Seed;
    TTree Copy(CopyExpTokenTree(Original.Root));
    ASSERT_TRUE(CompareExpTokenTrees(Original.Root, Copy.Root)) << "seed " << Seed;
  }
}

TEST(ExpTokenTreePack, RecordsLieInPreOrderWithTheirOffsets) {
  // Pre-order puts the records as AND, =, a, 1, IN, b, 2, with operands ahead of arguments.
  TTree Tree(Node(etBINARY, eoAND, "AND", Node(etBINARY, eoEQ, "=", Field("a"), Integer(1)),
                  Node(etEXTBINARY, eoIN, "IN", nullptr, nullptr, {Field("b"), Integer(2)})));
  std::vector<uint8_t> Buffer;
  // Packing also stores the offsets in the nodes themselves, so the checks below read them from
  // the original tree.
  PackExpTokenTree(Tree.Root, Buffer);
  const TExpToken& Eq = *Tree.Root->FLeftExpToken;
  const TExpToken& In = *Tree.Root->FRightExpToken;
  // Offsets count from the start of the buffer. The left operand directly follows its parent, so
  // for the root the offset equals the root's own size.
  EXPECT_EQ(Tree.Root->FLeftPackOffset, Tree.Root->GetTotalPackSize());
  EXPECT_EQ(Eq.FLeftPackOffset, Tree.Root->FLeftPackOffset + Eq.GetTotalPackSize());
  EXPECT_EQ(Eq.FRightPackOffset, Eq.FLeftPackOffset + Eq.FLeftExpToken->GetTotalPackSize());
  EXPECT_EQ(Tree.Root->FRightPackOffset,
            Eq.FRightPackOffset + Eq.FRightExpToken->GetTotalPackSize());
  // IN has no operands, so its first argument comes right behind its own record.
  EXPECT_EQ(In.FArgumentsPackOffset, Tree.Root->FRightPackOffset + In.GetTotalPackSize());
  // 0 means no operand; it cannot be a real child's place, since the root's record starts there.
  EXPECT_EQ(In.FLeftPackOffset, 0);
}

TEST(ExpTokenTreePack, ALongConstantKeepsItsWholeValue) {
  TTree Tree(Node(etCONST, eoNOTDEFINED, "'...'"));
  Tree.Root->FDataType = kDataTypeString;
  Tree.Root->SetDataSize(600);
  // The fill stops one byte short, and the zeroed last byte of the value ends the string.
  std::memset(Tree.Root->Value(), 'x', 599);
  std::vector<uint8_t> Buffer;
  PackExpTokenTree(Tree.Root, Buffer);
  TTree Read;
  UnpackExpTokenTree(Buffer, Read.Root);
  ASSERT_EQ(Read.Root->DataSize(), 600);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Read.Root->Value())), std::string(599, 'x'));
}

TEST(ExpTokenTreePack, EmptyBufferAndNilRoot) {
  std::vector<uint8_t> Buffer;
  EXPECT_EQ(PackExpTokenTree(nullptr, Buffer), 0);
  TExpToken* Root = Node(etNULL, eoNOTDEFINED, "");
  // Unpacking sets Root to null without freeing the tree it pointed to, so this second pointer is
  // needed to free the node.
  TExpToken* Stale = Root;
  EXPECT_EQ(UnpackExpTokenTree({}, Root), 0);
  EXPECT_EQ(Root, nullptr);
  FreeExpTokenTree(Stale);
}

// Every cut of a packed tree, and every single damaged byte of its counts and
// codes, raises the engine error or reads a whole tree; never more.
TEST(ExpTokenTreeUnpack, CutAndDamagedImagesRaiseTheEngineError) {
  TRandomTrees Trees(77);
  TTree Original(Trees.Make(3));
  std::vector<uint8_t> Image;
  const int32_t Size = PackExpTokenTree(Original.Root, Image);
  // Cuts start at one byte because an empty image is no error: it reads as a null tree.
  for (int32_t Cut = 1; Cut < Size; ++Cut) {
    const std::vector<uint8_t> Short(Image.begin(), Image.begin() + Cut);
    TExpToken* Root = nullptr;
    ASSERT_EQ(ErrorOf([&] { UnpackExpTokenTree(Short, Root); }), KOLVEX_REMOTEINVREQUEST)
        << "cut at " << Cut;
    // A failed read hands out no partial tree, so the caller has nothing to free.
    ASSERT_EQ(Root, nullptr);
  }
  std::mt19937 Random(5);
  for (int Round = 0; Round < 3000; ++Round) {
    std::vector<uint8_t> Damaged = Image;
    const auto Pos = std::uniform_int_distribution<std::size_t>(0, Image.size() - 1)(Random);
    Damaged[Pos] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(Random));
    TExpToken* Root = nullptr;
    const uint16_t Code = ErrorOf([&] { UnpackExpTokenTree(Damaged, Root); });
    // A changed byte may lie inside a value, or be drawn equal to the old one, and then the image
    // still reads; ErrorOf gives 0 for that.
    ASSERT_TRUE(Code == 0 || Code == KOLVEX_REMOTEINVREQUEST) << Code;
    FreeExpTokenTree(Root);
  }
}

// Images that an honest packer never writes.
TEST(ExpTokenTreeUnpack, HostileCountsCodesAndNestingAreRefused) {
  auto Packed = [](TExpToken* Root) {
    TTree Tree(Root);
    std::vector<uint8_t> Buffer;
    PackExpTokenTree(Tree.Root, Buffer);
    return Buffer;
  };
  // Item offsets inside a record of a node with empty literal and name and no value.
  constexpr std::size_t kTypeItem = 4, kDataSizeItem = 4 + 5 + 5 + 5 + 4 + 6;
  // An item is a 4-byte count followed by its bytes. The record ends with two 4-byte numbers, 16
  // bytes in all: the argument count has its own count at 95 and its value at 99, and the
  // arguments' offset has its value at 107.
  constexpr std::size_t kArgumentCountItem = 111 - 16;
  const std::vector<uint8_t> Leaf = Packed(Node(etCONST, eoNOTDEFINED, ""));
  ASSERT_EQ(Leaf.size(), 111u);

  auto Put = [](std::vector<uint8_t>& Image, std::size_t Offset, int32_t Value) {
    PutLittleEndian<int32_t>(Image, Offset, Value);
  };
  // Two leaf records lie back to back and the first claims the second as its argument. The second
  // starts at 111, so Count 1 with Offset 111 is the honest pair.
  auto WithArgument = [&](int32_t Count, int32_t Offset) {
    std::vector<uint8_t> Image = Leaf;
    Image.insert(Image.end(), Leaf.begin(), Leaf.end());
    Put(Image, kArgumentCountItem + 4, Count);
    Put(Image, kArgumentCountItem + 12, Offset);
    return Image;
  };
  TTree Sound;
  // Reading the honest pair first shows that the hand-computed offsets are right, so the refusals
  // below come from the damaged values.
  ASSERT_EQ(UnpackExpTokenTree(WithArgument(1, 111), Sound.Root), 222);  // the frame is right

  struct TCase {
    const char* Name;
    std::vector<uint8_t> Image;
  };
  std::vector<TCase> Cases{
      {"negative literal length", Leaf},
      {"literal past the end", Leaf},
      {"type count not its width", Leaf},
      {"negative data size", Leaf},
      {"huge data size", Leaf},
      {"arguments without their offset", WithArgument(1, 0)},
      {"more arguments than records fit", WithArgument(2, 111)},
      {"argument count the buffer cannot hold", WithArgument(0x7FFFFFFF, 111)}};
  // Offset 0 holds the literal's count, the first item of the record.
  Put(Cases[0].Image, 0, -1);
  Put(Cases[1].Image, 0, 1 << 30);
  // The type is one byte wide, so a count of 2 disagrees with its width.
  Put(Cases[2].Image, kTypeItem, 2);
  Put(Cases[3].Image, kDataSizeItem + 4, -8);
  // With the value's bytes starting at 37, the end would be 37 + 2147483632, beyond the 32-bit
  // maximum of 2147483647; a bounds check that adds in 32 bits would overflow here.
  Put(Cases[4].Image, kDataSizeItem + 4, 0x7FFFFFF0);
  for (const TCase& Case : Cases) {
    TExpToken* Root = nullptr;
    EXPECT_EQ(ErrorOf([&] { UnpackExpTokenTree(Case.Image, Root); }), KOLVEX_REMOTEINVREQUEST)
        << Case.Name;
  }
  // 9, 11 and 13 lie around 10 and 12, which are accepted because trees from old engines carry
  // them.
  for (uint8_t Code : {9, 11, 13, 255}) {
    std::vector<uint8_t> Image = Leaf;
    // The code byte follows the item's 4-byte count.
    Image[kTypeItem + 4] = Code;
    TExpToken* Root = nullptr;
    EXPECT_EQ(ErrorOf([&] { UnpackExpTokenTree(Image, Root); }), KOLVEX_REMOTEINVREQUEST)
        << "type code " << int(Code);
  }

  // A chain of unary nodes each claiming a left operand: nesting without end.
  std::vector<uint8_t> Chain;
  TTree Unary(Node(etUNARY, eoNOT, ""));
  // The loop writes one record more than the deepest nesting allowed.
  for (int i = 0; i <= kMaxExpTokenTreeDepth; ++i) {
    // An offset other than 0 claims a left operand, and CopyToBuffer writes the field as it
    // stands, so no real operand is needed.
    Unary.Root->FLeftPackOffset = 1;
    Unary.Root->CopyToBuffer(Chain, static_cast<int32_t>(Chain.size()));
  }
  TExpToken* Root = nullptr;
  EXPECT_EQ(ErrorOf([&] { UnpackExpTokenTree(Chain, Root); }), KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Root, nullptr);
}

TEST(ExpTokenTreePack, DeepestAcceptedNestingReadsBack) {
  TExpToken* Root = Field("x");
  // The field is level one and the loop adds a NOT for each further level, which gives exactly
  // kMaxExpTokenTreeDepth levels.
  for (int i = 1; i < kMaxExpTokenTreeDepth; ++i) Root = Node(etUNARY, eoNOT, "NOT", Root);
  TTree Tree(Root);
  std::vector<uint8_t> Buffer;
  PackExpTokenTree(Tree.Root, Buffer);
  TTree Read;
  UnpackExpTokenTree(Buffer, Read.Root);
  TTree Copy(CopyExpTokenTree(Read.Root));
  EXPECT_TRUE(CompareExpTokenTrees(Tree.Root, Copy.Root));
  std::string Text;
  ExpTokenToSQLText(Copy.Root, Text);
  // Each NOT adds four characters with its blank, and the field adds one.
  EXPECT_EQ(Text.size(), 4u * (kMaxExpTokenTreeDepth - 1) + 1);
}

TEST(ExpTokenTreeOldTypes, RenumberedForOldEnginesAndBack) {
  TTree Tree(Node(etBINARY, eoAND, "AND", Field("a"),
                  Node(etFUNC, eoUPPER, "UPPER", nullptr, nullptr,
                       {Node(etEXTBINARY, eoLIKE, "LIKE", nullptr, nullptr, {Integer(1)})})));
  // The codes change in place through operands and arguments alike. The binary type keeps its
  // number, while field, constant, function and extended types become 4, 5, 10 and 12.
  ConvertToOldExpTokenTypes(Tree.Root);
  EXPECT_EQ(Tree.Root->FTokenType, etBINARY);
  EXPECT_EQ(Tree.Root->FLeftExpToken->FTokenType, 4);
  EXPECT_EQ(Tree.Root->FRightExpToken->FTokenType, 10);
  const TExpToken* Like = Tree.Root->FRightExpToken->GetArgumentExpToken(0);
  EXPECT_EQ(Like->FTokenType, 12);
  EXPECT_EQ(Like->GetArgumentExpToken(0)->FTokenType, 5);
  // An old engine's tree travels and reads back before it is renumbered.
  std::vector<uint8_t> Buffer;
  PackExpTokenTree(Tree.Root, Buffer);
  TTree Read;
  UnpackExpTokenTree(Buffer, Read.Root);
  // Unpacking leaves old codes as they are, so this step has to follow before the types are
  // compared with today's names.
  ConvertFromOldExpTokenTypes(Read.Root);
  EXPECT_EQ(Read.Root->FLeftExpToken->FTokenType, etFIELD);
  EXPECT_EQ(Read.Root->FRightExpToken->FTokenType, etFUNC);
  EXPECT_EQ(Read.Root->FRightExpToken->GetArgumentExpToken(0)->FTokenType, etEXTBINARY);
  EXPECT_EQ(Read.Root->FRightExpToken->GetArgumentExpToken(0)->GetArgumentExpToken(0)->FTokenType,
            etCONST);
}

TEST(ExpTokenTreeText, SQLTextOfEachForm) {
  auto Text = [](TExpToken* Root) {
    TTree Tree(Root);
    // The stale text shows that the output is replaced and not appended to, also for a null tree.
    std::string S = "stale";
    ExpTokenToSQLText(Tree.Root, S);
    return S;
  };
  EXPECT_EQ(Text(nullptr), "");
  EXPECT_EQ(Text(Node(etBINARY, eoAND, "AND", Node(etBINARY, eoEQ, "=", Field("a"), Integer(1)),
                      Node(etEXTBINARY, eoIN, "IN", nullptr, nullptr,
                           {Field("b"), Integer(2), Integer(3)}))),
            "a = 1 AND b IN (2 , 3)");
  EXPECT_EQ(Text(Node(etUNARY, eoNOT, "NOT", Field("Closed"))), "NOT Closed");
  // The literal already holds sign and number; printing it and then the operand, as for NOT, would
  // give "-55".
  EXPECT_EQ(Text(Node(etUNARY, eoMINUS, "-5", Integer(5))), "-5");
  EXPECT_EQ(Text(Node(etEXTBINARY, eoNOTBETWEEN, "NOT BETWEEN", nullptr, nullptr,
                      {Field("x"), Integer(1), Integer(9)})),
            "x NOT BETWEEN 1 AND 9");
  EXPECT_EQ(Text(Node(etEXTBINARY, eoLIKE, "LIKE", nullptr, nullptr,
                      {Field("x"), Field("'A%'"), Field("'\\'")})),
            "x LIKE 'A%' '\\'");
  // The side to trim is held in the operator and not in the literal, so TRAILING must come from
  // eoTRIMTRAILING. The EXTRACT part below works the same way.
  EXPECT_EQ(
      Text(Node(etFUNC, eoTRIMTRAILING, "TRIM", nullptr, nullptr, {Field("' '"), Field("s")})),
      "TRIM(TRAILING ' ',s)");
  EXPECT_EQ(Text(Node(etFUNC, eoEXTRACTDAYOFWEEK, "EXTRACT", nullptr, nullptr, {Field("d")})),
            "EXTRACT(DAYOFWEEK,d)");
  TExpToken* Cast = Node(etFUNC, eoCAST, "CAST", nullptr, nullptr, {Field("x")});
  Cast->FDataType = kDataTypeString;
  // The data size counts the terminator, so 21 bytes print as VARCHAR(20).
  Cast->SetDataSize(21);
  EXPECT_EQ(Text(Cast), "CAST(x,VARCHAR(20))");
  EXPECT_EQ(Text(Node(etFUNC, eoSUBSTRING, "SUBSTRING", nullptr, nullptr,
                      {Field("s"), Integer(2), Integer(3)})),
            "SUBSTRING(s,2,3)");
  EXPECT_EQ(Text(Node(etFUNC, eoPI, "PI")), "PI()");
}

TEST(ExpTokenTreeSearch, FirstFieldLastPositionAndAggregateNames) {
  TTree Tree(Node(etBINARY, eoGT, ">", Node(etUNARY, eoMINUS, "-1", Integer(1)),
                  Node(etFUNC, eoUPPER, "UPPER", nullptr, nullptr, {Field("First")})));
  // The search also goes into function arguments: the field lies inside UPPER, while the left side
  // has no field and gives null.
  EXPECT_EQ(FindFirstFieldExpToken(Tree.Root), Tree.Root->FRightExpToken->GetArgumentExpToken(0));
  EXPECT_EQ(FindFirstFieldExpToken(Tree.Root->FLeftExpToken), nullptr);

  TExpToken* One = Tree.Root->FLeftExpToken->FLeftExpToken;
  TExpToken* Upper = Tree.Root->FRightExpToken;
  One->FLine = 2;
  One->FColumn = 1;
  Upper->FLine = 1;
  Upper->FColumn = 30;
  EXPECT_EQ(LastExpTokenByPosition(Tree.Root), One);
  Upper->FLine = 2;
  EXPECT_EQ(LastExpTokenByPosition(Tree.Root), Upper);
  Upper->FColumn = 1;  // a tie goes to the right side
  EXPECT_EQ(LastExpTokenByPosition(Tree.Root), Upper);

  // Names match in any letter case but must match whole, so COUNTS is no aggregate.
  EXPECT_EQ(AggregateNameToOperator("count"), eoCOUNT);
  EXPECT_EQ(AggregateNameToOperator("List"), eoLIST);
  EXPECT_EQ(AggregateNameToOperator("STDDEV"), eoSTDDEV);
  EXPECT_EQ(AggregateNameToOperator("COUNTS"), eoNOTDEFINED);
}

TEST(ExpTokenTreeCopy, NilTreesAndTheCompareOfShapes) {
  EXPECT_EQ(CopyExpTokenTree(nullptr), nullptr);
  TExpToken* Nothing = nullptr;
  FreeExpTokenTree(Nothing);
  EXPECT_EQ(Nothing, nullptr);
  EXPECT_TRUE(CompareExpTokenTrees(nullptr, nullptr));

  TTree A(Node(etFUNC, eoCOALESCE, "COALESCE", nullptr, nullptr, {Field("a"), nullptr}));
  TTree B(CopyExpTokenTree(A.Root));
  // The copy has argument nodes of its own, so the two holders can free their trees independently.
  EXPECT_NE(B.Root->GetArgumentExpToken(0), A.Root->GetArgumentExpToken(0));
  // A null argument stays a null entry in the copy, which keeps the positions of the others.
  EXPECT_EQ(B.Root->GetArgumentExpToken(1), nullptr);
  EXPECT_TRUE(CompareExpTokenTrees(A.Root, B.Root));
  B.Root->SetArgumentExpToken(1, Integer(0));
  // A null entry and a node in the same place make the trees differ.
  EXPECT_FALSE(CompareExpTokenTrees(A.Root, B.Root));
  B.Root->FArgumentExpTokens.push_back(nullptr);
  EXPECT_FALSE(CompareExpTokenTrees(A.Root, B.Root));
  EXPECT_FALSE(CompareExpTokenTrees(A.Root, nullptr));
}

}  // namespace
}  // namespace kolvex
