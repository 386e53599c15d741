// A cursor for the processes of a kill loop: the parent between two rounds
// and the peers, none of which may keep anything of the database open
// across a fork.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex::testing {

// Runs Use on a new, closed, exclusive cursor on TableName in the database
// DatabaseName at Folder (with its trailing separator), in a session of its
// own that ends, with the cursor, when Use returns.
inline void WithOwnCursor(const std::string& DatabaseName, const std::string& Folder,
                          const std::string& TableName,
                          const std::function<void(TDataCursor&)>& Use) {
  TDataSession& session = StartTestSession();
  auto cursor =
      std::make_unique<TDataCursor>(session.OpenDataDirectory(DatabaseName, Folder, false, false));
  cursor->SetTableName(TableName);
  cursor->SetExclusive(true);
  Use(*cursor);
  // The cursor goes before its database does.
  cursor.reset();
  GetDataSessions().CloseDataSession(&session);
}

}  // namespace kolvex::testing
