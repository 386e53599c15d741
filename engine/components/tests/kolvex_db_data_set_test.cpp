#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/data_set/kolvex_db_data_set.h"
#include "engine/components/session/session.h"
#include "engine/components/tests/engine_table_data_set.h"
#include "engine/components/tests/raised_message.h"
#include "platform/dataset/params.h"

namespace kolvex::components_test {
namespace {

// A database-bound dataset over one table ("Items" unless named) of the
// database it opens.
class TItemsDBDataSet : public TKolvexDBDataSet {
 public:
  explicit TItemsDBDataSet(std::string tableName = "Items")
      : TKolvexDBDataSet(nullptr), FTableName(std::move(tableName)) {
    SetName(FTableName);
  }
  ~TItemsDBDataSet() override { CloseForDestruction(); }

  using TKolvexDBDataSet::DBFlag;
  using TKolvexDBDataSet::SetDBFlag;

 protected:
  TDataCursor* CreateHandle() override {
    auto cursor = std::make_unique<TDataCursor>(*DBHandle());
    cursor->SetTableName(FTableName);
    cursor->OpenCursor();
    return cursor.release();
  }

 private:
  std::string FTableName;
};

// "Data" keeps no connection of its own: it is connected exactly while a
// dataset uses it, and Connects counts its connections.
class KolvexDBDataSetTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateItemsTable();
    Database.Close();
    Database.SetKeepConnection(false);
    Database.AfterConnect = [this](TCustomConnection*) { ++Connects; };
    Items.SetDatabaseName("Data");
  }

  int Connects = 0;
  TItemsDBDataSet Items;
};

TEST_F(KolvexDBDataSetTest, TheOpenDataSetHoldsTheDatabaseAndTheClosedOneDoesNot) {
  for (int round = 1; round <= 2; ++round) {
    Items.Open();
    EXPECT_TRUE(Database.Connected());
    EXPECT_EQ(Items.Database(), &Database);
    EXPECT_EQ(Items.DBHandle(), Database.Handle());
    EXPECT_EQ(Items.DBSession(), &GetDefaultSession());
    ASSERT_EQ(Database.DataSetCount(), 1);
    EXPECT_EQ(Database.DataSets(0), &Items);
    EXPECT_EQ(Database.RefCount(), 1);

    // Further uses while open share the one database.
    EXPECT_FALSE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagTableOperation, true));
    EXPECT_TRUE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagTableOperation, false));
    EXPECT_TRUE(Database.Connected());

    Items.Close();
    EXPECT_FALSE(Database.Connected());
    EXPECT_EQ(Items.Database(), nullptr);
    EXPECT_EQ(Items.DBHandle(), nullptr);
    EXPECT_EQ(Database.DataSetCount(), 0);
    EXPECT_EQ(Connects, round);
  }
}

TEST_F(KolvexDBDataSetTest, TheFirstFlagOpensTheDatabaseAndTheLastClosesIt) {
  EXPECT_FALSE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagFieldDefs, true));
  EXPECT_TRUE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagFieldDefs, true));
  EXPECT_FALSE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagIndexDefs, true));
  EXPECT_EQ(Connects, 1);
  EXPECT_EQ(Database.RefCount(), 1);

  EXPECT_TRUE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagFieldDefs, false));
  EXPECT_TRUE(Database.Connected());
  EXPECT_FALSE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagFieldDefs, false));
  EXPECT_TRUE(Items.SetDBFlag(TKolvexDBDataSet::kDBFlagIndexDefs, false));
  EXPECT_FALSE(Database.Connected());
  EXPECT_EQ(Items.Database(), nullptr);

  // Flag numbers past the sixteen are no flags.
  EXPECT_FALSE(Items.SetDBFlag(16, true));
  EXPECT_FALSE(Items.DBFlag(16));
  EXPECT_FALSE(Database.Connected());
  EXPECT_EQ(Connects, 1);
}

