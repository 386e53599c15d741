#include "engine/sql/execute/merge_results.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/read/blob_copy.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/read/field_conversion.h"
#include "engine/sql/execute/result_rows.h"
#include "engine/sql/execute/sub_queries.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

constexpr uint8_t kValuePresent = 1;
constexpr char kMergeIndexName[] = "Merge";

bool IsIntersect(TMergeType MergeType) {
  return MergeType == mtIntersect || MergeType == mtIntersectAll;
}

bool IsAllForm(TMergeType MergeType) {
  return MergeType == mtUnionAll || MergeType == mtIntersectAll || MergeType == mtExceptAll;
}

// ---- Canonical images ----

// Zeroes in Record what no value consists of, over the visible non-BLOB
// fields the record hash covers; true when something changed.
bool CanonicalizeRow(const TDataCursor& Result, uint8_t* Record) {
  bool Changed = false;
  for (uint16_t Pos = 1; Pos <= Result.FieldCount(); ++Pos) {
    const TFieldDefinition& Field = Result.GetFieldDefinitionByPos(Pos);
    if (Field.Hidden || Field.DataType == kDataTypeBlob) continue;
    uint8_t* Value = Record + Field.Offset + 1;
    const auto ZeroFrom = [&](std::size_t From) {
      for (std::size_t i = From; i < Field.DataSize; ++i) {
        Changed = Changed || Value[i] != 0;
        Value[i] = 0;
      }
    };
    if (Record[Field.Offset] != kValuePresent) {
      ZeroFrom(0);
      continue;
    }
    if (Field.DataType == kDataTypeString) {
      std::size_t End = 0;
      if (Field.SubType == kSubTypeWideChar) {
        while (End + 1 < Field.DataSize && (Value[End] != 0 || Value[End + 1] != 0)) End += 2;
      } else {
        while (End < Field.DataSize && Value[End] != 0) ++End;
      }
      ZeroFrom(End);
    } else if (Field.DataType == kDataTypeFloat) {
      double Number = 0;
      std::memcpy(&Number, Value, sizeof Number);
      if (Number == 0 && std::signbit(Number)) {
        Number = 0;
        std::memcpy(Value, &Number, sizeof Number);
        Changed = true;
      }
    }
  }
  return Changed;
}

// The first block's rows as generated, made canonical in place, so that
// their stored hashes are those that merged rows are looked up by.
void CanonicalizeResultRows(TDataCursor& Result) {
  std::vector<uint8_t> Record(Result.RecordSize());
  std::vector<uint8_t> Canonical(Result.RecordSize());
  Result.SetToBegin();
  while (Result.GetNextRecord(Record.data()) == KOLVEX_NONE) {
    Canonical = Record;
    if (!CanonicalizeRow(Result, Canonical.data())) continue;
    Result.CheckError(Result.GetCurrentRecord(Record.data(), true), "");
    CanonicalizeRow(Result, Record.data());
    RewriteResultRow(Result, Record.data());
  }
}

// ---- The Merge index ----

// The index over the rows present while one operand merges; dropped, with
// the primary order selected again, however the merge ends.
class TMergeIndex {
 public:
  TMergeIndex(TDataCursor& Result, TMergeType MergeType) : FResult(Result) {
    TIndexDefinition Index;
    Index.IndexName = kMergeIndexName;
    Index.KeyFieldCount = 1;
    Index.KeyFields[0] = kRecordHashFieldNum;
    Index.KeyCompressionType = kCompressionDuplicateByte;
    Index.NoKeyStatistics = true;
    Index.KeyUnique = !IsAllForm(MergeType);
    // A unique index keeps one row of each hash: the left side made
    // distinct.
    Result.AddSecondaryIndex(Index, true);
    try {
      Result.SetIndexName(kMergeIndexName);
    } catch (...) {
      Result.DeleteIndex(kMergeIndexName);
      throw;
    }
  }
  TMergeIndex(const TMergeIndex&) = delete;
  TMergeIndex& operator=(const TMergeIndex&) = delete;
  ~TMergeIndex() {
    try {
      FResult.ResetRange();
      FResult.DeleteIndex(kMergeIndexName);
      FResult.SetIndexPos(0);
    } catch (...) {
      // Raised only on the way out of a failure: that one is reported.
    }
  }

