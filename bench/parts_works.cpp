#include "bench/parts_works.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>

#include "bench/kolvex_statement.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"

namespace kolvex::bench {

namespace {

constexpr TIndexes kQueryIndexes{true, 6};
// The column of the SQL value range (indexed), after the five criteria's.
constexpr int32_t kSqlRangeParameter = 5;
// The index the index build adds (its column is not indexed otherwise).
constexpr int32_t kBuiltParameter = 6;
// Part numbers of random rows drawn for the look-ups.
constexpr int32_t kLookupPartNos = 4096;
// Rows appended by one batch: one per commit, or all in one transaction.
constexpr int32_t kSingleAppends = 200;
constexpr int32_t kTransactionAppends = 1000;

// An engine's part of the tables' kept folder: made on the first use, and
// whole once the marker is beside it.
constexpr char kTablesMadeMarker[] = "made";

bool TablesMade(const std::string& KeptFolder) {
  return std::filesystem::exists(std::filesystem::path(KeptFolder) / kTablesMadeMarker);
}

TPartsFolder KeptPart(const std::string& KeptFolder, const char* Engine) {
  if (KeptFolder.empty()) return {};
  const std::filesystem::path folder = std::filesystem::path(KeptFolder) / Engine;
  const bool made = TablesMade(KeptFolder);
  if (!made) {
    // What a process cut short left goes first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  return {folder.string(), made};
}

}  // namespace

TTables::TTables(int32_t Rows, const std::string& KeptFolder)
    : Kolvex({}, true, KeptPart(KeptFolder, "kolvex")),
      Sqlite({}, KeptPart(KeptFolder, "sqlite")),
      FRows(Rows) {
  if (!KeptFolder.empty() && TablesMade(KeptFolder)) {
    PrepareLookUps();
    return;
  }
  LoadRows(Kolvex, Rows);
  Kolvex.AddIndexes(kQueryIndexes);
  Kolvex.Flush();
  LoadRows(Sqlite, Rows);
  Sqlite.AddIndexes(kQueryIndexes);
  for (const TLookupTable& table : {MakersTable(), PackagesTable()}) {
    Kolvex.AddLookupTable(table);
    Sqlite.AddLookupTable(table);
  }
  Sqlite.Execute("ANALYZE");
  // Both databases at rest: SQLite's log copied into its database file, as
  // Kolvex's buffers are written.
  Sqlite.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!KeptFolder.empty())
    std::ofstream(std::filesystem::path(KeptFolder) / kTablesMadeMarker) << Rows << "\n";
  PrepareLookUps();
}

void TTables::PrepareLookUps() {
  TRowRandom random(kSeed + 1);
  for (int32_t i = 0; i < kLookupPartNos; ++i)
    PartNos.push_back(MakeRow(1 + static_cast<int32_t>(random.Below(FRows))).PartNo);
  Record.resize(Kolvex.Cursor().RecordSize());
  Low = Record;
  High = Record;
}

TTables::~TTables() {
  for (auto& [sql, statement] : FStatements) sqlite3_finalize(statement);
}

sqlite3_stmt* TTables::Statement(const std::string& Sql) {
  sqlite3_stmt*& statement = FStatements[Sql];
  if (statement == nullptr) statement = Sqlite.Prepare(Sql);
  return statement;
}

void TTables::ResetStatements() {
  for (auto& [sql, statement] : FStatements) sqlite3_reset(statement);
}

const char* ModeName(TMode Mode) {
  switch (Mode) {
    case TMode::Shared:
      return "shared";
    case TMode::Exclusive:
      return "exclusive";
    case TMode::Sql:
      return "SQL";
  }
  return "";
}

namespace {

// A threshold of parameter P at a share of its spread between 0.35 and
// 0.65. A multiple of 1/1024, which the filter's text, Kolvex's parameter
// and SQLite's bound double all hold exactly.
double DrawThreshold(int32_t P, TRowRandom& Random) {
  const TParameter& parameter = kParameters[P];
  const double share = 0.35 + 0.3 * Random.Unit();
  return std::round(ValueAt(parameter, parameter.AtMost ? share : 1 - share) * 1024) / 1024;
}

// ---- Kolvex through the bench's cursor ----

std::string Criterion(int32_t P, double Threshold) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s %.10f", kParameters[P].Name,
                kParameters[P].AtMost ? "<=" : ">=", Threshold);
  return text;
}

// The cursor without filters and range.
void ClearCursor(TTables& T) {
  T.Kolvex.Cursor().DropFilter(0);
  T.Kolvex.Cursor().ResetRange();
}

// The cursor opened for Mode (SQL statements open cursors of their own
// beside a shared one), without filters and range, in Order.
void PrepareCursor(TTables& T, TMode Mode, const std::string& Order) {
  T.Kolvex.SetExclusive(Mode == TMode::Exclusive);
  ClearCursor(T);
  T.Kolvex.Cursor().SetIndexName(Order);
}

// A contender on the bench's cursor in Mode and Order.
TContender OnCursor(TTables& T, TMode Mode, const std::string& Order) {
  TContender contender;
  contender.Name = std::string("Kolvex ") + ModeName(Mode);
  contender.Begin = [&T, Mode, Order] { PrepareCursor(T, Mode, Order); };
  contender.End = [&T] { ClearCursor(T); };
  return contender;
}

void PutNum(TTables& T, std::vector<uint8_t>& Record, int32_t Num) {
  T.Kolvex.Cursor().InitRecord(Record.data());
  T.Kolvex.Cursor().PutField(kNumField, Record.data(), &Num, false, false);
}

