// The data header of a table that is not open, read straight from its data
// file: no shared table, no lock-file entry and no cache are made for it,
// so that the properties of a closed cursor cost one small read.
#pragma once

#include <string>

#include "engine/core/table_file/data_file.h"

namespace kolvex {

class TDataDirectory;

struct TClosedDataHeader {
  TDataHeader Header;
  // The session's password of an encrypted table; empty otherwise.
  std::string Password;
};

// Reads the header of table TableName (a temporary table's with Temporary)
// in Directory, on disk or in memory. The header of a table of an older
// version (0 to 5) is shown as the current one its upgrade gives it
// (MapOldDataHeader), with its old version number; its stored password
// must be one of the session's. Errors name ErrorTableName and the
// database: the file's open and read errors (KOLVEX_OSENOENT for a missing
// table), KOLVEX_BADSIGNATURE for a file this engine does not read,
// KOLVEX_HEADERCORRUPT for a short or undecodable header, and
// KOLVEX_NOTSUFFTABLERIGHTS for an encrypted table whose password the
// session lacks and its password callback does not supply.
TClosedDataHeader ReadClosedDataHeader(TDataDirectory& Directory, const std::string& TableName,
                                       const std::string& ErrorTableName, bool Temporary);

}  // namespace kolvex
