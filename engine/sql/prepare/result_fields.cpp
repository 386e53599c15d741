/*
 * Turns a SELECT block's parsed list into finished result columns. BuildResultFields drives the
 * order: hidden columns are appended, stars expanded, trees typed, then columns numbered, bound to
 * a source table and named, and aggregate calls inside expressions are redirected to their hidden
 * columns. The position in Query.FResultFields is the shared key: the star flags run parallel to
 * it and the result number is position plus one, so the list must keep its length and order once
 * the stars are gone. The passes also set flags on the query, such as FContainsCalcFields and
 * FContainsNonCalcFields, which the closing checks read.
 */
#include "engine/sql/prepare/result_fields.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/prepare/column_lookup.h"
#include "engine/sql/prepare/result_names.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

bool IsAggregateCall(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etFUNC &&
         IsAggregateOperator(Token->FTokenOperator);
}

// ---- Stars ----

std::vector<TSourceTable*> TablesInOutputOrder(const TDataQuery& Query) {
  // FSourceTables may stand in join order, which is not the order a star shows, so a separate list
  // of pointers is sorted and the block's own order stays untouched.
  std::vector<TSourceTable*> Tables;
  for (const auto& Table : Query.FSourceTables) Tables.push_back(Table.get());
  std::stable_sort(Tables.begin(), Tables.end(), [](const TSourceTable* A, const TSourceTable* B) {
    return A->FOutputOrder < B->FOutputOrder;
  });
  return Tables;
}

// Replaces every "*" item without an aggregate by the columns it stands for.
// Returns, by position in the select list, whether a column is one of
// those: their nodes are bound to their fields as made, with no name left
// to look up.
std::vector<bool> ExpandStars(TDataQuery& Query) {
  // Kept in step with FResultFields through the erase and the inserts. For the list a, *, b over a
  // table of three visible fields, the star at position 1 gives way to positions 1 to 3, the scan
  // goes on at 4 with b, and the flags end as false, true, true, true, false.
  std::vector<bool> FromStar(Query.FResultFields.size(), false);
  for (std::size_t Position = 0; Position < Query.FResultFields.size();) {
    TResultField& Item = *Query.FResultFields[Position];
    // COUNT(*) has the field name "*" too, but its calculation type keeps it one column;
    // BindResultField resolves it.
    if (Item.FFieldName != "*" || Item.FCalculationType != rcNone) {
      ++Position;
      continue;
    }
    TExpToken& Star = *Item.FExpressionTokens;
    if (!Item.FAutoResultName)
      Query.Verifier().GeneralError(Item.FResultExpressionTokens.get(),
                                     "Invalid use of column correlation name " + Item.FResultName);
    std::vector<TSourceTable*> Tables;
    if (Item.FAliasName.empty()) {
      Tables = TablesInOutputOrder(Query);
    } else {
      int32_t FieldNum = 0;
      TSourceTable* Table = FindSourceTable(Query, Item.FAliasName, "*", FieldNum, true);
      if (Table == nullptr) Query.Verifier().ExpectedExpressionError(&Star, "column name");
      Tables.push_back(Table);
    }
    // Item and Star are destroyed by the erase below, so their place in the text is copied first.
    const int32_t Line = Star.FLine;
    const int32_t Column = Star.FColumn;
    Query.FResultFields.erase(Query.FResultFields.begin() + static_cast<std::ptrdiff_t>(Position));
    FromStar.erase(FromStar.begin() + static_cast<std::ptrdiff_t>(Position));
    const std::size_t First = Position;
    // Position moves past the inserted columns, so they are not scanned again; a table without
    // visible fields leaves it at First and adds nothing.
    for (TSourceTable* Table : Tables) AddTableColumns(Query, *Table, Position, Line, Column);
    FromStar.insert(FromStar.begin() + static_cast<std::ptrdiff_t>(First), Position - First, true);
  }
  return FromStar;
}

// ---- Types ----

