// The grammar of CREATE TABLE, ALTER TABLE and CREATE INDEX: column
// definitions with their options, the primary-key and UNIQUE clauses, index
// columns and options, the text index and the table options, which stand
// inside the parentheses of CREATE TABLE after the last column.
//
// Nothing here looks at the database: the column and index clauses are
// turned into field and index definitions, and checked against the table,
// when the statement is prepared.
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/base/data_types.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// Words that end the column entries of CREATE TABLE: the primary-key clause
// and the table options.
constexpr std::string_view kColumnEntryEndWords[] = {
    "CONSTRAINT",  "PRIMARY", "UNIQUE", "NOCASE",    "TEXT",
    "DESCRIPTION", "BLOB",    "LOCALE", "ENCRYPTED", "USER"};
// UNIQUE and NOCASE are here because ParsePrimaryKeyClause accepts them before PRIMARY. These
// words are also in kColumnEntryEndWords, without which the column loop of ParseCreateTable would
// read them as column names.
constexpr std::string_view kPrimaryKeyWords[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};
constexpr std::string_view kAlterationWords[] = {"ADD", "REDEFINE", "DROP"};
// Words after REDEFINE's column that begin an option, not a new name.
constexpr std::string_view kRedefineNameEndWords[] = {
    "AT",      "DESCRIPTION", "NOT",       "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",    "COMPRESS",  "TEXT",     "STOP",    "SPACE",   "INCLUDE", "INDEX",
    "BLOB",    "LOCALE",      "ENCRYPTED", "USER",     "LAST",    "NOBACKUP"};
// Words that ParseValueLiteral accepts unquoted, beside strings and numbers.
constexpr std::string_view kValueWords[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                            "CURRENT_GUID", "TRUE",         "FALSE"};

// Pairs a keyword with an enumerator stored as a byte, so that one type serves both tables below;
// the code that looks a word up casts the byte back to its own enum.
struct TKeywordValue {
  std::string_view Word;
  uint8_t Value;
};
constexpr TKeywordValue kIndexCompressions[] = {{"NONE", icNone},
                                                {"DUPBYTE", icDuplicateByte},
                                                {"TRAILBYTE", icTrailingByte},
                                                {"FULL", icFull}};
constexpr TKeywordValue kCharCases[] = {
    {"NOCHANGE", fcNoChange}, {"LOWER", fcLowerCase}, {"UPPER", fcUpperCase}};

// The largest value that survives the casts to uint16_t of positions and version numbers.
constexpr int32_t kMaxWord = 0xFFFF;

}  // namespace

// The list holds pointers, so the returned reference stays valid when later entries make the
// vector grow.
TCreateField& TDataQuery::AddCreateField() {
  FCreateFields.push_back(std::make_unique<TCreateField>(this));
  return *FCreateFields.back();
}

// Records the position of the token that is current at the call, so call it before reading past
// the word that begins the index.
TCreateIndex& TDataQuery::AddCreateIndex() {
  auto Index = std::make_unique<TCreateIndex>(this);
  Index->FLine = Parser().CurLine();
  Index->FColumn = Parser().GetCurColumn();
  FCreateIndexes.push_back(std::move(Index));
  return *FCreateIndexes.back();
}

// Both bounds are inclusive. Value is compared only after CurrentIntegerValue succeeded, and the
// token is passed over only once accepted, so an error is raised while the offending token is
// still current. The casts at the callers rely on the bounds: with 1 and 0xFFFF, 65535 is accepted
// and 65536 refused.
int32_t TDataQuery::ParseBoundedInteger(int32_t Minimum, int32_t Maximum) {
  int32_t Value = 0;
  if (!CurrentIntegerValue(Value) || Value < Minimum || Value > Maximum)
    Parser().ExpectedExpressionError("Integer");
  Parser().NextToken();
  return Value;
}

void TDataQuery::ParseCreateTable() {
  TExpressionParser& P = Parser();
  ParseIfNotExists(FOnlyIfNotExists);
  FResultTableName = ParseTableName();
  P.ErrorIfNotSkipToken('(');
  // The end words are tested before a column is created, so a table may have no columns, and a
  // comma may stand between the last column and the primary key or table options.
  while (!CurrentTokenIsAnyOf(kColumnEntryEndWords) && !P.CheckToken(')')) {
    TCreateField& Field = AddCreateField();
    ParseColumnDefinition(Field, true, false);
    if (!P.CheckToken(',')) ParseColumnOptions(Field);
    if (!P.SkipToken(',')) break;
  }
  // Accepts one primary-key clause; a key declared as a column option has already been added by
  // ParseColumnOptions.
  if (CurrentTokenIsAnyOf(kPrimaryKeyWords)) ParsePrimaryKeyClause(AddCreateIndex());
  ParseTableOptions(false);
  P.ErrorIfNotSkipToken(')');
}

