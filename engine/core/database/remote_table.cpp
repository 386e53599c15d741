// The remote branch of the shared table: a mirror of the server's table
// state, filled from the replies of the requests that open cursors on it,
// with no files and no cache behind it.
#include <string>

#include "engine/core/base/remote_blocks.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_channel.h"

namespace kolvex {
namespace {

// Servers from 4.16 on send the table's password text with its header.
constexpr int64_t kTablePasswordVersion = 41600;

}  // namespace

bool TDataTable::IsRemote() const {
  return FDataDirectory.IsRemote();
}

void TDataTable::UnpackStaticTableInfo(TRemoteUnpacker& Reply) {
  FDataFile->SetTableName(ProperTableName());
  FBlobFile->SetTableName(ProperTableName());
  FReadOnly = Reply.UnpackBoolean();
  FMarkedReadOnly = Reply.UnpackBoolean();
  if (FMarkedReadOnly) FReadOnly = true;
  const bool withPassword =
      DataSession().RemoteChannel().RemoteEngineVersion() >= kTablePasswordVersion;
  std::string password;
  FDataFile->UnpackStaticTableInfo(Reply, withPassword, password);
  if (!password.empty()) FDataPassword->Initialize(password);
  FIndexFile->UnpackStaticTableInfo(Reply);
  if (HasBlobFields()) {
    FBlobFile->SetBlobBlockSize(FDataFile->BlobBlockSize());
    FBlobFile->UnpackStaticTableInfo(Reply);
  }
}

void TDataTable::UnpackVariableTableInfo(TRemoteUnpacker& Reply) {
  FDataFile->UnpackVariableTableInfo(Reply);
}

}  // namespace kolvex
