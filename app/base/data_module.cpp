#include "app/base/data_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/base/declared_indexes.h"
#include "app/base/global.h"
#include "engine/components/session/engine_instance.h"
#include "engine/components/session/session.h"
#include "engine/core/base/engine_error.h"
#include "platform/qt/guarded_handler.h"

namespace kestrova {

namespace {

// A table of the database: its file, its data source and the key its rows
// are looked up by.
struct TTableBinding {
  kolvex::TKolvexTable& Table;
  const char* TableName;
  kolvex::TDataSource& Source;
  const char* PrimaryKey;
};

// Whether the folder's mode lets this user write in it; the engine judges a
// folder nobody may write as read-only even for root.
bool FolderWritable(const std::string& folder) {
  struct stat status {};
  return stat(folder.c_str(), &status) == 0 && (status.st_mode & 0222) != 0 && access(folder.c_str(), W_OK) == 0;
}

std::string UnwritableFolderText(const std::string& folder, const std::string& engineMessage) {
  return "Kestrova cannot open its data in the folder " + folder +
         ". The folder must be writable: copies of Kestrova that share the data keep their locks in it. "
         "Give your user account permission to write in the folder, then start Kestrova again.\n\n" +
         engineMessage;
}

std::string UnrebuiltIndexesText(const std::string& table, const std::string& folder,
                                 const std::string& engineMessage) {
  return "The index file of the table " + table + " in the data folder " + folder +
         " is missing or damaged, and Kestrova could not rebuild it. Close every other copy of Kestrova "
         "that uses this folder and start Kestrova again. If this message comes back, replace the data "
         "folder with a sound copy.\n\n" +
         engineMessage;
}

}  // namespace

TData::TData(TGlobal& global) {
  // Canned query results are tables in the session's private folder; the
  // whole path is used, however long.
  kolvex::GetDefaultSession().SetPrivateDir(global.sTempFolder + "/");

  const TTableBinding tables[] = {
      {Topics, "Topics.DAT", DataTopics, "TopicId"},
      {Documents, "Documents.DAT", DataDocuments, "DocumentId"},
      {Templates, "Templates.DAT", DataTemplates, "TemplateId"},
      {CompTypes, "CompTypes.DAT", DataCompTypes, "CompTypeId"},
      {Buffers, "Buffers.DAT", DataBuffers, "CompId"},
      {Comparators, "Comparators.DAT", DataComparators, "CompId"},
      {OpAmps, "OpAmps.DAT", DataOpAmps, "CompId"},
      {Merged, "Merged.DAT", DataMerged, "Id"},
  };
  DBKestrova.SetDatabaseName(kDatabaseName);
  for (const TTableBinding& binding : tables) {
    binding.Table.SetDatabaseName(kDatabaseName);
    binding.Table.SetTableName(binding.TableName);
    binding.Source.SetDataSet(&binding.Table);
  }
  for (kolvex::TKolvexQuery* query : {&Query, &CompList, &CompItem, &MergeItem})
    query->SetDatabaseName(kDatabaseName);
  // A topic's list reads the table through its own cursor where the
  // engine can (one table, ordered by an index): the grid then reads only
  // the rows it shows, where a result table would first copy every row.
  CompList.SetRequestLive(true);
  DataCompList.SetDataSet(&CompList);
  DataCompItem.SetDataSet(&CompItem);
  DataMergeItem.SetDataSet(&MergeItem);

  DBKestrova.Close();
  DBKestrova.SetDirectory(global.sDataFolder);
  try {
    DBKestrova.Open();
    // The tables that stay open are opened first, so that their indexes are
    // checked through their own cursors: a check of a closed table opens
    // and closes its files once more.
    for (kolvex::TKolvexTable* table : {&Topics, &Templates, &CompTypes, &Buffers, &Comparators, &OpAmps})
      WithSoundIndexFile(global, *table, [table] { table->Open(); });
    const std::vector<TDeclaredIndex> declared = DeclaredIndexes(kIndexScript);
    for (const TTableBinding& binding : tables)
      RestoreIndexes(global, binding.Table, binding.PrimaryKey, declared);
  } catch (...) {
    DBKestrova.Close();
    // A folder the program may not write in fails whatever is tried first.
    if (!FolderWritable(global.sDataFolder))
      throw EDataFolderError(UnwritableFolderText(global.sDataFolder, CurrentExceptionMessage()));
    throw;
  }
}

void TData::WithSoundIndexFile(TGlobal& global, kolvex::TKolvexTable& table,
                               const std::function<void()>& step) {
  std::string damage;
  try {
    step();
    return;
  } catch (const kolvex::EKolvexEngineError& error) {
    if (error.ErrorCode != kolvex::KOLVEX_INDEXCORRUPT) throw;
    damage = error.what();
  }
  const std::string tableName = ScriptTableName(table);
  table.Close();
  try {
    // The engine's repair rebuilds every index the file declares from the
    // records, in a copy that replaces the table's files only when whole.
    table.RepairTable(/*ForceIndexRebuild=*/true);
  } catch (const std::exception& error) {
    global.Log("The index file of table " + tableName + " is damaged (" + damage +
               ") and its indexes could not be rebuilt: " + error.what());
    throw EDataFolderError(UnrebuiltIndexesText(tableName, global.sDataFolder, error.what()));
  }
  global.Log("The index file of table " + tableName + " was damaged (" + damage +
             "); its indexes were rebuilt");
  step();
}

void TData::RestoreIndexes(TGlobal& global, kolvex::TKolvexTable& table, const std::string& primaryKey,
                           const std::vector<TDeclaredIndex>& declared) {
  TMissingIndexes missing;
  WithSoundIndexFile(global, table, [&] { missing = MissingIndexes(table, primaryKey, declared); });
  if (missing.Empty()) return;
  const std::string tableName = ScriptTableName(table);
  std::string names;
  for (const std::string& name : missing.Names()) names += (names.empty() ? "" : ", ") + name;
  // Indexes are built on the table held alone: an open table is closed for
  // that and opened again after.
  const bool wasOpen = table.Active();
  table.Close();
  try {
    BuildIndexes(DBKestrova, table, primaryKey, missing);
  } catch (const std::exception& error) {
    global.Log("Table " + tableName + " lacks the indexes " + names + " and they could not be rebuilt: " +
               error.what());
    throw EDataFolderError(UnrebuiltIndexesText(tableName, global.sDataFolder, error.what()));
  }
  global.Log("Table " + tableName + " lacked the indexes " + names + "; they were rebuilt");
  if (wasOpen) table.Open();
}

TData::~TData() { DBKestrova.Close(); }

std::unique_ptr<kolvex::TKolvexQuery> TData::CreateQuery(const std::string& sql, bool live) {
  auto query = std::make_unique<kolvex::TKolvexQuery>(nullptr);
  query->SetDatabaseName(kDatabaseName);
  query->SetRequestLive(live);
  query->SQL().SetText(sql);
  query->Open();
  return query;
}

bool TData::OpenQuery(const std::string& sql) {
  Query.Close();
  Query.SQL().SetText(sql);
  Query.Open();
  return true;
}

void TData::CloseQuery() { Query.Close(); }

}  // namespace kestrova
