/*
 * Handles whole expression trees by recursion: copying, freeing, comparing and searching them,
 * writing them as SQL text, and packing them into a byte buffer and back. Packing lays a node's
 * record first, then its left operand, right operand and arguments, and unpacking reads in the
 * same order, so the two must change together. SQL text is put together from the token literals,
 * with helpers for predicates and functions that call back into ExpTokenToSQLText. The renumbering
 * functions at the end change token types in place, and the other functions here expect the
 * current numbering.
 */
#include "engine/expr/token/exp_token_tree.h"

#include <array>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/sql_text.h"

namespace kolvex {

TExpToken* CopyExpTokenTree(const TExpToken* Token) {
  if (Token == nullptr) return nullptr;
  auto* Copy = new TExpToken;
  Copy->Copy(*Token);
  // The links are shared by TExpToken::Copy; replace them one by one so that
  // a failure below frees only what this copy owns.
  Copy->FLeftExpToken = nullptr;
  Copy->FRightExpToken = nullptr;
  std::fill(Copy->FArgumentExpTokens.begin(), Copy->FArgumentExpTokens.end(), nullptr);
  try {
    Copy->FLeftExpToken = CopyExpTokenTree(Token->FLeftExpToken);
    Copy->FRightExpToken = CopyExpTokenTree(Token->FRightExpToken);
    for (std::size_t i = 0; i < Token->FArgumentExpTokens.size(); ++i)
      Copy->FArgumentExpTokens[i] = CopyExpTokenTree(Token->FArgumentExpTokens[i]);
  } catch (...) {
    // At this point each operand and argument link of the copy is either null or a finished copy,
    // so freeing the tree cannot reach a node of the source.
    FreeExpTokenTree(Copy);
    throw;
  }
  return Copy;
}

// Operands and arguments go first, since deleting a node does not free what it links to. The
// pointer is taken by reference, so the link that held the node ends up null.
void FreeExpTokenTree(TExpToken*& Token) {
  if (Token == nullptr) return;
  FreeExpTokenTree(Token->FLeftExpToken);
  FreeExpTokenTree(Token->FRightExpToken);
  for (TExpToken*& Argument : Token->FArgumentExpTokens) FreeExpTokenTree(Argument);
  delete Token;
  Token = nullptr;
}

bool CompareExpTokenTrees(const TExpToken* A, const TExpToken* B) {
  // Two missing nodes are equal; a missing node and a present one are not.
  if (A == nullptr || B == nullptr) return A == B;
  // Operands are compared by position, so a = 1 and 1 = a count as different even though they mean
  // the same.
  if (!CompareExpTokenTrees(A->FLeftExpToken, B->FLeftExpToken) ||
      !CompareExpTokenTrees(A->FRightExpToken, B->FRightExpToken) ||
      A->FArgumentExpTokens.size() != B->FArgumentExpTokens.size())
    return false;
  for (std::size_t i = 0; i < A->FArgumentExpTokens.size(); ++i)
    if (!CompareExpTokenTrees(A->FArgumentExpTokens[i], B->FArgumentExpTokens[i])) return false;
  return A->Compare(*B);
}

// Tests the node itself, then the left operand, the right operand and the arguments in order. For
// UPPER(a) = b the result is a.
TExpToken* FindFirstFieldExpToken(TExpToken* Token) {
  if (Token == nullptr) return nullptr;
  if (Token->FTokenType == etFIELD) return Token;
  if (TExpToken* Found = FindFirstFieldExpToken(Token->FLeftExpToken)) return Found;
  if (TExpToken* Found = FindFirstFieldExpToken(Token->FRightExpToken)) return Found;
  for (TExpToken* Argument : Token->FArgumentExpTokens)
    if (TExpToken* Found = FindFirstFieldExpToken(Argument)) return Found;
  return nullptr;
}

TExpToken* LastExpTokenByPosition(TExpToken* Token) {
  if (Token == nullptr) return nullptr;
  switch (Token->FTokenType) {
    case etUNARY:
      // A unary node without an operand stands for itself.
      return Token->FLeftExpToken ? LastExpTokenByPosition(Token->FLeftExpToken) : Token;
    case etBINARY:
    case etCOMPARE: {
      TExpToken* Left = LastExpTokenByPosition(Token->FLeftExpToken);
      TExpToken* Right = LastExpTokenByPosition(Token->FRightExpToken);
      // With one side missing the other wins; with both missing the node itself is the answer.
      if (Left == nullptr || Right == nullptr) return Left ? Left : Right ? Right : Token;
      const bool LeftIsLater = Left->FLine > Right->FLine ||
                               (Left->FLine == Right->FLine && Left->FColumn > Right->FColumn);
      return LeftIsLater ? Left : Right;
    }
    default:
      // Functions and extended predicates end here too: their own position counts and their
      // arguments are not searched.
      return Token;
  }
}

TExpOperator AggregateNameToOperator(std::string_view Name) {
  struct TAggregateName {
    std::string_view Name;
    TExpOperator Operator;
  };
  // Holds the same operators that IsAggregateOperator accepts, so a new aggregate has to be added
  // in both places.
  static constexpr std::array<TAggregateName, 8> kAggregates{{{"SUM", eoSUM},
                                                              {"RUNSUM", eoRUNSUM},
                                                              {"AVG", eoAVG},
                                                              {"STDDEV", eoSTDDEV},
                                                              {"MIN", eoMIN},
                                                              {"MAX", eoMAX},
                                                              {"COUNT", eoCOUNT},
                                                              {"LIST", eoLIST}}};
  for (const TAggregateName& Aggregate : kAggregates)
    if (SameTextNoCase(Name, Aggregate.Name)) return Aggregate.Operator;
  return eoNOTDEFINED;
}

// ---- SQL text ---------------------------------------------------------------

namespace {

// Gives the recursion a value to concatenate; a null token yields an empty string.
std::string SQLText(const TExpToken* Token) {
  std::string Text;
  ExpTokenToSQLText(Token, Text);
  return Text;
}

// An index past the end gives a null argument and so empty text, which lets the callers name
// arguments without testing the count.
std::string ArgumentText(const TExpToken& Token, std::size_t Index) {
  return SQLText(Token.GetArgumentExpToken(Index));
}

// The arguments from First on, each preceded by Separator.
std::string TailArguments(const TExpToken& Token, std::size_t First, std::string_view Separator) {
  std::string Text;
  for (std::size_t i = First; i < Token.ArgumentCount(); ++i) {
    Text += Separator;
    Text += ArgumentText(Token, i);
  }
  return Text;
}

std::string JoinedArguments(const TExpToken& Token, std::string_view Separator) {
  if (Token.ArgumentCount() == 0) return {};
  return ArgumentText(Token, 0) + TailArguments(Token, 1, Separator);
}

// Argument 0 is the tested value and the token literal is the predicate's wording. The arguments
// after it are laid out by operator, for example x IN (1 , 2) or x BETWEEN 1 AND 10.
std::string ExtBinaryText(const TExpToken& Token) {
  const std::string Head = ArgumentText(Token, 0) + " " + Token.FTokenLiteral;
  switch (Token.FTokenOperator) {
    case eoIN:
    case eoNOTIN: {
      std::string Items;
      for (std::size_t i = 1; i < Token.ArgumentCount(); ++i)
        Items += (i > 1 ? " , " : "") + ArgumentText(Token, i);
      return Head + " (" + Items + ")";
    }
    case eoBETWEEN:
    case eoNOTBETWEEN:
      return Head + " " + ArgumentText(Token, 1) + TailArguments(Token, 2, " AND ");
    default:  // LIKE, NOT LIKE and the sub-select forms of IN
      return Head + TailArguments(Token, 1, " ");
  }
}

std::string FunctionText(const TExpToken& Token) {
  // The entries must stand in the order of the operators from eoEXTRACTYEAR to eoEXTRACTMSECOND,
  // because the operator's distance from the first one is the index. The trim words below depend
  // on their operators in the same way.
  static constexpr std::array<std::string_view, 10> kExtractParts{
      "YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
      "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
  static constexpr std::array<std::string_view, 3> kTrimWords{"LEADING", "TRAILING", "BOTH"};
  const TExpOperator Operator = Token.FTokenOperator;
  std::string Inner;
  if (Operator >= eoTRIMLEADING && Operator <= eoTRIMBOTH) {
    Inner = std::string(kTrimWords[Operator - eoTRIMLEADING]) + " " + ArgumentText(Token, 0) + "," +
            ArgumentText(Token, 1);
  } else if (Operator == eoCAST) {
    // The target type of a cast is not an argument: it is the node's own data type, subtype, size
    // and decimals.
    Inner =
        ArgumentText(Token, 0) + "," +
        DataTypeToSQLStr(Token.FDataType, Token.FSubType, Token.DataSize(), Token.FDataDecimals);
  } else if (Operator >= eoEXTRACTYEAR && Operator <= eoEXTRACTMSECOND) {
    // The part to extract lives in the operator alone, so it is written out as the first item:
    // operator eoEXTRACTYEAR over d gives YEAR,d inside the parentheses.
    Inner = std::string(kExtractParts[Operator - eoEXTRACTYEAR]) + "," + ArgumentText(Token, 0);
  } else {
    Inner = JoinedArguments(Token, ",");
  }
  return Token.FTokenLiteral + "(" + Inner + ")";
}

}  // namespace

// Text is replaced, not appended to.
void ExpTokenToSQLText(const TExpToken* Token, std::string& Text) {
  if (Token == nullptr) {
    Text.clear();
    return;
  }
  switch (Token->FTokenType) {
    case etUNARY:
      Text = Token->FTokenOperator == eoNOT
                 ? Token->FTokenLiteral + " " + SQLText(Token->FLeftExpToken)
                 : Token->FTokenLiteral;  // a sign: the parser wrote the operand into the literal
      return;
    case etBINARY:
    case etCOMPARE:
      Text = SQLText(Token->FLeftExpToken) + " " + Token->FTokenLiteral + " " +
             SQLText(Token->FRightExpToken);
      return;
    case etEXTBINARY:
      Text = ExtBinaryText(*Token);
      return;
    case etFUNC:
      Text = FunctionText(*Token);
      return;
    default:
      Text = Token->FTokenLiteral;
      return;
  }
}

// ---- Packed trees -------------------------------------------------------------

namespace {

// Writes the subtree from Pos on and returns the position after its last record. For a AND b, with
// a 116-byte AND record and 117 bytes for each column, the left operand starts at 116, the right
// one at 233, and the result is 350.
int32_t PackSubtree(TExpToken& Token, std::vector<uint8_t>& Buffer, int32_t Pos) {
  const int32_t RecordEnd = Pos + Token.GetTotalPackSize();
  int32_t After = RecordEnd;
  // Offsets from an earlier packing are cleared first. Zero can mean "none" because position 0
  // belongs to the root, so no operand or argument ever starts there.
  Token.FLeftPackOffset = 0;
  Token.FRightPackOffset = 0;
  Token.FArgumentsPackOffset = 0;
  if (Token.FLeftExpToken) {
    Token.FLeftPackOffset = After;
    After = PackSubtree(*Token.FLeftExpToken, Buffer, After);
  }
  if (Token.FRightExpToken) {
    Token.FRightPackOffset = After;
    After = PackSubtree(*Token.FRightExpToken, Buffer, After);
  }
  if (!Token.FArgumentExpTokens.empty()) {
    // Just the start of the first argument is stored; the others follow it without gaps, each
    // after the whole subtree of the one before.
    Token.FArgumentsPackOffset = After;
    for (TExpToken* Argument : Token.FArgumentExpTokens) {
      if (Argument) {
        After = PackSubtree(*Argument, Buffer, After);
      } else {
        TExpToken Empty;  // stands for the empty entry, see the header
        After = Empty.CopyToBuffer(Buffer, After);
      }
    }
  }
  // The operands were placed after the size the record was said to take.
  const int32_t Written = Token.CopyToBuffer(Buffer, Pos);
  KOLVEX_DEBUG_CHECK(Written == RecordEnd);
  return After;
}

bool IsEmptyEntryRecord(const TExpToken& Token) {
  return Token.FTokenType == etNULL && Token.FTokenOperator == eoNOTDEFINED &&
         Token.FTokenLiteral.empty() && Token.FFieldName.empty() && Token.DataSize() == 0 &&
         Token.ArgumentCount() == 0 && Token.FLeftPackOffset == 0 && Token.FRightPackOffset == 0;
}

class TTreeReader {
 public:
  TTreeReader(std::span<const uint8_t> Buffer, const TErrorContext& Context)
      : FBuffer(Buffer), FContext(Context) {}