int32_t NumOf(TTables& T) {
  int32_t num = 0;
  bool blank = false;
  T.Kolvex.Cursor().GetField(kNumField, T.Record.data(), &num, blank);
  return num;
}

double VosOrZero(TTables& T) {
  return T.Kolvex.GetParameter(0, T.Record.data()).value_or(0);
}

// The record of the key in T.Low: its Num and Vos, or -1 without one.
TAnswer KolvexFind(TTables& T) {
  if (!T.Kolvex.Cursor().Find(false, T.Low.data(), 1, false, 0, T.Record.data())) return {-1, 0};
  return {static_cast<double>(NumOf(T)), VosOrZero(T)};
}

// Every visible record from the beginning: the count, and the sum of Vos
// (SumVos) or of Num.
TAnswer KolvexReadAll(TTables& T, bool SumVos) {
  TDataCursor& cursor = T.Kolvex.Cursor();
  cursor.SetToBegin();
  TAnswer answer;
  while (cursor.GetNextRecord(T.Record.data()) != KOLVEX_EOF) {
    answer.First += 1;
    answer.Second += SumVos ? VosOrZero(T) : NumOf(T);
  }
  return answer;
}

// Adds the filter of Condition to the cursor, inactive; its handle.
int32_t AddCondition(TTables& T, const std::string& Condition) {
  int32_t handle = 0;
  AddFilter(T.Kolvex.Cursor(), nullptr, Condition.c_str(), nullptr, /*FreeTokens=*/true, nullptr,
            /*UseExisting=*/false, /*CalculateCosts=*/true, /*CaseInsensitive=*/false,
            /*NoPartialMatch=*/false, handle);
  return handle;
}

int32_t AddCriterion(TTables& T, int32_t P, double Threshold) {
  return AddCondition(T, Criterion(P, Threshold));
}

// The lowest and the highest value of parameter P's column among the
// visible records, the cursor in P's index. NULL keys sort first and hold
// no value: the low end is a seek to the lowest value, which lands on the
// first visible key past them (past every key, on the last visible record,
// which then holds no value either).
TAnswer KolvexValueRange(TTables& T, int32_t P) {
  TDataCursor& cursor = T.Kolvex.Cursor();
  std::optional<double> low;
  std::optional<double> high;
  const double lowest = std::numeric_limits<double>::lowest();
  cursor.InitRecord(T.Low.data());
  cursor.PutField(kFirstParameterField + P, T.Low.data(), &lowest, false, false);
  cursor.Find(/*KeyProvided=*/false, T.Low.data(), 1, /*IsSoftSeek=*/true, 0, nullptr);
  if (cursor.GetCurrentRecord(T.Record.data(), /*LockIt=*/false) == 0)
    low = T.Kolvex.GetParameter(P, T.Record.data());
  cursor.SetToEnd();
  while (!high && cursor.GetPriorRecord(T.Record.data()) != KOLVEX_BOF)
    high = T.Kolvex.GetParameter(P, T.Record.data());
  return {low.value_or(TAnswer::kNoValue), high.value_or(TAnswer::kNoValue)};
}

// Deletes the records after the table's own rows (a batch's appends): how
// many.
int32_t KolvexDeleteAppended(TTables& T) {
  TDataCursor& cursor = T.Kolvex.Cursor();
  cursor.SetIndexName("");
  int32_t deleted = 0;
  for (;;) {
    cursor.SetToEnd();
    if (cursor.GetPriorRecord(T.Record.data()) == KOLVEX_BOF || NumOf(T) <= T.Rows()) break;
    cursor.DeleteRecord(T.Record.data(), /*RefreshFilter=*/true);
    ++deleted;
  }
  return deleted;
}

// ---- SQLite ----

// " FROM Parts", unless Plan makes SQLite scan it.
std::string FromParts(TPlan Plan) {
  return Plan == TPlan::FullScan ? " FROM Parts NOT INDEXED" : " FROM Parts";
}

// " WHERE" and the criteria on the first Count parameters but Without, each
// with its `?`; empty without any.
std::string SqlCriteria(int32_t Count, int32_t Without = -1) {
  std::string sql;
  for (int32_t p = 0; p < Count; ++p) {
    if (p == Without) continue;
    sql += std::string(sql.empty() ? " WHERE " : " AND ") + kParameters[p].Name +
           (kParameters[p].AtMost ? " <= ?" : " >= ?");
  }
  return sql;
}

// Binds the thresholds to SqlCriteria's markers.
void BindCriteria(sqlite3_stmt* Statement, const std::vector<double>& Thresholds,
                  int32_t Without = -1) {
  int marker = 1;
  for (int32_t p = 0; p < static_cast<int32_t>(Thresholds.size()); ++p)
    if (p != Without) sqlite3_bind_double(Statement, marker++, Thresholds[p]);
}

// The count of the parts matching the criteria on the first Count
// parameters.
std::string CountSql(int32_t Count, TPlan Plan) {
  return "SELECT COUNT(*)" + FromParts(Plan) + SqlCriteria(Count);
}

// MIN or MAX of parameter P's column among the parts matching the criteria
// on the first Count parameters but P's own.
std::string RangeSql(const char* Aggregate, int32_t P, int32_t Count, TPlan Plan) {
  return std::string("SELECT ") + Aggregate + "(" + kParameters[P].Name + ")" + FromParts(Plan) +
         SqlCriteria(Count, P);
}

