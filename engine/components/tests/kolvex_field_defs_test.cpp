/*
 * Exercises the size rules for field types, the definitions a collection holds, and their
 * conversion to platform definitions and to fields. Failures are compared as whole message texts,
 * so the collection's owner matters: one built over the dataset named "Parts" puts "Parts: "
 * before its messages, one built over nullptr reports the bare text. A refused size ends in one of
 * two ways, and the tests keep them apart: a setter raises with the value already stored, while a
 * constructor or Add raises and leaves no item in the collection.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_field_defs.h"
#include "engine/components/tests/raised_message.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/tests/vector_data_set.h"

namespace kolvex {
namespace {

using components_test::MessageOf;

struct TFieldSizeCase {
  TFieldType DataType;
  int Size;
  bool Allowed;
};

// The rows sit on both sides of each limit: strings refuse 0 and 513 but take 1 and 512, while BCD
// takes 0 to 32 and refuses -1 and 33. ftArray refuses 10 although 10 is the default size its type
// receives, so setting a type must not run this check on the default.
const std::vector<TFieldSizeCase> kFieldSizeCases = {
    {ftString, 0, false},     {ftString, 1, true},       {ftString, 512, true},
    {ftString, 513, false},   {ftFixedChar, 600, false}, {ftWideString, 512, true},
    {ftGuid, 38, true},       {ftGuid, 0, false},        {ftBytes, 1, true},
    {ftVarBytes, 513, false}, {ftBCD, 0, true},          {ftBCD, 32, true},
    {ftBCD, 33, false},       {ftBCD, -1, false},        {ftMemo, 0, true},
    {ftMemo, 1, false},       {ftBlob, 10, false},       {ftInteger, 4, false},
    {ftInteger, 0, true},     {ftArray, 10, false},
};

TEST(CheckFieldSizeTest, SizesEachTypeAllows) {
  for (const TFieldSizeCase& sizeCase : kFieldSizeCases) {
    // One expectation serves all rows, so the trace is what tells which type and size failed.
    SCOPED_TRACE("type " + std::to_string(sizeCase.DataType) + " size " +
                 std::to_string(sizeCase.Size));
    EXPECT_EQ(MessageOf([&] { CheckFieldSize(sizeCase.DataType, sizeCase.Size); }),
              sizeCase.Allowed ? "(nothing raised)" : "Invalid field size");
  }
}

TEST(KolvexFieldDefTest, TypeSetsItsDefaultSizeAndARefusedSizeStaysStored) {
  TKolvexFieldDefs defs(nullptr);
  TKolvexFieldDef* def = defs.AddFieldDef();
  // A single definition passes through all the types, so each size also proves that the previous
  // default was replaced: ftMemo must bring the 38 of ftGuid back to 0.
  for (const auto& [type, size] : std::vector<std::pair<TFieldType, int>>{
           {ftString, 20}, {ftFixedChar, 20}, {ftWideString, 20}, {ftBytes, 16},
           {ftVarBytes, 16}, {ftBCD, 4}, {ftArray, 10}, {ftGuid, 38}, {ftMemo, 0}}) {
    def->SetDataType(type);
    EXPECT_EQ(def->Size(), size) << "type " << type;
  }
  def->SetDataType(ftString);
  // The size is stored before it is checked, so a caller that catches the error still reads 600.
  EXPECT_EQ(MessageOf([&] { def->SetSize(600); }), "Invalid field size");
  EXPECT_EQ(def->Size(), 600);
  // Changing the type does not trip over the refused 600 left from before.
  def->SetDataType(ftBlob);
  EXPECT_EQ(MessageOf([&] { def->SetSize(1); }), "Invalid field size");
}

TEST(KolvexFieldDefTest, CreateChecksTheSizeBeforeJoiningForGood) {
  TKolvexFieldDefs defs(nullptr);
  // The constructor joins the collection itself, so when it raises it must also have left again;
  // otherwise the collection would keep a pointer to a freed item.
  EXPECT_EQ(MessageOf([&] {
              new TKolvexFieldDef(&defs, "Notes", ftMemo, 8, false, "", "", "", "", fcNoChange,
                                  0, 1);
            }),
            "Invalid field size");
  EXPECT_EQ(defs.Count(), 0);
  // The field number is the last argument here (3), whereas the long form of Add takes it first.
  auto* def = new TKolvexFieldDef(&defs, "Part", ftString, 12, true, "x", "a", "z", "Part number",
                                  fcUpperCase, 0, 3);
  ASSERT_EQ(defs.Count(), 1);
  EXPECT_EQ(def->Size(), 12);
  EXPECT_TRUE(def->Required());
  EXPECT_EQ(def->FieldNo(), 3);
  EXPECT_EQ(def->CharCase(), fcUpperCase);
  EXPECT_EQ(def->Description(), "Part number");
}

TEST(KolvexFieldDefsTest, AddRefusesAMissingNameAndKeepsNoRefusedItem) {
  test::TVectorDataSet table(nullptr, {});
  table.SetName("Parts");
  TKolvexFieldDefs defs(&table);
  // Both refusals are followed by one count, which shows that neither the nameless nor the
  // oversized item stayed behind.
  EXPECT_EQ(MessageOf([&] { defs.Add("", ftInteger); }), "Parts: Field name missing");
  EXPECT_EQ(MessageOf([&] { defs.Add("Name", ftString, 600); }), "Parts: Invalid field size");
  EXPECT_EQ(defs.Count(), 0);

  TKolvexFieldDef* def =
      defs.Add(5, "Supply", ftFloat, 0, true, "5", "1.8", "36", "Supply voltage", fcNoChange, 0);
  // Without a number the definition gets field number 0.
  TKolvexFieldDef* unnumbered = defs.Add("Vendor", ftString, 40);
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(def->FieldNo(), 5);
  EXPECT_EQ(def->MinValue(), "1.8");
  EXPECT_EQ(def->MaxValue(), "36");
  EXPECT_EQ(def->DefaultValue(), "5");
  EXPECT_EQ(unnumbered->FieldNo(), 0);
  EXPECT_EQ(unnumbered->Size(), 40);
  // Find ignores case, and raises for an unknown name instead of returning null.
  EXPECT_EQ(defs.Find("SUPPLY"), def);
  EXPECT_EQ(MessageOf([&] { defs.Find("Noise"); }), "Parts: Field 'Noise' not found");
}

TEST(KolvexFieldDefTest, AssignsWithPlatformDefinitionsBothWays) {
  TKolvexFieldDefs defs(nullptr);
  TFieldDefs platformDefs(nullptr);
  TFieldDef* platformDef = platformDefs.Add("Package", ftFixedChar, 8, true);
  platformDef->SetFieldNo(7);
  // Precision and the internal calculation flag are set only so that assigning back can be seen to
  // clear them.
  platformDef->SetPrecision(3);
  platformDef->SetInternalCalcField(true);

  TKolvexFieldDef* def = defs.AddFieldDef();
  // Assigning from a platform definition leaves the description alone, while assigning from
  // another definition of the same class copies it.
  def->SetDescription("kept");
  def->Assign(*platformDef);
  EXPECT_EQ(def->Name(), "Package");
  EXPECT_EQ(def->FieldNo(), 7);
  EXPECT_EQ(def->DataType(), ftFixedChar);
  EXPECT_EQ(def->Size(), 8);
  EXPECT_TRUE(def->Required());
  EXPECT_EQ(def->Description(), "kept");

  TKolvexFieldDef* copy = defs.AddFieldDef();
  copy->Assign(*def);
  EXPECT_EQ(copy->Name(), "Package");
  EXPECT_EQ(copy->Size(), 8);
  EXPECT_EQ(copy->Description(), "kept");

  TFieldDef* back = platformDefs.AddFieldDef();
  back->Assign(*def);
  EXPECT_EQ(back->Name(), "Package");
  EXPECT_EQ(back->FieldNo(), 7);
  EXPECT_EQ(back->DataType(), ftFixedChar);
  EXPECT_EQ(back->Size(), 8);
  EXPECT_EQ(back->Precision(), 0);
  EXPECT_TRUE(back->Required());

  // Unlike the fresh item above, this target already holds precision 3 and a set flag, so the zero
  // and false show that they are overwritten, not skipped. A round trip therefore loses both.
  platformDef->Assign(*def);
  EXPECT_EQ(platformDef->Precision(), 0);
  EXPECT_FALSE(platformDef->InternalCalcField());

  // A size the source allowed but this definition refuses is reported.
  TFieldDef* wide = platformDefs.Add("Wide", ftString, 700);
  EXPECT_EQ(MessageOf([&] { def->Assign(*wide); }), "Invalid field size");
}

TEST(KolvexFieldDefTest, CreateFieldMakesTheDataSetsFieldOfTheDefinition) {
  test::TVectorDataSet table(nullptr, {});
  table.SetName("Parts");
  TKolvexFieldDefs defs(&table);
  TKolvexFieldDef* code = defs.Add("Code", ftString, 6, true);
  // Adding to the current attributes keeps what Add set: the field made below is still required.
  code->SetAttributes(code->Attributes() | faFixed | faReadonly);

  // The field has no owner component, so the unique_ptr must free it.
  std::unique_ptr<TField> field(code->CreateField(nullptr));
  auto* text = dynamic_cast<TStringField*>(field.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->FieldName(), "Code");
  EXPECT_EQ(text->Size(), 6);
  EXPECT_TRUE(text->Required());
  EXPECT_TRUE(text->ReadOnly());
  EXPECT_TRUE(text->FixedChar);
  EXPECT_EQ(text->DataSet(), &table);
  field.reset();

  // The second argument names the field in place of the definition's own name.
  std::unique_ptr<TField> renamed(defs.Add("Count", ftInteger)->CreateField(nullptr, "Units"));
  EXPECT_EQ(renamed->FieldName(), "Units");
  EXPECT_FALSE(renamed->Required());
  renamed.reset();

  TKolvexFieldDef* nested = defs.Add("Nested", ftADT);
  EXPECT_EQ(nested->FieldClass(), nullptr);
  EXPECT_EQ(MessageOf([&] { nested->CreateField(nullptr); }),
            "Parts: Field 'Nested' is of an unknown type");
  // The field class comes by way of the dataset: ftInteger made a field over "Parts", yet without
  // a dataset it has no class.
  TKolvexFieldDefs orphanDefs(nullptr);
  EXPECT_EQ(orphanDefs.Add("Loose", ftInteger)->FieldClass(), nullptr);
}

// Update hands the collection's Updated flag to the dataset's own field
// definitions and takes theirs back: a fresh collection makes the dataset
// read its definitions; an updated one leaves them.
TEST(KolvexFieldDefsTest, UpdateRefreshesTheDataSetsFieldDefs) {
  test::TVectorDataSet table(nullptr, {{"Part", ftString, 10}, {"Gain", ftFloat}});
  TKolvexFieldDefs defs(&table);
  defs.Update();
  EXPECT_TRUE(defs.Updated());
  EXPECT_EQ(table.FieldDefs().Count(), 2);

  // Emptying the dataset's list makes a new read visible: the count stays 0 while the flag is set
  // and returns to 2 once it is cleared.
  table.FieldDefs().Clear();
  defs.Update();
  EXPECT_EQ(table.FieldDefs().Count(), 0);
  defs.SetUpdated(false);
  defs.Update();
  EXPECT_EQ(table.FieldDefs().Count(), 2);
}

}  // namespace
}  // namespace kolvex
