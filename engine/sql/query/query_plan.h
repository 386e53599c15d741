// Writing the query plan: the lines a statement collects, when asked to,
// about every decision it takes while it runs.
//
// Each entry is one line or one paragraph wrapped at kPlanWidth columns: a
// line breaks after the last blank, comma or hyphen that keeps it within
// the width (a word longer than the width stays whole), with CR LF; line
// breaks of the text are kept.
#pragma once

#include <string>
#include <string_view>

#include "engine/cursor/read/optimize_level.h"
#include "engine/sql/query/query_types.h"

namespace kolvex {

class TStatementContext;

inline constexpr std::size_t kPlanWidth = 80;

// Text wrapped as a plan entry is.
std::string WrapPlanText(std::string_view Text);
// Appends Text (wrapped) as one entry when the statement collects a plan;
// an empty Text is an empty entry.
void AddPlanLine(TStatementContext& Statement, std::string_view Text = {});

// "OPTIMIZED", "PARTIALLY-OPTIMIZED" or "UN-OPTIMIZED".
const char* OptimizeLevelText(TOptimizeLevel Level);
// "CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN".
const char* JoinTypeText(TJoinType JoinType);

}  // namespace kolvex
