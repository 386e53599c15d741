// Computed fields of a cursor: their expressions evaluated over a record of
// the table and stored into it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/expression_field_calculator.h"
#include "engine/expr/tests/grammar_test_support.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {
namespace {

using grammar_test::GrammarTest;

// Resolves the columns of the cursor given as ClientData.
bool ResolveCursorColumn(void* ClientData, TExpToken* Column) {
  // ClientData must be the same cursor pointer that Expression hands to SetFieldCallback, because
  // the cast is unchecked. Number, type, subtype and size come from the physical definition, so a
  // column resolves by name whatever field mapping is set.
  const auto& Cursor = *static_cast<const TDataCursor*>(ClientData);
  const TFieldDefinition& Field = Cursor.GetPhysicalFieldDefinitionByName(Column->FFieldName);
  Column->FFieldNumber = Field.FieldNum;
  Column->FDataType = Field.DataType;
  Column->FSubType = Field.SubType;
  Column->SetDataSize(Field.DataSize);
  return true;
}

// Builds a one-table database in a temporary folder and opens a cursor on it for each test. Folder
// is declared first, so it is destroyed last, after the destructor body has released the cursor
// and closed the session.
class ExpressionFieldsTest : public GrammarTest {
 protected:
  ExpressionFieldsTest() {
    testing::InitializeTestEngine();
    Session = &testing::StartTestSession();
    Directory = &Session->OpenDataDirectory("Parts", Folder.path() + "/", false, false);
    // Num, Name and a memo Notes.
    std::vector<TFieldDefinition> Fields = testing::TestFields(true);
    Fields[2].SubType = kSubTypeMemo;
    TDataTable& Table = Directory->CreateDataTable("Parts", 0, 1, 2, false, "", "Op amps", 1024,
                                                   512, -1, Fields, {}, false, false, false);
    // The table is closed after its creation; the cursor then opens it by name.
    Directory->CloseDataTable(Table, true, false, false, false);
    Cursor = std::make_unique<TDataCursor>(*Directory);
    Cursor->SetTableName("Parts");
    Cursor->SetResultSet(true);
    Cursor->OpenCursor();
  }
  ~ExpressionFieldsTest() override {
    // The cursor was built on the session's directory, so it has to go before the session is
    // closed.
    Cursor.reset();
    GetDataSessions().CloseDataSession(Session);
  }

  // The verified tree of Text over the cursor's columns.
  TExpTokenHolder Expression(const std::string& Text) {
    // The caller owns the returned tree. Mappings store only raw pointers into it, so the holder
    // must outlive each calculation.
    TExpTokenHolder Tree = Parse(Text);
    TExpressionVerifier Verifier(nullptr);
    Verifier.SetFieldCallback(Cursor.get(), &ResolveCursorColumn);
    Verifier.VerifyExpression(Tree.get(), false, true);
    return Tree;
  }

