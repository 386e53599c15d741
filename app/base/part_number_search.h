// The search by part number: every buffer, comparator and op amp whose part
// number contains the typed text goes into table Merged, and the topic
// "Search Results" is set to list Merged.
//
// The typed text stands inside a string literal of the LIKE pattern, its
// quotes doubled, so "%" and "_" stay wildcards and nothing else of it is
// SQL. A text that would still cut the statement in two is refused before
// anything changes.
//
// Errors: the refusal raises std::invalid_argument; the engine's failures
// (Merged held by another copy of the program, say) arrive as
// EKolvexEngineError. bMergedResults is set only once Merged is refilled.
// Threading: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/components/query/kolvex_query.h"

namespace kestrova {

class TData;
class TGlobal;

// CompTableId of Merged: the tables in the order the search reads them.
inline constexpr const char* kMergedTables[] = {"buffers", "comparators", "opamps"};

// The statement that lists the parts of tableName whose CompName contains
// partNumber, in CompName order, as the three lines of the query's text.
// Throws std::invalid_argument when the text would not be one statement.
std::string PartNumberStatement(const std::string& tableName, const std::string& partNumber);

// Moves Topics to the topic titled exactly "Search Results"; its TopicId, or
// nullopt when there is none.
std::optional<int32_t> LocateSearchResultsTopic(TData& data);

class TPartNumberSearch {
 public:
  // mergeQuery runs the statements of the three tables.
  TPartNumberSearch(TGlobal& global, TData& data, kolvex::TKolvexQuery& mergeQuery);

  // Closes CompList, refills Merged (Id 1, 2, ... across the tables) and
  // points "Search Results" at it. Returns that topic's TopicId for the
  // content pane to display; nullopt when there is no such topic.
  std::optional<int32_t> Search(const std::string& partNumber);

  // Runs the statements through mergeQuery from now on.
  void SetMergeQuery(kolvex::TKolvexQuery& mergeQuery) { FMergeQuery = &mergeQuery; }

 private:
  // Appends the rows of one table to Merged, numbering them from id; the
  // next free id.
  int32_t AppendTable(const std::string& statement, int32_t compTableId, int32_t id);
  std::optional<int32_t> PublishResults();

  TGlobal& FGlobal;
  TData& FData;
  kolvex::TKolvexQuery* FMergeQuery;
};

}  // namespace kestrova
