// Golden tables of the table-level statements: each text with a compact dump
// of what the block holds for it (target, column and index clauses, options),
// or the exact message and position of its error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/core/base/data_types.h"
#include "engine/sql/tests/statement_dump.h"

namespace kolvex::sql_test {
namespace {

// Checks the SQL parser by text alone: a statement is parsed into a query block, the block is
// written out as one line, and that line is compared with a literal. Each test hands a table of
// pairs to ExpectTableDumps, which calls TableDump for each text. TableDump parses into a fresh
// block and uses FieldText and IndexText for the column and index clauses; when the parser throws,
// the error's position and message take the place of the dump. No statement is executed. A flag
// that is off prints nothing, so an expected line also pins down what must stay unset.
std::string FieldText(const TCreateField& F) {
  std::ostringstream Out;
  if (F.FAddField) Out << "add ";
  if (F.FRedefineField) Out << "redefine ";
  if (F.FDropField) Out << "drop ";
  if (F.FOnlyIfExists) Out << "if-exists ";
  if (F.FOnlyIfNotExists) Out << "if-not-exists ";
  Out << F.FFieldName;
  if (!F.FNewFieldName.empty()) Out << "->" << F.FNewFieldName;
  // Type 0 stands for a clause that names no type, such as DROP or REDEFINE g DEFAULT 'z'. The
  // casts make the codes print as numbers even if they are stored in single bytes. CHAR(10) gives
  // "type1.31(10)": type 1, subtype 31, length 10; VARCHAR(20) has subtype 0 and gives
  // "type1(20)".
  if (F.FDataType != 0) {
    Out << " type" << int(F.FDataType);
    if (F.FSubType != 0) Out << "." << int(F.FSubType);
    if (F.FLength != 0) Out << "(" << F.FLength << ")";
    if (F.FDecimals != 0) Out << "[" << int(F.FDecimals) << "]";
  }
  // 0 can mean "no AT clause" because the parser refuses AT 0 as a position.
  if (F.FAtPos != 0) Out << " at=" << F.FAtPos;
  if (F.FDescriptionSet) Out << " desc='" << F.FDescription << "'";
  // Two flags tell three states apart: NOT NULL, an explicit NULLABLE, and neither, which prints
  // nothing.
  if (F.FRequiredSet) Out << (F.FRequired ? " not-null" : " nullable");
  // Defaults and limits print as the block holds them: 'x' has lost its quotes, +1 keeps its sign,
  // and CURRENT_TIMESTAMP stays a word.
  if (F.FDefaultValueSet) Out << " default=" << F.FDefaultValue;
  if (F.FMinimumValueSet) Out << " min=" << F.FMinimumValue;
  if (F.FMaximumValueSet) Out << " max=" << F.FMaximumValue;
  if (F.FCharCaseSet) Out << " charcase=" << int(F.FCharCase);
  if (F.FCompressionSet) Out << " compress=" << int(F.FCompression);
  return Out.str();
}

std::string IndexText(const TCreateIndex& I) {
  std::ostringstream Out;
  if (I.FAddIndex) Out << "add ";
  if (I.FRedefineIndex) Out << "redefine ";
  if (I.FDropIndex) Out << "drop ";
  // Primary keys and text indexes have no name here and print "-". That holds for CONSTRAINT pk
  // PRIMARY KEY too: the dump shows no trace of pk.
  Out << (I.FIndexName.empty() ? "-" : I.FIndexName);
  if (I.FUnique) Out << " unique";
  if (I.FCaseInsensitive) Out << " nocase";
  if (I.FCompressionLevel != icNone) Out << " compress=" << int(I.FCompressionLevel);
  if (I.FNoKeyStats) Out << " nokeystats";
  // The position is where the clause starts, after any ADD or DROP but at CONSTRAINT when there is
  // one. An index from CREATE INDEX carries 0:0.
  Out << " @" << I.FLine << ":" << I.FColumn << " (";
  // Only descending keys are marked, so "a ASC" and a plain "a" give the same dump.
  for (std::size_t i = 0; i < I.FFieldsList.size(); ++i)
    Out << (i > 0 ? ", " : "") << I.FFieldsList[i]->FFieldName
        << (I.FFieldsList[i]->FDescending ? " desc" : "");
  Out << ")";
  return Out.str();
}

// Returns the dump of a parsed statement, or "error line:column message" for one the parser
// refuses. An exception of another type is not caught and fails the test that called.
std::string TableDump(std::string_view Text) {
  TStatementContext Statement{nullptr};
  TDataQuery Q(Statement);
  try {
    Statement.ParseStatement(Q, Text, 1, 1);
  } catch (const EKolvexEngineError& e) {
    return "error " + std::to_string(e.ErrorLine) + ":" + std::to_string(e.ErrorColumn) + " " +
           e.ErrorMessage;
  }
  std::ostringstream Out;
  Out << QueryTypeName(Q.QueryType()) << " " << Q.FResultTableName;
  if (Q.FOnlyIfExists) Out << " if-exists";
  if (Q.FOnlyIfNotExists) Out << " if-not-exists";
  if (!Q.FNewResultTableName.empty()) Out << " to=" << Q.FNewResultTableName;
  if (!Q.FResultIndexName.empty()) Out << " index=" << Q.FResultIndexName;
  if (!Q.FResultFile.empty()) Out << " file=" << Q.FResultFile;
  if (Q.FResultExclusive) Out << " exclusive";
  // These settings have defaults and print even when their clauses are absent: a bare EXPORT shows
  // a comma, yyyy-mm-dd and a point. Without the check on the statement type they would be noise
  // in the dumps of other statements.
  if (Q.QueryType() == kQueryExportTable || Q.QueryType() == kQueryImportTable) {
    // DELIMITER '' is held as character 0. Printed raw, it could not be matched, since the
    // expected text is a C string and ends at its first NUL.
    Out << " delimiter=" << (Q.FDelimiter == 0 ? std::string("#0") : std::string(1, Q.FDelimiter))
        << " date=" << Q.FDateFormat << " decimal=" << Q.FDecSeparator;
    if (Q.FHeaders) Out << " headers";
    for (const std::string& Name : Q.FFields) Out << " col=" << Name;
  }
  if (Q.FForceIndexRebuild) Out << " forceindexrebuild";
  if (Q.FNoBackups) Out << " nobackup";
  for (const auto& F : Q.FCreateFields) Out << " [" << FieldText(*F) << "]";
  for (const auto& I : Q.FCreateIndexes) Out << " {" << IndexText(*I) << "}";
  if (Q.FCreateTextIndex) Out << " text{" << IndexText(*Q.FCreateTextIndex) << "}";
  // The flag, not the list's size, decides, so a clause with no words would still show as
  // "stop()". The bar makes empty entries visible: 'a  the' has two spaces and gives "a||the".
  if (Q.FStopWordsSet) {
    Out << " stop(";
    for (std::size_t i = 0; i < Q.FStopWords.size(); ++i)
      Out << (i > 0 ? "|" : "") << Q.FStopWords[i];
    Out << ")";
  }
  // This prints 1 or 0 for the dash alone. Other characters of the set, such as the '/' in the
  // CREATE TABLE case, are not checked by the dump.
  if (Q.FSpaceCharsSet) Out << " space-dash=" << Q.FSpaceChars.Contains('-');
  if (Q.FDescriptionSet) Out << " description='" << Q.FDescription << "'";
  if (Q.FIndexPageSizeSet) Out << " pagesize=" << Q.FIndexPageSize;
  if (Q.FBlobBlockSizeSet) Out << " blocksize=" << Q.FBlobBlockSize;
  if (Q.FUserMajorVersionSet) Out << " major=" << Q.FUserMajorVersion;
  if (Q.FUserMinorVersionSet) Out << " minor=" << Q.FUserMinorVersion;
  // A negative value means that no LAST AUTOINC was given; 0 counts as a value and is printed.
  if (Q.FLastAutoInc >= 0) Out << " lastautoinc=" << Q.FLastAutoInc;
  // This flag does not follow from the statement being ALTER TABLE: the cases that add, drop or
  // redefine columns expect it off, while the CREATE TABLE with the full set of table options
  // expects it on.
  if (Q.FStructureAltered) Out << " altered";
  return Out.str();
}

// Expected holds either a whole dump or a whole error line; the comparison is exact, spaces
// included.
struct TTableStatementCase {
  const char* Text;
  const char* Expected;
};

// EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed text tells which one
// failed.
void ExpectTableDumps(std::initializer_list<TTableStatementCase> Cases) {
  for (const TTableStatementCase& Case : Cases)
    EXPECT_EQ(TableDump(Case.Text), Case.Expected) << Case.Text;
}

// Covers columns, keys and table options, and where parsing stops on a wrong token. A column's own
// PRIMARY KEY or UNIQUE becomes an index clause placed at that keyword, and the unique one takes
// the column's name: "{b unique @1:50 (b)}". The dump writes options in its own fixed order, so
// MINOR before MAJOR in the text still prints major first. The order the parser demands therefore
// shows in the error cases, as with NULLABLE after COMPRESS.
TEST(TableStatementParserTest, CreateTable) {
  ExpectTableDumps({
      {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a) "
       "DESCRIPTION 'parts' INDEX PAGE SIZE 8192)",
       "CREATE TABLE t [a type6] [b type1(20) not-null default=x] {- @1:64 (a)} "
       "description='parts' pagesize=8192"},
      // INDEX is read as a column, PAGE as its type.
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
       "error 1:34 Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b CHAR(5) UNIQUE)",
       "CREATE TABLE t [a type6] [b type1.31(5)] {- @1:27 (a)} {b unique @1:50 (b)}"},
      // Column options stand in one order only.
      {"CREATE TABLE IF NOT EXISTS db\\t (a INTEGER DEFAULT -5 MIN +1 MAXIMUM 10.5, "
       "s TIMESTAMP DEFAULT CURRENT_TIMESTAMP CHARCASE UPPER, m MEMO COMPRESS 6 NULLABLE)",
       "error 1:148 Expected ) but instead found NULLABLE in CREATE TABLE SQL statement"},
      {"CREATE TABLE IF NOT EXISTS db\\t (a INTEGER DEFAULT -5 MIN +1 MAXIMUM 10.5, "
       "s TIMESTAMP DEFAULT CURRENT_TIMESTAMP CHARCASE UPPER, m MEMO NULLABLE COMPRESS 6)",
       "CREATE TABLE db\\t if-not-exists [a type6 default=-5 min=+1 max=10.5] [s type11 "
       "default=CURRENT_TIMESTAMP charcase=2] [m type3.22 nullable compress=6]"},
      {"CREATE TABLE t (a INTEGER DEFAULT NULL)",
       "error 1:35 Expected default expression but instead found NULL in CREATE TABLE SQL "
       "statement"},
      {"CREATE TABLE t (a INTEGER MIN x)",
       "error 1:31 Expected minimum expression but instead found x in CREATE TABLE SQL statement"},
      {"CREATE TABLE t (a CHAR(5) CHARCASE MIXED)",
       "error 1:36 Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE "
       "SQL statement"},
      {"CREATE TABLE t (a INTEGER NOT 1)",
       "error 1:31 Expected NULL but instead found 1 in CREATE TABLE SQL statement"},
      {"CREATE TABLE t (a, b INTEGER)",
       "error 1:18 Expected SQL data type but instead found , in CREATE TABLE SQL statement"},
      {"CREATE TABLE t ('a' INTEGER)",
       "error 1:17 Expected column name but instead found 'a' in CREATE TABLE SQL statement"},
      {"CREATE TABLE t a INTEGER",
       "error 1:16 Expected ( but instead found a in CREATE TABLE SQL statement"},
      // The primary-key clause with its options, then every table option in
      // its order.
      {"CREATE TABLE t (a INTEGER, b CHAR(9), CONSTRAINT pk NOCASE PRIMARY KEY (b DESC, a) "
       "COMPRESS FULL NOKEYSTATS TEXT INDEX (b) STOP WORDS 'a  the' SPACE CHARS '-' + '/' "
       "BLOB BLOCK SIZE 1024 USER MINOR VERSION 2 USER MAJOR VERSION 3 LAST AUTOINC 99)",
       "CREATE TABLE t [a type6] [b type1.31(9)] {- nocase compress=3 nokeystats @1:39 (b desc, "
       "a)} text{- @1:109 (b)} stop(a||the) space-dash=1 blocksize=1024 major=3 minor=2 "
       "lastautoinc=99 altered"},
      // A column's PRIMARY KEY takes no column list.
      {"CREATE TABLE t (a INTEGER PRIMARY KEY (a))",
       "error 1:39 Expected ) but instead found ( in CREATE TABLE SQL statement"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS SOME)",
       "error 1:53 Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE "
       "TABLE SQL statement"},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX () USER VERSION 1)",
       "error 1:47 Expected MAJOR or MINOR but instead found VERSION in CREATE TABLE SQL "
       "statement"},
      {"CREATE TABLE t (a INTEGER, TEXT (a))",
       "error 1:33 Expected INDEX but instead found ( in CREATE TABLE SQL statement"},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))",
       "error 1:36 Expected KEY but instead found ( in CREATE TABLE SQL statement"},
  });
}