  testing::TempDirectory Folder;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

// Two stored columns and two computed fields: with Num 21 and Name "Ada", field 3 becomes 42 and
// field 4 "Ada!".
TEST_F(ExpressionFieldsTest, ComputedFieldsTakeTheValuesOfTheirExpressions) {
  TExpTokenHolder Twice = Expression("Num * 2");
  TExpTokenHolder Label = Expression("Name + '!'");
  std::vector<TFieldDefinition> Mapping = {
      *Cursor->GetFieldDefinition(1), *Cursor->GetFieldDefinition(2),
      testing::TestField(3, "Twice", kDataTypeInteger, 0, 4, 0),
      testing::TestField(4, "Label", kDataTypeString, 21, 22, 0)};
  // The flag marks a field as computed and the token pointer says from which tree. The cursor gets
  // both through SetFieldMapping.
  Mapping[2].ExpressionField = Mapping[3].ExpressionField = true;
  Mapping[2].ExpressionTokens = Twice.get();
  Mapping[3].ExpressionTokens = Label.get();
  Cursor->SetFieldMapping(Mapping);
  TExpressionFieldEvaluator Evaluator;
  Cursor->SetExpressionFieldCalculator(&Evaluator);

  // The vector starts zeroed, so a computed field reads as blank until something is stored in it.
  std::vector<uint8_t> Record(Cursor->RecordSize());
  const int32_t Num = 21;
  Cursor->PutField(1, Record.data(), &Num, false, false);
  Cursor->PutField(2, Record.data(), "Ada", false, false);
  auto Read = [&](int32_t FieldNum, void* Value) {
    bool IsBlank = false;
    Cursor->GetField(FieldNum, Record.data(), Value, IsBlank);
    return IsBlank;
  };

  // A calculation already running starts none.
  Cursor->SetExpressionCalculationRunning(true);
  Cursor->CalculateExpressionFields(Record.data());
  int32_t Value = 0;
  EXPECT_TRUE(Read(3, &Value));
  Cursor->SetExpressionCalculationRunning(false);

  Cursor->CalculateExpressionFields(Record.data());
  EXPECT_FALSE(Read(3, &Value));
  EXPECT_EQ(Value, 42);
  char Text[22] = {};
  EXPECT_FALSE(Read(4, Text));
  EXPECT_STREQ(Text, "Ada!");
  // The calculation has to clear its own running flag, or the next call would do nothing.
  EXPECT_FALSE(Cursor->ExpressionCalculationRunning());

  // A NULL column makes the product NULL; the concatenation reads it as empty.
  Cursor->PutField(1, Record.data(), nullptr, false, false);
  Cursor->PutField(2, Record.data(), nullptr, false, false);
  // The same record still holds 42 and "Ada!", so this also shows that old results are replaced,
  // one of them by a blank.
  Cursor->CalculateExpressionFields(Record.data());
  EXPECT_TRUE(Read(3, &Value));
  EXPECT_FALSE(Read(4, Text));
  EXPECT_STREQ(Text, "!");
  // The evaluator is a local and dies before the fixture's cursor, so it is detached first.
  Cursor->SetExpressionFieldCalculator(nullptr);
}

// No explicit calculation here: moving to the record must do it. Twice takes mapped number 2,
// though the table's own second column is Name.
TEST_F(ExpressionFieldsTest, ARecordMadeCurrentHasItsComputedFieldsCalculated) {
  TExpTokenHolder Twice = Expression("Num * 2");
  std::vector<TFieldDefinition> Mapping = {
      *Cursor->GetFieldDefinition(1), testing::TestField(2, "Twice", kDataTypeInteger, 0, 4, 0)};
  Mapping[1].ExpressionField = true;
  Mapping[1].ExpressionTokens = Twice.get();
  Cursor->SetFieldMapping(Mapping);
  TExpressionFieldEvaluator Evaluator;
  Cursor->SetExpressionFieldCalculator(&Evaluator);
  testing::AppendTestRecord(*Cursor->DataTable(), 21);
  Cursor->SelectIndex(kPhysicalOrderSlot);
  Cursor->SetToBegin();
  int32_t Value = 0;
  // Starts as true, so the check fails if GetField leaves it untouched.
  bool IsBlank = true;
  Cursor->GetField(2, Cursor->CurrentRecord()->Buffer(), &Value, IsBlank);
  EXPECT_FALSE(IsBlank);
  EXPECT_EQ(Value, 42);
  Cursor->SetExpressionFieldCalculator(nullptr);
}

TEST_F(ExpressionFieldsTest, MemoColumnsAreReadWhole) {
  TExpTokenHolder Length = Expression("LENGTH(Notes)");
  // UPPER lets the lower-case "long" stored below match the pattern.
  TExpTokenHolder Upper = Expression("UPPER(Notes) LIKE '%LONG%'");
  std::vector<TFieldDefinition> Mapping = {
      *Cursor->GetFieldDefinition(1), *Cursor->GetFieldDefinition(2),
      *Cursor->GetFieldDefinition(3), testing::TestField(4, "Size", kDataTypeInteger, 0, 4, 0),
      testing::TestField(5, "Long", kDataTypeBoolean, 0, 2, 0)};
  Mapping[3].ExpressionField = Mapping[4].ExpressionField = true;
  Mapping[3].ExpressionTokens = Length.get();
  Mapping[4].ExpressionTokens = Upper.get();
  Cursor->SetFieldMapping(Mapping);
  TExpressionFieldEvaluator Evaluator;
  Cursor->SetExpressionFieldCalculator(&Evaluator);

  std::vector<uint8_t> Record(Cursor->RecordSize());
  // Recalculates the whole record on each call and returns -1 for a blank, which keeps it apart
  // from a computed 0 or false.
  auto Calculated = [&](int32_t FieldNum) {
    Cursor->CalculateExpressionFields(Record.data());
    int32_t Value = 0;  // a Boolean fills its low two bytes
    bool IsBlank = false;
    Cursor->GetField(FieldNum, Record.data(), &Value, IsBlank);
    return IsBlank ? -1 : Value;
  };
  Cursor->PutField(3, Record.data(), nullptr, false, true);
  EXPECT_EQ(Calculated(4), 0) << "a blank memo is the empty text";
  EXPECT_EQ(Calculated(5), 0);

  const std::string Text(3000, 'x');
  // The word sits after 3000 other characters, so a read that stopped early would fail both the
  // length of 3004 and the LIKE.
  const std::string Long = Text + "long";
  int32_t Size = 0;
  // The memo stays open for writing while the expressions read it through the same record.
  Cursor->OpenBlob(3, Record.data(), TDataCursor::kBlobOpenWrite, false, false, Size);
  Cursor->PutBlob(3, Record.data(), 0, Long.data(), static_cast<int32_t>(Long.size()), false);
  EXPECT_EQ(Calculated(4), 3004);
  EXPECT_EQ(Calculated(5), 1);
  EXPECT_TRUE(Cursor->ValidBlobHandle(3, Record.data(), false)) << "the writer's use stays";
  // The test opened the memo, so the test releases it, once the calculations are done.
  Cursor->FreeBlob(3, Record.data(), false);
  Cursor->SetExpressionFieldCalculator(nullptr);
}

}  // namespace
}  // namespace kolvex
