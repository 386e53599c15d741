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

// Exercises parameters, string lists and streams, each group on its own. The parameter tests
// follow values from a Variant or a dataset field into a TParam and back out, and check that the
// first value of a usable kind settles the parameter's type. The list test counts change events
// with and without an update block. The stream test reads past the end, shrinks a memory stream
// and carries its bytes through a temporary file.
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
  for (const TCase& c : kCases) {
    TParams params;
    TParam* param = params.CreateParam(ftUnknown, "P");
    param->SetValue(c.Value);
    EXPECT_EQ(param->DataType(), c.Expect) << c.Value.AsString();
    // Assigning counts as binding even when the value is NULL.
    EXPECT_TRUE(param->Bound());
    param->SetValue(Variant(int32_t(2)));  // a chosen type stays
    // Bytes and NULL leave the type open, so the integer 2 then settles it as ftInteger. After "x"
    // the type stays ftString although an integer is assigned.
    EXPECT_EQ(param->DataType(), c.Expect == ftUnknown ? ftInteger : c.Expect);
  }
}

TEST(ParamsTest, LookUpAssignAndCompare) {
  TComponent owner(nullptr);
  // The owner's name becomes the prefix of the error text checked below.
  owner.SetName("Query");
  TParams params(&owner);
  params.CreateParam(ftInteger, "Low");
  params.CreateParam(ftInteger, "High");
  EXPECT_EQ(params.FindParam("low"), params.Items(0));
  EXPECT_EQ(params.FindParam("none"), nullptr);
  try {
    params.ParamByName("none");
    // Reached only if nothing was raised; the try block is there because the message is compared
    // as well as the type.
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Query: Parameter 'none' not found");
  }
  EXPECT_TRUE(params.ParamByName("Low")->IsNull());
  EXPECT_EQ(params.ParamByName("Low")->AsInteger(), 0);
  // Names split at semicolons pair with the array's elements in order: Low gets 3 and High gets 9.
  params.SetParamValues("Low;High",
                        Variant(std::vector<Variant>{Variant(int32_t(3)), Variant(int32_t(9))}));
  // A single name yields the plain value, several names yield an array, and a blank after the
  // semicolon is ignored.
  EXPECT_EQ(params.ParamValues("High"), Variant(int32_t(9)));
  EXPECT_EQ(params.ParamValues("Low; High"),
            Variant(std::vector<Variant>{Variant(int32_t(3)), Variant(int32_t(9))}));

  TParams copy;
  copy.Assign(params);
  EXPECT_TRUE(copy.IsEqual(params));
  // The copy has items of its own, so setting 10 here leaves High at 9 in params.
  copy.Items(1)->SetAsInteger(10);
  EXPECT_FALSE(copy.IsEqual(params));

  TParams values;
  values.CreateParam(ftInteger, "HIGH")->SetAsInteger(42);
  values.CreateParam(ftInteger, "Other")->SetAsInteger(1);
  // Items are matched by name regardless of case. "HIGH" replaces "High", while "Other" has no
  // partner and is skipped.
  params.AssignValues(values);
  EXPECT_EQ(params.Count(), 2);  // nothing added
  EXPECT_EQ(params.ParamByName("High")->AsInteger(), 42);
  EXPECT_EQ(params.ParamByName("High")->Name(), "HIGH");  // the source item, name and all
}

TEST(ParamsTest, FieldValuesGoBothWays) {
  auto dataSet = NumberedDataSet(2);
  TParams params;
  TParam* param = params.AddParam();
  // Name, type and value all come from the field; the fixture stands on its first record, hence
  // "r1".
  param->AssignField(*dataSet->FieldByName("Name"));
  EXPECT_EQ(param->Name(), "Name");
  EXPECT_EQ(param->DataType(), ftString);
  EXPECT_EQ(param->AsString(), "r1");
  EXPECT_TRUE(param->Bound());
  param->SetAsString("new");
  // Writing to a field in browse state raises, so the record has to be in edit before the value
  // goes back.
  dataSet->Edit();
  param->AssignToField(*dataSet->FieldByName("Name"));
  dataSet->Post();
  EXPECT_EQ(dataSet->FieldByName("Name")->AsString(), "new");
}

TEST(StringListTest, ChangesNotifyOncePerUpdate) {
  TStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = [&](TStringList*) { ++changing; };
  list.OnChange = [&](TStringList*) { ++changed; };
  list.Add("one");
  list.Insert(0, "zero");
  EXPECT_EQ(changed, 2);
  // The two calls above fired one event each. The block adds just one more for its Add and Delete
  // together, which makes 3.
  list.BeginUpdate();
  list.Add("two");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(list.Text(), "one\ntwo\n");
  EXPECT_EQ(list.IndexOf("TWO"), 1);
  // A CR LF pair, a lone CR and a lone LF each end one line, so the text splits into a, b, c, an
  // empty line and d.
  list.SetText("a\r\nb\rc\n\nd");
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Strings(3), "");
  EXPECT_THROW(list.Delete(5), std::out_of_range);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StreamsTest, MemoryAndFileStreams) {
  TMemoryStream memory;
  memory.WriteBuffer("abcdef", 6);
  memory.SetPosition(2);
  char read[5] = {};
  // From position 2 of 6 bytes only 4 are left: Read returns the short count, whereas ReadBuffer
  // below raises when it cannot deliver everything.
  EXPECT_EQ(memory.Read(read, 10), 4);
  EXPECT_STREQ(read, "cdef");
  EXPECT_THROW(memory.ReadBuffer(read, 1), EStreamError);
  EXPECT_THROW(memory.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  memory.SetSize(3);
  // The position was 6, beyond the new end, and is pulled back to 3.
  EXPECT_EQ(memory.Position(), 3);

  const std::string path =
      (std::filesystem::temp_directory_path() / ("dataset_stream_" + std::to_string(getpid())))
          .string();
  {
    TFileStream file(path, TFileMode::fmCreate);
    // A count of 0 copies the whole source from its start, even though memory stands at its end.
    EXPECT_EQ(file.CopyFrom(memory, 0), 3);
    EXPECT_EQ(file.Size(), 3);
  }
  TFileStream again(path, TFileMode::fmOpenRead);
  char back[4] = {};
  again.ReadBuffer(back, 3);
  EXPECT_STREQ(back, "abc");
  // On POSIX a file can be unlinked while it is open; its name is gone at once, so opening it
  // again must fail.
  std::remove(path.c_str());
  EXPECT_THROW(TFileStream(path, TFileMode::fmOpenRead), EStreamError);
}

}  // namespace
}  // namespace kolvex::test
