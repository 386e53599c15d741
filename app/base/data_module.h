// The program's one database connection and the datasets over it: a table
// component per table of the parts database, four shared queries, and the
// data sources the data-aware controls bind to.
//
// Lifetime: created after TGlobal (it needs the data folder) and before the
// main window (which needs the open tables). The constructor opens the
// database on the data folder and then Topics, Templates, CompTypes,
// Buffers, Comparators and OpAmps, in this order; Documents, Merged and the
// queries are opened by the code that uses them. Destruction closes the
// database and with it every dataset on it.
//
// Once those are open, each table gets back the indexes it is declared
// with and lacks (declared_indexes.h): a lost index file would otherwise
// leave a table that fails every look-up by its key. An index file the
// engine finds damaged as the table opens or its indexes are listed (cut
// short: it lacks pages its header counts) has its indexes rebuilt by the
// engine's repair first. What is rebuilt is logged; an open table is closed
// for the rebuild and opened again.
//
// Errors: a data folder that cannot be used raises EDataFolderError out of
// the constructor, its text for the user: a folder that is not writable,
// or indexes that could not be rebuilt, named with their table and folder
// and what to do, the engine's message after it. Other failures of opening
// (a missing table file, a locked file) raise EKolvexEngineError.
// Everything opened so far is closed again.
// Threading: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/query/kolvex_query.h"
#include "engine/components/session/database.h"
#include "engine/components/table/kolvex_table.h"
#include "platform/dataset/data_source.h"

namespace kestrova {

class TGlobal;
struct TDeclaredIndex;

inline constexpr char kDatabaseName[] = "DBKestrova";

// The data folder cannot be used; what() says so to the user.
class EDataFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TData {
 public:
  explicit TData(TGlobal& global);
  ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // A new query on the database with sql as its one line, open and on its
  // first row; the caller owns it. A live query reads a one-table SELECT
  // ordered by an index through the table's own cursor and makes no result
  // table (the engine falls back to a result table where it cannot).
  std::unique_ptr<kolvex::TKolvexQuery> CreateQuery(const std::string& sql, bool live = false);
  // Query with sql as its one line, opened; true.
  bool OpenQuery(const std::string& sql);
  void CloseQuery();

  // Declared in the order they are made: the database first, so that it is
  // destroyed last.
  kolvex::TKolvexDatabase DBKestrova{nullptr};

  kolvex::TKolvexTable Topics{nullptr};
  kolvex::TKolvexTable Documents{nullptr};
  kolvex::TKolvexTable Templates{nullptr};
  kolvex::TKolvexTable CompTypes{nullptr};
  kolvex::TKolvexTable Buffers{nullptr};
  kolvex::TKolvexTable Comparators{nullptr};
  kolvex::TKolvexTable OpAmps{nullptr};
  kolvex::TKolvexTable Merged{nullptr};

  kolvex::TKolvexQuery Query{nullptr};
  kolvex::TKolvexQuery CompList{nullptr};
  kolvex::TKolvexQuery CompItem{nullptr};
  kolvex::TKolvexQuery MergeItem{nullptr};

  kolvex::TDataSource DataTopics{nullptr};
  kolvex::TDataSource DataDocuments{nullptr};
  kolvex::TDataSource DataTemplates{nullptr};
  kolvex::TDataSource DataCompTypes{nullptr};
  kolvex::TDataSource DataBuffers{nullptr};
  kolvex::TDataSource DataComparators{nullptr};
  kolvex::TDataSource DataOpAmps{nullptr};
  kolvex::TDataSource DataMerged{nullptr};
  kolvex::TDataSource DataCompList{nullptr};
  kolvex::TDataSource DataCompItem{nullptr};
  kolvex::TDataSource DataMergeItem{nullptr};

 private:
  // Builds what table lacks of its primary index and of the
  // secondary indexes of declared on it, and logs it; EDataFolderError when
  // that fails.
  void RestoreIndexes(TGlobal& global, kolvex::TKolvexTable& table, const std::string& primaryKey,
                      const std::vector<TDeclaredIndex>& declared);
  // Runs step, which opens table or reads its indexes; when the engine finds
  // the table's index file damaged (KOLVEX_INDEXCORRUPT), has the engine
  // rebuild its indexes, logs it and runs step again. EDataFolderError when
  // the rebuild fails.
  void WithSoundIndexFile(TGlobal& global, kolvex::TKolvexTable& table,
                          const std::function<void()>& step);
};

}  // namespace kestrova