// Result sizes, cut to a string's largest value, and the checks on a
// column's type. TreeSize is the size the verifier gave the tree.
void CheckResultType(const TDataQuery& Query, TResultField& Field, TExpToken& Tree,
                     int32_t TreeSize) {
  TExpressionVerifier& Verifier = Query.Verifier();
  switch (Field.FResultDataType) {
    case kDataTypeString:
      // An empty string constant has no length to give the column.
      if (Field.FResultDataSize <= 1) Field.FResultDataSize = kMaxStringValueSize;
      break;
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      // Tested on the size before CutSize: 512 passes, 513 raises. A size of 0 takes the full 512
      // below.
      if (TreeSize > kMaxResultBytesSize)
        Verifier.GeneralError(&Tree, "Maximum field size (" + std::to_string(kMaxResultBytesSize) +
                                         ") exceeded for column expression " +
                                         Field.FExpressionLiteral);
      if (Field.FResultDataSize == 0) Field.FResultDataSize = kMaxResultBytesSize;
      break;
    case 0:
      // Only an untyped NULL leaves a column without a type.
      Verifier.GeneralError(&Tree, "Invalid column expression");
    default:
      break;
  }
}

// Sizes are stored in 16 bits, where a bare cast would wrap 65537 to 1; a negative size becomes 0.
uint16_t CutSize(int32_t Size) {
  return static_cast<uint16_t>(std::clamp<int32_t>(Size, 0, kMaxStringValueSize));
}

// Verifies the column's tree, unless it is a column node bound as made,
// and takes the source and result types from it.
void TypeResultField(TDataQuery& Query, TResultField& Field, bool BoundAsMade) {
  TExpToken* Tree = Field.FExpressionTokens.get();
  if (!BoundAsMade) {
    TExpressionVerifier& Verifier = Query.Verifier();
    Verifier.SetFieldCallback(&Query, ResolveSourceField);
    Verifier.VerifyExpression(Tree, false, true);
  }
  // For SUM(x) the source type is that of x and the result type that of the call. For a call
  // without an argument, or an expression such as SUM(x) + 1 whose root is no aggregate call, both
  // come from the tree itself.
  const TExpToken* Source = Tree;
  if (IsAggregateCall(Tree) && Tree->GetArgumentExpToken(0) != nullptr)
    Source = Tree->GetArgumentExpToken(0);
  Field.FDataType = Source->FDataType;
  Field.FSubType = Source->FSubType;
  Field.FDataSize = CutSize(Source->DataSize());
  Field.FDataDecimals = Source->FDataDecimals;
  Field.FResultDataType = Tree->FDataType;
  Field.FResultSubType = Tree->FSubType;
  Field.FResultDataSize = CutSize(Tree->DataSize());
  Field.FResultDataDecimals = Tree->FDataDecimals;
  CheckResultType(Query, Field, *Tree, Tree->DataSize());
  if (Field.FResultDataType == kDataTypeBlob) {
    Query.FHasBlobFields = true;
    if (Field.FIsExpression) Query.FHasBlobExpressions = true;
  }
}

// ---- Numbers, sources and names ----