// The first column of the statement's one row; kNoValue for NULL.
double SqliteValue(TTables& T, sqlite3_stmt* Statement) {
  T.Sqlite.Step(Statement);
  return sqlite3_column_type(Statement, 0) == SQLITE_NULL ? TAnswer::kNoValue
                                                          : sqlite3_column_double(Statement, 0);
}

// The lowest and the highest value of one column by two statements, MIN
// and MAX, as SQLite answers each from one end of an index; their criteria
// are bound with the thresholds but Without.
TAnswer SqliteRange(TTables& T, sqlite3_stmt* Lowest, sqlite3_stmt* Highest,
                    const std::vector<double>& Thresholds, int32_t Without = -1) {
  TAnswer answer;
  BindCriteria(TTables::Fresh(Lowest), Thresholds, Without);
  answer.First = SqliteValue(T, Lowest);
  BindCriteria(TTables::Fresh(Highest), Thresholds, Without);
  answer.Second = SqliteValue(T, Highest);
  return answer;
}

// The first two columns of the statement's first row (NULL: 0), or -1
// without a row.
TAnswer SqliteFirstRow(TTables& T, sqlite3_stmt* Statement) {
  if (!T.Sqlite.Step(Statement)) return {-1, 0};
  return {sqlite3_column_double(Statement, 0), sqlite3_column_double(Statement, 1)};
}

// Every row: their number and the sum of the first column.
TAnswer SqliteReadAll(TTables& T, sqlite3_stmt* Statement) {
  TAnswer answer;
  while (T.Sqlite.Step(Statement)) {
    answer.First += 1;
    answer.Second += sqlite3_column_double(Statement, 0);
  }
  return answer;
}

TContender SqliteContender() {
  TContender contender;
  contender.Name = "SQLite";
  return contender;
}

// ---- Kolvex SQL ----

// A contender that runs statements prepared as its batch begins (beside the
// bench's cursor, shared) and freed as it ends; Statements is filled by
// Prepare.
using TKolvexStatements = std::vector<std::unique_ptr<TKolvexStatement>>;
TContender OnStatements(TTables& T, std::shared_ptr<TKolvexStatements> Statements,
                        std::function<void(TKolvexStatements&)> Prepare) {
  TContender contender;
  contender.Name = "Kolvex SQL";
  contender.Begin = [&T, Statements, Prepare] {
    PrepareCursor(T, TMode::Sql, "");
    Prepare(*Statements);
  };
  contender.End = [Statements] { Statements->clear(); };
  return contender;
}

// The first two numbers of a statement's first row (NULL: 0), or -1 without
// a row.
TAnswer StatementFirstRow(TKolvexStatement& Statement, std::span<const double> Values) {
  Statement.Run(Values);
  if (!Statement.NextRow()) return {-1, 0};
  return {Statement.Number(1).value_or(0), Statement.Number(2).value_or(0)};
}

// Every row: their number and the sum of the first column.
TAnswer StatementReadAll(TKolvexStatement& Statement, std::span<const double> Values) {
  Statement.Run(Values);
  TAnswer answer;
  while (Statement.NextRow()) {
    answer.First += 1;
    answer.Second += Statement.Number(1).value_or(0);
  }
  return answer;
}

// The first column of the one row; kNoValue for NULL.
double StatementValue(TKolvexStatement& Statement, std::span<const double> Values) {
  Statement.Run(Values);
  if (!Statement.NextRow()) return TAnswer::kNoValue;
  return Statement.Number(1).value_or(TAnswer::kNoValue);
}

// ---- Draws ----

TDraw NoDraw(TRowRandom&, TTables&, int32_t) {
  return {};
}

TDraw DrawNum(TRowRandom& Random, TTables& T, int32_t) {
  TDraw draw;
  draw.Num = 1 + static_cast<int32_t>(Random.Below(T.Rows()));
  return draw;
}

// A range of one Share-th of the rows by Num.
TDraw DrawNumRange(TRowRandom& Random, TTables& T, int32_t Share) {
  TDraw draw;
  draw.Width = T.Rows() / Share;
  draw.Num = 1 + static_cast<int32_t>(Random.Below(T.Rows() - draw.Width + 1));
  return draw;
}

TDraw DrawVos(TRowRandom& Random, TTables&, int32_t) {
  TDraw draw;
  draw.Thresholds = {DrawThreshold(0, Random)};
  return draw;
}

// ---- The works ----
//
// SQLite's statements are looked up as its contender is made; a timed step
// only resets, binds and steps them.

