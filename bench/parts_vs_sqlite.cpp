// Kolvex against SQLite on the parts table (bench/parts_tables.h), the same
// rows and the same indexes in both, built in the same run.
//
// For each table size (10,000, 100,000 and 1,000,000 rows) both engines
// load the rows and then get the same secondary indexes: ByPartNo (unique)
// and one on each of the first six parameters. Each work then runs on both
// with the same random draws: look-ups by Num and by PartNo, range scans of
// 0.1%, 1% and 10% of the rows in Num order, the count of rows matching 1, 3
// and 5 range criteria, the value range (MIN and MAX of Noise) under those
// criteria, the count and a GROUP BY in SQL text, joins in SQL text of the
// parts to the small Makers table and to it and Packages (a count and sum,
// and the rows of a Num range; up to 100,000 rows), a part-number prefix
// search reading the rows found, and jumps to a record number in Num order.
// At the largest size, building an index on Ib. Apart from the sizes:
// appending 100,000 rows to a new table with 0, 1 or 3 parameter indexes
// (Kolvex through an exclusive cursor, SQLite in one transaction), and
// 10,000 through a shared Kolvex cursor, which writes every append for
// other processes, against SQLite likewise in one transaction.
//
// Before a work is timed, a few draws are answered by both engines and the
// answers must agree; a disagreement ends the work with an error.
//
// Names: "<work>/<rows>/<engine>"; scripts/bench.sh pairs the engines'
// figures by work and rows. Figures: wall time per operation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "bench/parts_tables.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex::bench {
namespace {

constexpr std::array<int32_t, 3> kSizes = {10'000, 100'000, 1'000'000};
constexpr TIndexes kQueryIndexes{true, 6};
// The value range's column (indexed), after the criteria's five.
constexpr int32_t kRangeParameter = 5;
// The index the index build adds (its column is not indexed otherwise).
constexpr int32_t kBuiltParameter = 6;
// Seconds of timing per figure: KOLVEX_BENCH_SECONDS, else 0.3 (the whole
// run then fits in a few minutes).
double MinTime() {
  const char* text = std::getenv("KOLVEX_BENCH_SECONDS");
  return text != nullptr ? std::atof(text) : 0.3;
}

// One draw of a work's inputs.
struct TDraw {
  int32_t Num = 0;    // a row, or the first of a range
  int32_t Width = 0;  // rows of a range
  std::vector<double> Thresholds;
  std::string Text;  // a part number or a prefix
};

// Thresholds for the first Criteria parameters; each keeps about a third to
// two thirds of the rows, so five of them leave a few percent. They are
// multiples of 1/1024, which both the filter text and SQLite's bound double
// hold exactly.
std::vector<double> DrawThresholds(int32_t Criteria, TRowRandom& Random) {
  std::vector<double> thresholds;
  for (int32_t p = 0; p < Criteria; ++p) {
    const TParameter& parameter = kParameters[p];
    const double share = 0.35 + 0.3 * Random.Unit();
    thresholds.push_back(
        std::round(ValueAt(parameter, parameter.AtMost ? share : 1 - share) * 1024) / 1024);
  }
  return thresholds;
}

std::string Criterion(int32_t P, double Threshold) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s %.10f", kParameters[P].Name,
                kParameters[P].AtMost ? "<=" : ">=", Threshold);
  return text;
}

// SQL criteria on the first Count parameters, each with a parameter.
std::string SqlCriteria(int32_t Count) {
  std::string sql;
  for (int32_t p = 0; p < Count; ++p)
    sql += std::string(p > 0 ? " AND " : "") + kParameters[p].Name +
           (kParameters[p].AtMost ? " <= ?" : " >= ?");
  return sql;
}

// Both engines loaded with Rows rows and the query indexes.
class TQueryTables {
 public:
  explicit TQueryTables(int32_t Rows) : FRows(Rows) {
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
    TRowRandom random(kSeed + 1);
    for (int32_t i = 0; i < 4096; ++i)
      PartNos.push_back(MakeRow(1 + static_cast<int32_t>(random.Below(Rows))).PartNo);
    const auto record = [this] { return std::vector<uint8_t>(Kolvex.Cursor().RecordSize()); };
    Record = record();
    Low = record();
    High = record();
  }
  ~TQueryTables() {
    for (auto& [sql, statement] : FStatements) sqlite3_finalize(statement);
  }
  TQueryTables(const TQueryTables&) = delete;
  TQueryTables& operator=(const TQueryTables&) = delete;

