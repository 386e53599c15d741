// The clause descriptors that the statement parsers fill and that
// preparation and execution read: one select item, one INSERT or UPDATE
// target column and value, one column or index of a table definition, one
// ORDER BY or GROUP BY item.
//
// Ownership: each descriptor belongs to its query block's list and owns the
// expression trees it holds (freed with it). FDataQuery and FSourceTable are
// links, never owned.
//
// Sizes: field and result numbers are 1-based 16-bit column numbers; 0 means
// not bound yet (or, for an ORDER BY or GROUP BY item, not a select-item
// number).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/parse/grammar_nodes.h"
#include "engine/sql/query/query_types.h"

namespace kolvex {

class TDataQuery;
class TSourceTable;

class TResultField {
 public:
  explicit TResultField(TDataQuery* Owner) : FDataQuery(Owner) {}

  const std::string& FieldName() const { return FFieldName; }
  // Stores a changed name; while no result name is known the column's name
  // also names the result, except "*", which stands for many columns.
  void SetFieldName(const std::string& Value);

  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;  // bound by preparation
  std::string FFieldName;                // "*" for all columns
  uint16_t FFieldNum = 0;
  std::string FAliasName;  // table qualifier as written
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FResultName;
  bool FAutoResultName = true;  // false once an AS name is given
  uint16_t FResultNum = 0;
  uint8_t FResultDataType = 0;
  uint8_t FResultSubType = 0;
  uint16_t FResultDataSize = 0;
  uint8_t FResultDataDecimals = 0;
  bool FIsExpression = false;
  TResultCalculation FCalculationType = rcNone;
  uint16_t FCountNum = 0;  // hidden auxiliary columns of averages and deviations
  uint16_t FSumNum = 0;
  bool FCountAll = false;
  // MIN or MAX of a simple function result: the slot of the index its column
  // leads.
  uint8_t FSimpleFunctionIndexPos = 0;
  std::string FListSeparator;  // LIST's separator
  bool FIsHidden = false;      // an aggregate pulled out of a select-item expression
  bool FIsAggregateExpression = false;
  std::string FExpressionLiteral;  // the item's source text
  TExpTokenHolder FExpressionTokens;
  std::string FResultExpressionLiteral;  // the AS name as parsed
  TExpTokenHolder FResultExpressionTokens;
};

class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* Owner) : FDataQuery(Owner) {}

  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;
  std::string FFieldName;  // "*" for every column of the target
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FExpressionLiteral;
  TExpTokenHolder FExpressionTokens;
};

class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* Owner) : FDataQuery(Owner) {}

  TDataQuery* FDataQuery;
  std::string FExpressionLiteral;
  TExpTokenHolder FExpressionTokens;
};

class TCreateField {
 public:
  explicit TCreateField(TDataQuery* Owner) : FDataQuery(Owner) {}

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FNewFieldName;  // the new name given by REDEFINE
  uint16_t FFieldNum = 0;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FLength = 0;
  uint8_t FDecimals = 0;
  std::string FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false;
  bool FRequiredSet = false;
  TFieldCharCase FCharCase = fcNoChange;
  bool FCharCaseSet = false;
  uint8_t FCompression = 0;
  bool FCompressionSet = false;
  std::string FMinimumValue;
  bool FMinimumValueSet = false;
  std::string FMaximumValue;
  bool FMaximumValueSet = false;
  std::string FDefaultValue;
  bool FDefaultValueSet = false;
  bool FAddField = false;
  bool FRedefineField = false;
  bool FDropField = false;
  uint16_t FAtPos = 0;  // 1-based position of an added column; 0 none
  std::string FExpressionLiteral;
  TExpTokenHolder FExpressionTokens;  // the column's name, with its data type
  std::string FNewExpressionLiteral;
  TExpTokenHolder FNewExpressionTokens;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
};

class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery* Owner) : FDataQuery(Owner) {}

  TDataQuery* FDataQuery;
  std::string FFieldName;
  bool FDescending = false;
  std::string FExpressionLiteral;
  TExpTokenHolder FExpressionTokens;
};

class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* Owner) : FDataQuery(Owner) {}

  TDataQuery* FDataQuery;
  std::string FIndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> FFieldsList;
  bool FUnique = false;
  bool FCaseInsensitive = false;
  TIndexCompression FCompressionLevel = icNone;
  bool FNoKeyStats = false;
  bool FAddIndex = false;
  bool FRedefineIndex = false;
  bool FDropIndex = false;
  bool FTextIndex = false;
  int32_t FLine = 0;  // source position, for messages
  int32_t FColumn = 0;
};

class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery* Owner) : FDataQuery(Owner) {}

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;  // select-item number when the item is a number
  bool FDescending = false;
  std::string FExpressionLiteral;  // with the direction word
  TExpTokenHolder FExpressionTokens;
};

class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* Owner) : FDataQuery(Owner) {}

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;  // select-item number when the item is a number
  std::string FExpressionLiteral;
  TExpTokenHolder FExpressionTokens;
};

}  // namespace kolvex
