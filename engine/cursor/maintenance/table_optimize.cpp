// Rewriting a closed table in an index's order: its records copied into a
// new table of the same definition, whose files then replace the table's.
#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/cursor/maintenance/table_optimize.h"

#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/cursor/maintenance/table_copy.h"

namespace kolvex {

int32_t TTableOptimize::Run(const std::string& OptimizeIndexName, bool SuppressBackups,
                            bool SendProgress) {
  static_cast<void>(SendProgress);
  FCursor.CheckLocalOperation();
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  FCursor.OpenCursor();
  TDataDirectory& directory = FCursor.DataDirectory();
  std::string rebuiltName;
  int32_t copied = 0;
  try {
    FCursor.SetIndexName(OptimizeIndexName);
    std::vector<TFieldDefinition> fields;
    std::vector<uint16_t> positions;
    for (int32_t pos = 1; pos <= FCursor.FieldCount(); ++pos) {
      fields.push_back(FCursor.GetFieldDefinitionByPos(pos));
      positions.push_back(static_cast<uint16_t>(pos));
    }
    TDataCursor rebuilt(directory);
    rebuiltName = directory.GetTempDataTableName();
    TTableCopier copier(FCursor);
    copier.CreateTableLike(rebuilt, rebuiltName, fields, true);
    copied = copier.FillTableLike(rebuilt, positions, true);
    FCursor.CloseCursor(false);
  } catch (...) {
    if (FCursor.IsOpen()) FCursor.CloseCursor(false);
    // The old table stays as it was; the half-built one goes.
    if (!rebuiltName.empty()) {
      try {
        directory.DeleteDataTable(rebuiltName);
      } catch (const EKolvexEngineError&) {
      }
    }
    throw;
  }
  // Not undone on failure: a replacement that stops part-way is finished
  // from its journal.
  directory.ReplaceDataTable(rebuiltName, FCursor.TableName(), !SuppressBackups);
  return copied;
}

int32_t TDataCursor::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                   bool SendProgress) {
  if (IsRemote())
    return TRemoteTableMaintenance(*this).OptimizeTable(OptimizeIndexName, SuppressBackups,
                                                        SendProgress);
  return TTableOptimize(*this).Run(OptimizeIndexName, SuppressBackups, SendProgress);
}

}  // namespace kolvex
