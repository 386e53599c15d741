// A Kolvex SQL statement prepared once and run many times with the values
// of its `?` parameters, as an SQLite statement is bound and stepped again.
// The values are numbers: each parameter is a float or an integer, as the
// statement's column wants it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex::bench {

class TKolvexStatement {
 public:
  // ParameterTypes: kDataTypeFloat or kDataTypeInteger, one per `?` in
  // marker order.
  TKolvexStatement(TDataDirectory& Directory, const std::string& Sql,
                   const std::vector<uint8_t>& ParameterTypes = {})
      : FStatement(Directory) {
    FStatement.PrepareStatement(Sql, 1, 1);
    // Each value takes its null-flag byte, then its bytes.
    uint16_t offset = 0;
    for (std::size_t p = 0; p < ParameterTypes.size(); ++p) {
      const uint16_t size = ParameterTypes[p] == kDataTypeFloat ? 8 : 4;
      FDefinitions.push_back(MakeFieldDefinition(static_cast<uint16_t>(p + 1),
                                                 "P" + std::to_string(p + 1), ParameterTypes[p], 0,
                                                 0, size, offset));
      offset = static_cast<uint16_t>(offset + 1 + size);
    }
    FValues.resize(offset);
    for (const TFieldDefinition& definition : FDefinitions) FPointers.push_back(&definition);
  }
  TKolvexStatement(const TKolvexStatement&) = delete;
  TKolvexStatement& operator=(const TKolvexStatement&) = delete;

  // Runs the statement with Values (one per parameter) and returns its
  // result, positioned before the first row; valid until the next run.
  TDataCursor& Run(std::span<const double> Values = {}) {
    for (std::size_t p = 0; p < FDefinitions.size(); ++p) {
      uint8_t* at = FValues.data() + FDefinitions[p].Offset;
      at[0] = 1;
      if (FDefinitions[p].DataType == kDataTypeFloat) {
        std::memcpy(at + 1, &Values[p], sizeof(double));
      } else {
        const int32_t value = static_cast<int32_t>(Values[p]);
        std::memcpy(at + 1, &value, sizeof value);
      }
    }
    TDataCursor* result = nullptr;
    std::string plan;
    FStatement.ExecuteStatement(result, FPointers, FValues.data(), false, plan);
    FRecord.resize(result->RecordSize());
    result->SetToBegin();
    FResult = result;
    return *result;
  }

  // The next row of the last run's result into the statement's record
  // image; false after the last.
  bool NextRow() { return FResult->GetNextRecord(FRecord.data()) != KOLVEX_EOF; }
  // A number of the current row (a float, a large or a plain integer
  // field); none for NULL.
  std::optional<double> Number(int32_t Field) const {
    switch (FResult->GetFieldDefinitionByPos(Field).DataType) {
      case kDataTypeFloat:
        return Value<double>(Field);
      case kDataTypeLargeInt:
        return Value<int64_t>(Field);
      default:
        return Value<int32_t>(Field);
    }
  }

 private:
  template <typename TNumber>
  std::optional<double> Value(int32_t Field) const {
    TNumber value = 0;
    bool blank = false;
    FResult->GetField(Field, FRecord.data(), &value, blank);
    if (blank) return std::nullopt;
    return static_cast<double>(value);
  }

  TQueryStatement FStatement;
  std::vector<TFieldDefinition> FDefinitions;
  std::vector<const TFieldDefinition*> FPointers;
  std::vector<uint8_t> FValues;  // the parameters' record image
  TDataCursor* FResult = nullptr;
  std::vector<uint8_t> FRecord;
};

}  // namespace kolvex::bench
