// Hand-built expression trees for the verifier's tests, in the node shapes
// the grammar produces, and the capture of a verification's outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex::verifier_test {

// Frees a whole tree when the test is done with it.
struct TTreeDeleter {
  void operator()(TExpToken* Token) const { FreeExpTokenTree(Token); }
};
using TTree = std::unique_ptr<TExpToken, TTreeDeleter>;

inline TExpToken* Node(TExpTokenType Type, TExpOperator Operator, std::string Literal) {
  auto* Token = new TExpToken;
  Token->FTokenType = Type;
  Token->FTokenOperator = Operator;
  Token->FTokenLiteral = std::move(Literal);
  return Token;
}

// A column already resolved to a type (no field callback is set in most tests,
// so the verifier takes it as it stands).
inline TExpToken* Column(std::string Name, uint8_t DataType, uint8_t SubType = 0, int32_t Size = -1,
                         uint8_t Decimals = 0) {
  TExpToken* Token = Node(etFIELD, eoFIELD, Name);
  Token->FFieldName = std::move(Name);
  Token->FDataType = DataType;
  Token->FSubType = SubType;
  Token->SetDataSize(Size >= 0 ? Size : ValueSize(DataType, SubType));
  Token->FDataDecimals = Decimals;
  return Token;
}

inline TExpToken* NullConstant() {
  TExpToken* Token = Node(etCONST, eoCONST, "NULL");
  Token->FIsNull = true;
  return Token;
}

// A string constant as the grammar makes it: the literal with its quotes, the
// text zero-terminated in the value buffer.
inline TExpToken* Text(const std::string& Value) {
  TExpToken* Token = Node(etCONST, eoCONST, "'" + Value + "'");
  Token->FDataType = kDataTypeString;
  Token->SetDataSize(static_cast<int32_t>(Value.size()) + 1);
  std::memcpy(Token->Value(), Value.c_str(), Value.size() + 1);
  return Token;
}

inline TExpToken* Integer(int32_t Value) {
  TExpToken* Token = Node(etCONST, eoCONST, std::to_string(Value));
  Token->FDataType = kDataTypeInteger;
  Token->SetDataSize(4);
  PutLittleEndian(std::span<uint8_t>(Token->Value(), 4), 0, Value);
  return Token;
}

inline TExpToken* LargeInt(int64_t Value) {
  TExpToken* Token = Node(etCONST, eoCONST, std::to_string(Value));
  Token->FDataType = kDataTypeLargeInt;
  Token->SetDataSize(8);
  PutLittleEndian(std::span<uint8_t>(Token->Value(), 8), 0, Value);
  return Token;
}

inline TExpToken* Binary(TExpOperator Operator, std::string Literal, TExpToken* Left,
                         TExpToken* Right) {
  TExpToken* Token = Node(etBINARY, Operator, std::move(Literal));
  Token->FLeftExpToken = Left;
  Token->FRightExpToken = Right;
  return Token;
}

inline TExpToken* Unary(TExpOperator Operator, std::string Literal, TExpToken* Operand) {
  TExpToken* Token = Node(etUNARY, Operator, std::move(Literal));
  Token->FLeftExpToken = Operand;
  return Token;
}

inline TExpToken* WithArguments(TExpTokenType Type, TExpOperator Operator, std::string Literal,
                                std::initializer_list<TExpToken*> Arguments) {
  TExpToken* Token = Node(Type, Operator, std::move(Literal));
  Token->FArgumentExpTokens.assign(Arguments);
  return Token;
}

inline TExpToken* Function(TExpOperator Operator, std::string Name,
                           std::initializer_list<TExpToken*> Arguments) {
  return WithArguments(etFUNC, Operator, std::move(Name), Arguments);
}

inline TExpToken* At(TExpToken* Token, int32_t Line, int32_t Column) {
  Token->FLine = Line;
  Token->FColumn = Column;
  return Token;
}

// What a verification gave: the root's type, or the message of its error.
struct TOutcome {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t Size = 0;
  uint8_t Decimals = 0;
  std::string Error{};  // empty when the tree verified
  int32_t Line = 0;
  int32_t Column = 0;
};
// The expected type of a root, or the message it fails with.
struct TExpected {
  uint8_t DataType;
  uint8_t SubType;
  int32_t Size;
  uint8_t Decimals;
  std::string Error;
};

// A verifier raising the filter's error code with the context "test".
struct TTestVerifier : TExpressionVerifier {
  TTestVerifier() : TExpressionVerifier(nullptr) {
    FErrorCode = 10051;
    FErrorContext = "test";
  }
};

inline TOutcome Verify(TExpToken* Root, bool AllowUnknownTypes = true,
                       bool TransformBooleans = false) {
  TTree Tree(Root);
  TTestVerifier Verifier;
  TOutcome Outcome;
  try {
    Verifier.VerifyExpression(Root, TransformBooleans, AllowUnknownTypes);
    Outcome.DataType = Root->FDataType;
    Outcome.SubType = Root->FSubType;
    Outcome.Size = Root->DataSize();
    Outcome.Decimals = Root->FDataDecimals;
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorCode, 10051);
    Outcome.Error = E.ErrorMessage;
    Outcome.Line = E.ErrorLine;
    Outcome.Column = E.ErrorColumn;
  }
  return Outcome;
}

}  // namespace kolvex::verifier_test
