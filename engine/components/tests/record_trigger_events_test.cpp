// Row triggers and record-change errors brought back to the engine's events:
// a before-trigger's changes are what the engine stores, the edit begun for
// it ends with the change, a plain exception of a handler becomes the
// trigger error with the handler's message, an error event sees the failing
// record and a retry from it goes on with the record as the handler left it,
// and BLOB values old and new read right inside the triggers.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_record.h"
#include "engine/components/session/engine_instance.h"
#include "engine/components/tests/engine_table_data_set.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/tests/raised_error.h"

namespace kolvex::components_test {
namespace {

class RecordTriggerEventsTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateItemsTable();
    Items.Open();
  }
  void TearDown() override {
    Items.Close();
    for (TTriggerEvent* event :
         {&Engine.BeforeInsertTrigger, &Engine.AfterInsertTrigger, &Engine.BeforeUpdateTrigger,
          &Engine.AfterUpdateTrigger, &Engine.BeforeDeleteTrigger, &Engine.AfterDeleteTrigger})
      *event = nullptr;
    for (TErrorEvent* event : {&Engine.OnInsertError, &Engine.OnUpdateError, &Engine.OnDeleteError})
      *event = nullptr;
    TEngineTableTest::TearDown();
  }
  void Insert(int32_t Num, const std::string& Name) {
    Items.Append();
    Items.FieldByName("Num")->SetAsInteger(Num);
    Items.FieldByName("Name")->SetAsString(Name);
    Items.Post();
  }
  // Renames the record Num through the dataset.
  void Rename(int32_t Num, const std::string& Name) {
    for (Items.First(); Items.FieldByName("Num")->AsInteger() != Num; Items.Next()) {
    }
    Items.Edit();
    Items.FieldByName("Name")->SetAsString(Name);
    Items.Post();
  }
  // A handler that names the record Name.
  static TTriggerEvent Renaming(const std::string& Name) {
    return [Name](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                  TKolvexRecord* Record) { Record->FieldByName("Name")->SetAsString(Name); };
  }

  TKolvexEngineInstance& Engine = GetEngineInstance();
  TEngineTableDataSet Items{Database, "Items"};
};

TEST_F(RecordTriggerEventsTest, ABeforeInsertTriggerChangesTheStoredRecord) {
  std::vector<std::string> seen;
  Engine.BeforeInsertTrigger = [&](void*, TKolvexSession* Session, TKolvexDatabase* TriggerDatabase,
                                   const std::string& TableName, TKolvexRecord* Record) {
    EXPECT_NE(Session, nullptr);
    EXPECT_EQ(TriggerDatabase, &Database) << "the component that opened the database";
    seen.push_back(TableName + ":" + Record->FieldByName("Name")->AsString());
    Record->SetFieldValue("Name", Variant(std::string("by trigger")));
  };
  Engine.AfterInsertTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                  TKolvexRecord* Record) {
    seen.push_back("after:" + Record->FieldByName("Name")->AsString());
    // The stored record is shown, not changed.
    Record->FieldByName("Name")->SetAsString("ignored");
  };
  Insert(1, "typed");
  Insert(2, "typed too");
  EXPECT_EQ(seen, (std::vector<std::string>{"Items:typed", "after:by trigger", "Items:typed too",
                                            "after:by trigger"}));
  EXPECT_EQ(StoredItems(), (std::map<int32_t, std::string>{{1, "by trigger"}, {2, "by trigger"}}));
  EXPECT_EQ(Items.FieldByName("Name")->AsString(), "by trigger");
}

TEST_F(RecordTriggerEventsTest, ABeforeUpdateEditEndsWithTheChangeWithoutAnAfterEvent) {
  Insert(1, "one");
  Insert(2, "two");
  std::vector<std::string> seen;
  Engine.BeforeUpdateTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                   TKolvexRecord* Record) {
    TField* name = Record->FieldByName("Name");
    seen.push_back(name->OldValue().AsString() + ">" + name->AsString());
    name->SetAsString(name->AsString() + "!");
  };
  Rename(1, "uno");
  // Bound anew: the second change shows its own record, not the first's.
  Rename(2, "dos");
  EXPECT_EQ(seen, (std::vector<std::string>{"one>uno", "two>dos"}));
  EXPECT_EQ(StoredItems(), (std::map<int32_t, std::string>{{1, "uno!"}, {2, "dos!"}}));
}