  // Reads the subtree at FPos into Token, which the caller has already linked
  // into the tree so that a failure frees it with the rest.
  void ReadSubtree(TExpToken& Token, int32_t Depth) {
    // Tested before the record is read, so a deeply nested buffer ends in the engine error instead
    // of exhausting the stack.
    if (Depth > kMaxExpTokenTreeDepth) Damaged();
    FPos = Token.CopyFromBuffer(FBuffer, FPos, FContext);
    // A list with entries but no offset contradicts what PackSubtree writes, and would otherwise
    // leave the entries empty without notice.
    if (Token.FArgumentsPackOffset == 0 && Token.ArgumentCount() > 0) Damaged();
    // The offset serves here as a sign that an operand exists; its record is read from FPos, where
    // the previous one ended. The new node is linked before it is filled, so an error inside it
    // leaves nothing outside the tree.
    if (Token.FLeftPackOffset != 0) ReadSubtree(*(Token.FLeftExpToken = new TExpToken), Depth + 1);
    if (Token.FRightPackOffset != 0)
      ReadSubtree(*(Token.FRightExpToken = new TExpToken), Depth + 1);
    if (Token.FArgumentsPackOffset == 0) return;
    for (TExpToken*& Argument : Token.FArgumentExpTokens) {
      ReadSubtree(*(Argument = new TExpToken), Depth + 1);
      // Turns the placeholder written for an empty argument back into a null entry;
      // FreeExpTokenTree clears the list entry through the reference.
      if (IsEmptyEntryRecord(*Argument)) FreeExpTokenTree(Argument);
    }
  }
  int32_t Pos() const { return FPos; }

