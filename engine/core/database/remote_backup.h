// The backup and restore of a remote database: requests to its server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

class TDataDirectory;

bool RemoteBackup(TDataDirectory& DataDirectory, const std::string& BackupName,
                  const std::string& BackupDescription, uint8_t Compression,
                  const std::vector<std::string>& BackupTables);
bool RemoteRestore(TDataDirectory& DataDirectory, const std::string& BackupName,
                   const std::vector<std::string>& BackupTables);
// The server's reading of its backup file BackupName; KOLVEX_UNCOMPRESS for
// a reply that does not fit.
bool RemoteBackupInfo(TDataDirectory& DataDirectory, const std::string& BackupName,
                      std::string& BackupDescription, double& BackupDateTime,
                      std::vector<std::string>& BackupTables);

}  // namespace kolvex
