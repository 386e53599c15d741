// A custom function node: its arguments described to the engine's
// custom-function hook as field definitions over one input record.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/eval/evaluation_values.h"
#include "engine/expr/eval/expression_evaluator.h"

namespace kolvex {

namespace {

// The name the hook sees for argument Number (from 1): a column as
// source_column_N, any other value as Param_N.
std::string ParameterName(const TExpToken& Function, const TExpToken& Arg, std::size_t Number,
                          const TEvaluationServices* Services) {
  std::string Name;
  if (Arg.FTokenType == etFIELD) {
    std::string SourceName = Arg.FSourceAlias;
    const auto SourceCursor = Services != nullptr ? Services->DataSourceCursor : nullptr;
    if (Function.FDataSource != nullptr && Arg.FDataSource != nullptr && SourceCursor != nullptr)
      if (const TReadCursor* Cursor = SourceCursor(Arg.FDataSource))
        SourceName = Cursor->TableName();
    Name = SourceName + "_" + Arg.FFieldName + "_" + std::to_string(Number);
  } else {
    Name = "Param_" + std::to_string(Number);
  }
  return CutName(std::move(Name), kMaxFieldNameLength);
}

// Whether the argument passes a value: not NULL, and a string other than
// CHAR keeps some text once its trailing blanks are gone.
bool HasValue(const TExpToken& Arg, uint8_t DataType, uint8_t* Value, int32_t Size) {
  if (Arg.FIsNull) return false;
  if (DataType != kDataTypeString || Arg.FSubType == kSubTypeFixedChar) return true;
  char* Text = reinterpret_cast<char*>(Value);
  std::size_t Length = strnlen(Text, static_cast<std::size_t>(std::max(Size, 0)));
  while (Length > 0 && Text[Length - 1] == ' ') Text[--Length] = '\0';
  return Length > 0;
}

}  // namespace

void EvaluateCustomFunction(TExpToken* ExpToken, const uint8_t* RecordBuffer, void* ClientData,
                            int32_t LocaleID, pEvaluateFieldCallback* FieldCallback,
                            const TEvaluationServices* Services) {
  TExpToken& Token = *ExpToken;
  TDataEngine& Engine = GetDataEngine();
  if (Token.FFunctionDefinition == nullptr)
    Token.FFunctionDefinition = Engine.GetFunctionDefinitionByName(Token.FTokenLiteral);
  const std::size_t ParamCount =
      Token.FFunctionDefinition != nullptr
          ? std::min<std::size_t>(Token.FFunctionDefinition->ParamCount, Token.ArgumentCount())
          : 0;
  std::vector<TFieldDefinition> Definitions(ParamCount);
  std::size_t RecordSize = 0;
  for (std::size_t i = 0; i < ParamCount; ++i) {
    TExpToken* Arg = Token.GetArgumentExpToken(i);
    EvaluateExpToken(Arg, RecordBuffer, ClientData, LocaleID, FieldCallback, Services);
    TFieldDefinition& Definition = Definitions[i];
    Definition.FieldNum = static_cast<uint16_t>(i + 1);
    Definition.FieldName = ParameterName(Token, *Arg, i + 1, Services);
    Definition.DataType = Arg->GetParamDataType();
    Definition.SubType = Arg->GetParamSubType();
    Definition.DataSize = static_cast<uint16_t>(Arg->GetParamDataSize());
    Definition.DataDecimals = Arg->FDataDecimals;
    Definition.Offset = static_cast<uint16_t>(RecordSize);
    RecordSize += static_cast<std::size_t>(Arg->GetParamDataSize()) + 1;
  }
  // Each argument: a flag byte (1 = has a value), then its value.
  std::vector<uint8_t> Record(RecordSize);
  for (std::size_t i = 0; i < ParamCount; ++i) {
    const TExpToken& Arg = *Token.GetArgumentExpToken(i);
    uint8_t* Value = Record.data() + Definitions[i].Offset + 1;
    Arg.GetParamValue(Value);
    Record[Definitions[i].Offset] =
        HasValue(Arg, Definitions[i].DataType, Value, Definitions[i].DataSize) ? 1 : 0;
  }
  std::optional<std::vector<uint8_t>> Result;
  try {
    std::string Name = Token.FTokenLiteral;
    std::transform(Name.begin(), Name.end(), Name.begin(),
                   [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
    Result = Engine.CustomFunction(Name, static_cast<uint16_t>(ParamCount), Definitions.data(),
                                   Record.data(), Token.FDataType, Token.FSubType);
  } catch (...) {
    // A failing function answers NULL; the row goes on.
    Result.reset();
  }
  if (!Result) {
    SetNullValue(Token);
    return;
  }
  Token.SetDataSize(static_cast<int32_t>(Result->size()));
  if (!Result->empty()) std::memcpy(Token.Value(), Result->data(), Result->size());
}

}  // namespace kolvex
