// The find forms' counts and ranges over the parts database: the search
// dialog's two queries, MatchingComps (the count) and MinMaxRange (the
// ranges), each closed, given the statement's lines and opened again.
//
// Both ask for live, read-only results: a statement over one table ordered
// by an indexed column is answered by the table's own cursor with the
// conditions as its filter, so a count is the filtered cursor's record
// count and a range the first and last row in the column's index order. A
// statement the engine cannot answer live (no index for its order) runs
// canned and gives the same answers. Before a statement opens, lines whose
// bias current the user's locale wrote with a decimal comma are repaired.
//
// Errors: engine errors (EKolvexEngineError) propagate; the query is then
// left closed. Lifetime: the database component named DatabaseName must be
// open while a statement runs. Threading: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "app/search/find_queries.h"
#include "engine/components/query/kolvex_query.h"

namespace kestrova {

class TEngineFindQueries : public TFindQueries {
 public:
  // bLive false asks for canned results (the tests compare both).
  explicit TEngineFindQueries(const std::string& DatabaseName, bool bLive = true);

  int32_t OpenCount(const std::vector<std::string>& Lines) override;
  TColumnEnds OpenRange(const std::vector<std::string>& Lines, const std::string& Column) override;

  // The lines as last opened, after the repair: the count statement that
  // "Search Results" stores.
  std::vector<std::string> CountLines();

  kolvex::TKolvexQuery MatchingComps{nullptr};
  kolvex::TKolvexQuery MinMaxRange{nullptr};
};

}  // namespace kestrova
