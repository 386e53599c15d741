// A data folder that is not as it should be: tables whose index files were
// lost, and a folder the program may not write in. The program either puts
// the data right or says which folder is at fault and what to do; it never
// starts into a window that fails at every click.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <QTextEdit>
#include <gtest/gtest.h>

#include "app/base/declared_indexes.h"
#include "app/shell/content_display.h"
#include "app/shell/forms/program_start.h"
#include "app/shell/tests/composed_program_fixture.h"
#include "engine/components/session/database.h"
#include "engine/components/table/kolvex_table.h"
#include "engine/core/text/charset_1252.h"

namespace kestrova::shell_test {
namespace {

class DamagedDataFolderTest : public TComposedProgramFixture {
 protected:
  // Each index of each table: its name (empty for the primary one) and its
  // fields.
  std::map<std::string, std::vector<std::string>> IndexesOfEveryTable() {
    std::map<std::string, std::vector<std::string>> indexes;
    for (kolvex::TKolvexTable* table : {&Data->Topics, &Data->Documents, &Data->Templates, &Data->CompTypes,
                                        &Data->Buffers, &Data->Comparators, &Data->OpAmps, &Data->Merged}) {
      kolvex::TKolvexIndexDefs& defs = table->IndexDefs();
      defs.SetUpdated(false);
      defs.Update();
      for (int i = 0; i < defs.Count(); ++i)
        indexes[table->TableName()].push_back(defs[i]->Name() + "(" + defs[i]->Fields() + ")");
    }
    return indexes;
  }
  void RemoveIndexFiles(std::initializer_list<const char*> tables) {
    Data.reset();
    for (const char* table : tables)
      ASSERT_TRUE(std::filesystem::remove(DataFolder() + "/" + table + ".idx")) << table;
  }
  std::string Log() {
    std::ifstream log(Temp / kLogFileName);
    return std::string(std::istreambuf_iterator<char>(log), {});
  }
};

// The tables whose index files are gone get their indexes back as the data
// folder's tables were given them, and the program starts on its Welcome
// page and lists parts; the next start finds nothing missing.
TEST_F(DamagedDataFolderTest, LostIndexFilesAreRebuiltAndTheProgramWorks) {
  const auto sound = IndexesOfEveryTable();
  ASSERT_GT(sound.at("OpAmps.DAT").size(), 20u);
  RemoveIndexFiles({"Topics", "OpAmps", "Merged"});
  Data = std::make_unique<TData>(*Global);
  EXPECT_EQ(IndexesOfEveryTable(), sound);
  for (const char* table : {"Topics", "OpAmps", "Merged"})
    EXPECT_NE(Log().find("Table " + std::string(table) + " lacked the indexes Primary, "), std::string::npos)
        << table;

  TMainWindow& window = Start();
  EXPECT_EQ(Tree().currentItem(), Node("Welcome"));
  EXPECT_TRUE(Content().EditRTFDoc->toPlainText().contains("Welcome"));
  DoubleClickNode("All Op Amps");
  EXPECT_EQ(GridPartNumbers().size(), 30u);
  EXPECT_EQ(Text(window.PanCompCount), CompCountText(30));
  for (const TMessageRecord& message : Modals.Messages) ADD_FAILURE() << message.Text;

  const std::string logged = Log();
  Hosted.reset();
  Window.reset();
  Data.reset();
  Data = std::make_unique<TData>(*Global);
  EXPECT_EQ(Log(), logged);
}

// An index file cut to half lacks pages its header counts: the engine
// refuses it as the table opens, before a search could count through the
// gap, and the program has the engine rebuild the indexes from the records
// and logs it. The counts through the indexes are the sound folder's.
TEST_F(DamagedDataFolderTest, IndexFilesCutShortAreRebuiltAndCountAsBefore) {
  const char* const tables[] = {"OpAmps", "Comparators", "Buffers"};
  const auto counts = [this, &tables] {
    std::vector<int> found;
    for (const std::string table : tables)
      for (const char* where : {"CompName >= 'KV3'", "VccMax >= 5", "Vos < 1"})
        found.push_back(Data->CreateQuery("select count(*) as n from " + table + " where " + where)
                            ->FieldByName("n")
                            ->AsInteger());
    return found;
  };
  const auto sound = IndexesOfEveryTable();
  const std::vector<int> soundCounts = counts();
  Data.reset();
  for (const std::string table : tables) {
    const std::string file = DataFolder() + "/" + table + ".idx";
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
  }
  Data = std::make_unique<TData>(*Global);
  for (const std::string table : tables)
    EXPECT_NE(Log().find("The index file of table " + table + " was damaged ("), std::string::npos)
        << table;
  EXPECT_EQ(IndexesOfEveryTable(), sound);
  EXPECT_EQ(counts(), soundCounts);

  Start();
  DoubleClickNode("All Op Amps");
  EXPECT_EQ(GridPartNumbers().size(), 30u);
  for (const TMessageRecord& message : Modals.Messages) ADD_FAILURE() << message.Text;
}

// Another copy of the program has the table open, so its indexes cannot be
// rebuilt: the user learns which table of which folder is damaged and what
// to do, and nothing stays open.
TEST_F(DamagedDataFolderTest, IndexesThatCannotBeRebuiltAreNamedWithTheirFolder) {
  RemoveIndexFiles({"Topics"});
  kolvex::TKolvexDatabase otherCopy(nullptr);
  otherCopy.SetDatabaseName("OtherCopy");
  otherCopy.SetDirectory(DataFolder());
  kolvex::TKolvexTable topics(nullptr);
  topics.SetDatabaseName("OtherCopy");
  topics.SetTableName("Topics.DAT");
  topics.Open();
  try {
    TData data(*Global);
    ADD_FAILURE() << "the data module opened";
  } catch (const EDataFolderError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.find("The index file of the table Topics in the data folder " + DataFolder() +
                        " is missing or damaged, and Kestrova could not rebuild it. Close every other copy"),
              0u)
        << text;
  }
  topics.Close();
  otherCopy.Close();
  TData data(*Global);
  const int32_t topicId = data.Topics.FieldByName("TopicId")->AsInteger();
  EXPECT_TRUE(data.Topics.FindKey({kolvex::Variant(topicId)}));
}

// A data folder nobody may write in (the program keeps its locks there) is
// named in the platform's form, with what the user must do.
TEST_F(DamagedDataFolderTest, AReadOnlyDataFolderIsNamedAndTheProgramEnds) {
  Data.reset();
  std::filesystem::remove(DataFolder() + "/kolvex.lck");
  ASSERT_EQ(chmod(DataFolder().c_str(), 0555), 0);
  const int exitCode = RunProgram({Exe.path(), User.path(), Temp.path(), LocalTimeNow}, {}, "/opt/kestrova/kestrova");
  chmod(DataFolder().c_str(), 0755);

  EXPECT_EQ(exitCode, 1);
  ASSERT_EQ(Modals.Messages.size(), 1u);
  const std::string text = Modals.Messages[0].Text;
  EXPECT_EQ(text.find("Kestrova cannot open its data in the folder " + DataFolder() +
                      ". The folder must be writable"),
            0u)
      << text;
  EXPECT_NE(text.find("'" + DataFolder() + "/kolvex.lck'"), std::string::npos) << text;
  EXPECT_EQ(text.find('\\'), std::string::npos) << text;
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Error);
}

TEST(DeclaredIndexesTest, TheScriptDeclaresEachTablesIndexesAndNothingElse) {
  const std::vector<TDeclaredIndex> declared = DeclaredIndexes(kIndexScript);
  const auto on = [&declared](const std::string& table) {
    std::vector<std::string> names;
    for (const TDeclaredIndex& index : declared)
      if (kolvex::SameTextNoCase(index.Table, table)) names.push_back(index.Name);
    return names;
  };
  EXPECT_EQ(on("topics").size(), 2u);
  EXPECT_EQ(on("OpAmps").front(), "OpAmpsCompName");
  EXPECT_TRUE(on("Documents").empty());
  EXPECT_THROW(DeclaredIndexes("-- a note\nCREATE INDEX A ON T (X);\nDROP TABLE T;"),
               std::invalid_argument);
}

}  // namespace
}  // namespace kestrova::shell_test
