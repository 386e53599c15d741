// TDataQuery: one query block of an SQL statement. The root block of a
// statement may own further blocks: the source query of INSERT ... SELECT and
// each IN (SELECT ...) sub-select (FSubQueries), and each right-hand operand
// of UNION, INTERSECT and EXCEPT (FMergeQueries).
//
// The block is the single store of what the statement's text said: clause
// lists, options and expression trees. ParseQuery fills it once, reading
// through the statement's shared expression parser and verifier
// (TStatementContext); preparation and execution read it and never parse
// again.
//
// Errors: every parse error is the engine error KOLVEX_SQLPARSE raised by the
// shared parser or verifier at the offending token, its message ending with
// " in " + the statement's leading keywords in upper case + " SQL
// statement". Nothing is rolled back: a failed parse leaves the block partly
// filled and the caller frees the statement.
//
// Ownership: a block owns everything in its lists and every tree it holds;
// descriptors link to its source tables without owning them. Teardown frees
// the source tables after the descriptors that name them and the child
// blocks last (see the destructor).
//
// Threading: a block is used by the statement's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/text/char_classes.h"
#include "engine/cursor/read/optimize_level.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/sql/query/query_clauses.h"
#include "engine/sql/query/query_types.h"
#include "engine/sql/query/source_table.h"

namespace kolvex {

class TExpressionParser;
class TExpressionVerifier;
class TStatementContext;

class TDataQuery {
 public:
  // A block of the statement that Statement parses; the defaults are those of
  // a statement that names no option.
  explicit TDataQuery(TStatementContext& Statement);
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;
  ~TDataQuery();

  // Parses one block from the parser's current token; CallingQuery is the
  // enclosing block (nullptr for the statement's root). Does nothing while
  // the block holds an executed result.
  void ParseQuery(TDataQuery* CallingQuery);

  // Append a child block and make this block its parent.
  void AddSubQuery(std::unique_ptr<TDataQuery> NewSubQuery);
  void AddMergeQuery(std::unique_ptr<TDataQuery> NewMergeQuery);

  TStatementContext& QueryStatement() const { return FQueryStatement; }
  // The statement's verifier, which checks and types this block's expressions.
  TExpressionVerifier& Verifier() const;
  TDataQuery* ParentQuery() const { return FParentQuery; }
  uint8_t QueryType() const { return FQueryType; }
  // The first source table (the target of INSERT, UPDATE and DELETE);
  // nullptr when there is none.
  TSourceTable* MasterSourceTable() const {
    return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
  }
  const std::string& StatementText() const { return FStatementText; }