void TDataQuery::ParseAlterTable() {
  TExpressionParser& P = Parser();
  ParseIfExists(FOnlyIfExists);
  FResultTableName = ParseTableName();
  // A "," followed by no alteration ends the list as well: what follows
  // must then be an option or the end.
  while (CurrentTokenIsAnyOf(kAlterationWords)) {
    ParseAlteration();
    if (!P.SkipToken(',')) break;
  }
  ParseTableOptions(true);
}

// Reads one alteration and leaves a following comma for ParseAlterTable. The caller has checked
// that the current token is ADD, REDEFINE or DROP, which is why the last part needs no test for
// DROP.
void TDataQuery::ParseAlteration() {
  TExpressionParser& P = Parser();
  // Both words are tested before NextToken passes over the one that is there.
  const bool Add = P.CheckTokenSymbol("ADD");
  const bool Redefine = P.CheckTokenSymbol("REDEFINE");
  P.NextToken();
  if (Add || Redefine) {
    if (CurrentTokenIsAnyOf(kPrimaryKeyWords)) {
      TCreateIndex& Index = AddCreateIndex();
      Index.FAddIndex = Add;
      Index.FRedefineIndex = Redefine;
      ParsePrimaryKeyClause(Index);
      return;
    }
    if (P.CheckTokenSymbol("COLUMN")) P.NextToken();
    TCreateField& Field = AddCreateField();
    if (Add) {
      Field.FAddField = true;
      ParseIfNotExists(Field.FOnlyIfNotExists);
      ParseColumnDefinition(Field, true, false);
    } else {
      Field.FRedefineField = true;
      ParseIfExists(Field.FOnlyIfExists);
      ParseColumnDefinition(Field, false, false);
      // After the old name and its optional type, a token that is neither an end, a separator nor
      // an option word must begin a new name. REDEFINE A B NOT NULL thus reads A as the old name
      // and B as the new one, while REDEFINE A NOT NULL goes straight to the options. A new option
      // word has to be added to kRedefineNameEndWords, or it is taken for a name.
      if (!P.CheckToken(TExpressionParser::kTokenEnd) && !P.CheckToken(';') && !P.CheckToken(',') &&
          !CurrentTokenIsAnyOf(kRedefineNameEndWords))
        ParseColumnDefinition(Field, false, true);
    }
    // No options follow; the comma stays current because the loop in ParseAlterTable uses it to
    // continue.
    if (P.CheckToken(',')) return;
    if (P.CheckTokenSymbol("AT")) {
      P.NextToken();
      Field.FAtPos = static_cast<uint16_t>(ParseBoundedInteger(1, kMaxWord));
    }
    ParseColumnOptions(Field);
    return;
  }
  // DROP
  if (P.CheckTokenSymbol("CONSTRAINT") || P.CheckTokenSymbol("PRIMARY")) {
    TCreateIndex& Index = AddCreateIndex();
    Index.FDropIndex = true;
    if (P.CheckTokenSymbol("CONSTRAINT")) {
      P.NextToken();
      P.NextToken();  // the constraint's name, which names nothing kept
    }
    if (!P.CheckTokenSymbol("PRIMARY")) P.ExpectedExpressionError("PRIMARY");
    P.NextToken();
    if (!P.CheckTokenSymbol("KEY")) P.ExpectedExpressionError("KEY");
    P.NextToken();
    return;
  }
  if (P.CheckTokenSymbol("COLUMN")) P.NextToken();
  TCreateField& Field = AddCreateField();
  Field.FDropField = true;
  ParseIfExists(Field.FOnlyIfExists);
  // The column is parsed as in REDEFINE, with an optional type, but no options are read after it.
  ParseColumnDefinition(Field, false, false);
}

