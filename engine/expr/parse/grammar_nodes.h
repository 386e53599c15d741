// Node building shared by the grammar's files: ownership of partial trees
// while a parse may still fail, constant values, and the depth bookkeeping
// that bounds nesting and the height of the tree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/token/exp_token.h"
#include "engine/expr/token/exp_token_tree.h"

namespace kolvex {

struct TExpTokenTreeDeleter {
  void operator()(TExpToken* Token) const { FreeExpTokenTree(Token); }
};
// A subtree the parse still owns: freed whole when an error unwinds past it.
using TExpTokenHolder = std::unique_ptr<TExpToken, TExpTokenTreeDeleter>;

// Makes Node a constant of DataType whose value is Size bytes from Data.
void SetConstantValue(TExpToken& Node, uint8_t DataType, const void* Data, int32_t Size);

// Appends Argument (owned by Node's tree from then on) to Node's arguments.
inline void AppendArgument(TExpToken& Node, TExpToken* Argument) {
  Node.SetArgumentExpToken(Node.ArgumentCount(), Argument);
}

// Counts one kind of depth while a level runs: every Enter adds one and
// raises the nesting error past the limit; leaving the level takes its
// entries back, whether it returns or unwinds. A guard of the tree's depth
// also raises the deepest depth reached (FTreePeak).
class TExpressionParser::TDepthGuard {
 public:
  TDepthGuard(TExpressionParser& Parser, int32_t& Counter, int32_t Limit)
      : FParser(Parser), FCounter(Counter), FLimit(Limit) {}
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
  ~TDepthGuard() { FCounter -= FEntered; }

  void Enter() {
    if (FCounter >= FLimit) FParser.NestingTooDeepError(FLimit);
    ++FCounter;
    ++FEntered;
    if (&FCounter == &FParser.FTreeDepth)
      FParser.FTreePeak = std::max(FParser.FTreePeak, FParser.FTreeDepth);
  }

 private:
  TExpressionParser& FParser;
  int32_t& FCounter;
  const int32_t FLimit;
  int32_t FEntered = 0;
};

// The scope of a construct that may put nodes above an operand it has already
// read (a chain's links, a comparison): the deepest depth reached inside it
// starts at the current depth and is handed on to the enclosing scope.
class TExpressionParser::TPeakScope {
 public:
  explicit TPeakScope(TExpressionParser& Parser) : FParser(Parser), FOuterPeak(Parser.FTreePeak) {
    Parser.FTreePeak = Parser.FTreeDepth;
  }
  TPeakScope(const TPeakScope&) = delete;
  TPeakScope& operator=(const TPeakScope&) = delete;
  ~TPeakScope() { FParser.FTreePeak = std::max(FOuterPeak, FParser.FTreePeak); }

  // A new node above everything read in the scope so far: all of it moves one
  // level down.
  void AddNodeAbove() {
    if (FParser.FTreePeak >= kMaxExpTokenTreeDepth)
      FParser.NestingTooDeepError(kMaxExpTokenTreeDepth);
    ++FParser.FTreePeak;
  }

 private:
  TExpressionParser& FParser;
  const int32_t FOuterPeak;
};

}  // namespace kolvex