  TStatementContext& FQueryStatement;
  TDataQuery* FParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> FSubQueries;    // in order of appearance
  std::vector<std::unique_ptr<TDataQuery>> FMergeQueries;  // set-operation operands, in order
  bool FIsOpen = false;                                    // a SELECT result exists
  double FExecutionTime = 0;                               // seconds of the last execution
  int32_t FRowsAffected = 0;  // rows returned or changed by the last execution
  uint8_t FQueryType = 0;
  bool FNoCaseIndex = false;       // CREATE NOCASE ...
  bool FUniqueIndex = false;       // CREATE UNIQUE ...
  bool FUsingParentheses = false;  // the SELECT began with "(" and ends with ")"
  bool FWantLiveResult = false;
  bool FLiveResult = false;     // the prepared SELECT's result is live
  bool FInPlaceResult = false;  // the result cursor is the source table's own
  int32_t FMaxNumOfRows = -1;   // row cap of a SELECT result; -1 none
  bool FDistinctResult = false;
  bool FHasAggregateCalcs = false;  // a select item is an expression over aggregates
  bool FHasAvgs = false;
  bool FHasStdDevs = false;
  bool FHasRunSums = false;
  bool FHasExpressions = false;  // a select item is an expression, not a bare column
  bool FJoinedResult = false;    // more than one source table
  bool FNoJoinOptimizations = false;
  bool FJoinOptimizeCosts = false;
  bool FHasWhereExpression = false;
  bool FHasHavingExpression = false;
  bool FOrderedResult = false;
  bool FAutoOrderedResult = false;  // the ordering of a sub-select by its first column
  std::vector<std::unique_ptr<TOrderByField>> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  std::vector<std::unique_ptr<TGroupByField>> FGroupByFields;
  bool FHavingResult = false;
  TSubSelectType FSubSelectType = stNone;
  TMergeType FMergeType = mtNone;  // how an operand combines with what precedes it
  // The IN filter on an IN sub-query's result cursor (sub_queries.h); 0
  // while none is set.
  int32_t FSubSelectFilterHandle = 0;
  std::string FResultTableName;  // INTO table of a SELECT; target of a table statement
  // Tables of FROM, JOIN, INSERT INTO, UPDATE and DELETE FROM in order of
  // appearance; the first is the master table.
  std::vector<std::unique_ptr<TSourceTable>> FSourceTables;
  std::vector<std::unique_ptr<TJoinExpression>> FJoinExpressions;  // JOIN ... ON, in order
  std::vector<std::unique_ptr<TResultField>> FResultFields;        // select items, in order
  // Aggregates pulled out of select-item expressions; the expressions read
  // them through their function nodes' data source. Owned here until
  // preparation moves them behind the select items.
  std::vector<std::unique_ptr<TResultField>> FHiddenResultFields;
  std::vector<std::unique_ptr<TUpdateField>> FUpdateFields;  // INSERT columns, UPDATE SET targets
  std::vector<std::unique_ptr<TUpdateValue>> FUpdateValues;  // INSERT VALUES, UPDATE SET values
  std::vector<std::unique_ptr<TCreateField>> FCreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> FCreateIndexes;
  std::unique_ptr<TCreateIndex> FCreateTextIndex;
  TExpTokenHolder FWhereExpressionTokens;
  TExpTokenHolder FHavingExpressionTokens;
  // Conditions over several tables that no join can hold, fixed at
  // preparation and tested on every candidate row.
  TExpTokenHolder FScanExpressionTokens;
  bool FHasScanExpressions = false;
  // Single-table conditions left to the candidate rows by one execution.
  TExpTokenHolder FTempScanExpressionTokens;
  bool FHasTempScanExpressions = false;
  // The WHERE filters that a simple function result keeps on the master's
  // cursor from one execution to the next (execute/kept_where_filters.h):
  // one per condition of the WHERE's AND chain, in its order, each with the
  // filter tree it was built from. Not empty only while the master's
  // filters are exactly these.
  struct TKeptWhereFilter {
    TExpTokenHolder Tree;
    int32_t Handle = 0;
  };
  std::vector<TKeptWhereFilter> FKeptWhereFilters;
  // The `?` parameters' types, in marker order, at the last execution that
  // verified this block's conditions with them; empty before any
  // (execute/where_conditions.h).
  struct TParameterType {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    int32_t DataSize = 0;  // bytes
    uint8_t DataDecimals = 0;
    bool operator==(const TParameterType&) const = default;
  };
  std::vector<TParameterType> FVerifiedParameterTypes;
  bool FWhereCostSet = false;   // a WHERE filter was set in this execution
  int64_t FTotalWhereCost = 0;  // bytes: the costs of the WHERE filters set so far
  // The single-table conditions that the first pass of placing the WHERE
  // condition left to the second at this execution, each with the filter
  // tree and rating it found (execute/where_conditions.h); the first pass
  // placed every other one once FWherePassOneRan.
  struct TConditionLeft {
    const TExpToken* Condition = nullptr;
    TExpTokenHolder Tree;
    TOptimizeLevel Level = olNone;
  };
  std::vector<TConditionLeft> FConditionsLeftByPassOne;
  bool FWherePassOneRan = false;
  // The nodes of the WHERE tree that placing it met, each with what its
  // text and the FROM clause tell of its place: whether it reads several
  // tables or holds a sub-select, and the first correlation name it reads
  // (empty: none) with the table of that name (nullptr: none is). Kept
  // from one execution to the next until the tree is verified again
  // (execute/where_conditions.h).
  struct TConditionPlace {
    const TExpToken* Node = nullptr;
    bool Spans = false;
    bool SubSelect = false;
    std::string FirstAlias;
    TSourceTable* Table = nullptr;
  };
  std::vector<TConditionPlace> FConditionPlaces;
  // The filter trees of the WHERE's conditions that build the same tree at
  // every execution, each with the table it was built for (nullptr Tree:
  // the condition becomes no filter); kept as FConditionPlaces are.
  struct TKeptFilterTree {
    const TExpToken* Condition = nullptr;
    const TSourceTable* Table = nullptr;
    TExpTokenHolder Tree;
  };
  std::vector<TKeptFilterTree> FKeptFilterTrees;
  // The WHERE filters that a canned SELECT keeps on its tables' cursors
  // from one execution to the next (execute/where_conditions.h): those set
  // for conditions that build the same filter tree at every execution, each
  // with its table, the pass that set it, its cost and the table's state
  // its bitmap was built at. Each Handle names a filter on its table's
  // cursor while it is listed.
  struct TKeptTableFilter {
    const TExpToken* Condition = nullptr;
    const TSourceTable* Table = nullptr;
    int Pass = 0;
    int32_t Handle = 0;
    int64_t Cost = 0;  // bytes
    TTableState State;
  };
  std::vector<TKeptTableFilter> FKeptTableFilters;
  std::vector<TSourceTable*> FLastSmallestTable;  // tables already tried as the driver
  // The join trees the join ordering rated at earlier executions, each by
  // its shape, kept while the tables' states are those they were rated at
  // (execute/where_conditions.h).
  struct TJoinTreeRating {
    std::vector<uintptr_t> Shape;
    TOptimizeLevel Level = olNone;   // of the joins as filters
    bool ConditionsInOrder = false;  // JoinConditionsInOrder
  };
  // A join tree that the ordering's trials left as they found it, with the
  // record counts of its tables in reading order (the trials compare some of
  // them): found again with the same counts, it is the order the trials
  // would keep once more.
  struct TSettledJoinOrder {
    std::vector<uintptr_t> Shape;
    std::vector<int32_t> Counts;
  };
  struct TJoinTreeRatings {
    std::vector<TTableState> States;
    std::vector<TJoinTreeRating> Trees;
    std::optional<TSettledJoinOrder> Settled;
  };
  TJoinTreeRatings FJoinTreeRatings;
  bool FEncrypted = false;  // ENCRYPTED WITH a non-empty password
  std::string FEncryptionPassword;
  int32_t FLocaleID = 0;
  int32_t FIndexPageSize = 4096;  // bytes
  int32_t FBlobBlockSize = 512;   // bytes
  std::string FDescription;
  uint16_t FUserMajorVersion = 1;
  uint16_t FUserMinorVersion = 0;
  int32_t FLastAutoInc = -1;  // -1 keeps the table's
  bool FNoBackups = false;
  int32_t FCommitInterval =
      0;                      // rows per transaction of INSERT, UPDATE, DELETE; at least 1 when set
  bool FCommitFlush = false;  // FLUSH of the COMMIT clause or of COMMIT [WORK] FLUSH
  // The tables of START TRANSACTION WITH ...; none: every table.
  std::optional<std::vector<std::string>> FTransactionTables;
  bool FEncryptedSet = false;
  bool FLocaleIDSet = false;
  bool FIndexPageSizeSet = false;
  bool FBlobBlockSizeSet = false;
  bool FDescriptionSet = false;
  bool FUserMajorVersionSet = false;
  bool FUserMinorVersionSet = false;
  bool FCommitIntervalSet = false;
  // ---- Table-level statements ----
  std::string FNewResultTableName;  // RENAME TABLE ... TO
  std::string FResultIndexName;     // OPTIMIZE TABLE ... ON, DROP INDEX table.index
  std::string FResultFile;          // EXPORT TABLE ... TO, IMPORT TABLE ... FROM
  bool FResultExclusive = false;    // EXPORT or IMPORT TABLE ... EXCLUSIVE
  char FDelimiter = ',';
  bool FHeaders = false;             // WITH HEADERS
  std::vector<std::string> FFields;  // COLUMNS (...); empty: every field in table order
  std::string FDateFormat = "yyyy-mm-dd";
  std::string FTimeFormat = "hh:mm:ss.zzz";
  char FDecSeparator = '.';
  bool FForceIndexRebuild = false;      // REPAIR TABLE ... FORCEINDEXREBUILD
  bool FOnlyIfExists = false;           // IF EXISTS
  bool FOnlyIfNotExists = false;        // IF NOT EXISTS
  std::vector<std::string> FStopWords;  // STOP WORDS, cut at every blank
  bool FStopWordsSet = false;
  TCharSet FSpaceChars;  // SPACE CHARS
  bool FSpaceCharsSet = false;
  TCharSet FIncludeChars;  // INCLUDE CHARS
  bool FIncludeCharsSet = false;
  // ALTER TABLE changes the table: some option or clause was given.
  bool FStructureAltered = false;
  int32_t FTopRows = -1;  // TOP n; -1 none
  int32_t FRangeStart = -1;
  int32_t FRangeEnd = -1;
  bool FSelectAllColumns = false;  // the select list is exactly "*"
  std::string FStatementText;      // from the block's first keyword to its last token
  bool FIdentityOnly = false;      // SELECT @@IDENTITY