// Look-ups of one row, by Num (the primary index) and by PartNo (unique).
void AddLookUps(std::vector<TWork>& Works) {
  TWork byNum;
  byNum.Figures = {"look-up by Num"};
  byNum.Draw = DrawNum;
  byNum.Kolvex = [](TTables& T, const TSteps& Steps, TMode Mode) {
    TContender contender = OnCursor(T, Mode, "");
    contender.Parts = {[&T, &Steps](int32_t Step) {
      PutNum(T, T.Low, Steps.Draws[Step].Num);
      return KolvexFind(T);
    }};
    return contender;
  };
  byNum.Sqlite = [](TTables& T, const TSteps& Steps, std::span<const TPlan>) {
    TContender contender = SqliteContender();
    sqlite3_stmt* select = T.Statement("SELECT Num, Vos FROM Parts WHERE Num = ?");
    contender.Parts = {[&T, &Steps, select](int32_t Step) {
      sqlite3_bind_int(TTables::Fresh(select), 1, Steps.Draws[Step].Num);
      return SqliteFirstRow(T, select);
    }};
    return contender;
  };
  Works.push_back(byNum);

  TWork byPartNo;
  byPartNo.Figures = {"look-up by PartNo"};
  byPartNo.Draw = [](TRowRandom& Random, TTables& T, int32_t) {
    TDraw draw;
    draw.Text = T.PartNos[Random.Below(T.PartNos.size())];
    return draw;
  };
  byPartNo.Kolvex = [](TTables& T, const TSteps& Steps, TMode Mode) {
    TContender contender = OnCursor(T, Mode, "ByPartNo");
    contender.Parts = {[&T, &Steps](int32_t Step) {
      T.Kolvex.Cursor().InitRecord(T.Low.data());
      T.Kolvex.Cursor().PutField(kPartNoField, T.Low.data(), Steps.Draws[Step].Text.c_str(), false,
                                 false);
      return KolvexFind(T);
    }};
    return contender;
  };
  byPartNo.Sqlite = [](TTables& T, const TSteps& Steps, std::span<const TPlan>) {
    TContender contender = SqliteContender();
    sqlite3_stmt* select = T.Statement("SELECT Num, Vos FROM Parts WHERE PartNo = ?");
    contender.Parts = {[&T, &Steps, select](int32_t Step) {
      const std::string& partNo = Steps.Draws[Step].Text;
      sqlite3_bind_text(TTables::Fresh(select), 1, partNo.c_str(), static_cast<int>(partNo.size()),
                        SQLITE_STATIC);
      return SqliteFirstRow(T, select);
    }};
    return contender;
  };
  Works.push_back(byPartNo);
}

// Range scans of 0.1%, 1% and 10% of the rows in Num order, reading Vos.
void AddRangeScans(std::vector<TWork>& Works) {
  for (const auto& [label, share] : {std::pair{"0.1%", 1000}, {"1%", 100}, {"10%", 10}}) {
    TWork work;
    work.Figures = {std::string("range scan ") + label + " by Num"};
    // Copied by name: clang 14 cannot capture a structured binding.
    work.Draw = [share = share](TRowRandom& Random, TTables& T, int32_t) {
      return DrawNumRange(Random, T, share);
    };
    work.Kolvex = [](TTables& T, const TSteps& Steps, TMode Mode) {
      TContender contender = OnCursor(T, Mode, "");
      contender.Parts = {[&T, &Steps](int32_t Step) {
        const TDraw& draw = Steps.Draws[Step];
        PutNum(T, T.Low, draw.Num);
        PutNum(T, T.High, draw.Num + draw.Width - 1);
        T.Kolvex.Cursor().SetRange(false, T.Low.data(), 1, T.High.data(), 1);
        return KolvexReadAll(T, /*SumVos=*/true);
      }};
      return contender;
    };
    work.Sqlite = [](TTables& T, const TSteps& Steps, std::span<const TPlan>) {
      TContender contender = SqliteContender();
      sqlite3_stmt* select =
          T.Statement("SELECT Vos FROM Parts WHERE Num BETWEEN ? AND ? ORDER BY Num");
      contender.Parts = {[&T, &Steps, select](int32_t Step) {
        const TDraw& draw = Steps.Draws[Step];
        sqlite3_bind_int(TTables::Fresh(select), 1, draw.Num);
        sqlite3_bind_int(select, 2, draw.Num + draw.Width - 1);
        return SqliteReadAll(T, select);
      }};
      return contender;
    };
    Works.push_back(work);
  }
}

