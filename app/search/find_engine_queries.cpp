/*
 * Runs the find forms' statements on two separate queries, one for counts and one for column
 * ranges, so a range lookup leaves the last count statement in place for CountLines to read back.
 */
#include "app/search/find_engine_queries.h"

#include "app/search/search_statements.h"

namespace kestrova {

namespace {

// Lines is taken by value because the repair edits it; the caller's list keeps its original text.
void OpenStatement(kolvex::TKolvexQuery& Query, std::vector<std::string> Lines) {
  RepairDecimalCommas(Lines);
  Query.Close();
  kolvex::TStringList& sql = Query.SQL();
  sql.BeginUpdate();
  sql.Clear();
  for (const std::string& line : Lines) sql.Add(line);
  sql.EndUpdate();
  Query.Open();
}

// Keeps a null column apart from a real zero.
std::optional<long double> ColumnValue(kolvex::TKolvexQuery& Query, const std::string& Column) {
  const kolvex::TField* field = Query.FieldByName(Column);
  if (field->IsNull()) return std::nullopt;
  return field->AsFloat();
}

}  // namespace

TEngineFindQueries::TEngineFindQueries(const std::string& DatabaseName, bool bLive) {
  for (kolvex::TKolvexQuery* query : {&MatchingComps, &MinMaxRange}) {
    query->SetDatabaseName(DatabaseName);
    query->SetRequestLive(bLive);
    query->SetReadOnly(true);
  }
}

int32_t TEngineFindQueries::OpenCount(const std::vector<std::string>& Lines) {
  OpenStatement(MatchingComps, Lines);
  return MatchingComps.RecordCount();
}

TColumnEnds TEngineFindQueries::OpenRange(const std::vector<std::string>& Lines,
                                          const std::string& Column) {
  OpenStatement(MinMaxRange, Lines);
  TColumnEnds ends;
  // HasRows tells an empty result from rows whose end values are null.
  if (MinMaxRange.IsEmpty()) return ends;
  ends.HasRows = true;
  // First and last row are the column's ends only if Lines orders by Column.
  MinMaxRange.First();
  ends.First = ColumnValue(MinMaxRange, Column);
  MinMaxRange.Last();
  ends.Last = ColumnValue(MinMaxRange, Column);
  return ends;
}

std::vector<std::string> TEngineFindQueries::CountLines() {
  std::vector<std::string> lines;
  const kolvex::TStringList& sql = MatchingComps.SQL();
  for (int i = 0; i < sql.Count(); ++i) lines.push_back(sql.Strings(i));
  return lines;
}

}  // namespace kestrova