  // ---- Preparation state ----
  bool FContainsCalcFields = false;     // some result column is an aggregate
  bool FContainsNonCalcFields = false;  // some result column reads a column outside aggregates
  bool FSingleRowResult = false;        // aggregates only: one result row
  // Every column COUNT(*), or MIN or MAX through an index: answered from the
  // WHERE filter's count and the indexes' ends.
  bool FSimpleFunctionResult = false;
  bool FHasBlobFields = false;
  bool FHasBlobExpressions = false;
  bool FOrderByExistingIndex = false;  // ORDER BY equals an index of the master table
  uint8_t FOrderByIndexPos = 0;        // that index's slot
  bool FOrderByContainsExpressions = false;
  // Tables named by LASTAUTOINC() and IDENT_CURRENT(), opened read-only.
  std::vector<std::unique_ptr<TSourceTable>> FExtraTables;
  // The definitions CREATE TABLE, ALTER TABLE and CREATE INDEX pass to the
  // cursor: the fields in table order, and the 32 index slots (0 the
  // primary index, 1..FIndexCount the secondary ones, 31 the text index).
  std::vector<TFieldDefinition> FFieldDefinitions;
  std::array<TIndexDefinition, kIndexSlotCount> FIndexDefinitions{};
  uint8_t FIndexCount = 0;
  // The database of the result table (or of a table statement's target),
  // holding one use until the block goes; nullptr while none is open.
  TDataDirectory* FResultDataDirectory = nullptr;
  // The result cursor of a canned SELECT (or a table statement's target).
  std::unique_ptr<TDataCursor> FCannedResultTable;
  // The cursor a SELECT answers with: FCannedResultTable, or the master
  // table's own cursor when FInPlaceResult.
  TDataCursor* FResultTable = nullptr;

