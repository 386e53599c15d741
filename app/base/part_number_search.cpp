/*
 * Searches several component tables for a part number and gathers the hits in Merged. Search
 * prepares the statements, empties Merged, lets AppendTable copy the rows table by table, and has
 * PublishResults point the search results topic at Merged.
 */
#include "app/base/part_number_search.h"

#include <stdexcept>
#include <vector>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "engine/components/params/kolvex_param_parser.h"
#include "platform/dataset/field.h"

namespace kestrova {

namespace {

// The inner select is stored as text in the topic's row, not run here. The title must stay equal
// to kSearchResultsTitle, by which the topic is located.
constexpr char kSearchResultsStatement[] =
    "update topics set contentreference = 'select * from merged order by compname' "
    "where topictitle = 'Search Results'";

// A doubled quote stands for one quote inside an SQL literal: O'Neil becomes O''Neil.
std::string QuoteDoubled(const std::string& text) {
  std::string quoted;
  for (const char ch : text) {
    quoted += ch;
    if (ch == '\'') quoted += '\'';
  }
  return quoted;
}

// True when the text holds exactly one statement, as the query cuts it.
bool IsOneStatement(const std::string& sql) {
  // Parses just the first statement; if text remains after it, Pos has not passed the end and the
  // result is false.
  kolvex::TSQLTextPosition position;
  kolvex::ParseSQLStatement(sql, position);
  return position.Pos > static_cast<int32_t>(sql.size());
}

}  // namespace

std::string PartNumberStatement(const std::string& tableName, const std::string& partNumber) {
  // The "%" on both sides matches the text anywhere in the name, so LM35 also finds LM358.
  const std::string statement = "select compid, compname, compdesc, comptemplate from " +
                                tableName + "\nwhere compname like '%" + QuoteDoubled(partNumber) +
                                "%'\norder by compname";
  if (!IsOneStatement(statement))
    throw std::invalid_argument("The part number \"" + partNumber + "\" cannot be searched for.");
  return statement;
}

TPartNumberSearch::TPartNumberSearch(TGlobal& global, TData& data, kolvex::TKolvexQuery& mergeQuery)
    : FGlobal(global), FData(data), FMergeQuery(&mergeQuery) {}

std::optional<int32_t> TPartNumberSearch::Search(const std::string& partNumber) {
  // Every statement is made before anything changes, so a refused text
  // leaves Merged and the list as they were.
  std::vector<std::string> statements;
  for (const char* table : kMergedTables)
    statements.push_back(PartNumberStatement(table, partNumber));

  // The list of the last search keeps its statement prepared after it
  // closes, and with it Merged open: it must let go for Merged to empty.
  FData.CompList.Close();
  FData.CompList.UnPrepare();
  FData.Merged.Close();
  // Emptied while closed, then opened again because AppendTable adds its rows through this same
  // component.
  FData.Merged.EmptyTable();
  FData.Merged.Open();
  int32_t id = 1;
  // The table id stored with a row is the table's place in kMergedTables counted from 1, so
  // reordering that list changes the ids. Row ids run on across tables: after four hits in the
  // first, the second starts at 5.
  for (std::size_t i = 0; i < statements.size(); ++i)
    id = AppendTable(statements[i], static_cast<int32_t>(i + 1), id);
  // Set even when nothing was found, but not when a step above throws.
  FGlobal.bMergedResults = true;
  return PublishResults();
}

int32_t TPartNumberSearch::AppendTable(const std::string& statement, int32_t compTableId,
                                       int32_t id) {
  kolvex::TKolvexQuery& mergeQuery = *FMergeQuery;
  mergeQuery.Close();
  mergeQuery.SQL().SetText(statement);
  mergeQuery.Open();
  kolvex::TKolvexTable& merged = FData.Merged;
  // Every hit becomes a posted row of its own. The id returned is the next free one, unchanged
  // when the query has no rows.
  for (; !mergeQuery.Eof(); mergeQuery.Next()) {
    merged.Append();
    merged.FieldByName("Id")->SetAsInteger(id++);
    for (const char* column : {"CompId", "CompName", "CompDesc", "CompTemplate"})
      merged.FieldByName(column)->SetAsVariant(mergeQuery.FieldByName(column)->AsVariant());
    merged.FieldByName("CompTableId")->SetAsInteger(compTableId);
    merged.Post();
  }
  mergeQuery.Close();
  return id;
}

// Locate moves the Topics cursor to the row it finds, and TopicId is read from there.
std::optional<int32_t> LocateSearchResultsTopic(TData& data) {
  if (!data.Topics.Locate("TopicTitle", kolvex::Variant(std::string(kSearchResultsTitle)), 0))
    return std::nullopt;
  return data.Topics.FieldByName("TopicId")->AsInteger();
}

std::optional<int32_t> TPartNumberSearch::PublishResults() {
  const std::optional<int32_t> topicId = LocateSearchResultsTopic(FData);
  // Without the topic the update is skipped; Merged keeps its rows and the caller gets nullopt.
  if (topicId) FData.DBKestrova.Execute(kSearchResultsStatement);
  return topicId;
}

}  // namespace kestrova
