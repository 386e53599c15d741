// Parameters, string lists and streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/dataset/params.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/string_list.h"
#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

TEST(ParamsTest, ValuesChooseTheTypeOnce) {
  struct TCase {
    Variant Value;
    TFieldType Expect;
  };
  const TCase kCases[] = {
      {Variant(int16_t(1)), ftSmallint}, {Variant(int32_t(1)), ftInteger},
      {Variant(int64_t(1)), ftLargeint}, {Variant(1.5), ftFloat},
      {Variant::FromCurrency(1), ftBCD}, {Variant::FromDateTime(1), ftDateTime},
      {Variant("x"), ftString},          {Variant(true), ftBoolean},
      {Variant(TBytes{1}), ftUnknown},   {Variant::Null(), ftUnknown},
  };
  for (const TCase& Case : kCases) {
    TParams Params;
    TParam* Param = Params.CreateParam(ftUnknown, "P");
    Param->SetValue(Case.Value);
    EXPECT_EQ(Param->DataType(), Case.Expect) << Case.Value.AsString();
    EXPECT_TRUE(Param->Bound());
    Param->SetValue(Variant(int32_t(2)));  // a chosen type stays
    EXPECT_EQ(Param->DataType(), Case.Expect == ftUnknown ? ftInteger : Case.Expect);
  }
}

TEST(ParamsTest, LookUpAssignAndCompare) {
  TComponent Owner(nullptr);
  Owner.SetName("Query");
  TParams Params(&Owner);
  Params.CreateParam(ftInteger, "Low");
  Params.CreateParam(ftInteger, "High");
  EXPECT_EQ(Params.FindParam("low"), Params.Items(0));
  EXPECT_EQ(Params.FindParam("none"), nullptr);
  try {
    Params.ParamByName("none");
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Query: Parameter 'none' not found");
  }
  EXPECT_TRUE(Params.ParamByName("Low")->IsNull());
  EXPECT_EQ(Params.ParamByName("Low")->AsInteger(), 0);
  Params.SetParamValues("Low;High",
                        Variant(std::vector<Variant>{Variant(int32_t(3)), Variant(int32_t(9))}));
  EXPECT_EQ(Params.ParamValues("High"), Variant(int32_t(9)));
  EXPECT_EQ(Params.ParamValues("Low; High"),
            Variant(std::vector<Variant>{Variant(int32_t(3)), Variant(int32_t(9))}));

  TParams Copy;
  Copy.Assign(Params);
  EXPECT_TRUE(Copy.IsEqual(Params));
  Copy.Items(1)->SetAsInteger(10);
  EXPECT_FALSE(Copy.IsEqual(Params));

  TParams Values;
  Values.CreateParam(ftInteger, "HIGH")->SetAsInteger(42);
  Values.CreateParam(ftInteger, "Other")->SetAsInteger(1);
  Params.AssignValues(Values);
  EXPECT_EQ(Params.Count(), 2);  // nothing added
  EXPECT_EQ(Params.ParamByName("High")->AsInteger(), 42);
  EXPECT_EQ(Params.ParamByName("High")->Name(), "HIGH");  // the source item, name and all
}

TEST(ParamsTest, FieldValuesGoBothWays) {
  auto DataSet = NumberedDataSet(2);
  TParams Params;
  TParam* Param = Params.AddParam();
  Param->AssignField(*DataSet->FieldByName("Name"));
  EXPECT_EQ(Param->Name(), "Name");
  EXPECT_EQ(Param->DataType(), ftString);
  EXPECT_EQ(Param->AsString(), "r1");
  EXPECT_TRUE(Param->Bound());
  Param->SetAsString("new");
  DataSet->Edit();
  Param->AssignToField(*DataSet->FieldByName("Name"));
  DataSet->Post();
  EXPECT_EQ(DataSet->FieldByName("Name")->AsString(), "new");
}

TEST(StringListTest, ChangesNotifyOncePerUpdate) {
  TStringList List;
  int Changing = 0, Changed = 0;
  List.OnChanging = [&](TStringList*) { ++Changing; };
  List.OnChange = [&](TStringList*) { ++Changed; };
  List.Add("one");
  List.Insert(0, "zero");
  EXPECT_EQ(Changed, 2);
  List.BeginUpdate();
  List.Add("two");
  List.Delete(0);
  List.EndUpdate();
  EXPECT_EQ(Changing, 3);
  EXPECT_EQ(Changed, 3);
  EXPECT_EQ(List.Text(), "one\ntwo\n");
  EXPECT_EQ(List.IndexOf("TWO"), 1);
  List.SetText("a\r\nb\rc\n\nd");
  EXPECT_EQ(List.Count(), 5);
  EXPECT_EQ(List.Strings(3), "");
  EXPECT_THROW(List.Delete(5), std::out_of_range);
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
}

TEST(StreamsTest, MemoryAndFileStreams) {
  TMemoryStream Memory;
  Memory.WriteBuffer("abcdef", 6);
  Memory.SetPosition(2);
  char Read[5] = {};
  EXPECT_EQ(Memory.Read(Read, 10), 4);
  EXPECT_STREQ(Read, "cdef");
  EXPECT_THROW(Memory.ReadBuffer(Read, 1), EStreamError);
  EXPECT_THROW(Memory.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  Memory.SetSize(3);
  EXPECT_EQ(Memory.Position(), 3);

  const std::string Path =
      (std::filesystem::temp_directory_path() / ("dataset_stream_" + std::to_string(getpid())))
          .string();
  {
    TFileStream File(Path, TFileMode::fmCreate);
    EXPECT_EQ(File.CopyFrom(Memory, 0), 3);
    EXPECT_EQ(File.Size(), 3);
  }
  TFileStream Again(Path, TFileMode::fmOpenRead);
  char Back[4] = {};
  Again.ReadBuffer(Back, 3);
  EXPECT_STREQ(Back, "abc");
  std::remove(Path.c_str());
  EXPECT_THROW(TFileStream(Path, TFileMode::fmOpenRead), EStreamError);
}

}  // namespace
}  // namespace kolvex::test
