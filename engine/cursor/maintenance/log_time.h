// The date and time that long cursor operations (repair, upgrade) write into
// their log lines.
#pragma once

#include <string>

#include "engine/core/process/clock_random_source.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {

// "yyyy-mm-dd hh:mm:ss" from the engine's clock: the same text on every
// machine, and one that sorts.
inline std::string LogTimeText() {
  const TLocalDateTime now = GetDataEngine().ClockRandomSource().Now();
  const double timestamp = static_cast<double>(now.Date) * 86400000.0 + now.Time;
  return FormatDateTimeText("yyyy-mm-dd hh:nn:ss", StoredTimestampToDateTime(timestamp));
}

}  // namespace kolvex
