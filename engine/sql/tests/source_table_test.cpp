// Source tables: where a written name leads (the statement's own database,
// another folder, the in-memory database), what their cursor may do, and
// reading records both ways past deleted ones.
#include "engine/sql/query/source_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {
namespace {

// Opens source tables by their written names and checks which database each one lands in, which
// records it reads and what its cursor may do. Table() builds one statement context and one query
// block on its first call in a test, then adds a source to that same block at each call, so a
// test's sources live and end together with the block. A test creates the engine table first,
// names it through Table() and calls Open before it reads or looks up fields.
class SourceTableTest : public DatabaseTest {
 protected:
  // The block was built on the context and the context on directory_, so they go in reverse order,
  // ahead of the base fixture's own teardown.
  void TearDown() override {
    query_.reset();
    context_.reset();
    DatabaseTest::TearDown();
  }

  // A source table of a fresh block on the test database, named as written.
  TSourceTable& Table(const std::string& WrittenName) {
    if (!context_) {
      context_ = std::make_unique<TStatementContext>(directory_);
      query_ = std::make_unique<TDataQuery>(*context_);
    }
    // The block owns the source through a unique_ptr, so the reference returned stays good when
    // later calls make the vector grow.
    query_->FSourceTables.push_back(std::make_unique<TSourceTable>(query_.get()));
    TSourceTable& Source = *query_->FSourceTables.back();
    Source.SetTableName(WrittenName);
    return Source;
  }

  // The Nums read from First to the end, or from Last back to the beginning.
  static std::vector<int32_t> ReadAll(TSourceTable& Source, bool Backwards) {
    std::vector<int32_t> Nums;
    // Both loops hand CurRecordBuffer to NumOf, so the buffer has to be set up before the first
    // move.
    Source.InitializeCurRecordBuffer();
    if (Backwards) {
      for (Source.LastRecord(); !Source.BeginOfTable(); Source.PriorRecord())
        Nums.push_back(NumOf(*Source.DataCursor(), Source.CurRecordBuffer()));
    } else {
      for (Source.FirstRecord(); !Source.EndOfTable(); Source.NextRecord())
        Nums.push_back(NumOf(*Source.DataCursor(), Source.CurRecordBuffer()));
    }
    return Nums;
  }

  // Declared ahead of query_ so that, if TearDown did not run, the block would still be destroyed
  // before its context.
  std::unique_ptr<TStatementContext> context_;
  std::unique_ptr<TDataQuery> query_;
};

TEST_F(SourceTableTest, ReadsEveryLiveRecordBothWays) {
  // The rows go in as 5, 1, 4, 2, 3, and 4 and 5 are deleted; the reads must give 1, 2, 3 in Num
  // order, not in the order of insertion.
  CreateNumberedTable(*directory_, "parts", {5, 1, 4, 2, 3}, {4, 5});
  TSourceTable& Source = Table("parts");
  Source.Open(false);
  EXPECT_EQ(Source.DataDirectory(), directory_);
  EXPECT_EQ(ReadAll(Source, false), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ReadAll(Source, true), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(Source.FindField("name"), 2);
  // Field numbers start at 1, which leaves 0 to mean that no field has the name.
  EXPECT_EQ(Source.FindField("nosuch"), 0);
  int32_t FieldNumber = 0;
  EXPECT_EQ(Source.FindFirstFieldName(FieldNumber), "Num");
  EXPECT_EQ(FieldNumber, 1);

  // Names stay once the cursor is open.
  Source.SetTableName("other");
  Source.SetAliasName("o");
  EXPECT_EQ(Source.TableName(), "parts");
  // No alias was given before Open, so the alias reads as the table name, and the late "o" does
  // not replace it.
  EXPECT_EQ(Source.AliasName(), "parts");

  CreateNumberedTable(*directory_, "empty", {});
  // The table was created as "empty"; the written name may carry the .dat extension and still lead
  // to it.
  TSourceTable& Empty = Table("empty.dat");
  Empty.Open(false);
  EXPECT_EQ(ReadAll(Empty, false), std::vector<int32_t>{});
  EXPECT_EQ(ReadAll(Empty, true), std::vector<int32_t>{});
}

TEST_F(SourceTableTest, APathOrMemoryOpensThatDatabaseForAsLongAsTheTableIsOpen) {
  testing::TempDirectory Other;
  TDataDirectory& OtherDirectory =
      session_->OpenDataDirectory("Other", Other.path() + "/", false, false);
  CreateNumberedTable(OtherDirectory, "makers", {7, 8});
  TDataDirectory& Memory = session_->OpenDataDirectory("Memory", "", false, false);
  CreateNumberedTable(Memory, "scratch", {9});

  TSourceTable& Remote = Table(Other.path() + "/makers");
  Remote.Open(false);
  EXPECT_EQ(Remote.DataDirectory(), &OtherDirectory);
  // One use is this test's own OpenDataDirectory, the other belongs to the open source table.
  EXPECT_EQ(OtherDirectory.UseCount(), 2);
  EXPECT_EQ(ReadAll(Remote, false), (std::vector<int32_t>{7, 8}));
  TSourceTable& Scratch = Table("Memory\\scratch");
  Scratch.Open(false);
  EXPECT_EQ(Scratch.DataDirectory(), &Memory);
  EXPECT_EQ(ReadAll(Scratch, false), std::vector<int32_t>{9});

  // Destroying the block destroys its sources, and each gives back its use of the directory: 2
  // falls to 1, the test's own.
  query_.reset();
  EXPECT_EQ(OtherDirectory.UseCount(), 1);
  EXPECT_EQ(Memory.UseCount(), 1);
}

TEST_F(SourceTableTest, CursorsAreReadOnlyUnlessLiveAndExclusiveWhenWritten) {
  CreateNumberedTable(*directory_, "parts", {1});
  TSourceTable& Reader = Table("parts");
  Reader.Open(false);
  std::vector<uint8_t> Record(Reader.DataCursor()->RecordSize());
  Reader.DataCursor()->InitRecord(Record.data());
  try {
    Reader.DataCursor()->AppendRecord(Record.data(), false, true, false, false, false);
    FAIL() << "a read-only source table appended";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_OSEACCES);
  }
  Table("parts").Open(true);

  // Reader and the live source above still hold "parts" open in the same block, so an exclusive
  // opening must be refused. FExclusive is set before Open, and the failed call must leave the
  // source closed.
  TSourceTable& Locked = Table("parts");
  Locked.FExclusive = true;
  EXPECT_THROW(Locked.Open(true), EKolvexEngineError);
  EXPECT_FALSE(Locked.IsOpen());

  try {
    Table("nosuchtable").Open(false);
    FAIL() << "a missing table opened";
  } catch (const EKolvexEngineError& e) {
    // Only a part of the name is compared, so the test holds whether or not the error adds a path
    // or an extension.
    EXPECT_EQ(e.ErrorTableName.find("nosuchtable") != std::string::npos, true) << e.ErrorTableName;
  }
}

}  // namespace
}  // namespace kolvex::sql_test