 private:
  class TChildParse;
  friend class TStatementContext;

  TExpressionParser& Parser() const;
  // Parses a linked child block from the current token with the child as the
  // parser's object context; the context and the error context of the
  // enclosing block are restored afterwards, also on failure.
  static void ParseChildQuery(TDataQuery& Child);

  // ---- Clauses shared by the statement parsers (clause_parsing.cpp) ----
  // The table-name rule: name, database\name, or a [bracketed] or "quoted"
  // path.
  std::string ParseTableName();
  // "AS" and a symbol, or a bare symbol that is none of EndWords: the
  // correlation name; empty when none is written.
  std::string ParseCorrelationName(std::span<const std::string_view> EndWords);
  // A new source table at the current token's position, next in output order.
  TSourceTable& AddSourceTable();
  void CheckDuplicateCorrelationName(const TSourceTable& Table) const;
  // A FROM list: tables separated by "," with their join clauses. With
  // UpdateTarget, the first table restates the UPDATE target.
  void ParseTableList(std::span<const std::string_view> EndWords, bool UpdateTarget);
  void ParseUpdateTargetRestated(std::span<const std::string_view> EndWords);
  void ParseJoinClauses(int32_t& OpenParentheses);
  void ParseWhere();
  // Whether the current token is one of Words.
  bool CurrentTokenIsAnyOf(std::span<const std::string_view> Words) const;
  // Whether the current token is an integer literal within 32 bits, and its
  // value.
  bool CurrentIntegerValue(int32_t& Value) const;
  // An integer literal of at least Minimum; else the "Integer" error.
  int32_t ParseIntegerLiteral(int32_t Minimum);
  void ParseCommitClause();
  // LOCALE constant or LOCALE CODE n, when the current token is LOCALE.
  void ParseLocaleClause();
  // ENCRYPTED WITH 'password', when the current token is ENCRYPTED.
  void ParseEncryptionClause();
  // The value of a column-free expression, verified and evaluated once, as
  // text; empty for NULL.
  std::string ConstantExpressionText(TExpToken& Tree);
  void ParseJoinOptimizeOptions();
  void CheckEndOfStatement();