TEST_F(RecordTriggerEventsTest, AHandlersFailureBecomesTheTriggerErrorAndNothingIsStored) {
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    uint16_t Code;
    std::string ErrorMessage;
  };
  const std::vector<TCase> cases = {
      {"plain exception", [] { throw std::runtime_error("no inserts today"); }, 11314,
       "no inserts today"},
      {"engine error", [] { RaiseEngineError(KOLVEX_KEYVIOL, {.TableName = "Elsewhere"}); },
       KOLVEX_KEYVIOL, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine.BeforeInsertTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*,
                                     const std::string&, TKolvexRecord* Record) {
      Record->FieldByName("Name")->SetAsString("half done");
      c.Raise();
    };
    try {
      Insert(1, "refused");
      ADD_FAILURE() << "nothing raised";
    } catch (const EKolvexEngineError& E) {
      EXPECT_EQ(E.ErrorCode, c.Code);
      EXPECT_EQ(E.ErrorMessage, c.ErrorMessage);
      if (c.Code == 11314) {
        EXPECT_EQ(E.ErrorTableName, "Items");
      }
    }
    Items.Cancel();
    EXPECT_TRUE(StoredItems().empty());
  }
  // The failed edit was ended: the next trigger works on its own record.
  Engine.BeforeInsertTrigger = Renaming("accepted");
  Insert(2, "typed");
  EXPECT_EQ(StoredItems(), (std::map<int32_t, std::string>{{2, "accepted"}}));
}

TEST_F(RecordTriggerEventsTest, AnErrorEventSeesTheFailingRecordAndARetryKeepsTheEdit) {
  Insert(1, "first");
  int beforeInserts = 0;
  std::vector<std::string> errors;
  Engine.BeforeInsertTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                   TKolvexRecord* Record) {
    ++beforeInserts;
    Record->FieldByName("Name")->SetAsString(Record->FieldByName("Name")->AsString() + "+");
  };
  Engine.OnInsertError = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string& TableName,
                             TKolvexRecord* Record, const std::exception& E, TDataAction& Action) {
    const auto* engineError = dynamic_cast<const EKolvexEngineError*>(&E);
    ASSERT_NE(engineError, nullptr);
    errors.push_back(TableName + " " + std::to_string(engineError->ErrorCode) + " " +
                     Record->GetFieldValue("Num").AsString() + " " +
                     Record->FieldByName("Name")->AsString());
    // The key is taken: the record moves to a free one and is tried again.
    Record->FieldByName("Num")->SetAsInteger(Record->FieldByName("Num")->AsInteger() + 1);
    Action = daRetry;
  };
  Insert(1, "second");
  // The before-trigger ran again on the retry, on the record as both
  // handlers left it (not bound afresh).
  EXPECT_EQ(errors, (std::vector<std::string>{"Items 9729 1 second+"}));
  EXPECT_EQ(beforeInserts, 2);
  EXPECT_EQ(StoredItems(), (std::map<int32_t, std::string>{{1, "first"}, {2, "second++"}}));

  // Failing: the engine's error as it was.
  Engine.OnInsertError = [](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                            TKolvexRecord*, const std::exception&, TDataAction& Action) {
    Action = daFail;
  };
  EXPECT_EQ(testing::ErrorOf([&] { Insert(2, "third"); }), KOLVEX_KEYVIOL);
  Items.Cancel();
  EXPECT_EQ(StoredItems().size(), 2u);
}

TEST_F(RecordTriggerEventsTest, RecordComponentsAreMadeOnlyForAssignedEvents) {
  Insert(1, "plain");
  EXPECT_EQ(Items.Handle()->CallbackRecordObject(), nullptr);
  Engine.AfterDeleteTrigger = [](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                 TKolvexRecord*) {};
  Items.First();
  Items.Delete();
  EXPECT_NE(Items.Handle()->CallbackRecordObject(), nullptr);
}

class RecordTriggerBlobTest : public RecordTriggerEventsTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateTable("Notes",
                {testing::Field(1, "Id", kDataTypeInteger),
                 testing::Field(2, "Text", kDataTypeBlob, kSubTypeMemo)},
                {testing::Index("", {1}, true)});
    Notes.Open();
    Notes.Append();
    Notes.FieldByName("Id")->SetAsInteger(1);
    Notes.FieldByName("Text")->SetAsString("old text");
    Notes.Post();
  }
  void TearDown() override {
    Notes.Close();
    RecordTriggerEventsTest::TearDown();
  }
  std::string StoredText() {
    TEngineTableDataSet notes(Database, "Notes");
    notes.Open();
    return notes.FieldByName("Text")->AsString();
  }
  TEngineTableDataSet Notes{Database, "Notes"};
};