 private:
  TDataCursor& FResult;
};

// ---- Merging one operand ----

class TOperandMerge {
 public:
  TOperandMerge(TDataQuery& Query, TDataQuery& Operand)
      : FQuery(Query),
        FResult(*Query.FResultTable),
        FOperand(*Operand.FResultTable),
        FMergeType(Operand.FMergeType),
        FRecord(FResult.RecordSize()),
        FFound(FResult.RecordSize()),
        FOperandRecord(FOperand.RecordSize()) {
    for (const auto& Column : Query.FResultFields)
      if (!Column->FIsHidden)
        FTargets.push_back(&FResult.GetPhysicalFieldDefinitionByNumber(Column->FResultNum));
    for (uint16_t Pos = 1; Pos <= FOperand.FieldCount(); ++Pos)
      if (!FOperand.GetFieldDefinitionByPos(Pos).Hidden) FSources.push_back(Pos);
    std::size_t Widest = 0;
    for (const TFieldDefinition* Target : FTargets)
      Widest = std::max<std::size_t>(Widest, Target->DataSize);
    for (uint16_t Pos : FSources)
      Widest = std::max<std::size_t>(Widest, FOperand.GetFieldDefinitionByPos(Pos).DataSize);
    FValue.resize(Widest + kConversionRoom);
    // Preparation refused operands whose column counts differ.
    KOLVEX_DEBUG_CHECK(FSources.size() == FTargets.size());
  }

  void Run() {
    FOperand.SetToBegin();
    while (FOperand.GetNextRecord(FOperandRecord.data()) == KOLVEX_NONE) {
      BuildRow();
      if (FMergeType == mtUnionAll) {
        AppendResultRow(FResult, FRecord.data(), false);
        continue;
      }
      TDataCursor::PutRecordHash(FRecord.data(), FResult.CalcRecordHash(FRecord.data()));
      const bool Found = FResult.ExactFind(FRecord.data(), FFound.data());
      switch (FMergeType) {
        case mtUnion:
          if (Found)
            DiscardRowBlobs(FResult, FRecord.data());
          else
            AppendResultRow(FResult, FRecord.data(), false);
          break;
        case mtIntersect:
          if (Found && !Marked(FFound.data())) Mark();
          DiscardRowBlobs(FResult, FRecord.data());
          break;
        case mtIntersectAll:
          if (Found) MarkFirstUnmarkedOfHash();
          DiscardRowBlobs(FResult, FRecord.data());
          break;
        default:  // EXCEPT and EXCEPT ALL: one left row per operand row
          if (Found) FResult.DeleteRecord(FFound.data(), true);
          DiscardRowBlobs(FResult, FRecord.data());
      }
    }
  }

 private:
  // The operand's current row as a new result row, its values in the first
  // block's column types, canonical.
  void BuildRow() {
    FResult.InitRecord(FRecord.data());
    for (std::size_t Column = 0; Column < FTargets.size(); ++Column) {
      const TFieldDefinition& Target = *FTargets[Column];
      const uint16_t SourcePos = FSources[Column];
      const TFieldDefinition& Source = FOperand.GetFieldDefinitionByPos(SourcePos);
      std::fill(FValue.begin(), FValue.end(), uint8_t{0});
      bool Blank = false;
      FOperand.GetField(SourcePos, FOperandRecord.data(), FValue.data(), Blank);
      if (Blank) continue;
      if (Target.DataType == kDataTypeBlob) {
        CopyBlobValue(FOperand, SourcePos, FOperandRecord.data(), FResult, Target.FieldNum,
                      FRecord.data());
        continue;
      }
      if ((Source.DataType != Target.DataType || Source.DataDecimals != Target.DataDecimals) &&
          !ConvertToField(Source.DataType, Source.DataSize, Source.DataDecimals, Target, FValue))
        FQuery.QueryStatement().ExecuteError(
            "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
            "operation");
      FResult.PutPhysicalField(Target.FieldNum, FRecord.data(), FValue.data(), false);
    }
    CanonicalizeRow(FResult, FRecord.data());
  }

  uint16_t MarkField() const { return FResult.PhysicalFieldCount(); }

