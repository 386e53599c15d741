/*
 * Each function sends one request to the server through the data directory's RemoteExchange,
 * packing its arguments in the order the server reads them. The reply opens with a boolean, which
 * becomes the function's result, while failures of the exchange itself leave as exceptions. The
 * lambdas write to locals by reference, so they are valid only while the RemoteExchange call runs.
 */
#include "engine/core/database/remote_backup.h"

#include <utility>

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
        // The two flags tell the server whether this side has a progress and a log callback. Their
        // order matters, since nothing in the calls names a block.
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
        // The layout is that of a backup request without the description and compression blocks,
        // so the table list follows the name directly.
        Request.PackString(BackupName);
        Request.PackStrings(BackupTables);
        Request.PackBoolean(DataDirectory.HasSteppedProgressCallback());
        Request.PackBoolean(DataDirectory.HasLogCallback());
      },
      [&](TRemoteUnpacker& Reply) { succeeded = Reply.UnpackBoolean(); });
  return succeeded;
}

bool RemoteBackupInfo(TDataDirectory& DataDirectory, const std::string& BackupName,
                      std::string& BackupDescription, double& BackupDateTime,
                      std::vector<std::string>& BackupTables) {
  bool succeeded = false;
  // Read aside: a reply that does not fit changes nothing of the caller's.
  std::string description;
  double dateTime = 0;
  std::vector<std::string> tables;
  DataDirectory.RemoteExchange(
      REQUEST_BACKUPINFO,
      [&](TRemotePacker& Request) { Request.PackString(BackupName); },
      [&](TRemoteUnpacker& Reply) {
        succeeded = Reply.UnpackBoolean();
        // These blocks are read whatever the flag says, so a reply with a false result must still
        // carry all four.
        description = Reply.UnpackString();
        dateTime = Reply.UnpackDouble();
        tables = Reply.UnpackStrings();
      });
  // Reached only when the exchange did not throw. The caller's values are then replaced even if
  // the result is false.
  BackupDescription = std::move(description);
  BackupDateTime = dateTime;
  BackupTables = std::move(tables);
  return succeeded;
}

}  // namespace kolvex
