// The generators of the three component tables. Each writes Count orderable
// parts, family after family (the last family cut at Count), drawing every
// value from Random, so that one seed gives one catalogue.
#pragma once

#include <cstdint>

#include "data/src/seeded_random.h"
#include "engine/components/session/database.h"

namespace kestrova::data {

// The template names the parts refer to (CompTemplate); the Templates rows
// carry the same names.
inline constexpr const char* kOpAmpStandardTemplate = "Op Amp Standard";
inline constexpr const char* kOpAmpVideoTemplate = "Op Amp Video";
inline constexpr const char* kOpAmpPrecisionTemplate = "Op Amp Precision";
inline constexpr const char* kComparatorTemplate = "Comparator";
inline constexpr const char* kBufferTemplate = "Buffer";

void WriteOpAmps(kolvex::TKolvexDatabase& Database, TSeededRandom& Random, int32_t Count);
void WriteComparators(kolvex::TKolvexDatabase& Database, TSeededRandom& Random, int32_t Count);
void WriteBuffers(kolvex::TKolvexDatabase& Database, TSeededRandom& Random, int32_t Count);

}  // namespace kestrova::data
