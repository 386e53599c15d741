// TStatementParser: the reading side of one SQL statement, shared by all its
// query blocks: the expression parser and verifier, set to the statement's
// error code, and the `?` parameters in order of appearance. It installs
// itself as the parser's statement services, so IN (SELECT ...) creates and
// parses a sub-query block of the block being parsed.
//
// The statement handle owns one of these and its root TDataQuery.
//
// Threading: one statement on one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/token/exp_token.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

class TDataQuery;

class TStatementParser {
 public:
  TStatementParser();
  TStatementParser(const TStatementParser&) = delete;
  TStatementParser& operator=(const TStatementParser&) = delete;

  // Parses Text into Root; positions count lines from LineOffset and, on the
  // first line, columns from ColumnOffset. The parameter list is emptied
  // first and again when the parse fails (its nodes then are freed).
  void ParseStatement(TDataQuery& Root, std::string_view Text, int32_t LineOffset,
                      int32_t ColumnOffset);

  // The `?` nodes in order of appearance; owned by the blocks' trees.
  const std::vector<TExpToken*>& Parameters() const { return FParameters; }

  // Deepest nesting of query blocks within one another (sub-selects within
  // sub-selects, their set operands): far beyond written statements, and
  // within the stack with the sanitizers' larger frames, so that no text
  // exhausts it.
  static constexpr int32_t kMaxQueryNesting = 64;

  TExpressionParser FParser{this};
  TExpressionVerifier FVerifier{this};

 private:
  friend class TDataQuery;

  std::vector<TExpToken*> FParameters;
  int32_t FQueryNesting = 0;  // child blocks being parsed within one another
};

}  // namespace kolvex