void TDataQuery::ParseCreateIndex() {
  TExpressionParser& P = Parser();
  TCreateIndex& Index = AddCreateIndex();
  // Replaces the position that AddCreateIndex took from the current token.
  Index.FLine = 0;
  Index.FColumn = 0;
  // The leading keywords may already have set these flags. ParseIndexOptions can add to them but
  // does not clear them, so in CREATE UNIQUE NOCASE INDEX a UNIQUE read earlier is kept when
  // NOCASE is read here.
  Index.FUnique = FUniqueIndex;
  Index.FCaseInsensitive = FNoCaseIndex;
  ParseIndexOptions(Index);
  // Plain CREATE INDEX has read INDEX with its leading keywords.
  if (Index.FUnique || Index.FCaseInsensitive) {
    if (!P.CheckTokenSymbol("INDEX")) P.ExpectedExpressionError("INDEX");
    P.NextToken();
  }
  ParseIfNotExists(FOnlyIfNotExists);
  if (!P.TokenIsSymbol()) P.ExpectedExpressionError("index name");
  Index.FIndexName = P.TokenAsString();
  P.NextToken();
  if (!P.CheckTokenSymbol("ON")) P.ExpectedExpressionError("ON");
  P.NextToken();
  FResultTableName = ParseTableName();
  ParseIndexColumns(Index, false);
  ParseIndexCompression(Index);
}

// Parses a column reference and, where allowed, its type. NewName selects which set of fields of
// Field receives the result, so a REDEFINE can call this twice on one entry. TypeRequired makes a
// missing type an error; without it FDataType stays as it was.
void TDataQuery::ParseColumnDefinition(TCreateField& Field, bool TypeRequired, bool NewName) {
  TExpressionParser& P = Parser();
  P.MarkExpression();
  // The holder owns the node until it is moved into Field, so a check that throws in between does
  // not leak it.
  TExpTokenHolder Column(P.ParseExpression8({}));
  Verifier().CheckFieldTokenType(Column.get());
  // Taken before the type is parsed, so that the kept text is that of the column reference without
  // its type.
  const std::string Literal = P.ExpressionAsString();
  // REDEFINE's new name carries the type only when the old one did not.
  const bool TypeAllowed = !NewName || Field.FDataType == 0;
  if (TypeAllowed && P.ParseDataTypeExpression(*Column, {}, !TypeRequired)) {
    Verifier().VerifyDataTypeToken(Column.get());
    Field.FDataType = Column->FDataType;
    Field.FSubType = Column->FSubType;
    switch (Field.FDataType) {
      // A token size of 21 gives a length of 20. The byte types below have no terminator and keep
      // the size unchanged.
      case kDataTypeString:
        // The token's size counts the terminating zero.
        Field.FLength = static_cast<uint16_t>(Column->DataSize() - 1);
        break;
      case kDataTypeBcd:
        Field.FDecimals = Column->FDataDecimals;
        break;
      case kDataTypeBytes:
      case kDataTypeVarBytes:
        Field.FLength = static_cast<uint16_t>(Column->DataSize());
        break;
      default:
        break;
    }
  }
  if (NewName) {
    // The name is copied out before the holder is moved, as Column is empty afterwards.
    Field.FNewFieldName = Column->FFieldName;
    Field.FNewExpressionLiteral = Literal;
    Field.FNewExpressionTokens = std::move(Column);
  } else {
    Field.FFieldName = Column->FFieldName;
    Field.FExpressionLiteral = Literal;
    Field.FExpressionTokens = std::move(Column);
  }
}

