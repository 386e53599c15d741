// How far a cursor's indexes answer a filter condition, and how the ratings
// of two operands combine under AND and OR. The filters of a cursor carry a
// rating each; the expression layer rates the nodes of their trees.
#pragma once

#include <cstdint>

namespace kolvex {

enum TOptimizeLevel : uint8_t {
  olNone = 0,     // no index serves the condition; every record is evaluated
  olPartial = 1,  // part of the condition is served by indexes
  olFull = 2,     // index range scans alone answer the condition
};
inline constexpr int kOptimizeLevelCount = 3;

// Full when both are full, none when both are none, else partial: an AND is
// answered by its indexed side and evaluates only what that side lets through.
constexpr TOptimizeLevel EvaluateAndOptimizeLevels(TOptimizeLevel LeftLevel,
                                                   TOptimizeLevel RightLevel) {
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  if (LeftLevel == olNone && RightLevel == olNone) return olNone;
  return olPartial;
}

// Full when both are full, partial when both are at least partial, else none:
// an OR with one unindexed side must read every record.
constexpr TOptimizeLevel EvaluateOrOptimizeLevels(TOptimizeLevel LeftLevel,
                                                  TOptimizeLevel RightLevel) {
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  if (LeftLevel != olNone && RightLevel != olNone) return olPartial;
  return olNone;
}

}  // namespace kolvex
