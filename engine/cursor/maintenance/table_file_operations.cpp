// Deleting, renaming and emptying a table, and the file swaps that put a
// rebuilt table in place of the old one.
#include "engine/cursor/maintenance/table_file_operations.h"

#include <string>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/maintenance/remote_table_maintenance.h"

namespace kolvex {

void TTableFileOperations::DeleteTable() {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  if (FCursor.IsRemote()) {
    FCursor.RemoteExchange(REQUEST_DELETETABLE, [this](TRemotePacker& Request) {
      Request.PackString(FCursor.TableName());
    });
    return;
  }
  FCursor.ClosedDataHeader();
  FCursor.DataDirectory().DeleteDataTable(FCursor.TableName());
}

void TTableFileOperations::RenameTable(const std::string& NewTableName) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  if (FCursor.IsRemote()) {
    FCursor.RemoteExchange(REQUEST_RENAMETABLE, [&](TRemotePacker& Request) {
      Request.PackString(FCursor.TableName());
      Request.PackString(NewTableName);
    });
    return;
  }
  FCursor.ClosedDataHeader();
  TDataDirectory& directory = FCursor.DataDirectory();
  directory.RenameDataTable(FCursor.TableName(), directory, NewTableName, false);
}

void TTableFileOperations::EmptyTable() {
  FCursor.CheckLocalOperation();
  FCursor.CheckTransaction();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  // The parameters live in the index file that is emptied: read before, and
  // written again as they were with the emptying.
  FCursor.GetTextIndexParams();
  FCursor.Table().EmptyTable([this](TDataTable&) { FCursor.RewriteTextIndexParams(); });
  FCursor.RestartSelectedIndex();
  FCursor.RefreshRangeAndFilters();
  FCursor.SetToBegin();
}

void TTableFileOperations::InternalBackupTable() {
  TDataDirectory& directory = FCursor.DataDirectory();
  directory.RenameDataTable(FCursor.TableName(), directory, FCursor.TableName(), true);
}

void TTableFileOperations::InternalRestoreTable(TDataDirectory& ActualDataDirectory,
                                                const std::string& ActualTableName) {
  FCursor.DataDirectory().RenameDataTable(FCursor.TableName(), ActualDataDirectory, ActualTableName,
                                          false);
}

void TTableFileOperations::InternalBackupIndex(TDataDirectory& TempDataDirectory) {
  FCursor.Table().InternalBackupIndex(TempDataDirectory);
}

void TTableFileOperations::InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                                                bool RemoveBackup) {
  FCursor.Table().InternalRestoreIndex(TempDataDirectory, RemoveOnly, RemoveBackup);
}

void TDataCursor::DeleteTable() {
  TTableFileOperations(*this).DeleteTable();
}

void TDataCursor::RenameTable(const std::string& NewTableName) {
  TTableFileOperations(*this).RenameTable(NewTableName);
}

void TDataCursor::EmptyTable() {
  if (IsRemote()) {
    TRemoteTableMaintenance(*this).EmptyTable();
    return;
  }
  TTableFileOperations(*this).EmptyTable();
}

}  // namespace kolvex
