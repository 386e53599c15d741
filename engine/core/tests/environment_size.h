// The size of a model, stress or kill loop: small in the suite, larger by
// hand through an environment variable.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace kolvex::testing {

// The whole number the environment variable Name holds, else Default.
inline int32_t SizeFromEnvironment(const char* Name, int32_t Default) {
  const char* text = std::getenv(Name);
  const int32_t value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : Default;
}

}  // namespace kolvex::testing