  int32_t Rows() const { return FRows; }
  // Ends every statement's read, which a change of the schema waits for.
  void ResetStatements() {
    for (auto& [sql, statement] : FStatements) sqlite3_reset(statement);
  }
  // The statement of Sql, prepared once and reset for its next use.
  sqlite3_stmt* Statement(const std::string& Sql) {
    sqlite3_stmt*& statement = FStatements[Sql];
    if (statement == nullptr) statement = Sqlite.Prepare(Sql);
    sqlite3_reset(statement);
    return statement;
  }

  TKolvexParts Kolvex{{}, true};
  TSqliteParts Sqlite{{}};
  std::vector<std::string> PartNos;  // of random rows, for the look-ups
  std::vector<uint8_t> Record;       // Kolvex record images
  std::vector<uint8_t> Low;
  std::vector<uint8_t> High;

 private:
  int32_t FRows;
  std::map<std::string, sqlite3_stmt*> FStatements;
};

std::unique_ptr<TQueryTables>& CurrentTables() {
  static std::unique_ptr<TQueryTables> tables;
  return tables;
}

// The tables of Rows rows; the tables of another size are dropped first.
TQueryTables& Tables(int32_t Rows) {
  std::unique_ptr<TQueryTables>& tables = CurrentTables();
  if (!tables || tables->Rows() != Rows) {
    tables.reset();
    tables = std::make_unique<TQueryTables>(Rows);
  }
  return *tables;
}

// A work: its draw, and its answer from each engine (the same number from
// both when they agree). Order is the Kolvex cursor's index while it runs.
// A work in SQL opens its own cursor on the table, which an exclusive one
// would refuse: the bench's cursor is then shared, as another user's is.
struct TWork {
  std::string Name;
  std::string Order;
  std::function<TDraw(TRowRandom&, TQueryTables&)> Draw;
  std::function<double(TQueryTables&, const TDraw&)> Kolvex;
  std::function<double(TQueryTables&, const TDraw&)> Sqlite;
  bool Sql = false;
  int32_t MaxRows = kSizes.back();  // the largest table size it runs on
};

// ---- Kolvex ----

void PutNum(TQueryTables& T, std::vector<uint8_t>& Record, int32_t Num) {
  T.Kolvex.Cursor().InitRecord(Record.data());
  T.Kolvex.Cursor().PutField(kNumField, Record.data(), &Num, false, false);
}

double ParameterOrZero(TQueryTables& T, int32_t P) {
  return T.Kolvex.GetParameter(P, T.Record.data()).value_or(0);
}

int32_t NumOf(TQueryTables& T) {
  int32_t num = 0;
  bool blank = false;
  T.Kolvex.Cursor().GetField(kNumField, T.Record.data(), &num, blank);
  return num;
}

// The record found (Num plus Vos), or -1.
double KolvexFind(TQueryTables& T) {
  if (!T.Kolvex.Cursor().Find(false, T.Low.data(), 1, false, 0, T.Record.data())) return -1;
  return NumOf(T) + ParameterOrZero(T, 0);
}

// Reads every visible record from the beginning: the count plus the sum of
// Num, or with SumVos of Vos.
double KolvexReadAll(TQueryTables& T, bool SumVos) {
  TDataCursor& cursor = T.Kolvex.Cursor();
  cursor.SetToBegin();
  double sum = 0;
  int32_t count = 0;
  while (cursor.GetNextRecord(T.Record.data()) != KOLVEX_EOF) {
    ++count;
    sum += SumVos ? ParameterOrZero(T, 0) : NumOf(T);
  }
  return count + sum;
}

