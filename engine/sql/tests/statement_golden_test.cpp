// Golden tables of whole statements: each text with the compact dump of the
// blocks it parses into, or the exact message and position of its error.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/tests/statement_dump.h"

namespace kolvex::sql_test {
namespace {

// Checks the statement parser by text alone: each row pairs one SQL text with the string that
// parsing it must give. A test hands its table to ExpectDumps, which sends each text through
// ParseAndDump and compares the answer with the row. An accepted statement answers with a dump of
// its blocks, a refused one with "error", line, column and message. Success and failure share one
// string form, so neighbouring rows can show both sides of a rule, such as TOP before and after
// LOCALE. The rows share no state here, so a new one can go anywhere in its table.
struct TStatementCase {
  // The text goes to ParseAndDump as it stands after C++ has resolved the escapes. This matters
  // when working out a column: a doubled backslash in the source is one character in the SQL.
  // Columns count from 1, so in "EMPTY t" the t stands at 7. Where the text ends too soon, the
  // error points one past its last character: "START TRANSACTION WITH" has 22 characters and
  // reports 23.
  const char* Text;
  // Must match the whole answer, spaces included, so a change in the dump's notation touches every
  // row that shows it. The dump writes clauses in an order of its own, not that of the text:
  // COMMIT FLUSH NOJOINOPTIMIZE comes out as "nojoinoptimize flush". A row needs both strings;
  // leaving this one out would still compile and leave a null pointer, which must not be compared
  // with a string.
  const char* Expected;
};

// Takes the table as a braced list, so a test can write its rows in place without naming an array.
// The list's storage lives until the call returns, which is long enough because nothing here keeps
// a reference to a row.
void ExpectDumps(std::initializer_list<TStatementCase> Cases) {
  // EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, so one run reports every
  // row that differs. All rows fail at this same source line; the streamed text is what tells them
  // apart.
  for (const TStatementCase& Case : Cases)
    EXPECT_EQ(ParseAndDump(Case.Text), Case.Expected) << Case.Text;
}

// Leading keywords choose the kind and name the statement in messages; a
// nested block is always a query.
TEST(StatementDispatchTest, LeadingKeywords) {
  // Messages name as much of the statement as has been recognised: "in SQL statement" while the
  // kind is still open, then "in CREATE UNIQUE SQL statement", then "in CREATE TABLE SQL
  // statement". After an opening parenthesis or a UNION only SELECT may follow, so INSERT is
  // refused there although it may start a statement. In "( INSERT" the parenthesis is column 1 and
  // the blank column 2, hence 1:3. With two statements in one text, only the first is dumped.
  // "SELECT ()" marks a block written in parentheses.
  ExpectDumps({
      {"select a from t", "SELECT items(a) tables(t)"},
      {"SELECT a FROM t; SELECT b FROM u", "SELECT items(a) tables(t)"},
      {"(SELECT a FROM t)", "SELECT () items(a) tables(t)"},
      {"( INSERT INTO t VALUES (1)",
       "error 1:3 Expected SELECT but instead found INSERT in SQL statement"},
      {"GRANT ALL ON t",
       "error 1:1 Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
       "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead "
       "found GRANT in SQL statement"},
      {";",
       "error 1:1 Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
       "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead "
       "found ; in SQL statement"},
      {"EMPTY t", "error 1:7 Expected TABLE but instead found t in SQL statement"},
      {"DROP VIEW v", "error 1:6 Expected TABLE or INDEX but instead found VIEW in SQL statement"},
      {"START WORK", "error 1:7 Expected TRANSACTION but instead found WORK in SQL statement"},
      {"create table t (a integer", "error 1:26 Missing ) in CREATE TABLE SQL statement"},
      {"CREATE UNIQUE NOCASE i ON t (a)",
       "error 1:22 Expected INDEX but instead found i in CREATE UNIQUE SQL statement"},
      {"SELECT a FROM t UNION INSERT INTO u VALUES (1)",
       "error 1:23 Expected SELECT but instead found INSERT in SELECT SQL statement"},
  });
}

// A user's transaction: over every table, or over those listed after WITH.
TEST(TransactionStatementParserTest, Statements) {
  // Keywords match in either case, while names keep their spelling and lose their brackets: [c d]
  // is dumped as c d. A closing semicolon is accepted. WORK is optional after ROLLBACK and COMMIT
  // and leaves no trace in the dump. FLUSH belongs to COMMIT alone and must come after WORK, so
  // COMMIT FLUSH WORK stops at WORK, column 14.
  ExpectDumps({
      {"START TRANSACTION", "START TRANSACTION"},
      {"start transaction with a, db\\b, [c d];", "START TRANSACTION with(a, db\\b, c d)"},
      {"START TRANSACTION WITH",
       "error 1:23 Missing table name in START TRANSACTION SQL statement"},
      {"START TRANSACTION WITH a b",
       "error 1:26 Expected end of statement but instead found b in START TRANSACTION SQL "
       "statement"},
      {"START TRANSACTION a",
       "error 1:19 Expected end of statement but instead found a in START "
       "TRANSACTION SQL statement"},
      {"ROLLBACK", "ROLLBACK"},
      {"ROLLBACK WORK", "ROLLBACK"},
      {"ROLLBACK FLUSH",
       "error 1:10 Expected end of statement but instead found FLUSH in ROLLBACK SQL statement"},
      {"COMMIT", "COMMIT"},
      {"COMMIT WORK FLUSH", "COMMIT flush"},
      {"commit flush", "COMMIT flush"},
      {"COMMIT FLUSH WORK",
       "error 1:14 Expected end of statement but instead found WORK in COMMIT SQL statement"},
  });
}

// A lone aggregate is dumped as its column with the function, as in a[count]. In a larger
// expression the aggregates move to hidden columns in order of appearance: SUM(a) / COUNT(*) stays
// one item marked aggexpr and adds a[sum] and *[count] under hidden. A bare column beside an
// aggregate is refused where it stands: b at column 17 in SUM(a) / b, a at column 8 in a + SUM(b).
// LIST separates with a comma unless given another constant.
TEST(SelectParserTest, Statements) {
  // ORDER BY, NOCASE and TOP after a set operation apply to the merged result and are dumped with
  // the first block; before UNION, or inside a parenthesised operand, ORDER is an error. A
  // sub-select gets auto-order(#1) without asking, on its first block only. A word straight after
  // a table name may be taken as its correlation name, which is why a lone FULL or
  // JOINOPTIMIZECOSTS is accepted there. A duplicate name is reported at the first of the pair:
  // for "FROM t, t" that is column 15, not 18.
  ExpectDumps({
      {"SELECT * FROM t", "SELECT all-columns items(*) tables(t)"},
      {"SELECT ALL DISTINCT a FROM t", "SELECT DISTINCT items(a) tables(t)"},
      {"SELECT DISTINCT t.*, u.b AS bee, [c d] FROM [my table] AS t, \"other\"\\u",
       "SELECT DISTINCT items(t.*, u.b AS bee, c d) tables(my table t, other|u) joined"},
      {"SELECT a b FROM t", "SELECT items(a AS b) tables(t)"},
      {"SELECT a AS 1 FROM t",
       "error 1:13 Expected column name but instead found 1 in SELECT SQL statement"},
      {"SELECT a, b + 1, UPPER(c) AS uc, CASE WHEN a > 1 THEN 'x' ELSE 'y' END FROM t",
       "SELECT items(a, =b + 1, =UPPER(c) AS uc, =CASE WHEN a > 1 THEN 'x' ELSE 'y' END) "
       "tables(t)"},
      {"SELECT COUNT(*), COUNT(a) n, AVG(b), STDDEV(c), RUNSUM(d), MIN(e), MAX(f) FROM t",
       "SELECT items(*[count], a[count] AS n, b[avg], c[stddev], d[runsum], e[min], f[max]) "
       "tables(t)"},
      {"SELECT SUM(COUNT(a)) FROM t",
       "error 1:8 Invalid nesting of aggregate functions in SELECT SQL statement"},
      {"SELECT SUM(a) / b FROM t",
       "error 1:17 Invalid use of non-aggregated column in expression in SELECT SQL statement"},
      {"SELECT a + SUM(b) FROM t",
       "error 1:8 Invalid use of non-aggregated column in expression in SELECT SQL statement"},
      {"SELECT SUM(a) / COUNT(*) FROM t",
       "SELECT items(=SUM(a) / COUNT(*)[aggexpr]) hidden(a[sum], *[count]) tables(t)"},
      {"SELECT UPPER(MAX(a)) || 'x' FROM t",
       "SELECT items(=UPPER(MAX(a)) || 'x'[aggexpr]) hidden(a[max]) tables(t)"},
      {"SELECT LIST(a) FROM t", "SELECT items(a[list]',') tables(t)"},
      {"SELECT LIST(a, ';') FROM t", "SELECT items(a[list]';') tables(t)"},
      {"SELECT LIST(a, b) FROM t",
       "error 1:16 Expected constant value but instead found b in SELECT SQL statement"},
      {"SELECT @@IDENTITY", "SELECT @@IDENTITY"},
      {"SELECT @@IDENTITY x",
       "error 1:19 Expected end of statement but instead found x in SELECT SQL statement"},
      {"SELECT @@ROWCOUNT",
       "error 1:10 Expected IDENTITY but instead found ROWCOUNT in SELECT SQL statement"},
      {"SELECT a INTO result FROM t", "SELECT items(a) into result tables(t)"},
      {"SELECT a FROM t UNION SELECT b INTO x FROM u",
       "error 1:32 Invalid expression INTO found  in SELECT SQL statement"},
      {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
       "error 1:38 Invalid expression INTO found  in SELECT SQL statement"},
      {"SELECT a t", "error 1:11 Missing FROM in SELECT SQL statement"},
      {"SELECT a FROM", "error 1:14 Missing table name in SELECT SQL statement"},
      {"SELECT a FROM t JOINOPTIMIZECOSTS", "SELECT items(a) tables(t JOINOPTIMIZECOSTS)"},
      {"SELECT a FROM t FULL", "SELECT items(a) tables(t FULL)"},
      {"SELECT a FROM t AS", "error 1:19 Missing table correlation name in SELECT SQL statement"},
      {"SELECT a FROM Memory\\t, [c:\\data\\u.dat] EXCLUSIVE",
       "SELECT items(a) tables(Memory|t, c:\\data|u excl) joined"},
      {"SELECT a FROM t, t",
       "error 1:15 Duplicate table or table correlation name t in SELECT SQL statement"},
      {"SELECT a FROM t, t x", "SELECT items(a) tables(t, t x) joined"},
      {"SELECT a FROM t x, u x",
       "error 1:15 Duplicate table or table correlation name x in SELECT SQL statement"},
      {"SELECT a FROM t JOIN u ON t.k = u.k LEFT OUTER JOIN v ON u.k = v.k RIGHT JOIN w AS z "
       "EXCLUSIVE ON z.k = v.k",
       "SELECT items(a) tables(t, u, v, w z excl) joined joins(inner u on t.k = u.k, left v on u.k "
       "= v.k, right z on z.k = v.k)"},
      {"SELECT a FROM t INNER u ON 1 = 1",
       "error 1:23 Expected JOIN but instead found u in SELECT SQL statement"},
      {"SELECT a FROM t JOIN u t ON 1 = 1",
       "error 1:15 Duplicate table or table correlation name t in SELECT SQL statement"},
      {"SELECT a FROM t1 LEFT JOIN t2 ON t1.k = t2.k FULL JOIN t3 ON t1.k = t3.k",
       "error 1:46 Invalid expression FULL found  in SELECT SQL statement"},
      {"SELECT a FROM (t1 INNER JOIN t2 ON t1.k = t2.k)",
       "SELECT items(a) tables(t1, t2) joined joins(inner t2 on t1.k = t2.k)"},
      {"SELECT a FROM ((t JOIN u ON t.k = u.k) JOIN v ON v.k = u.k)",
       "SELECT items(a) tables(t, u, v) joined joins(inner u on t.k = u.k, inner v on v.k = u.k)"},
      {"SELECT a FROM ((t JOIN u ON t.k = u.k)", "error 1:39 Missing ) in SELECT SQL statement"},
      {"SELECT a FROM (t1)",
       "error 1:18 Expected end of statement but instead found ) in SELECT SQL statement"},
      {"SELECT a FROM t WHERE a = ? AND b IN (1, 2) AND c LIKE 'x%'",
       "SELECT items(a) tables(t) where(a = ? AND b IN (1 , 2) AND c LIKE 'x%')"},
      {"SELECT a FROM t GROUP BY 1.5",
       "error 1:26 Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
       "instead found 1.5 in SELECT SQL statement"},
      {"SELECT a, COUNT(*) FROM t GROUP BY 1 HAVING COUNT(*) > 1 ORDER BY a ASC, 2 DESCENDING "
       "NOCASE",
       "SELECT items(a, *[count]) tables(t) group(#1) having(COUNT(*) > 1) order(a, #2 desc) "
       "nocase"},
      {"SELECT a, COUNT(*) FROM t GROUP BY t.a HAVING COUNT(*) > ?",
       "error 1:58 Invalid expression ? found  in SELECT SQL statement"},
      {"SELECT a, b FROM t ORDER BY 2 DESC", "SELECT items(a, b) tables(t) order(#2 desc)"},
      {"SELECT a FROM t ORDER BY UPPER(a)",
       "error 1:26 Expected column name, or constant value but instead found UPPER in SELECT SQL "
       "statement"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u)",
       "SELECT items(a) tables(t) where(a IN SELECT b FROM u) sub{SELECT items(b) tables(u) "
       "auto-order(#1)}"},
      {"SELECT a FROM t WHERE a NOT IN (SELECT b FROM u WHERE b IN (SELECT c FROM v))",
       "SELECT items(a) tables(t) where(a NOT IN SELECT b FROM u WHERE b IN (SELECT c FROM v)) "
       "sub{SELECT items(b) tables(u) where(b IN SELECT c FROM v) auto-order(#1) sub{SELECT "
       "items(c) tables(v) auto-order(#1)}}"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v)",
       "SELECT items(a) tables(t) where(a IN SELECT b FROM u UNION SELECT c FROM v) sub{SELECT "
       "items(b) tables(u) auto-order(#1) SELECT<UNION> items(c) tables(v)}"},
      {"SELECT a FROM t TOP 10 LOCALE CODE 0", "SELECT items(a) tables(t) top=10 locale=0"},
      {"SELECT a FROM t LOCALE CODE 0 TOP 10",
       "error 1:31 Expected end of statement but instead found TOP in SELECT SQL statement"},
      {"SELECT a FROM t TOP 99999999999",
       "error 1:21 Expected Integer but instead found 99999999999 in SELECT SQL statement"},
      {"SELECT a FROM t LOCALE CODE 99999",
       "error 1:29 Expected locale code but instead found 99999 in SELECT SQL statement"},
      {"SELECT a FROM t ENCRYPTED WITH ''", "SELECT items(a) tables(t) encrypted=0''"},
      {"SELECT a FROM t ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       "SELECT items(a) tables(t) encrypted=1'pw' nojoinoptimize joinoptimizecosts"},
      {"SELECT a FROM t RANGE 1 TO 5",
       "error 1:17 Expected end of statement but instead found RANGE in SELECT SQL statement"},
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u",
       "error 1:28 Expected end of statement but instead found UNION in SELECT SQL statement"},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1",
       "SELECT items(a) tables(t) order(#1) SELECT<UNION> items(a) tables(u)"},
      {"SELECT a FROM t UNION ALL (SELECT a FROM u ORDER BY a)",
       "error 1:44 Expected ) but instead found ORDER in SELECT SQL statement"},
      {"SELECT a FROM t INTERSECT ALL SELECT a FROM u EXCEPT SELECT a FROM v",
       "SELECT items(a) tables(t) SELECT<INTERSECT ALL> items(a) tables(u) SELECT<EXCEPT> items(a) "
       "tables(v)"},
      {"SELECT a FROM t EXCEPT ALL SELECT a FROM u INTERSECT (SELECT b FROM v) UNION DISTINCT "
       "SELECT c FROM w ORDER BY 1 DESC NOCASE TOP 5",
       "SELECT items(a) tables(t) order(#1 desc) nocase top=5 SELECT<EXCEPT ALL> items(a) "
       "tables(u) SELECT<INTERSECT> () items(b) tables(v) SELECT<UNION> items(c) tables(w)"},
      {"(SELECT a FROM t) UNION (SELECT b FROM u) ORDER BY 1",
       "SELECT () items(a) tables(t) order(#1) SELECT<UNION> () items(b) tables(u)"},
  });
}