TEST_F(KolvexDBDataSetTest, AFailedOpenLeavesNoFlagAndNoDatabase) {
  Items.SetSessionName("Nowhere");
  EXPECT_EQ(MessageOf([&] { Items.Open(); }), "Session name 'Nowhere' is not valid");
  EXPECT_FALSE(Items.Active());
  EXPECT_FALSE(Items.DBFlag(TKolvexDBDataSet::kDBFlagOpen));
  EXPECT_EQ(Items.Database(), nullptr);

  // A table that is not there: the database was opened for the cursor and
  // is closed again with it.
  Items.SetSessionName("");
  TItemsDBDataSet missing("Missing");
  missing.SetDatabaseName("Data");
  EXPECT_ANY_THROW(missing.Open());
  EXPECT_EQ(Connects, 1);
  EXPECT_FALSE(Database.Connected());
  EXPECT_FALSE(missing.DBFlag(TKolvexDBDataSet::kDBFlagOpen));
  EXPECT_EQ(Database.DataSetCount(), 0);
}

TEST_F(KolvexDBDataSetTest, NamesChangeOnlyWhileNothingUsesThem) {
  Items.SetDatabaseName("Folder/Sub/Data");
  EXPECT_EQ(Items.DatabaseName(), "Folder\\Sub\\Data");
  Items.BeginLoading();
  Items.SetDatabaseName("As/Stored");
  EXPECT_EQ(Items.DatabaseName(), "As/Stored");
  Items.EndLoading();
  Items.SetDatabaseName("Data");

  Items.Open();
  EXPECT_EQ(MessageOf([&] { Items.SetDatabaseName("Other"); }),
            "Items: Cannot perform this operation on an open dataset");
  EXPECT_EQ(MessageOf([&] { Items.SetSessionName("Other"); }),
            "Items: Cannot perform this operation on an open dataset");
  // The same names again are no change, even while open.
  Items.SetDatabaseName("Data");
  Items.SetSessionName("");
  Items.Close();

  Items.SetDBFlag(TKolvexDBDataSet::kDBFlagTableOperation, true);
  EXPECT_EQ(MessageOf([&] { Items.SetDatabaseName("Other"); }),
            "Items: Cannot perform this operation on an open database");
  Items.SetDBFlag(TKolvexDBDataSet::kDBFlagTableOperation, false);
  Items.SetDatabaseName("Other");
  EXPECT_EQ(Items.DatabaseName(), "Other");
}

// A database component named for a session that did not exist yet stays
// in the default session; the dataset of that session moves it there
// before opening it, instead of making a database of its own.
TEST_F(KolvexDBDataSetTest, ADatabaseMadeBeforeItsSessionJoinsItWhenFirstUsed) {
  Database.SetSessionName("Late");
  ASSERT_EQ(Database.Session(), &GetDefaultSession());
  TKolvexSession late(nullptr);
  late.SetSessionName("Late");
  ASSERT_EQ(late.FindDatabase("Data"), nullptr);

  Items.SetSessionName("Late");
  EXPECT_EQ(Items.DBSession(), &late);
  Items.Open();
  EXPECT_EQ(Items.Database(), &Database);
  EXPECT_EQ(Database.Session(), &late);
  EXPECT_EQ(Items.DBSession(), &late);
  EXPECT_EQ(Items.RecordCount(), 0);
  Items.Close();
  EXPECT_FALSE(Database.Connected());
}

// Closing the database closes its datasets, which let it go: with or
// without a connection kept, the latter closing it from inside its close.
TEST_F(KolvexDBDataSetTest, ClosingTheDatabaseClosesTheDataSet) {
  for (const bool keepConnection : {true, false}) {
    SCOPED_TRACE(keepConnection ? "kept" : "not kept");
    Database.SetKeepConnection(keepConnection);
    Items.Open();
    Database.Close();
    EXPECT_FALSE(Items.Active());
    EXPECT_EQ(Items.Database(), nullptr);
    EXPECT_FALSE(Database.Connected());
    EXPECT_EQ(Database.DataSetCount(), 0);
    EXPECT_EQ(Database.RefCount(), 0);
  }
}