  // ---- SELECT (select_parser.cpp) ----
  void ParseSelect();
  void ParseSelectItem();
  void ClassifyAggregate(TResultField& Field, TExpToken& Function, const std::string& Literal);
  void ExtractHiddenAggregates(TExpToken* Token);
  // Column or select-item number of an ORDER BY or GROUP BY item.
  void ParseItemReference(TExpToken& Item, std::string& AliasName, std::string& FieldName,
                          uint16_t& FieldNum) const;
  void ParseOrderBy();
  void AddAutomaticOrderBy();
  void ParseResultOptions();
  void ParseSetOperations();

  // ---- INSERT, UPDATE, DELETE (data_change_parsers.cpp) ----
  void ParseChangedTable(std::span<const std::string_view> EndWords);
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void AddAllColumnsTarget();
  void ParseUpdateField();
  void ParseUpdateValue(TParseOptions Options);

  // ---- Table-level and transaction statements (table_statement_parsers.cpp) ----
  void ParseTableStatement();
  // IF EXISTS / IF NOT EXISTS when the current token is IF: sets Flag.
  void ParseIfExists(bool& Flag);
  void ParseIfNotExists(bool& Flag);
  // The text options of EXPORT and IMPORT TABLE.
  void ParseTransferOptions();
  // A string constant's first character (0 for the empty string).
  char ParseOneCharacterConstant(TParseOptions Options);

  // ---- Table and index definitions (table_definition_parsers.cpp) ----
  void ParseCreateTable();
  void ParseAlterTable();
  void ParseAlteration();
  void ParseCreateIndex();
  TCreateField& AddCreateField();
  TCreateIndex& AddCreateIndex();
  // A column's name and, when given (always, with TypeRequired), its type;
  // NewName reads the new name of REDEFINE.
  void ParseColumnDefinition(TCreateField& Field, bool TypeRequired, bool NewName);
  void ParseColumnOptions(TCreateField& Field);
  // The text of a DEFAULT, MIN or MAX value; What names it in the error.
  std::string ParseValueLiteral(std::string_view What);
  // "(" index columns ")"; AllowNone accepts "()" (the text index).
  void ParseIndexColumns(TCreateIndex& Index, bool AllowNone);
  void ParseIndexOptions(TCreateIndex& Index);
  // COMPRESS and NOKEYSTATS.
  void ParseIndexCompression(TCreateIndex& Index);
  void ParsePrimaryKeyClause(TCreateIndex& Index);
  void ParseTextIndexClause();
  std::string ParseConstantText();
  // ForAlter adds NOBACKUP after the others.
  void ParseTableOptions(bool ForAlter);
  // An integer literal within Minimum..Maximum; else the "Integer" error.
  int32_t ParseBoundedInteger(int32_t Minimum, int32_t Maximum);
};

}  // namespace kolvex
