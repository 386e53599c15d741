#include "app/base/data_module.h"

#include "app/base/global.h"
#include "engine/components/session/engine_instance.h"
#include "engine/components/session/session.h"

namespace kestrova {

namespace {

void BindTable(kolvex::TKolvexTable& table, const char* tableName, kolvex::TDataSource& source) {
  table.SetDatabaseName(kDatabaseName);
  table.SetTableName(tableName);
  source.SetDataSet(&table);
}

}  // namespace

TData::TData(const TGlobal& global) {
  // Canned query results are tables in the session's private folder; the
  // whole path is used, however long.
  kolvex::GetDefaultSession().SetPrivateDir(global.sTempFolder + "/");

  DBKestrova.SetDatabaseName(kDatabaseName);
  BindTable(Topics, "Topics.DAT", DataTopics);
  BindTable(Documents, "Documents.DAT", DataDocuments);
  BindTable(Templates, "Templates.DAT", DataTemplates);
  BindTable(CompTypes, "CompTypes.DAT", DataCompTypes);
  BindTable(Buffers, "Buffers.DAT", DataBuffers);
  BindTable(Comparators, "Comparators.DAT", DataComparators);
  BindTable(OpAmps, "OpAmps.DAT", DataOpAmps);
  BindTable(Merged, "Merged.DAT", DataMerged);
  for (kolvex::TKolvexQuery* query : {&Query, &CompList, &CompItem, &MergeItem})
    query->SetDatabaseName(kDatabaseName);
  DataCompList.SetDataSet(&CompList);
  DataCompItem.SetDataSet(&CompItem);
  DataMergeItem.SetDataSet(&MergeItem);

  DBKestrova.Close();
  DBKestrova.SetDirectory(global.sDataFolder);
  try {
    DBKestrova.Open();
    for (kolvex::TKolvexTable* table : {&Topics, &Templates, &CompTypes, &Buffers, &Comparators, &OpAmps})
      table->Open();
  } catch (...) {
    DBKestrova.Close();
    throw;
  }
}

TData::~TData() { DBKestrova.Close(); }

std::unique_ptr<kolvex::TKolvexQuery> TData::CreateQuery(const std::string& sql) {
  auto query = std::make_unique<kolvex::TKolvexQuery>(nullptr);
  query->SetDatabaseName(kDatabaseName);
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
