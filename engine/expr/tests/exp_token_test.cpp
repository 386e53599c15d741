// The node: its value buffer rules, arguments, copy and compare, the size of
// its packed record and the argument view a custom function gets.
#include "engine/expr/token/exp_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/base/data_types.h"

namespace kolvex {
namespace {

// Checks a single expression node without a parser: how its value buffer follows the data size,
// how arguments are stored, what a copy takes over, what a comparison looks at, and how the node
// is written as a packed record or handed to a custom function. Nodes are mostly built on the
// stack and linked by address, which works because a node does not free the nodes it points to.
TEST(ExpTokenValueBuffer, SizesFollowTheMinimumAndNeverShrinkAboveIt) {
  struct TStep {
    int32_t DataSize;
    int32_t BufferSize;
  };
  // Sizes 1 to 1024 get the minimum of 1024 bytes, and zero or less frees the buffer. Above the
  // minimum the buffer grows to the exact size and stays there while the size remains above it:
  // 2000 then 1500 keeps 2000, but 10 goes back to 1024.
  const std::vector<TStep> Steps{{1, 1024}, {2000, 2000}, {1500, 2000}, {10, 1024}, {0, 0},
                                 {4, 1024}, {1024, 1024}, {1025, 1025}, {-3, 0},    {1, 1024}};
  TExpToken Token;
  EXPECT_EQ(Token.ValueBufferSize(), 1024);
  for (const TStep& Step : Steps) {
    Token.SetDataSize(Step.DataSize);
    EXPECT_EQ(Token.DataSize(), Step.DataSize);
    EXPECT_EQ(Token.ValueBufferSize(), Step.BufferSize) << "after DataSize " << Step.DataSize;
    EXPECT_EQ(Token.Value() == nullptr, Step.BufferSize == 0);
  }
}

TEST(ExpTokenValueBuffer, GrowingKeepsTheBytesAndZeroesTheTail) {
  TExpToken Token;
  Token.SetDataSize(4);
  std::memcpy(Token.Value(), "abc", 4);
  // Going past the 1024-byte minimum forces a larger buffer, so the old bytes have to be carried
  // over.
  Token.SetDataSize(3000);
  EXPECT_STREQ(reinterpret_cast<const char*>(Token.Value()), "abc");
  for (int32_t i = 4; i < 3000; ++i) ASSERT_EQ(Token.Value()[i], 0) << i;
  Token.SetDataSize(0);
  Token.SetDataSize(4);  // a freed buffer comes back zeroed
  EXPECT_EQ(Token.Value()[0], 0);
}

TEST(ExpTokenArguments, ReadPastTheEndIsEmptyAndStoringGrowsTheList) {
  TExpToken Node, A, B, C;
  Node.SetArgumentExpToken(0, &A);
  Node.SetArgumentExpToken(1, &B);
  EXPECT_EQ(Node.GetArgumentExpToken(5), nullptr);
  // Storing at index 3 of a two-entry list makes four entries, with index 2 left null.
  Node.SetArgumentExpToken(3, &C);
  ASSERT_EQ(Node.ArgumentCount(), 4u);
  EXPECT_EQ(Node.GetArgumentExpToken(2), nullptr);
  EXPECT_EQ(Node.GetArgumentExpToken(3), &C);
}

TEST(ExpTokenCopy, SharesLinksAndArgumentsButNotPositions) {
  TExpToken Source, Left, Argument;
  Source.FTokenLiteral = "UPPER";
  Source.FTokenType = etFUNC;
  Source.FTokenOperator = eoUPPER;
  Source.FLeftExpToken = &Left;
  Source.SetArgumentExpToken(0, &Argument);
  Source.FLine = 3;
  Source.FColumn = 7;
  Source.SetDataSize(1500);
  // The last byte lies beyond the 1024-byte minimum, so finding it in the copy shows that the
  // whole value was taken over.
  Source.Value()[1499] = 9;
  {
    TExpToken Copy;
    Copy.Copy(Source);
    EXPECT_EQ(Copy.FLeftExpToken, &Left);
    EXPECT_EQ(Copy.GetArgumentExpToken(0), &Argument);
    EXPECT_EQ(Copy.FLine, 0);
    EXPECT_EQ(Copy.ValueBufferSize(), 1500);
    EXPECT_EQ(Copy.Value()[1499], 9);
    // The lines and columns differ here, 3 and 7 against 0, so positions play no part in the
    // comparison.
    EXPECT_TRUE(Copy.Compare(Source));
  }  // destroying the copy leaves the shared argument alone (ASan would see it)
  EXPECT_EQ(Argument.FTokenType, etNULL);
}

TEST(ExpTokenCompare, CasesOfNamesValuesAndNulls) {
  auto Constant = [](int32_t Value, bool IsNull) {
    auto Token = std::make_unique<TExpToken>();
    Token->FTokenType = etCONST;
    Token->FDataType = kDataTypeInteger;
    Token->SetDataSize(4);
    std::memcpy(Token->Value(), &Value, 4);
    Token->FIsNull = IsNull;
    return Token;
  };
  EXPECT_TRUE(Constant(5, false)->Compare(*Constant(5, false)));
  // The value bytes are the same; the null flag alone makes the two constants differ.
  EXPECT_FALSE(Constant(5, false)->Compare(*Constant(5, true)));
  EXPECT_FALSE(Constant(5, false)->Compare(*Constant(6, false)));

  TExpToken A, B;
  A.FTokenType = B.FTokenType = etFIELD;
  A.FFieldName = "Amount";
  B.FFieldName = "aMOUNT";
  A.FSourceAlias = "Parts";
  B.FSourceAlias = "PARTS";
  A.Value()[0] = 1;  // values of fields are not compared
  EXPECT_TRUE(A.Compare(B));
  // Names match whatever their letter case, but the node's own case flag is compared as it is.
  B.FCaseInsensitive = true;
  EXPECT_FALSE(A.Compare(B));
}

TEST(ExpTokenPack, RecordSizeAndPositionMatchTheLayout) {
  TExpToken Token;
  Token.FTokenLiteral = "abc";
  Token.SetDataSize(4);
  // A record with empty texts and no value takes 111 bytes; three for the literal and four for the
  // value give 118.
  EXPECT_EQ(Token.GetTotalPackSize(), 118);
  std::vector<uint8_t> Buffer(5, 0xEE);
  // The result is the position after the record, 5 + 118 = 123, so records can be written one
  // behind another.
  EXPECT_EQ(Token.CopyToBuffer(Buffer, 5), 123);
  EXPECT_EQ(Buffer.size(), 123u);
  EXPECT_EQ(Buffer[0], 0xEE);  // bytes before the position stay
  EXPECT_EQ(Buffer[5], 3);     // the literal's count, little-endian
  EXPECT_EQ(std::memcmp(&Buffer[9], "abc", 3), 0);

  TExpToken Read;
  EXPECT_EQ(Read.CopyFromBuffer(Buffer, 5), 123);
  EXPECT_EQ(Read.FTokenLiteral, "abc");
  EXPECT_TRUE(Read.Compare(Token));
}

TEST(ExpTokenParamView, LongStringsAndBlobsTravelAsReferences) {
  TExpToken Text;
  Text.FDataType = kDataTypeString;
  Text.SetDataSize(601);  // 600 characters and the terminator
  EXPECT_EQ(Text.GetParamDataType(), kDataTypeBlob);
  EXPECT_EQ(Text.GetParamSubType(), kSubTypeMemo);
  ASSERT_EQ(Text.GetParamDataSize(), TExpToken::kParamBlobReferenceSize);
  std::vector<uint8_t> Param(static_cast<std::size_t>(Text.GetParamDataSize()));
  Text.GetParamValue(Param.data());
  int32_t Length = 0;
  const uint8_t* Address = nullptr;
  // The reference is a 4-byte length followed by the address of the value in the node, so the node
  // must outlive its use. The length leaves out a string's terminator: 601 bytes give 600.
  std::memcpy(&Length, Param.data(), 4);
  std::memcpy(&Address, Param.data() + 4, sizeof Address);
  EXPECT_EQ(Length, 600);
  EXPECT_EQ(Address, Text.Value());

  TExpToken Short;
  Short.FDataType = kDataTypeString;
  Short.FSubType = kSubTypeFixedChar;
  Short.SetDataSize(513);  // 512 characters stay a string
  EXPECT_EQ(Short.GetParamDataType(), kDataTypeString);
  EXPECT_EQ(Short.GetParamSubType(), kSubTypeFixedChar);
  EXPECT_EQ(Short.GetParamDataSize(), 513);

  TExpToken Blob;
  Blob.FDataType = kDataTypeBlob;
  Blob.FSubType = kSubTypeGraphic;
  Blob.SetDataSize(70);
  EXPECT_EQ(Blob.GetParamSubType(), kSubTypeGraphic);
  Blob.GetParamValue(Param.data());
  std::memcpy(&Length, Param.data(), 4);
  // A blob has no terminator to leave out, so its length is the full data size.
  EXPECT_EQ(Length, 70);
}

}  // namespace
}  // namespace kolvex