// set(*) stands for an INSERT without a column list. The parenthesis after the table may open
// either that list or a query, and the word SELECT decides. VALUES takes no qualified column and
// no sub-select. In an UPDATE with FROM, the first table listed must be the target again, with the
// same correlation name but in either case: "t x" matches "T X EXCLUSIVE", and the dump shows one
// table that keeps the first spelling and gains excl. Assigned values may then read the joined
// tables, as u.b does.
TEST(DataChangeParserTest, Statements) {
  // COMMIT needs INTERVAL, FLUSH or both. The interval must be a positive number that fits a
  // signed 32-bit integer: 0 and 2147483648 are both refused at column 31, where the number
  // starts. In INSERT ... SELECT the COMMIT clause belongs to the INSERT even when it follows a
  // UNION, so interval=5 stands outside sub{}, while an ORDER BY stays inside with the query.
  ExpectDumps({
      {"INSERT INTO t VALUES (1, 'a')", "INSERT tables(t) set(*) values(1, 'a')"},
      {"INSERT INTO t (a, b) VALUES (?, ?)", "INSERT tables(t) set(a, b) values(?, ?)"},
      {"INSERT INTO t AS x EXCLUSIVE (x.a) VALUES (1 + 2)",
       "INSERT tables(t x excl) set(x.a) values(1 + 2)"},
      {"INSERT t VALUES (1)",
       "error 1:8 Expected INTO but instead found t in INSERT SQL statement"},
      {"INSERT INTO t VALUES (x.a)",
       "error 1:24 Invalid expression . found  in INSERT SQL statement"},
      {"INSERT INTO t VALUES (a IN (SELECT b FROM u))",
       "error 1:29 Invalid expression SELECT found  in INSERT SQL statement"},
      {"INSERT INTO t (a + 1) VALUES (1)",
       "error 1:18 Expected ) but instead found + in INSERT SQL statement"},
      {"INSERT INTO t VALUES 1",
       "error 1:22 Expected ( but instead found 1 in INSERT SQL statement"},
      {"INSERT INTO t SELECT a, b FROM u COMMIT INTERVAL 100 FLUSH",
       "INSERT tables(t) set(*) interval=100 flush sub{SELECT items(a, b) tables(u)}"},
      {"INSERT INTO t SELECT a FROM u UNION SELECT b FROM v COMMIT INTERVAL 5",
       "INSERT tables(t) set(*) interval=5 sub{SELECT items(a) tables(u) SELECT<UNION> items(b) "
       "tables(v)}"},
      {"INSERT INTO t (SELECT a FROM u)", "INSERT tables(t) set(*) sub{SELECT items(a) tables(u)}"},
      {"INSERT INTO t (SELECT a FROM u", "error 1:31 Missing ) in INSERT SQL statement"},
      {"INSERT INTO t SELECT a FROM u ORDER BY a",
       "INSERT tables(t) set(*) sub{SELECT items(a) tables(u) order(a)}"},
      {"UPDATE t SET a = 1, b = b + ? WHERE c IN (SELECT c FROM u)",
       "UPDATE tables(t) set(a, b) values(1, b + ?) where(c IN SELECT c FROM u) sub{SELECT "
       "items(c) tables(u) auto-order(#1)}"},
      {"UPDATE t x EXCLUSIVE SET x.a = 1 COMMIT INTERVAL 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       "UPDATE tables(t x excl) set(x.a) values(1) nojoinoptimize joinoptimizecosts interval=10"},
      {"UPDATE 'x' SET a = 1",
       "error 1:8 Expected table name but instead found 'x' in UPDATE SQL statement"},
      {"UPDATE t a = 1", "error 1:12 Expected SET but instead found = in UPDATE SQL statement"},
      {"UPDATE t SET a = 1 FROM u",
       "error 1:25 Expected UPDATE table name but instead found u in UPDATE SQL statement"},
      {"UPDATE t SET a = u.b FROM t INNER JOIN u ON t.k = u.k",
       "UPDATE tables(t, u) joined joins(inner u on t.k = u.k) set(a) values(u.b)"},
      {"UPDATE t x SET a = 1 FROM T X EXCLUSIVE, u",
       "UPDATE tables(t x excl, u) joined set(a) values(1)"},
      {"UPDATE t x SET a = 1 FROM t y",
       "error 1:29 Expected UPDATE table correlation name but instead found y in UPDATE SQL "
       "statement"},
      {"UPDATE t SET a = 1 FROM t, t",
       "error 1:8 Duplicate table or table correlation name t in UPDATE SQL statement"},
      {"DELETE FROM t x WHERE x.a = 1 COMMIT FLUSH NOJOINOPTIMIZE",
       "DELETE tables(t x) where(x.a = 1) nojoinoptimize flush"},
      {"DELETE FROM t, u WHERE t.k = u.k", "DELETE tables(t, u) joined where(t.k = u.k)"},
      {"DELETE FROM t LEFT JOIN u ON t.k = u.k WHERE u.k IS NULL",
       "DELETE tables(t, u) joined joins(left u on t.k = u.k) where(u.k IS NULL )"},
      {"DELETE t WHERE a = 1",
       "error 1:8 Expected FROM but instead found t in DELETE SQL statement"},
      {"DELETE FROM t COMMIT", "error 1:21 Missing INTERVAL and/or FLUSH in DELETE SQL statement"},
      {"DELETE FROM t COMMIT INTERVAL", "error 1:30 Missing Integer in DELETE SQL statement"},
      {"DELETE FROM t COMMIT INTERVAL 0",
       "error 1:31 Expected Integer but instead found 0 in DELETE SQL statement"},
      {"DELETE FROM t COMMIT INTERVAL 2147483648",
       "error 1:31 Expected Integer but instead found 2147483648 in DELETE SQL statement"},
      {"INSERT INTO t SELECT a FROM u COMMIT EVERY",
       "error 1:38 Expected INTERVAL and/or FLUSH but instead found EVERY in INSERT SQL statement"},
  });
}

}  // namespace
}  // namespace kolvex::sql_test