// The program's search with Count criteria on the first Count parameters,
// as a user adjusts them one at a time. Before the first step criterion 0
// has the focus. Step i gives the focused criterion f = i mod Count a new
// value and counts the parts that match all criteria (the count); then the
// focus moves to criterion g = (i + 1) mod Count, whose column's lowest and
// highest value among the parts matching the other criteria are found (the
// value range; a NULL is no value). Kolvex keeps a filter per criterion on
// the cursor: a change replaces one filter, a focus deactivates one and
// selects its column's index.
TWork SearchSteps(int32_t Count) {
  TWork work;
  const std::string criteria = std::to_string(Count) + (Count == 1 ? " criterion" : " criteria");
  work.Figures = {"count after a change, " + criteria,
                  "value range of the focused criterion, " + criteria};
  work.ChoosesPlan = true;
  work.Criteria = Count;
  work.Draw = [Count](TRowRandom& Random, TTables&, int32_t Step) {
    TDraw draw;
    draw.Criterion = Step % Count;
    draw.Thresholds = {DrawThreshold(draw.Criterion, Random)};
    return draw;
  };
  work.Kolvex = [Count](TTables& T, const TSteps& Steps, TMode Mode) {
    TContender contender = OnCursor(T, Mode, "");
    auto handles = std::make_shared<std::vector<int32_t>>();
    // Named once, as SQLite's statements of each focus are prepared once.
    std::vector<std::string> indexNames;
    for (int32_t p = 0; p < Count; ++p) indexNames.push_back(ParameterIndexName(p));
    contender.Begin = [&T, &Steps, Mode, Count, handles] {
      PrepareCursor(T, Mode, ParameterIndexName(0));
      handles->clear();
      for (int32_t p = 0; p < Count; ++p) handles->push_back(AddCriterion(T, p, Steps.Start[p]));
      for (int32_t p = 1; p < Count; ++p) T.Kolvex.Cursor().ActivateFilter((*handles)[p]);
    };
    contender.Parts = {[&T, &Steps, handles](int32_t Step) {
                         const TDraw& draw = Steps.Draws[Step];
                         int32_t& handle = (*handles)[draw.Criterion];
                         TDataCursor& cursor = T.Kolvex.Cursor();
                         cursor.DropFilter(handle);
                         handle = AddCriterion(T, draw.Criterion, draw.Thresholds[0]);
                         cursor.ActivateFilter(handle);
                         return TAnswer{static_cast<double>(cursor.RecordCount()), 0};
                       },
                       [&T, Count, handles, indexNames](int32_t Step) {
                         const int32_t focus = (Step + 1) % Count;
                         TDataCursor& cursor = T.Kolvex.Cursor();
                         cursor.DeactivateFilter((*handles)[focus]);
                         cursor.SetIndexName(indexNames[focus]);
                         return KolvexValueRange(T, focus);
                       }};
    return contender;
  };
  work.Sqlite = [Count](TTables& T, const TSteps& Steps, std::span<const TPlan> Plans) {
    TContender contender = SqliteContender();
    auto thresholds = std::make_shared<std::vector<double>>();
    sqlite3_stmt* count = T.Statement(CountSql(Count, Plans[0]));
    // The range statements of each focus.
    std::vector<std::pair<sqlite3_stmt*, sqlite3_stmt*>> ranges;
    for (int32_t p = 0; p < Count; ++p)
      ranges.emplace_back(T.Statement(RangeSql("MIN", p, Count, Plans[1])),
                          T.Statement(RangeSql("MAX", p, Count, Plans[1])));
    contender.Begin = [&Steps, thresholds] { *thresholds = Steps.Start; };
    contender.Parts = {[&T, &Steps, thresholds, count](int32_t Step) {
                         const TDraw& draw = Steps.Draws[Step];
                         (*thresholds)[draw.Criterion] = draw.Thresholds[0];
                         BindCriteria(TTables::Fresh(count), *thresholds);
                         return TAnswer{SqliteValue(T, count), 0};
                       },
                       [&T, Count, thresholds, ranges](int32_t Step) {
                         const int32_t focus = (Step + 1) % Count;
                         return SqliteRange(T, ranges[focus].first, ranges[focus].second,
                                            *thresholds, focus);
                       }};
    return contender;
  };
  work.PlanSql = [Count](TPlan Plan) {
    return std::vector<std::string>{CountSql(Count, Plan), RangeSql("MIN", 1 % Count, Count, Plan)};
  };
  return work;
}

// The count and the value range in SQL text with Criteria criteria on the
// first Criteria parameters: COUNT(*), then MIN and MAX (two statements) of
// the sixth parameter's column. Each step draws all thresholds anew or,
// AfterAChange, gives one criterion a new threshold as the program's search
// does (step i criterion i mod Criteria), the others keeping theirs: the
// same statements run again with one value changed, which is the work the
// cursor's search steps do.
TWork SqlCountAndRange(bool AfterAChange, int32_t Criteria) {
  const auto rangeSql = [Criteria](const char* Aggregate, TPlan Plan) {
    return RangeSql(Aggregate, kSqlRangeParameter, Criteria, Plan);
  };
  const std::string change = AfterAChange ? " after a change" : "";
  const std::string criteria =
      std::to_string(Criteria) + (Criteria == 1 ? " criterion" : " criteria");
  TWork work;
  work.Figures = {"SQL COUNT(*)" + change + ", " + criteria,
                  std::string("SQL MIN and MAX of ") + kParameters[kSqlRangeParameter].Name +
                      change + ", " + criteria};
  work.Modes = {TMode::Sql};
  work.ChoosesPlan = true;
  if (AfterAChange) work.Criteria = Criteria;
  work.Draw = [AfterAChange, Criteria](TRowRandom& Random, TTables&, int32_t Step) {
    TDraw draw;
    if (!AfterAChange) {
      draw.Thresholds = DrawThresholds(Criteria, Random);
      return draw;
    }
    draw.Criterion = Step % Criteria;
    draw.Thresholds = {DrawThreshold(draw.Criterion, Random)};
    return draw;
  };
  // The thresholds of a step: the draw's own, or the batch's as the step
  // changed them (the count, the first part of a step, makes the change).
  const auto stepThresholds = [AfterAChange](const TSteps& Steps,
                                             std::shared_ptr<std::vector<double>> Current,
                                             int32_t Step, bool Changes) {
    const TDraw& draw = Steps.Draws[Step];
    if (!AfterAChange) return draw.Thresholds;
    if (Changes) (*Current)[draw.Criterion] = draw.Thresholds[0];
    return *Current;
  };
  work.Kolvex = [rangeSql, stepThresholds, Criteria](TTables& T, const TSteps& Steps, TMode) {
    auto statements = std::make_shared<TKolvexStatements>();
    auto current = std::make_shared<std::vector<double>>();
    TContender contender = OnStatements(
        T, statements, [&T, &Steps, rangeSql, current, Criteria](TKolvexStatements& Statements) {
          *current = Steps.Start;
          const std::vector<uint8_t> types(Criteria, kDataTypeFloat);
          for (const std::string& sql :
               {CountSql(Criteria, TPlan::Planner), rangeSql("MIN", TPlan::Planner),
                rangeSql("MAX", TPlan::Planner)})
            Statements.push_back(
                std::make_unique<TKolvexStatement>(T.Kolvex.Directory(), sql, types));
        });
    contender.Parts = {
        [&Steps, statements, current, stepThresholds](int32_t Step) {
          const std::vector<double> values = stepThresholds(Steps, current, Step, true);
          return TAnswer{StatementValue(*(*statements)[0], values), 0};
        },
        [&Steps, statements, current, stepThresholds](int32_t Step) {
          const std::vector<double> values = stepThresholds(Steps, current, Step, false);
          return TAnswer{StatementValue(*(*statements)[1], values),
                         StatementValue(*(*statements)[2], values)};
        }};
    return contender;
  };
  work.Sqlite = [rangeSql, stepThresholds, Criteria](TTables& T, const TSteps& Steps,
                                                     std::span<const TPlan> Plans) {
    TContender contender = SqliteContender();
    auto current = std::make_shared<std::vector<double>>();
    sqlite3_stmt* count = T.Statement(CountSql(Criteria, Plans[0]));
    sqlite3_stmt* lowest = T.Statement(rangeSql("MIN", Plans[1]));
    sqlite3_stmt* highest = T.Statement(rangeSql("MAX", Plans[1]));
    contender.Begin = [&Steps, current] { *current = Steps.Start; };
    contender.Parts = {
        [&T, &Steps, count, current, stepThresholds](int32_t Step) {
          BindCriteria(TTables::Fresh(count), stepThresholds(Steps, current, Step, true));
          return TAnswer{SqliteValue(T, count), 0};
        },
        [&T, &Steps, lowest, highest, current, stepThresholds](int32_t Step) {
          return SqliteRange(T, lowest, highest, stepThresholds(Steps, current, Step, false));
        }};
    return contender;
  };
  work.PlanSql = [rangeSql, Criteria](TPlan Plan) {
    return std::vector<std::string>{CountSql(Criteria, Plan), rangeSql("MIN", Plan)};
  };
  return work;
}