// BoundAsMade: a column a star stood for, whose source table and alias
// were set as it was made: no name is looked up for it.
void BindResultField(TDataQuery& Query, std::size_t Position, bool BoundAsMade,
                     TResultNames& Names) {
  TResultField& Field = *Query.FResultFields[Position];
  const TExpToken* Tree = Field.FExpressionTokens.get();
  Field.FResultNum = static_cast<uint16_t>(Position + 1);
  int32_t FieldNum = 0;
  std::string ColumnName;
  // SUM(x) + 1 has no calculation type of its own; it sets this flag through its hidden SUM(x)
  // column, which passes through here as well.
  if (Field.FCalculationType != rcNone) {
    Query.FContainsCalcFields = true;
    if (Field.FFieldName == "*") {
      // COUNT(*) reads its table's first column, and counts rows whatever it
      // holds.
      Field.FCountAll = true;
      TSourceTable* Table = FindSourceTable(Query, Field.FAliasName, "*", FieldNum, true);
      if (Table == nullptr) Query.Verifier().ExpectedExpressionError(Tree, "column name");
      // The star gives way to a real field name and number, while ColumnName keeps "*", so that
      // the column is named "Count Of *".
      Field.FFieldName = Table->FindFirstFieldName(FieldNum);
      Field.FFieldNum = static_cast<uint16_t>(FieldNum);
      ColumnName = "*";
    } else if (!Field.FIsExpression) {
      Field.FFieldNum = Tree->GetArgumentExpToken(0)->FFieldNumber;
      ColumnName = Field.FFieldName;
    }
  } else if (!Field.FIsExpression) {
    Field.FFieldNum = Tree->FFieldNumber;
    ColumnName = Field.FFieldName;
    Query.FContainsNonCalcFields = true;
  } else if (Tree == nullptr || ExpTokenContainsNonAggregateField(Tree)) {
    Query.FContainsNonCalcFields = true;
  }
  if (!BoundAsMade) {
    TSourceTable* Source = FindSourceTable(Query, Field.FAliasName,
                                           Field.FIsExpression ? std::string() : Field.FFieldName,
                                           FieldNum, Field.FIsExpression);
    if (Source == nullptr) Query.Verifier().ExpectedExpressionError(Tree, "column name");
    Field.FSourceTable = Source;
    Field.FAliasName = Source->AliasName();
  }
  // Names are given in list order: two columns ID become ID and ID_1. Hidden columns come last, so
  // in a clash they take the suffix and the visible column keeps its name.
  Field.FResultName = Names.Take(ColumnName, Field.FResultName, Field.FCalculationType);
}

// Every aggregate call in an expression column becomes a column node on
// the call's hidden result column, which the finished result record holds.
void PrepareAggregateExpression(TExpToken* Token) {
  if (Token == nullptr) return;
  if (IsAggregateCall(Token)) {
    // The cast relies on FDataSource of such a call pointing to its hidden result field. The walk
    // stops here, so the call's arguments are not visited.
    MakeResultColumnNode(*Token, *static_cast<const TResultField*>(Token->FDataSource));
    return;
  }
  PrepareAggregateExpression(Token->FLeftExpToken);
  PrepareAggregateExpression(Token->FRightExpToken);
  for (TExpToken* Argument : Token->FArgumentExpTokens) PrepareAggregateExpression(Argument);
}

// ---- Set operations ----

std::vector<const TResultField*> VisibleColumns(const TDataQuery& Query) {
  // SUM(x) + 1 fills two result fields, but only the visible one counts when set operations match
  // columns.
  std::vector<const TResultField*> Columns;
  for (const auto& Field : Query.FResultFields)
    if (!Field->FIsHidden) Columns.push_back(Field.get());
  return Columns;
}

bool IsBlobType(uint8_t DataType) {
  return DataType == kDataTypeBlob;
}

void CheckMergeColumns(TDataQuery& Query) {
  TExpressionVerifier& Verifier = Query.Verifier();
  // The merged blocks' columns are read as finished, with stars expanded and types set, so those
  // blocks must have been built before this one.
  const std::vector<const TResultField*> Columns = VisibleColumns(Query);
  for (const auto& Merge : Query.FMergeQueries) {
    const std::vector<const TResultField*> Others = VisibleColumns(*Merge);
    TExpToken* At = Merge->FResultFields.empty()
                        ? Query.FResultFields.back()->FExpressionTokens.get()
                        : Merge->FResultFields.front()->FExpressionTokens.get();
    // The loop below indexes both lists by the same i, so unequal counts have to end here.
    if (Others.size() != Columns.size())
      Verifier.GeneralError(At,
                            "The number of columns in queries involved in a UNION, INTERSECT, or "
                            "EXCEPT operation must match");
    const bool WithoutAll = Merge->FMergeType == mtUnion || Merge->FMergeType == mtIntersect ||
                            Merge->FMergeType == mtExcept;
    for (std::size_t i = 0; i < Columns.size(); ++i) {
      TExpToken* Left = Columns[i]->FExpressionTokens.get();
      TExpToken* Right = Others[i]->FExpressionTokens.get();
      // Testing the left column is enough, since a BLOB on the right alone fails the pairing check
      // below.
      if (WithoutAll && IsBlobType(Columns[i]->FResultDataType))
        Verifier.GeneralError(Left,
                              "You cannot perform a UNION, INTERSECT, or EXCEPT operation without "
                              "the ALL clause on queries containing BLOB columns");
      Verifier.CheckArgumentTypes(Left, Right, false);
      if (IsBlobType(Columns[i]->FResultDataType) != IsBlobType(Others[i]->FResultDataType))
        Verifier.ExpectedTypesError(Right, TDataTypeSet{kDataTypeBlob}, TSubTypeSet{});
    }
  }
}

}  // namespace

