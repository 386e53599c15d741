// The local date and time as the engine stamps it in stored files.
#pragma once

#include <ctime>

#include "engine/core/file/os_routines.h"

namespace kolvex::testing {

// Local date-time as days since 1899-12-30.
inline double LocalDaysNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return UTCNow() + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

}  // namespace kolvex::testing