 private:
  [[noreturn]] void Damaged() const { RaiseEngineError(KOLVEX_REMOTEINVREQUEST, FContext); }

  std::span<const uint8_t> FBuffer;
  const TErrorContext& FContext;
  int32_t FPos = 0;
};

}  // namespace

int32_t PackExpTokenTree(TExpToken* Root, std::vector<uint8_t>& Buffer) {
  // A null root writes nothing and leaves the buffer as it was. The result is the number of bytes
  // used, which can be less than the buffer's size if it was larger before.
  return Root ? PackSubtree(*Root, Buffer, 0) : 0;
}

int32_t UnpackExpTokenTree(std::span<const uint8_t> Buffer, TExpToken*& Root,
                           const TErrorContext& Context) {
  // A tree Root pointed to before is not freed, so the caller has to do that first. After an error
  // Root is null again, and the partly read tree has been freed.
  Root = nullptr;
  if (Buffer.empty()) return 0;
  TTreeReader Reader(Buffer, Context);
  Root = new TExpToken;
  try {
    Reader.ReadSubtree(*Root, 1);
  } catch (...) {
    FreeExpTokenTree(Root);
    throw;
  }
  return Reader.Pos();
}

// ---- Older token-type numbering ---------------------------------------------------

namespace {

template <class TMap>
void RenumberTokenTypes(TExpToken* Token, TMap Map) {
  if (Token == nullptr) return;
  RenumberTokenTypes(Token->FLeftExpToken, Map);
  RenumberTokenTypes(Token->FRightExpToken, Map);
  for (TExpToken* Argument : Token->FArgumentExpTokens) RenumberTokenTypes(Argument, Map);
  // Each node is mapped once, whatever its type, and the walk follows the links and not the type,
  // so the order of renumbering does not matter.
  Token->FTokenType = static_cast<TExpTokenType>(Map(static_cast<uint8_t>(Token->FTokenType)));
}

struct TOldTypeCode {
  uint8_t Current;
  uint8_t Old;
};
constexpr std::array<TOldTypeCode, 5> kOldTypeCodes{{{etEXTBINARY, kOldExtBinaryCode},
                                                     {etFIELD, kOldFieldCode},
                                                     {etCONST, kOldConstCode},
                                                     {etTUPLE, kOldTupleCode},
                                                     {etFUNC, kOldFuncCode}}};

}  // namespace

// The tree itself changes. Until ConvertFromOldExpTokenTypes has run, code that switches on
// FTokenType, such as ExpTokenToSQLText, would misread the renumbered nodes.
void ConvertToOldExpTokenTypes(TExpToken* Root) {
  RenumberTokenTypes(Root, [](uint8_t Code) {
    for (const TOldTypeCode& Pair : kOldTypeCodes)
      if (Pair.Current == Code) return Pair.Old;
    return Code;
  });
}

void ConvertFromOldExpTokenTypes(TExpToken* Root) {
  RenumberTokenTypes(Root, [](uint8_t Code) {
    for (const TOldTypeCode& Pair : kOldTypeCodes)
      if (Pair.Old == Code) return Pair.Current;
    return Code;
  });
}

}  // namespace kolvex