// Reading the definitions of a closed dataset opens the cursor and the
// database for the read only.
TEST_F(KolvexDBDataSetTest, AClosedDataSetReadsItsFieldDefsWithoutKeepingTheDatabase) {
  Items.FieldDefs().Update();
  EXPECT_EQ(Items.FieldDefs().Count(), 2);
  EXPECT_FALSE(Items.DBFlag(TKolvexDBDataSet::kDBFlagOpen));
  EXPECT_EQ(Items.Handle(), nullptr);
  EXPECT_FALSE(Database.Connected());
  EXPECT_EQ(Connects, 1);
  Items.Open();
  EXPECT_EQ(Items.FieldCount(), 2);
  Items.Close();
  EXPECT_FALSE(Database.Connected());
}

// A provider transaction holds the database from its start to its end;
// statements inside it leave it held; the end releases it, whether it
// commits, rolls back or fails.
TEST_F(KolvexDBDataSetTest, ProviderTransactionsHoldTheDatabaseUntilTheyEnd) {
  EXPECT_FALSE(Items.PSInTransaction());
  Items.PSStartTransaction();
  EXPECT_TRUE(Items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  EXPECT_TRUE(Items.PSInTransaction());
  TParams params;
  params.AddParam()->SetAsInteger(1);
  params.AddParam()->SetAsString("one");
  EXPECT_EQ(Items.PSExecuteStatement("INSERT INTO Items VALUES (?, ?)", &params), 1);
  EXPECT_TRUE(Items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  Items.PSEndTransaction(/*Commit=*/false);
  EXPECT_FALSE(Items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  EXPECT_FALSE(Database.Connected());

  Items.PSStartTransaction();
  EXPECT_EQ(Items.PSExecuteStatement("INSERT INTO Items VALUES (2, 'two')", nullptr), 1);
  Items.PSEndTransaction(/*Commit=*/true);
  EXPECT_FALSE(Database.Connected());
  Items.Open();
  EXPECT_EQ(Items.RecordCount(), 1);
  Items.Close();

  // Ending without a transaction fails and still lets the database go; so
  // does a second start, which the database refuses.
  Items.SetDBFlag(TKolvexDBDataSet::kDBFlagTableOperation, true);
  Items.SetDBFlag(TKolvexDBDataSet::kDBFlagProvider, true);
  EXPECT_EQ(MessageOf([&] { Items.PSEndTransaction(true); }),
            "Items: Database 'Data' has no active transaction");
  EXPECT_FALSE(Items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  Items.PSStartTransaction();
  EXPECT_EQ(MessageOf([&] { Items.PSStartTransaction(); }),
            "Database 'Data' already has an active transaction");
  EXPECT_FALSE(Items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  Database.Rollback();
  Items.SetDBFlag(TKolvexDBDataSet::kDBFlagTableOperation, false);
  EXPECT_FALSE(Database.Connected());
}

// A database component freed while a dataset still holds it for a
// transaction ends the dataset's uses with it.
TEST_F(KolvexDBDataSetTest, AFreedDatabaseEndsTheUsesLeft) {
  auto* other = new TKolvexDatabase(nullptr);
  other->SetDatabaseName("Other");
  other->SetDirectory(Folder.path());
  TItemsDBDataSet items;
  items.SetDatabaseName("Other");
  items.PSStartTransaction();
  ASSERT_EQ(items.Database(), other);
  delete other;
  EXPECT_EQ(items.Database(), nullptr);
  EXPECT_FALSE(items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  items.PSEndTransaction(/*Commit=*/true);
  EXPECT_FALSE(items.PSInTransaction());
}

// A statement on its own opens the database for its run only, also when it
// fails.
TEST_F(KolvexDBDataSetTest, AProviderStatementHoldsTheDatabaseForItsRun) {
  TParams noParams;
  EXPECT_EQ(Items.PSExecuteStatement("INSERT INTO Items VALUES (3, 'three')", &noParams), 1);
  EXPECT_FALSE(Database.Connected());
  EXPECT_FALSE(Items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  EXPECT_ANY_THROW(Items.PSExecuteStatement("INSERT INTO Nowhere VALUES (1)", nullptr));
  EXPECT_FALSE(Database.Connected());
  EXPECT_FALSE(Items.DBFlag(TKolvexDBDataSet::kDBFlagProvider));
  EXPECT_EQ(Connects, 2);
}

}  // namespace
}  // namespace kolvex::components_test
