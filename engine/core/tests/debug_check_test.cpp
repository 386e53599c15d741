/*
 * Checks that a true condition passes KOLVEX_DEBUG_CHECK and a false one throws the file, line and
 * condition text.
 */
#include "engine/core/base/debug_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvex {
namespace {

TEST(DebugCheck, AFalseConditionThrowsWithItsFileLineAndText) {
#ifndef KOLVEX_DEBUG_CHECKS
  GTEST_SKIP() << "this build has no debug checks";
#else
  const int pins = 8;
  KOLVEX_DEBUG_CHECK(pins == 8);
  // The failing check stands two lines further down, so no line may be added between this one and
  // it.
  const int line = __LINE__ + 2;
  try {
    KOLVEX_DEBUG_CHECK(pins + 1 == 8);
    ADD_FAILURE() << "a false condition passed";
  } catch (const EKolvexCheckFailed& e) {
    EXPECT_TRUE(e.File.ends_with("tests/debug_check_test.cpp")) << e.File;
    EXPECT_EQ(e.Line, line);
    EXPECT_EQ(e.Condition, "pins + 1 == 8");
    EXPECT_EQ(std::string(e.what()),
              e.File + ":" + std::to_string(line) + ": check failed: pins + 1 == 8");
  }
#endif
}

}  // namespace
}  // namespace kolvex
