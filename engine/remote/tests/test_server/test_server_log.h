// The entry the test server's log starts with, every byte of it chosen, so
// that a test can compare what a client reads with it byte for byte.
#pragma once

#include <cstring>

#include "engine/core/database/remote_administration.h"

namespace kolvex::testing {

inline TDataLogRecord TestServerFirstLogRecord() {
  TDataLogRecord record{};
  // Short strings carry bytes past their length too: they travel as they lie.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
  const double dateTime = 46000.25;  // 2025-12-09 06:00
  std::memcpy(record.data(), &dateTime, sizeof dateTime);
  record[8] = 1;   // warning
  record[9] = 6;   // login
  record[10] = 13;
  std::memcpy(record.data() + 11, "ada logged in", 13);
  return record;
}

}  // namespace kolvex::testing