// The new name in REDEFINE may stand before or after the type; both forms give "e->f". A comma
// does not carry ADD over to the next column, so the bare "d INTEGER" is refused. When the text
// runs out, the message says "Missing" rather than "Expected" and points one past the end: "ALTER
// TABLE t ADD c" has 19 characters and fails at column 20.
TEST(TableStatementParserTest, AlterTable) {
  ExpectTableDumps({
      {"ALTER TABLE t ADD COLUMN c INTEGER AT 1, DROP COLUMN IF EXISTS d, REDEFINE e f CHAR(10)",
       "ALTER TABLE t [add c type6 at=1] [drop if-exists d] [redefine e->f type1.31(10)]"},
      {"ALTER TABLE t REDEFINE e CHAR(10) f AT 2 NOT NULL, REDEFINE IF EXISTS g DEFAULT 'z'",
       "ALTER TABLE t [redefine e->f type1.31(10) at=2 not-null] [redefine if-exists g "
       "default=z]"},
      {"ALTER TABLE t ADD c INTEGER, d INTEGER",
       "error 1:30 Expected end of statement but instead found d in ALTER TABLE SQL statement"},
      {"ALTER TABLE t ADD c", "error 1:20 Missing SQL data type in ALTER TABLE SQL statement"},
      {"ALTER TABLE t ADD IF NOT EXISTS c INTEGER AT 0",
       "error 1:46 Expected Integer but instead found 0 in ALTER TABLE SQL statement"},
      {"ALTER TABLE t DROP PRIMARY KEY", "ALTER TABLE t {drop - @1:20 ()}"},
      {"ALTER TABLE t DROP CONSTRAINT pk PRIMARY KEY, ADD PRIMARY KEY (a)",
       "ALTER TABLE t {drop - @1:20 ()} {add - @1:51 (a)}"},
      {"ALTER TABLE t DROP PRIMARY", "error 1:27 Missing KEY in ALTER TABLE SQL statement"},
      {"ALTER TABLE IF EXISTS t DESCRIPTION 'same' NOBACKUP",
       "ALTER TABLE t if-exists nobackup description='same'"},
      {"ALTER TABLE t NOBACKUP DESCRIPTION 'x'",
       "error 1:24 Expected end of statement but instead found DESCRIPTION in ALTER TABLE SQL "
       "statement"},
      {"ALTER TABLE IF t",
       "error 1:16 Expected EXISTS but instead found t in ALTER TABLE SQL statement"},
  });
}