TEST_F(RecordTriggerBlobTest, TriggersReadOldAndNewValuesAndABeforeTriggerWritesOne) {
  std::vector<std::string> seen;
  Engine.BeforeUpdateTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                   TKolvexRecord* Record) {
    TField* text = Record->FieldByName("Text");
    seen.push_back("before " + text->OldValue().AsString() + ">" + text->AsString());
    text->SetAsString(text->AsString() + " and trigger");
  };
  Engine.AfterUpdateTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                  TKolvexRecord* Record) {
    TField* text = Record->FieldByName("Text");
    // The old value is read from the copy taken before its chain was
    // rewritten in place.
    seen.push_back("after " + text->OldValue().AsString() + ">" + text->AsString());
    // Outside an edit a read-write stream only reads: a write is taken
    // and dropped.
    auto stream = Record->CreateBlobStream(text, bmReadWrite);
    EXPECT_EQ(stream->Write("zz", 2), 2);
    EXPECT_EQ(stream->Size(), static_cast<int64_t>(text->AsString().size()));
  };
  Notes.Edit();
  Notes.FieldByName("Text")->SetAsString("new text");
  Notes.Post();
  EXPECT_EQ(seen, (std::vector<std::string>{"before old text>new text",
                                            "after old text>new text and trigger"}));
  EXPECT_EQ(StoredText(), "new text and trigger");
  EXPECT_EQ(Notes.Handle()->OpenBlobCount(), 0) << "every handle given back";
}

// The change rewrites the old value's chain in place (an update) or frees
// it (a delete): the copy an after-trigger reads must be taken even when no
// before-trigger is assigned.
TEST_F(RecordTriggerBlobTest, AnAfterTriggerAloneStillSeesTheOldValue) {
  std::vector<std::string> seen;
  Engine.AfterUpdateTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                  TKolvexRecord* Record) {
    TField* text = Record->FieldByName("Text");
    seen.push_back("updated " + text->OldValue().AsString() + ">" + text->AsString());
  };
  Engine.AfterDeleteTrigger = [&](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                  TKolvexRecord* Record) {
    seen.push_back("deleted " + Record->FieldByName("Text")->OldValue().AsString());
  };
  Notes.Edit();
  Notes.FieldByName("Text")->SetAsString("new text");
  Notes.Post();
  Notes.Delete();
  EXPECT_EQ(seen, (std::vector<std::string>{"updated old text>new text", "deleted new text"}));
  EXPECT_EQ(Notes.Handle()->OpenBlobCount(), 0);
}

// Outside an edit a trigger's record ignores writes, a memo's as an
// integer's: the handler goes on and the row is stored as posted.
TEST_F(RecordTriggerBlobTest, WritesInAnAfterTriggerAreIgnored) {
  Engine.AfterUpdateTrigger = [](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                                 TKolvexRecord* Record) {
    Record->FieldByName("Text")->SetAsString("by trigger");
    Record->FieldByName("Id")->SetAsInteger(9);
    EXPECT_EQ(Record->FieldByName("Text")->AsString(), "new text");
    EXPECT_EQ(Record->FieldByName("Id")->AsInteger(), 1);
  };
  Notes.Edit();
  Notes.FieldByName("Text")->SetAsString("new text");
  EXPECT_NO_THROW(Notes.Post());
  EXPECT_EQ(StoredText(), "new text");
  EXPECT_EQ(Notes.Handle()->OpenBlobCount(), 0);
}

TEST_F(RecordTriggerBlobTest, ABlobWrittenByAnErrorEventIsStoredByTheRetry) {
  Engine.OnInsertError = [](void*, TKolvexSession*, TKolvexDatabase*, const std::string&,
                            TKolvexRecord* Record, const std::exception&, TDataAction& Action) {
    Record->FieldByName("Id")->SetAsInteger(2);
    Record->FieldByName("Text")->SetAsString("written on error");
    Action = daRetry;
  };
  Notes.Append();
  Notes.FieldByName("Id")->SetAsInteger(1);
  Notes.Post();
  TEngineTableDataSet notes(Database, "Notes");
  notes.Open();
  notes.Last();
  EXPECT_EQ(notes.FieldByName("Id")->AsInteger(), 2);
  EXPECT_EQ(notes.FieldByName("Text")->AsString(), "written on error");
  EXPECT_EQ(Notes.Handle()->OpenBlobCount(), 0);
}

}  // namespace
}  // namespace kolvex::components_test
