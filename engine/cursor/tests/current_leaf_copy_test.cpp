// A cursor keeps a copy of the leaf it stands on and takes it again only
// when the cached leaf changed since. Whoever changes the leaf (the cursor's
// own tree, another cursor of the process, another process) the next step
// must see the leaf as it now is: a key put in right after the current one
// is the next record, and the walk shows every key once.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::CacheKeyedRecord;
using testing::CreateKeysTable;
using testing::CurrentRecordValue;
using testing::kKeysTableName;
using testing::TempDirectory;
using testing::ValueOf;

// Stands the cursor on the second record, 20, by steps along the leaf, so
// that its copy of the leaf is the one its walk took.
void StandOnTwenty(TDataCursor& Cursor) {
  Cursor.SetToBegin();
  ASSERT_EQ(Cursor.GetNextRecord(nullptr), KOLVEX_NONE);
  ASSERT_EQ(Cursor.GetNextRecord(nullptr), KOLVEX_NONE);
  ASSERT_EQ(ValueOf(Cursor.CurrentKey()), 20);
}

// After 25 went in behind the cursor on 20: the next record is 25 (key and
// record), then the walk goes on over the rest.
void ExpectTwentyFiveNext(TDataCursor& Cursor, const std::vector<int32_t>& Rest) {
  ASSERT_EQ(Cursor.GetNextRecord(nullptr), KOLVEX_NONE);
  EXPECT_EQ(ValueOf(Cursor.CurrentKey()), 25);
  EXPECT_EQ(CurrentRecordValue(Cursor), 25);
  std::vector<int32_t> walked;
  while (Cursor.GetNextRecord(nullptr) == KOLVEX_NONE) walked.push_back(CurrentRecordValue(Cursor));
  EXPECT_EQ(walked, Rest);
}

const std::vector<int32_t> kAfterTwentyFive = {30, 40, 50, 60, 70, 80, 90, 100};

class CurrentLeafCopyTest : public testing::TKeysTableTest {};

TEST_F(CurrentLeafCopyTest, AKeyPutInBehindTheCursorInTheProcessIsItsNextRecord) {
  struct TCase {
    const char* Writer;
    bool ThroughOwnTree;  // else through the other cursor's
    // The cursor does not refresh on the change (as a statement's walk
    // that changes the records it passes): its step alone meets the
    // changed leaf.
    bool NoChangeDetection;
  };
  for (const TCase& c : {TCase{"this cursor's tree", true, false},
                         TCase{"another cursor", false, false},
                         TCase{"another cursor, unnoticed", false, true}}) {
    SCOPED_TRACE(c.Writer);
    cursor_.reset();
    other_.reset();
    directory_->DeleteDataTable(kKeysTableName);
    CreateKeysTable(*directory_);
    cursor_ = OpenCursor();
    other_ = OpenCursor();
    Write({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    cursor_->ForceRefresh();
    cursor_->SetNoCursorChangeDetection(c.NoChangeDetection);
    StandOnTwenty(*cursor_);
    {
      TIndexTree& tree = c.ThroughOwnTree ? *cursor_->IndexTree() : *other_->IndexTree();
      testing::TTableWriteLock lock(Table());
      CacheKeyedRecord(Table(), tree, 25);
      Table().FlushBuffers();
    }
    ExpectTwentyFiveNext(*cursor_, kAfterTwentyFive);
  }
}

TEST(CurrentLeafCopyPeerTest, AKeyPutInBehindTheCursorByAnotherProcessIsItsNextRecord) {
  testing::InitializeTestEngine();
  TempDirectory folder;
  const auto directory = [&](TDataSession& Session) -> TDataDirectory& {
    return Session.OpenDataDirectory("Keys", folder.path() + "/", false, false);
  };
  // The peer makes the table with 10..100 and, when asked, puts 25 in.
  testing::TPeerProcess peer([&](testing::TPeerProcess& Self) {
    TDataSession& session = testing::StartTestSession();
    CreateKeysTable(directory(session));
    TDataTable& table = testing::OpenSharedTable(directory(session), kKeysTableName);
    TIndexKeyDescription primary;
    primary.LoadIndexDescription(table, 0);
    TIndexTree tree(table, primary, nullptr);
    const auto writeWhenAsked = [&](const std::vector<int32_t>& Values) {
      Self.Receive();
      testing::TTableWriteLock lock(table);
      for (int32_t value : Values) CacheKeyedRecord(table, tree, value);
      table.FlushBuffers();
      Self.Send(testing::kGo);
    };
    writeWhenAsked({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    writeWhenAsked({25});
    GetDataSessions().CloseDataSession(&session);
    return 0;
  });
  const auto change = [&] {
    peer.Send(testing::kGo);
    ASSERT_EQ(peer.Receive(), testing::kGo);
  };
  change();
  TDataSession& session = testing::StartTestSession();
  session.SetStrictChangeDetection(true);
  auto cursor = std::make_unique<TDataCursor>(directory(session));
  cursor->SetTableName(kKeysTableName);
  cursor->OpenCursor();
  StandOnTwenty(*cursor);
  change();
  ExpectTwentyFiveNext(*cursor, kAfterTwentyFive);
  EXPECT_EQ(peer.Join(), 0);
  cursor.reset();
  GetDataSessions().CloseDataSession(&session);
}

}  // namespace
}  // namespace kolvex