// A work in SQL text alone, the same statement in both engines, its `?`
// values taken from each draw by Values (their types in Types); the answer
// is the first row's two numbers or, with ReadAll, the number of rows and
// the sum of the first column.
TWork SqlWork(const std::string& Figure, const std::string& Sql, std::vector<uint8_t> Types,
              std::function<TDraw(TRowRandom&, TTables&, int32_t)> Draw,
              std::function<std::vector<double>(const TDraw&)> Values, bool ReadAll) {
  TWork work;
  work.Figures = {Figure};
  work.Modes = {TMode::Sql};
  work.Draw = std::move(Draw);
  work.Kolvex = [Sql, Types, Values, ReadAll](TTables& T, const TSteps& Steps, TMode) {
    auto statements = std::make_shared<TKolvexStatements>();
    TContender contender =
        OnStatements(T, statements, [&T, Sql, Types](TKolvexStatements& Statements) {
          Statements.push_back(
              std::make_unique<TKolvexStatement>(T.Kolvex.Directory(), Sql, Types));
        });
    contender.Parts = {[&Steps, statements, Values, ReadAll](int32_t Step) {
      const std::vector<double> values = Values(Steps.Draws[Step]);
      TKolvexStatement& statement = *(*statements)[0];
      return ReadAll ? StatementReadAll(statement, values) : StatementFirstRow(statement, values);
    }};
    return contender;
  };
  work.Sqlite = [Sql, Values, ReadAll](TTables& T, const TSteps& Steps, std::span<const TPlan>) {
    TContender contender = SqliteContender();
    sqlite3_stmt* select = T.Statement(Sql);
    contender.Parts = {[&T, &Steps, select, Values, ReadAll](int32_t Step) {
      const std::vector<double> values = Values(Steps.Draws[Step]);
      TTables::Fresh(select);
      for (std::size_t v = 0; v < values.size(); ++v)
        sqlite3_bind_double(select, static_cast<int>(v + 1), values[v]);
      return ReadAll ? SqliteReadAll(T, select) : SqliteFirstRow(T, select);
    }};
    return contender;
  };
  return work;
}

// A GROUP BY over the whole table, and joins of the parts to the small
// Makers table and to it and Packages: a count and a sum under a drawn Vos
// threshold, and the rows of a 1% range of Num. Both engines answer from
// their own choice of join order; the sums are of integral values, which
// every order of addition gives exactly. The joins stop at 100,000 rows: at
// a million, a count takes seconds in Kolvex and most of a minute in
// SQLite (its plan reads the parts again for every maker and package).
void AddSqlWorks(std::vector<TWork>& Works) {
  const auto none = [](const TDraw&) { return std::vector<double>{}; };
  const auto vos = [](const TDraw& D) { return D.Thresholds; };
  const auto numRange = [](const TDraw& D) {
    return std::vector<double>{static_cast<double>(D.Num),
                               static_cast<double>(D.Num + D.Width - 1)};
  };
  const auto onePercent = [](TRowRandom& Random, TTables& T, int32_t) {
    return DrawNumRange(Random, T, 100);
  };
  const std::vector<uint8_t> vosType = {kDataTypeFloat};
  const std::vector<uint8_t> numTypes = {kDataTypeInteger, kDataTypeInteger};

  Works.push_back(SqlWork("SQL GROUP BY with COUNT, SUM and AVG",
                          "SELECT COUNT(*), SUM(Vos), AVG(Vos), Maker FROM Parts GROUP BY Maker",
                          {}, NoDraw, none, /*ReadAll=*/true));
  const std::string twoTables = " FROM Parts p, Makers m WHERE p.Maker = m.Name AND ";
  const std::string threeTables =
      " FROM Parts p, Makers m, Packages k WHERE p.Maker = m.Name AND p.Package = k.Name AND ";
  const std::vector<TWork> joins = {
      SqlWork("SQL join of 2 tables, count and sum",
              "SELECT COUNT(*), SUM(p.Channels)" + twoTables + "m.Country = 'US' AND p.Vos <= ?",
              vosType, DrawVos, vos, false),
      SqlWork("SQL join of 2 tables, rows of 1% by Num",
              "SELECT p.Num, p.Vos, m.Country" + twoTables +
                  "m.Country = 'DE' AND p.Num BETWEEN ? AND ?",
              numTypes, onePercent, numRange, true),
      SqlWork("SQL join of 3 tables, count and sum",
              "SELECT COUNT(*), SUM(p.Channels)" + threeTables +
                  "m.Country = 'US' AND k.Mount = 'SMD' AND p.Vos <= ?",
              vosType, DrawVos, vos, false),
      SqlWork("SQL join of 3 tables, rows of 1% by Num",
              "SELECT p.Num, k.Pins, m.Country, p.Vos" + threeTables +
                  "k.Pins <= 8 AND p.Num BETWEEN ? AND ?",
              numTypes, onePercent, numRange, true)};
  for (TWork join : joins) {
    join.MaxRows = 100'000;
    Works.push_back(join);
  }
}

