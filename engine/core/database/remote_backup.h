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

}  // namespace kolvex
