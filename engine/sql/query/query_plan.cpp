#include "engine/sql/query/query_plan.h"

#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

bool IsBreakAfter(char C) {
  return C == ' ' || C == ',' || C == '-';
}

// One line of the text (no line break in it), wrapped.
void WrapLine(std::string_view Line, std::string& Out) {
  while (Line.size() > kPlanWidth) {
    std::size_t Break = kPlanWidth;
    while (Break > 0 && !IsBreakAfter(Line[Break - 1])) --Break;
    if (Break == 0) {
      // No place within the width: the first one after it.
      Break = kPlanWidth;
      while (Break < Line.size() && !IsBreakAfter(Line[Break - 1])) ++Break;
      if (Break >= Line.size()) break;
    }
    Out.append(Line.substr(0, Break));
    Out.append("\r\n");
    Line.remove_prefix(Break);
  }
  Out.append(Line);
}

}  // namespace

std::string WrapPlanText(std::string_view Text) {
  std::string Out;
  std::size_t Start = 0;
  while (Start <= Text.size()) {
    const std::size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string_view::npos) {
      WrapLine(Text.substr(Start), Out);
      break;
    }
    WrapLine(Text.substr(Start, End - Start), Out);
    // The text's own break, CR LF or a lone CR or LF, as it stands.
    std::size_t Next = End + 1;
    if (Text[End] == '\r' && Next < Text.size() && Text[Next] == '\n') ++Next;
    Out.append(Text.substr(End, Next - End));
    Start = Next;
  }
  return Out;
}

void AddPlanLine(TStatementContext& Statement, std::string_view Text) {
  if (Statement.FGeneratePlan) Statement.FPlan.push_back(WrapPlanText(Text));
}

const char* OptimizeLevelText(TOptimizeLevel Level) {
  switch (Level) {
    case olFull:
      return "OPTIMIZED";
    case olPartial:
      return "PARTIALLY-OPTIMIZED";
    default:
      return "UN-OPTIMIZED";
  }
}

const char* JoinTypeText(TJoinType JoinType) {
  switch (JoinType) {
    case jtInner:
      return "INNER JOIN";
    case jtLeftOuter:
      return "LEFT OUTER JOIN";
    case jtRightOuter:
      return "RIGHT OUTER JOIN";
    default:
      return "CARTESIAN JOIN";
  }
}

}  // namespace kolvex