// A part-number prefix ("OP2"), its rows read in part-number order; and a
// jump to a record number in Num order.
void AddPrefixAndJump(std::vector<TWork>& Works) {
  TWork prefix;
  prefix.Figures = {"prefix search"};
  prefix.Draw = [](TRowRandom& Random, TTables&, int32_t) {
    TDraw draw;
    draw.Text = std::string(kFamilies[Random.Below(kFamilies.size())]) +
                static_cast<char>('0' + Random.Below(10));
    return draw;
  };
  prefix.Kolvex = [](TTables& T, const TSteps& Steps, TMode Mode) {
    TContender contender = OnCursor(T, Mode, "ByPartNo");
    contender.Parts = {[&T, &Steps](int32_t Step) {
      const int32_t handle = AddCondition(T, "PartNo = '" + Steps.Draws[Step].Text + "*'");
      T.Kolvex.Cursor().ActivateFilter(handle);
      const TAnswer found = KolvexReadAll(T, /*SumVos=*/false);
      T.Kolvex.Cursor().DropFilter(handle);
      return found;
    }};
    return contender;
  };
  prefix.Sqlite = [](TTables& T, const TSteps& Steps, std::span<const TPlan>) {
    TContender contender = SqliteContender();
    // Vos makes SQLite read each row found, as Kolvex does; Num alone it
    // would answer from the index.
    sqlite3_stmt* select =
        T.Statement("SELECT Num, Vos FROM Parts WHERE PartNo LIKE ? ORDER BY PartNo");
    contender.Parts = {[&T, &Steps, select](int32_t Step) {
      const std::string pattern = Steps.Draws[Step].Text + "%";
      sqlite3_bind_text(TTables::Fresh(select), 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
      return SqliteReadAll(T, select);
    }};
    return contender;
  };
  Works.push_back(prefix);

  TWork jump;
  jump.Figures = {"jump to record number"};
  jump.Draw = DrawNum;
  jump.Kolvex = [](TTables& T, const TSteps& Steps, TMode Mode) {
    TContender contender = OnCursor(T, Mode, "");
    contender.Parts = {[&T, &Steps](int32_t Step) {
      if (!T.Kolvex.Cursor().SetToRecordNumber(Steps.Draws[Step].Num)) return TAnswer{-1, 0};
      T.Kolvex.Cursor().GetCurrentRecord(T.Record.data(), false);
      return TAnswer{static_cast<double>(NumOf(T)), VosOrZero(T)};
    }};
    return contender;
  };
  jump.Sqlite = [](TTables& T, const TSteps& Steps, std::span<const TPlan>) {
    TContender contender = SqliteContender();
    sqlite3_stmt* select = T.Statement("SELECT Num, Vos FROM Parts ORDER BY Num LIMIT 1 OFFSET ?");
    contender.Parts = {[&T, &Steps, select](int32_t Step) {
      sqlite3_bind_int(TTables::Fresh(select), 1, Steps.Draws[Step].Num - 1);
      return SqliteFirstRow(T, select);
    }};
    return contender;
  };
  Works.push_back(jump);
}

// Building an index on a column not indexed yet, written to the files as
// CREATE INDEX's is when it returns; dropped again after the batch. Kolvex
// builds through an exclusive cursor, which adding an index needs.
TWork IndexBuild() {
  TWork work;
  work.Figures = {"index build"};
  work.Modes = {TMode::Exclusive};
  work.LargestOnly = true;
  work.WarmUpSteps = 0;
  work.FixedSteps = 1;
  work.Draw = NoDraw;
  const std::string name = ParameterIndexName(kBuiltParameter);
  work.Kolvex = [name](TTables& T, const TSteps&, TMode Mode) {
    TContender contender = OnCursor(T, Mode, "");
    contender.Parts = {[&T](int32_t) {
      T.Kolvex.Cursor().AddSecondaryIndex(TKolvexParts::ParameterIndex(kBuiltParameter),
                                          /*SuppressKeyViolation=*/false);
      T.Kolvex.Flush();
      return TAnswer{};
    }};
    contender.End = [&T, name] { T.Kolvex.Cursor().DeleteIndex(name); };
    return contender;
  };
  work.Sqlite = [name](TTables& T, const TSteps&, std::span<const TPlan>) {
    TContender contender = SqliteContender();
    contender.Begin = [&T] { T.ResetStatements(); };
    contender.Parts = {[&T](int32_t) {
      T.Sqlite.Execute(TSqliteParts::ParameterIndexSql(kBuiltParameter));
      return TAnswer{};
    }};
    contender.End = [&T, name] { T.Sqlite.Execute("DROP INDEX " + name); };
    return contender;
  };
  return work;
}

// Appending rows after the table's last: each row a change of its own
// (Kolvex: one AppendRecord, written at once by a shared cursor and, by an
// exclusive one, at the batch's end, which is timed; SQLite: one INSERT,
// committed), or a batch's rows in one transaction, its commit timed. The
// batch's rows are deleted again afterwards (not timed), so that every
// batch appends the same rows to the same table.
TWork Appends(bool InTransaction) {
  TWork work;
  work.Figures = {InTransaction ? "append, 1,000 rows per transaction"
                                : "append, one row per commit"};
  work.WarmUpSteps = 0;
  work.FixedSteps = InTransaction ? kTransactionAppends : kSingleAppends;
  work.Draw = [](TRowRandom&, TTables& T, int32_t Step) {
    TDraw draw;
    draw.Num = T.Rows() + 1 + Step;
    draw.Row = MakeRow(draw.Num);
    return draw;
  };
  const auto checkDeleted = [](int32_t Deleted, const TSteps& Steps, const char* Engine) {
    if (Deleted != static_cast<int32_t>(Steps.Draws.size()))
      throw TDisagreement(std::string(Engine) + " held " + std::to_string(Deleted) +
                          " appended rows, not " + std::to_string(Steps.Draws.size()));
  };
  work.Kolvex = [InTransaction, checkDeleted](TTables& T, const TSteps& Steps, TMode Mode) {
    TContender contender = OnCursor(T, Mode, "");
    if (InTransaction) {
      contender.Begin = [&T, Mode] {
        PrepareCursor(T, Mode, "");
        const std::vector<std::string> tables = {kTableName};
        T.Kolvex.Directory().StartTransaction(&tables);
      };
      contender.Settle = [&T] {
        T.Kolvex.Directory().CommitTransaction(/*ForceFlush=*/false, /*ReleaseLocks=*/true);
      };
    } else if (Mode == TMode::Exclusive) {
      contender.Settle = [&T] { T.Kolvex.Flush(); };
    }
    contender.Parts = {[&T, &Steps](int32_t Step) {
      T.Kolvex.Append(Steps.Draws[Step].Row);
      return TAnswer{static_cast<double>(Steps.Draws[Step].Num), 0};
    }};
    contender.End = [&T, &Steps, checkDeleted] {
      checkDeleted(KolvexDeleteAppended(T), Steps, "Kolvex");
      ClearCursor(T);
    };
    return contender;
  };
  work.Sqlite = [InTransaction, checkDeleted](TTables& T, const TSteps& Steps,
                                              std::span<const TPlan>) {
    TContender contender = SqliteContender();
    if (InTransaction) {
      contender.Begin = [&T] { T.Sqlite.Execute("BEGIN"); };
      contender.Settle = [&T] { T.Sqlite.Execute("COMMIT"); };
    }
    contender.Parts = {[&T, &Steps](int32_t Step) {
      T.Sqlite.Insert(Steps.Draws[Step].Row);
      return TAnswer{static_cast<double>(Steps.Draws[Step].Num), 0};
    }};
    contender.End = [&T, &Steps, checkDeleted] {
      T.Sqlite.Execute("DELETE FROM Parts WHERE Num > " + std::to_string(T.Rows()));
      checkDeleted(sqlite3_changes(T.Sqlite.Db()), Steps, "SQLite");
    };
    return contender;
  };
  return work;
}

}  // namespace

