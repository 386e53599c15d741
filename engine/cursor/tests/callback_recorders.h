// Callbacks that record what the engine reports through them, for tests to
// check afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvex::testing {

// A log callback; ClientData is the std::vector<std::string> that collects
// the lines.
inline bool CollectLog(void* ClientData, const std::string& Line) {
  static_cast<std::vector<std::string>*>(ClientData)->push_back(Line);
  return true;
}

// A progress callback; ClientData is the std::vector<uint16_t> that collects
// the percentages. Never asks to stop.
inline bool RecordProgress(void* ClientData, uint16_t PercentDone) {
  static_cast<std::vector<uint16_t>*>(ClientData)->push_back(PercentDone);
  return true;
}

}  // namespace kolvex::testing
