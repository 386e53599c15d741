// The standard initial Blowfish tables, which every key schedule starts from.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/base/blowfish.h"

namespace kolvex {

extern const std::array<uint32_t, kBlowfishRounds + 2> kBlowfishInitialP;
extern const std::array<std::array<uint32_t, 256>, 4> kBlowfishInitialS;

}  // namespace kolvex