TSteps DrawSteps(const TWork& Work, TTables& T, int32_t Repetition, int32_t Count) {
  TRowRandom random(kSeed + 7919 * static_cast<uint64_t>(Repetition + 1));
  TSteps steps;
  steps.Start = DrawThresholds(Work.Criteria, random);
  for (int32_t step = 0; step < Count; ++step) steps.Draws.push_back(Work.Draw(random, T, step));
  return steps;
}

std::vector<double> DrawThresholds(int32_t Count, TRowRandom& Random) {
  std::vector<double> thresholds;
  for (int32_t p = 0; p < Count; ++p) thresholds.push_back(DrawThreshold(p, Random));
  return thresholds;
}

std::string DescribeDraw(const TDraw& Draw) {
  std::string text;
  if (!Draw.Thresholds.empty()) {
    text += "criterion " + std::to_string(Draw.Criterion) + ", thresholds";
    for (double threshold : Draw.Thresholds) text += " " + NumberText(threshold);
  }
  if (Draw.Num != 0) text += " Num " + std::to_string(Draw.Num);
  if (Draw.Width != 0) text += " width " + std::to_string(Draw.Width);
  if (!Draw.Text.empty()) text += " text " + Draw.Text;
  return text;
}

std::vector<TWork> PartsWorks() {
  std::vector<TWork> works;
  AddLookUps(works);
  AddRangeScans(works);
  for (int32_t criteria = 1; criteria <= 5; ++criteria) works.push_back(SearchSteps(criteria));
  works.push_back(SqlCountAndRange(/*AfterAChange=*/false, 5));
  for (int32_t criteria = 1; criteria <= 5; ++criteria)
    works.push_back(SqlCountAndRange(/*AfterAChange=*/true, criteria));
  AddSqlWorks(works);
  AddPrefixAndJump(works);
  works.push_back(IndexBuild());
  works.push_back(Appends(/*InTransaction=*/false));
  works.push_back(Appends(/*InTransaction=*/true));
  return works;
}

}  // namespace kolvex::bench