void KolvexAddCriteria(TQueryTables& T, const std::vector<double>& Thresholds) {
  int32_t handle = 0;
  for (std::size_t p = 0; p < Thresholds.size(); ++p)
    AddFilter(T.Kolvex.Cursor(), nullptr, Criterion(static_cast<int32_t>(p), Thresholds[p]).c_str(),
              nullptr, true, nullptr, false, true, false, false, handle);
  T.Kolvex.Cursor().ActivateFilter(0);
}

// MIN plus MAX of the value range's column over the visible records, in
// its index's order (NULL keys first), or -1 with none.
double KolvexValueRange(TQueryTables& T) {
  TDataCursor& cursor = T.Kolvex.Cursor();
  std::optional<double> low;
  std::optional<double> high;
  cursor.SetToBegin();
  while (!low && cursor.GetNextRecord(T.Record.data()) != KOLVEX_EOF)
    low = T.Kolvex.GetParameter(kRangeParameter, T.Record.data());
  cursor.SetToEnd();
  while (!high && cursor.GetPriorRecord(T.Record.data()) != KOLVEX_BOF)
    high = T.Kolvex.GetParameter(kRangeParameter, T.Record.data());
  return low && high ? *low + *high : -1;
}

// A numeric field of a result record, an integer or a float; 0 for NULL.
double NumberOf(TDataCursor& Result, int32_t Field, const uint8_t* Record) {
  bool blank = false;
  if (Result.GetFieldDefinitionByPos(Field).DataType == kDataTypeFloat) {
    double value = 0;
    Result.GetField(Field, Record, &value, blank);
    return blank ? 0 : value;
  }
  int32_t value = 0;
  Result.GetField(Field, Record, &value, blank);
  return blank ? 0 : value;
}

// Runs Sql as a statement of its own, prepared from its text as the
// program does: the number of result rows plus the sum of the first
// Columns columns (numbers).
double KolvexSql(TQueryTables& T, const std::string& Sql, int32_t Columns = 1) {
  TQueryStatement statement(T.Kolvex.Directory());
  statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, false, plan);
  std::vector<uint8_t> record(result->RecordSize());
  double sum = 0;
  int32_t count = 0;
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) != KOLVEX_EOF) {
    ++count;
    for (int32_t field = 1; field <= Columns; ++field)
      sum += NumberOf(*result, field, record.data());
  }
  return count + sum;
}

// ---- SQLite ----

double SqliteNumAndVos(sqlite3_stmt* Statement, TQueryTables& T) {
  if (!T.Sqlite.Step(Statement)) return -1;
  return sqlite3_column_int(Statement, 0) + sqlite3_column_double(Statement, 1);
}

// Steps through every row: the count plus the sum of the first Columns
// columns (NULL counts 0).
double SqliteReadAll(sqlite3_stmt* Statement, TQueryTables& T, int32_t Columns = 1) {
  double sum = 0;
  int32_t count = 0;
  while (T.Sqlite.Step(Statement)) {
    ++count;
    for (int32_t column = 0; column < Columns; ++column)
      sum += sqlite3_column_double(Statement, column);
  }
  return count + sum;
}

// Prepares Sql from its text, as KolvexSql does, and steps through its
// rows: their number plus the sum of the first Columns columns.
double SqliteSql(TQueryTables& T, const std::string& Sql, int32_t Columns = 1) {
  sqlite3_stmt* statement = T.Sqlite.Prepare(Sql);
  const double answer = SqliteReadAll(statement, T, Columns);
  sqlite3_finalize(statement);
  return answer;
}

void BindThresholds(sqlite3_stmt* Statement, const std::vector<double>& Thresholds) {
  for (std::size_t p = 0; p < Thresholds.size(); ++p)
    sqlite3_bind_double(Statement, static_cast<int>(p + 1), Thresholds[p]);
}

// ---- The works ----

TDraw DrawNum(TRowRandom& Random, TQueryTables& T) {
  return {1 + static_cast<int32_t>(Random.Below(T.Rows())), 0, {}, ""};
}

// A range of 1% of the rows by Num.
TDraw DrawNumRange(TRowRandom& Random, TQueryTables& T) {
  const int32_t width = T.Rows() / 100;
  return {1 + static_cast<int32_t>(Random.Below(T.Rows() - width + 1)), width, {}, ""};
}