// Tests the options once each, in a fixed order, and returns at the first token that fits none of
// the remaining ones. With DEFAULT 1 NOT NULL the word NOT is left unread, and in CREATE TABLE the
// check for the closing parenthesis then meets it. The Set flags tell an option that was written
// from one left out, so NULLABLE differs from no clause at all.
void TDataQuery::ParseColumnOptions(TCreateField& Field) {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("DESCRIPTION")) {
    P.NextToken();
    Field.FDescription = P.TokenAsString();
    Field.FDescriptionSet = true;
    P.NextToken();
  }
  if (P.CheckTokenSymbol("NOT")) {
    P.NextToken();
    if (!P.CheckTokenSymbol("NULL")) P.ExpectedExpressionError("NULL");
    P.NextToken();
    Field.FRequired = true;
    Field.FRequiredSet = true;
  } else if (P.CheckTokenSymbol("NULLABLE")) {
    P.NextToken();
    Field.FRequired = false;
    Field.FRequiredSet = true;
  }
  if (P.CheckTokenSymbol("PRIMARY") || P.CheckTokenSymbol("UNIQUE")) {
    TCreateIndex& Index = AddCreateIndex();
    // A UNIQUE column gives an index named after the column; PRIMARY KEY leaves the name unset.
    // Each branch stops on its last keyword, which the NextToken after them passes over.
    if (P.CheckTokenSymbol("UNIQUE")) {
      Index.FIndexName = Field.FFieldName;
      Index.FUnique = true;
    } else {
      P.NextToken();
      if (!P.CheckTokenSymbol("KEY")) P.ExpectedExpressionError("KEY");
    }
    P.NextToken();
    auto Key = std::make_unique<TCreateIndexField>(this);
    Key->FFieldName = Field.FFieldName;
    Key->FExpressionLiteral = Field.FExpressionLiteral;
    // The key column is not in the text a second time, so its node is built by hand instead of
    // parsed. Key owns it from the next line on, and Name merely fills it in. Line and column come
    // from the column's own node, so the key refers to the place where the column was written.
    TExpToken* Name = new TExpToken;
    Key->FExpressionTokens.reset(Name);
    Name->FTokenType = etFIELD;
    Name->FFieldName = Field.FFieldName;
    Name->FTokenLiteral = Field.FExpressionTokens->FTokenLiteral;
    Name->FLine = Field.FExpressionTokens->FLine;
    Name->FColumn = Field.FExpressionTokens->FColumn;
    Name->FSourceObject = this;
    Index.FFieldsList.push_back(std::move(Key));
  }
  if (P.CheckTokenSymbol("DEFAULT")) {
    P.NextToken();
    Field.FDefaultValue = ParseValueLiteral("default expression");
    Field.FDefaultValueSet = true;
  }
  if (P.CheckTokenSymbol("MIN") || P.CheckTokenSymbol("MINIMUM")) {
    P.NextToken();
    Field.FMinimumValue = ParseValueLiteral("minimum expression");
    Field.FMinimumValueSet = true;
  }
  if (P.CheckTokenSymbol("MAX") || P.CheckTokenSymbol("MAXIMUM")) {
    P.NextToken();
    Field.FMaximumValue = ParseValueLiteral("maximum expression");
    Field.FMaximumValueSet = true;
  }
  if (P.CheckTokenSymbol("CHARCASE")) {
    P.NextToken();
    const TKeywordValue* Found = nullptr;
    for (const TKeywordValue& Case : kCharCases)
      if (P.CheckTokenSymbol(Case.Word)) Found = &Case;
    // Must raise before Found is used below, as an unknown word leaves it null.
    if (Found == nullptr) P.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE");
    Field.FCharCase = static_cast<TFieldCharCase>(Found->Value);
    Field.FCharCaseSet = true;
    P.NextToken();
  }
  if (P.CheckTokenSymbol("COMPRESS")) {
    P.NextToken();
    // The level's range is the table's check; the byte it is kept in is ours.
    Field.FCompression = static_cast<uint8_t>(ParseBoundedInteger(0, 0xFF));
    Field.FCompressionSet = true;
  }
}

// Returns the value as text without converting it, and leaves the token after it current. A sign
// is a token of its own and is put in front of the next one, so the tokens - and 5 give "-5".
std::string TDataQuery::ParseValueLiteral(std::string_view What) {
  TExpressionParser& P = Parser();
  std::string Sign;
  if (P.CheckToken('-') || P.CheckToken('+')) {
    Sign.assign(1, P.Token());
    P.NextToken();
    if (P.CheckToken(TExpressionParser::kTokenEnd)) P.ExpectedExpressionError(What);
  } else if (!CurrentTokenIsAnyOf(kValueWords) && !P.TokenIsString() &&
             !P.CheckToken(TExpressionParser::kTokenInteger) &&
             !P.CheckToken(TExpressionParser::kTokenFloat)) {
    P.ExpectedExpressionError(What);
  }
  std::string Value = Sign + P.TokenAsString();
  P.NextToken();
  return Value;
}