  bool Marked(const uint8_t* Record) const {
    bool Blank = true;
    uint16_t Value = 0;
    FResult.GetPhysicalField(MarkField(), Record, &Value, Blank);
    return !Blank;
  }

  // Marks the found row, the current one.
  void Mark() {
    FResult.CheckError(FResult.GetCurrentRecord(FFound.data(), true), "");
    const uint16_t True = 1;
    FResult.PutPhysicalField(MarkField(), FFound.data(), &True, false);
    RewriteResultRow(FResult, FFound.data());
  }

  void MarkFirstUnmarkedOfHash() {
    FResult.SetRange(false, FRecord.data(), 0, FRecord.data(), 0);
    struct TRangeGone {
      TDataCursor& Cursor;
      ~TRangeGone() { Cursor.ResetRange(); }
    } Restore{FResult};
    FResult.SetToBegin();
    while (FResult.GetNextRecord(FFound.data()) == KOLVEX_NONE) {
      if (Marked(FFound.data())) continue;
      Mark();
      return;
    }
  }

  TDataQuery& FQuery;
  TDataCursor& FResult;
  TDataCursor& FOperand;
  TMergeType FMergeType;
  std::vector<const TFieldDefinition*> FTargets;  // the first block's visible columns
  std::vector<uint16_t> FSources;                 // the operand's, by logical position
  std::vector<uint8_t> FRecord;
  std::vector<uint8_t> FFound;
  std::vector<uint8_t> FOperandRecord;
  std::vector<uint8_t> FValue;
};

// After an INTERSECT operand: the rows it marked stay, the others go. With
// KeepMarks false the marks are cleared for a later INTERSECT, so that a
// row marked now counts as unmatched there until an operand row of its own
// matches it.
void KeepMarkedRows(TDataCursor& Result, bool KeepMarks) {
  const uint16_t MarkField = Result.PhysicalFieldCount();
  std::vector<uint8_t> Record(Result.RecordSize());
  Result.SetToBegin();
  // A deleted row's successor becomes the current row.
  uint16_t Read = Result.GetNextRecord(Record.data());
  while (Read == KOLVEX_NONE) {
    bool Blank = true;
    uint16_t Value = 0;
    Result.GetPhysicalField(MarkField, Record.data(), &Value, Blank);
    if (Blank) {
      Result.DeleteRecord(Record.data(), true);
      Read = Result.GetCurrentRecord(Record.data(), false);
      continue;
    }
    if (!KeepMarks) {
      Result.CheckError(Result.GetCurrentRecord(Record.data(), true), "");
      Result.PutPhysicalField(MarkField, Record.data(), nullptr, false);
      RewriteResultRow(Result, Record.data());
    }
    Read = Result.GetNextRecord(Record.data());
  }
}

bool LaterIntersect(const TDataQuery& Query, std::size_t After) {
  for (std::size_t i = After + 1; i < Query.FMergeQueries.size(); ++i)
    if (IsIntersect(Query.FMergeQueries[i]->FMergeType)) return true;
  return false;
}

}  // namespace

bool ExecuteMergeOperands(TDataQuery& Query) {
  for (const auto& Operand : Query.FMergeQueries)
    if (!ExecuteChildSelect(*Operand)) return false;
  return true;
}

void MergeResults(TDataQuery& Query) {
  if (Query.FMergeQueries.empty()) return;
  TDataCursor& Result = *Query.FResultTable;
  Result.Refresh();
  Result.SetIndexPos(0);
  bool Canonical = false;
  for (std::size_t i = 0; i < Query.FMergeQueries.size(); ++i) {
    TDataQuery& Operand = *Query.FMergeQueries[i];
    if (Operand.FMergeType == mtUnionAll) {
      TOperandMerge(Query, Operand).Run();
      continue;
    }
    if (!Canonical) CanonicalizeResultRows(Result);
    Canonical = true;
    {
      TMergeIndex Index(Result, Operand.FMergeType);
      TOperandMerge(Query, Operand).Run();
      if (IsIntersect(Operand.FMergeType)) KeepMarkedRows(Result, !LaterIntersect(Query, i));
    }
  }
  Result.SetIndexPos(0);
}

}  // namespace kolvex