std::string NumRangeSql(const TDraw& D) {
  return "p.Num BETWEEN " + std::to_string(D.Num) + " AND " + std::to_string(D.Num + D.Width - 1);
}

// Joins of the parts to their makers, and to their makers and packages, as
// SQL text: a count and a sum under a drawn Vos threshold (a third to two
// thirds of the rows), and the rows of a 1% range of Num. Both engines
// answer from their own choice of join order; the sums are of integral
// values, which every order of addition gives exactly. They stop at 100,000
// rows: at a million, a count takes several seconds in Kolvex and up to a
// minute in SQLite (its plan reads the parts again for every maker and
// package), which would make the bench's run many minutes longer.
void AddJoinWorks(std::vector<TWork>& Works) {
  const auto joinWork = [&Works](const std::string& Name, TDraw (*Draw)(TRowRandom&, TQueryTables&),
                                 std::function<std::string(const TDraw&)> Sql, int32_t Columns) {
    Works.push_back(
        {Name, "", Draw,
         [Sql, Columns](TQueryTables& T, const TDraw& D) { return KolvexSql(T, Sql(D), Columns); },
         [Sql, Columns](TQueryTables& T, const TDraw& D) { return SqliteSql(T, Sql(D), Columns); },
         true, 100'000});
  };
  const auto drawVos = [](TRowRandom& Random, TQueryTables&) {
    return TDraw{0, 0, DrawThresholds(1, Random), ""};
  };
  const std::string twoTables = " FROM Parts p, Makers m WHERE p.Maker = m.Name AND ";
  const std::string threeTables =
      " FROM Parts p, Makers m, Packages k WHERE p.Maker = m.Name AND p.Package = k.Name AND ";
  joinWork(
      "SQL join of 2 tables, count and sum", drawVos,
      [twoTables](const TDraw& D) {
        return "SELECT COUNT(*), SUM(p.Channels)" + twoTables + "m.Country = 'US' AND p." +
               Criterion(0, D.Thresholds[0]);
      },
      2);
  joinWork(
      "SQL join of 2 tables, rows of 1% by Num", DrawNumRange,
      [twoTables](const TDraw& D) {
        return "SELECT p.Num, p.Vos, m.Country" + twoTables + "m.Country = 'DE' AND " +
               NumRangeSql(D);
      },
      1);
  joinWork(
      "SQL join of 3 tables, count and sum", drawVos,
      [threeTables](const TDraw& D) {
        return "SELECT COUNT(*), SUM(p.Channels)" + threeTables +
               "m.Country = 'US' AND k.Mount = 'SMD' AND p." + Criterion(0, D.Thresholds[0]);
      },
      2);
  joinWork(
      "SQL join of 3 tables, rows of 1% by Num", DrawNumRange,
      [threeTables](const TDraw& D) {
        return "SELECT p.Num, k.Pins, m.Country, p.Vos" + threeTables + "k.Pins <= 8 AND " +
               NumRangeSql(D);
      },
      2);
}

std::vector<TWork> Works() {
  std::vector<TWork> works;
  works.push_back({"look-up by Num", "", DrawNum,
                   [](TQueryTables& T, const TDraw& D) {
                     PutNum(T, T.Low, D.Num);
                     return KolvexFind(T);
                   },
                   [](TQueryTables& T, const TDraw& D) {
                     sqlite3_stmt* s = T.Statement("SELECT Num, Vos FROM Parts WHERE Num = ?");
                     sqlite3_bind_int(s, 1, D.Num);
                     return SqliteNumAndVos(s, T);
                   }});
  works.push_back({"look-up by PartNo", "ByPartNo",
                   [](TRowRandom& Random, TQueryTables& T) {
                     return TDraw{0, 0, {}, T.PartNos[Random.Below(T.PartNos.size())]};
                   },
                   [](TQueryTables& T, const TDraw& D) {
                     T.Kolvex.Cursor().InitRecord(T.Low.data());
                     T.Kolvex.Cursor().PutField(kPartNoField, T.Low.data(), D.Text.c_str(), false,
                                                false);
                     return KolvexFind(T);
                   },
                   [](TQueryTables& T, const TDraw& D) {
                     sqlite3_stmt* s = T.Statement("SELECT Num, Vos FROM Parts WHERE PartNo = ?");
                     sqlite3_bind_text(s, 1, D.Text.c_str(), -1, SQLITE_STATIC);
                     return SqliteNumAndVos(s, T);
                   }});
  for (const auto& [label, share] : {std::pair{"0.1%", 1000}, {"1%", 100}, {"10%", 10}})
    works.push_back(
        {std::string("range scan ") + label + " by Num", "",
         [share](TRowRandom& Random, TQueryTables& T) {
           const int32_t width = T.Rows() / share;
           return TDraw{
               1 + static_cast<int32_t>(Random.Below(T.Rows() - width + 1)), width, {}, ""};
         },
         [](TQueryTables& T, const TDraw& D) {
           PutNum(T, T.Low, D.Num);
           PutNum(T, T.High, D.Num + D.Width - 1);
           T.Kolvex.Cursor().SetRange(false, T.Low.data(), 1, T.High.data(), 1);
           return KolvexReadAll(T, true);
         },
         [](TQueryTables& T, const TDraw& D) {
           sqlite3_stmt* s =
               T.Statement("SELECT Vos FROM Parts WHERE Num BETWEEN ? AND ? ORDER BY Num");
           sqlite3_bind_int(s, 1, D.Num);
           sqlite3_bind_int(s, 2, D.Num + D.Width - 1);
           return SqliteReadAll(s, T);
         }});
  for (int32_t criteria : {1, 3, 5}) {
    const auto draw = [criteria](TRowRandom& Random, TQueryTables&) {
      return TDraw{0, 0, DrawThresholds(criteria, Random), ""};
    };
    const std::string criteriaText =
        std::to_string(criteria) + (criteria == 1 ? " criterion" : " criteria");
    works.push_back({"count, " + criteriaText, "", draw,
                     [](TQueryTables& T, const TDraw& D) {
                       KolvexAddCriteria(T, D.Thresholds);
                       const int32_t count = T.Kolvex.Cursor().RecordCount();
                       T.Kolvex.Cursor().DropFilter(0);
                       return static_cast<double>(count);
                     },
                     [criteria](TQueryTables& T, const TDraw& D) {
                       sqlite3_stmt* s =
                           T.Statement("SELECT COUNT(*) FROM Parts WHERE " + SqlCriteria(criteria));
                       BindThresholds(s, D.Thresholds);
                       T.Sqlite.Step(s);
                       return sqlite3_column_double(s, 0);
                     }});
    works.push_back({"value range, " + criteriaText, ParameterIndexName(kRangeParameter), draw,
                     [](TQueryTables& T, const TDraw& D) {
                       KolvexAddCriteria(T, D.Thresholds);
                       const double range = KolvexValueRange(T);
                       T.Kolvex.Cursor().DropFilter(0);
                       return range;
                     },
                     [criteria](TQueryTables& T, const TDraw& D) {
                       const std::string column = kParameters[kRangeParameter].Name;
                       sqlite3_stmt* s = T.Statement("SELECT MIN(" + column + "), MAX(" + column +
                                                     ") FROM Parts WHERE " + SqlCriteria(criteria));
                       BindThresholds(s, D.Thresholds);
                       T.Sqlite.Step(s);
                       if (sqlite3_column_type(s, 0) == SQLITE_NULL) return -1.0;
                       return sqlite3_column_double(s, 0) + sqlite3_column_double(s, 1);
                     }});
  }
  // The program's count query as SQL text, with the thresholds written in.
  const auto countSql = [](const TDraw& D) {
    std::string sql = "SELECT COUNT(*) FROM Parts WHERE ";
    for (std::size_t p = 0; p < D.Thresholds.size(); ++p)
      sql += (p > 0 ? " AND " : "") + Criterion(static_cast<int32_t>(p), D.Thresholds[p]);
    return sql;
  };
  works.push_back(
      {"SQL count, 5 criteria", "",
       [](TRowRandom& Random, TQueryTables&) {
         return TDraw{0, 0, DrawThresholds(5, Random), ""};
       },
       [countSql](TQueryTables& T, const TDraw& D) { return KolvexSql(T, countSql(D)); },
       [countSql](TQueryTables& T, const TDraw& D) { return SqliteSql(T, countSql(D)); }, true});
  const std::string groupSql =
      "SELECT COUNT(*), SUM(Vos), AVG(Vos), Maker FROM Parts GROUP BY Maker";
  works.push_back({"SQL GROUP BY with COUNT, SUM and AVG", "", DrawNum,
                   [groupSql](TQueryTables& T, const TDraw&) { return KolvexSql(T, groupSql); },
                   [groupSql](TQueryTables& T, const TDraw&) { return SqliteSql(T, groupSql); },
                   true});
  AddJoinWorks(works);
  works.push_back({"prefix search", "ByPartNo",
                   [](TRowRandom& Random, TQueryTables&) {
                     return TDraw{0,
                                  0,
                                  {},
                                  std::string(kFamilies[Random.Below(kFamilies.size())]) +
                                      static_cast<char>('0' + Random.Below(10))};
                   },
                   [](TQueryTables& T, const TDraw& D) {
                     int32_t handle = 0;
                     AddFilter(T.Kolvex.Cursor(), nullptr, ("PartNo = '" + D.Text + "*'").c_str(),
                               nullptr, true, nullptr, false, true, false, false, handle);
                     T.Kolvex.Cursor().ActivateFilter(handle);
                     const double found = KolvexReadAll(T, false);
                     T.Kolvex.Cursor().DropFilter(handle);
                     return found;
                   },
                   [](TQueryTables& T, const TDraw& D) {
                     // Vos makes SQLite read each row found, as Kolvex does;
                     // Num alone it would answer from the index.
                     sqlite3_stmt* s = T.Statement(
                         "SELECT Num, Vos FROM Parts WHERE PartNo LIKE ? ORDER BY PartNo");
                     const std::string pattern = D.Text + "%";
                     sqlite3_bind_text(s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
                     return SqliteReadAll(s, T);
                   }});
  works.push_back({"jump to record number", "", DrawNum,
                   [](TQueryTables& T, const TDraw& D) {
                     if (!T.Kolvex.Cursor().SetToRecordNumber(D.Num)) return -1.0;
                     T.Kolvex.Cursor().GetCurrentRecord(T.Record.data(), false);
                     return NumOf(T) + ParameterOrZero(T, 0);
                   },
                   [](TQueryTables& T, const TDraw& D) {
                     sqlite3_stmt* s =
                         T.Statement("SELECT Num, Vos FROM Parts ORDER BY Num LIMIT 1 OFFSET ?");
                     sqlite3_bind_int(s, 1, D.Num - 1);
                     return SqliteNumAndVos(s, T);
                   }});
  return works;
}

// The cursor without range or filters, in the work's order.
void PrepareCursor(TQueryTables& T, const TWork& Work) {
  T.Kolvex.SetExclusive(!Work.Sql);
  T.Kolvex.Cursor().ResetRange();
  T.Kolvex.Cursor().SetIndexName(Work.Order);
}

// Whether both engines answer a few draws alike; the first disagreement is
// described in Problem.
bool EnginesAgree(TQueryTables& T, const TWork& Work, std::string& Problem) {
  TRowRandom random(kSeed + 2);
  for (int32_t i = 0; i < 5; ++i) {
    const TDraw draw = Work.Draw(random, T);
    const double kolvex = Work.Kolvex(T, draw);
    const double sqlite = Work.Sqlite(T, draw);
    if (kolvex != sqlite) {
      Problem = "the engines disagree: Kolvex " + std::to_string(kolvex) + ", SQLite " +
                std::to_string(sqlite);
      return false;
    }
  }
  return true;
}

void RunWork(benchmark::State& State, const TWork& Work, int32_t Rows, bool OnKolvex) {
  TQueryTables& tables = Tables(Rows);
  PrepareCursor(tables, Work);
  // Checked once per work and size, on the Kolvex run, which comes first.
  static std::set<std::string> checked;
  std::string problem;
  if (OnKolvex && checked.insert(Work.Name + std::to_string(Rows)).second &&
      !EnginesAgree(tables, Work, problem)) {
    State.SkipWithError(problem.c_str());
    return;
  }
  const auto& answer = OnKolvex ? Work.Kolvex : Work.Sqlite;
  TRowRandom random(kSeed + 3);
  for (auto _ : State) benchmark::DoNotOptimize(answer(tables, Work.Draw(random, tables)));
}

void IndexBuild(benchmark::State& State, int32_t Rows, bool OnKolvex) {
  TQueryTables& tables = Tables(Rows);
  PrepareCursor(tables, {});
  tables.ResetStatements();
  const std::string name = ParameterIndexName(kBuiltParameter);
  for (auto _ : State) {
    if (OnKolvex) {
      tables.Kolvex.Cursor().AddSecondaryIndex(TKolvexParts::ParameterIndex(kBuiltParameter),
                                               false);
      // Written, as SQLite's is when CREATE INDEX returns.
      tables.Kolvex.Flush();
      State.PauseTiming();
      tables.Kolvex.Cursor().DeleteIndex(name);
    } else {
      tables.Sqlite.Execute(TSqliteParts::ParameterIndexSql(kBuiltParameter));
      State.PauseTiming();
      tables.Sqlite.Execute("DROP INDEX " + name);
    }
    State.ResumeTiming();
  }
}

// An iteration makes the table (not timed), appends the rows and closes it,
// its buffers written.
template <typename TTable, typename... TArguments>
void Append(benchmark::State& State, int32_t Rows, TArguments... Arguments) {
  const std::vector<TRow> rows = MakeRows(1, Rows);
  for (auto _ : State) {
    State.PauseTiming();
    auto table = std::make_unique<TTable>(Arguments...);
    State.ResumeTiming();
    table->Append(rows);
    table->Close();
    State.PauseTiming();
    table.reset();
    State.ResumeTiming();
  }
}

void Register(const std::string& Name, int32_t Rows, bool OnKolvex,
              std::function<void(benchmark::State&)> Run) {
  benchmark::RegisterBenchmark(
      (Name + "/" + std::to_string(Rows) + (OnKolvex ? "/Kolvex" : "/SQLite")).c_str(),
      [Run](benchmark::State& State) { Run(State); })
      ->UseRealTime()
      ->MinTime(MinTime())
      ->Unit(benchmark::kMicrosecond);
}

void RegisterAll() {
  constexpr int32_t kAppended = 100'000;
  constexpr int32_t kAppendedShared = 10'000;
  for (int32_t indexes : {0, 1, 3}) {
    const std::string name =
        "append, " + std::to_string(indexes) + (indexes == 1 ? " index" : " indexes");
    const TIndexes made{false, indexes};
    for (const auto& [label, rows, exclusive] :
         {std::tuple{"", kAppended, true}, {", shared", kAppendedShared, false}}) {
      Register(name + label, rows, true, [=](benchmark::State& State) {
        Append<TKolvexParts>(State, rows, made, exclusive);
      });
      Register(name + label, rows, false,
               [=](benchmark::State& State) { Append<TSqliteParts>(State, rows, made); });
    }
  }
  static const std::vector<TWork> works = Works();
  for (int32_t rows : kSizes) {
    for (const TWork& work : works) {
      if (rows > work.MaxRows) continue;
      for (bool onKolvex : {true, false})
        Register(work.Name, rows, onKolvex, [&work, rows, onKolvex](benchmark::State& State) {
          RunWork(State, work, rows, onKolvex);
        });
    }
    if (rows == kSizes.back())
      for (bool onKolvex : {true, false})
        Register("index build", rows, onKolvex,
                 [rows, onKolvex](benchmark::State& State) { IndexBuild(State, rows, onKolvex); });
  }
}

}  // namespace
}  // namespace kolvex::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kolvex::bench::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kolvex::bench::CurrentTables().reset();
  return 0;
}