// Reads the parenthesized column list. AllowNone accepts "()", which the text index permits; the
// primary key and CREATE INDEX need at least one column.
void TDataQuery::ParseIndexColumns(TCreateIndex& Index, bool AllowNone) {
  TExpressionParser& P = Parser();
  P.ErrorIfNotSkipToken('(');
  if (AllowNone && P.SkipToken(')')) return;
  do {
    auto Key = std::make_unique<TCreateIndexField>(this);
    P.MarkExpression();
    Key->FExpressionTokens.reset(P.ParseExpression8({}));
    // ASC is accepted but stores nothing, since FDescending is set for DESC alone.
    if (P.CheckTokenSymbol("ASC") || P.CheckTokenSymbol("ASCENDING")) {
      P.NextToken();
    } else if (P.CheckTokenSymbol("DESC") || P.CheckTokenSymbol("DESCENDING")) {
      P.NextToken();
      Key->FDescending = true;
    }
    Key->FExpressionLiteral = P.ExpressionAsString();
    // The expression parser can return more than a plain column, so the node is checked before its
    // field name is used.
    Verifier().CheckFieldTokenType(Key->FExpressionTokens.get());
    Key->FFieldName = Key->FExpressionTokens->FFieldName;
    Index.FFieldsList.push_back(std::move(Key));
  } while (P.SkipToken(','));
  P.ErrorIfNotSkipToken(')');
}

// UNIQUE has to come before NOCASE; after NOCASE, a UNIQUE stays unread and the caller's check for
// its next keyword meets it.
void TDataQuery::ParseIndexOptions(TCreateIndex& Index) {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("UNIQUE")) {
    P.NextToken();
    Index.FUnique = true;
  }
  if (P.CheckTokenSymbol("NOCASE")) {
    P.NextToken();
    Index.FCaseInsensitive = true;
  }
}

// Both parts are optional, but COMPRESS must stand before NOKEYSTATS.
void TDataQuery::ParseIndexCompression(TCreateIndex& Index) {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("COMPRESS")) {
    P.NextToken();
    const TKeywordValue* Found = nullptr;
    for (const TKeywordValue& Compression : kIndexCompressions)
      if (P.CheckTokenSymbol(Compression.Word)) Found = &Compression;
    if (Found == nullptr) P.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE");
    Index.FCompressionLevel = static_cast<TIndexCompression>(Found->Value);
    P.NextToken();
  }
  if (P.CheckTokenSymbol("NOKEYSTATS")) {
    P.NextToken();
    Index.FNoKeyStats = true;
  }
}

// Reads, in this order, an optional CONSTRAINT name, UNIQUE and NOCASE, PRIMARY KEY, the columns
// and the compression. ParseCreateTable and ParseAlteration share it, and they create Index
// beforehand so that it carries the position of the clause's first word.
void TDataQuery::ParsePrimaryKeyClause(TCreateIndex& Index) {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("CONSTRAINT")) {
    P.NextToken();
    P.NextToken();  // the constraint's name, which names nothing kept
  }
  ParseIndexOptions(Index);
  if (!P.CheckTokenSymbol("PRIMARY")) P.ExpectedExpressionError("PRIMARY");
  P.NextToken();
  if (!P.CheckTokenSymbol("KEY")) P.ExpectedExpressionError("KEY");
  P.NextToken();
  ParseIndexColumns(Index, false);
  ParseIndexCompression(Index);
}

// The parsed tree lives only until the return; the caller gets its value as text.
std::string TDataQuery::ParseConstantText() {
  TExpTokenHolder Constant(Parser().ParseExpression5({}));
  return ConstantExpressionText(*Constant);
}