// A created index appears in braces after its table, while DROP INDEX puts the name after the dot
// into index=, or prints none when there is no dot. UNIQUE and NOCASE come before INDEX. Keys are
// plain columns, so "a + 1" stops at the plus. An error names the statement by what was read so
// far, hence "CREATE UNIQUE SQL statement".
TEST(TableStatementParserTest, Indexes) {
  ExpectTableDumps({
      {"CREATE UNIQUE idx ON t (a)",
       "error 1:15 Expected INDEX but instead found idx in CREATE UNIQUE SQL statement"},
      {"CREATE INDEX IF NOT EXISTS idx ON t (a DESC) COMPRESS FULL NOKEYSTATS",
       "CREATE INDEX t if-not-exists {idx compress=3 nokeystats @0:0 (a desc)}"},
      {"CREATE NOCASE UNIQUE INDEX idx ON t (a ASC, b DESCENDING)",
       "CREATE INDEX t {idx unique nocase @0:0 (a, b desc)}"},
      {"CREATE INDEX 'idx' ON t (a)",
       "error 1:14 Expected index name but instead found 'idx' in CREATE INDEX SQL statement"},
      {"CREATE INDEX idx t (a)",
       "error 1:18 Expected ON but instead found t in CREATE INDEX SQL statement"},
      {"CREATE INDEX idx ON t (a + 1)",
       "error 1:26 Expected ) but instead found + in CREATE INDEX SQL statement"},
      {"DROP INDEX t.PRIMARY", "DROP INDEX t index=PRIMARY"},
      {"DROP INDEX t", "DROP INDEX t"},
      {"DROP INDEX IF EXISTS db\\t.idx", "DROP INDEX db\\t if-exists index=idx"},
  });
}