void AddTableColumns(TDataQuery& Query, TSourceTable& Table, std::size_t& Position, int32_t Line,
                     int32_t Column) {
  for (const TFieldDefinition* Definition : VisibleFields(Table)) {
    auto Field = std::make_unique<TResultField>(&Query);
    // The node is bound to its field here. TypeResultField then skips verification and
    // BindResultField the table lookup, so both rely on the members set below.
    Field->FExpressionTokens.reset(NewColumnNode(Query, Table, *Definition, Line, Column));
    Field->FSourceTable = &Table;
    Field->FAliasName = Table.AliasName();
    Field->FExpressionLiteral = Definition->FieldName;
    Field->SetFieldName(Definition->FieldName);
    Field->FFieldNum = Definition->FieldNum;
    // Inserting at the growing Position keeps field order: from position 4, three fields land at
    // 4, 5 and 6. At a fixed position they would come out reversed.
    Query.FResultFields.insert(Query.FResultFields.begin() + static_cast<std::ptrdiff_t>(Position),
                               std::move(Field));
    ++Position;
  }
}

void BuildResultFields(TDataQuery& Query) {
  TExpressionVerifier& Verifier = Query.Verifier();
  // Appended before the stars are expanded, so hidden columns stay behind the items and are typed
  // and numbered with them. Only the owning pointers move; the TResultField objects stay in place,
  // so pointers to them from aggregate calls remain valid.
  for (auto& Hidden : Query.FHiddenResultFields) Query.FResultFields.push_back(std::move(Hidden));
  Query.FHiddenResultFields.clear();
  const std::vector<bool> FromStar = ExpandStars(Query);
  // Counted with the stars expanded and the hidden columns included; index 1024 is the first
  // column beyond the limit.
  if (Query.FResultFields.size() > kMaxResultColumns)
    Verifier.GeneralError(
        Query.FResultFields[kMaxResultColumns]->FExpressionTokens.get(),
        "Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
  for (std::size_t Position = 0; Position < Query.FResultFields.size(); ++Position) {
    TResultField& Field = *Query.FResultFields[Position];
    // Typing comes before the second loop because BindResultField reads field numbers from the
    // verified trees.
    if (Field.FExpressionTokens != nullptr) TypeResultField(Query, Field, FromStar[Position]);
  }
  TResultNames Names;
  for (std::size_t Position = 0; Position < Query.FResultFields.size(); ++Position)
    BindResultField(Query, Position, FromStar[Position], Names);
  // Has to follow both loops: hidden columns are last in the list, so their types, numbers and
  // names are complete only now, and BindResultField's test for fields outside aggregates needs
  // the calls still in the trees.
  if (Query.FHasAggregateCalcs)
    for (const auto& Field : Query.FResultFields)
      if (Field->FIsAggregateExpression) PrepareAggregateExpression(Field->FExpressionTokens.get());

  // SELECT x, SUM(y) sets both flags and is rejected without GROUP BY. So is x + SUM(y), where the
  // hidden SUM(y) column is the one found and reported.
  if (Query.FContainsCalcFields && Query.FContainsNonCalcFields && !Query.FGroupedResult)
    for (const auto& Field : Query.FResultFields)
      if (Field->FCalculationType != rcNone)
        Verifier.GeneralError(Field->FExpressionTokens.get(),
                              "Invalid use of aggregate function(s), the necessary GROUP BY "
                              "clause is missing");
  if (Query.FSubSelectType == stSubSelect && Query.FResultFields.size() > 1)
    Verifier.GeneralError(Query.FResultFields[1]->FExpressionTokens.get(),
                          "The number of columns in an IN sub-query cannot be more than 1");
  CheckMergeColumns(Query);
}

}  // namespace kolvex
