#include "engine/core/database/remote_backup.h"

#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"

namespace kolvex {

bool RemoteBackup(TDataDirectory& DataDirectory, const std::string& BackupName,
                  const std::string& BackupDescription, uint8_t Compression,
                  const std::vector<std::string>& BackupTables) {
  bool succeeded = false;
  DataDirectory.RemoteExchange(
      REQUEST_BACKUP,
      [&](TRemotePacker& Request) {
        Request.PackString(BackupName);
        Request.PackString(BackupDescription);
        Request.PackByte(Compression);
        Request.PackStrings(BackupTables);
        Request.PackBoolean(DataDirectory.HasSteppedProgressCallback());
        Request.PackBoolean(DataDirectory.HasLogCallback());
      },
      [&](TRemoteUnpacker& Reply) { succeeded = Reply.UnpackBoolean(); });
  return succeeded;
}

bool RemoteRestore(TDataDirectory& DataDirectory, const std::string& BackupName,
                   const std::vector<std::string>& BackupTables) {
  bool succeeded = false;
  DataDirectory.RemoteExchange(
      REQUEST_RESTORE,
      [&](TRemotePacker& Request) {
        Request.PackString(BackupName);
        Request.PackStrings(BackupTables);
        Request.PackBoolean(DataDirectory.HasSteppedProgressCallback());
        Request.PackBoolean(DataDirectory.HasLogCallback());
      },
      [&](TRemoteUnpacker& Reply) { succeeded = Reply.UnpackBoolean(); });
  return succeeded;
}

}  // namespace kolvex