// Does nothing unless TEXT is current, so ParseTableOptions can call it unconditionally. The stop
// words, space characters and include characters can be given only together with TEXT INDEX, and
// in that order.
void TDataQuery::ParseTextIndexClause() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("TEXT")) return;
  auto Index = std::make_unique<TCreateIndex>(this);
  Index->FTextIndex = true;
  // Taken while TEXT is still the current token, so the index is placed at the start of its
  // clause.
  Index->FLine = P.CurLine();
  Index->FColumn = P.GetCurColumn();
  P.NextToken();
  if (!P.CheckTokenSymbol("INDEX")) P.ExpectedExpressionError("INDEX");
  P.NextToken();
  // The text index has a slot of its own instead of joining FCreateIndexes, and it is stored once
  // both keywords have been read. Index is empty from here on, hence the use of FCreateTextIndex
  // below.
  FCreateTextIndex = std::move(Index);
  ParseIndexColumns(*FCreateTextIndex, true);
  if (P.CheckTokenSymbol("STOP")) {
    P.NextToken();
    if (!P.CheckTokenSymbol("WORDS")) P.ExpectedExpressionError("WORDS");
    P.NextToken();
    const std::string Words = ParseConstantText();
    // Cut at every single blank: two blanks in a row give an empty word.
    FStopWords.clear();
    // Start is the first character of the next word. For "THE AND" a blank is found at 3, which
    // gives "THE" and moves Start to 4; no further blank is found, and the push after the loop
    // adds "AND". That push also means an empty text yields one empty word.
    std::size_t Start = 0;
    for (std::size_t Blank; (Blank = Words.find(' ', Start)) != std::string::npos;
         Start = Blank + 1)
      FStopWords.push_back(Words.substr(Start, Blank - Start));
    FStopWords.push_back(Words.substr(Start));
    FStopWordsSet = true;
  }
  // Called with SPACE or INCLUDE still current, which the first NextToken passes over. The set is
  // emptied first, so the clause replaces its content instead of adding to it.
  const auto ParseCharacters = [&](TCharSet& Set, bool& SetFlag) {
    P.NextToken();
    if (!P.CheckTokenSymbol("CHARS")) P.ExpectedExpressionError("CHARS");
    P.NextToken();
    Set = TCharSet{};
    // Where char is signed, bytes above 127 are negative; the cast turns them into 128 to 255
    // before they are used as set members.
    for (char Ch : ParseConstantText()) Set.Include(static_cast<uint8_t>(Ch));
    SetFlag = true;
  };
  if (P.CheckTokenSymbol("SPACE")) ParseCharacters(FSpaceChars, FSpaceCharsSet);
  if (P.CheckTokenSymbol("INCLUDE")) ParseCharacters(FIncludeChars, FIncludeCharsSet);
}

// Each clause is optional, but they are tested in one fixed order, so a clause written too early
// or too late is left unread for the caller. ForAlter admits NOBACKUP, which in CREATE TABLE stays
// unread and meets the check for the closing parenthesis.
void TDataQuery::ParseTableOptions(bool ForAlter) {
  TExpressionParser& P = Parser();
  const auto ExpectWord = [&](std::string_view Word) {
    if (!P.CheckTokenSymbol(Word)) P.ExpectedExpressionError(Word);
    P.NextToken();
  };
  ParseTextIndexClause();
  if (P.CheckTokenSymbol("DESCRIPTION")) {
    P.NextToken();
    FDescription = P.TokenAsString();
    FDescriptionSet = true;
    P.NextToken();
  }
  if (P.CheckTokenSymbol("INDEX")) {
    P.NextToken();
    ExpectWord("PAGE");
    ExpectWord("SIZE");
    FIndexPageSize = ParseIntegerLiteral(0);
    FIndexPageSizeSet = true;
  }
  if (P.CheckTokenSymbol("BLOB")) {
    P.NextToken();
    ExpectWord("BLOCK");
    ExpectWord("SIZE");
    FBlobBlockSize = ParseIntegerLiteral(0);
    FBlobBlockSizeSet = true;
  }
  ParseLocaleClause();
  ParseEncryptionClause();
  // At most two USER clauses are read, so MAJOR and MINOR may come in either order or one alone.
  // If the same one is given twice, the second value replaces the first.
  for (int Clause = 0; Clause < 2 && P.CheckTokenSymbol("USER"); ++Clause) {
    P.NextToken();
    const bool Major = P.CheckTokenSymbol("MAJOR");
    if (!Major && !P.CheckTokenSymbol("MINOR")) P.ExpectedExpressionError("MAJOR or MINOR");
    P.NextToken();
    ExpectWord("VERSION");
    const auto Version = static_cast<uint16_t>(ParseBoundedInteger(0, kMaxWord));
    if (Major) {
      FUserMajorVersion = Version;
      FUserMajorVersionSet = true;
    } else {
      FUserMinorVersion = Version;
      FUserMinorVersionSet = true;
    }
  }
  if (P.CheckTokenSymbol("LAST")) {
    P.NextToken();
    ExpectWord("AUTOINC");
    FLastAutoInc = ParseIntegerLiteral(0);
    FStructureAltered = true;
  }
  if (ForAlter && P.CheckTokenSymbol("NOBACKUP")) {
    P.NextToken();
    FNoBackups = true;
  }
}

}  // namespace kolvex