// File names are read like identifiers: a path needs square brackets, and a quoted string is
// refused. The same option can be valid in one statement and not in another: FORCEINDEXREBUILD
// passes in REPAIR but is left over in VERIFY. The UPGRADE case also shows that a closing
// semicolon is accepted.
TEST(TableStatementParserTest, MaintenanceStatements) {
  ExpectTableDumps({
      {"EXPORT TABLE t TO [c:\\out\\t.txt] DELIMITER ';' WITH HEADERS COLUMNS (a, b) DATE "
       "'dd/mm/yyyy'",
       "EXPORT TABLE t file=c:\\out\\t.txt delimiter=; date=dd/mm/yyyy decimal=. headers col=a "
       "col=b"},
      {"EXPORT TABLE t TO out", "EXPORT TABLE t file=out delimiter=, date=yyyy-mm-dd decimal=."},
      {"EXPORT TABLE t TO 'c:\\out.txt'",
       "error 1:19 Expected file name but instead found 'c:\\out.txt' in EXPORT TABLE SQL "
       "statement"},
      {"IMPORT TABLE IF EXISTS t EXCLUSIVE FROM f DELIMITER '' DECIMAL ','",
       "IMPORT TABLE t if-exists file=f exclusive delimiter=#0 date=yyyy-mm-dd decimal=,"},
      {"IMPORT TABLE t TO f",
       "error 1:16 Expected FROM but instead found TO in IMPORT TABLE SQL statement"},
      {"EXPORT TABLE t TO f DELIMITER 1",
       "error 1:31 Expected NULL, String expression but instead found 1 in EXPORT TABLE SQL "
       "statement"},
      {"EXPORT TABLE t TO f WITH COLUMNS",
       "error 1:26 Expected HEADERS but instead found COLUMNS in EXPORT TABLE SQL statement"},
      {"EXPORT TABLE t TO f DATE dd",
       "error 1:26 Expected date format string but instead found dd in EXPORT TABLE SQL "
       "statement"},
      {"OPTIMIZE TABLE t ON idx NOBACKUP", "OPTIMIZE TABLE t index=idx nobackup"},
      {"REPAIR TABLE IF EXISTS t FORCEINDEXREBUILD", "REPAIR TABLE t if-exists forceindexrebuild"},
      {"VERIFY TABLE t", "VERIFY TABLE t"},
      {"UPGRADE TABLE t;", "UPGRADE TABLE t"},
      {"EMPTY TABLE IF EXISTS t", "EMPTY TABLE t if-exists"},
      {"DROP TABLE [my parts]", "DROP TABLE my parts"},
      {"RENAME TABLE t TO u", "RENAME TABLE t to=u"},
      {"RENAME TABLE t u",
       "error 1:16 Expected TO but instead found u in RENAME TABLE SQL statement"},
      {"VERIFY TABLE t FORCEINDEXREBUILD",
       "error 1:16 Expected end of statement but instead found FORCEINDEXREBUILD in VERIFY "
       "TABLE SQL statement"},
  });
}

}  // namespace
}  // namespace kolvex::sql_test
