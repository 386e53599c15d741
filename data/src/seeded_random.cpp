/*
 * Turns the raw output of FEngine into the different kinds of draw, with Unit as the base of all
 * but Whole. Each draw advances the one engine, so adding, dropping or reordering a call changes
 * every later value.
 */
#include "data/src/seeded_random.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace kestrova::data {

double TSeededRandom::Unit() {
  // The top 53 bits fill a double's mantissa exactly.
  return static_cast<double>(FEngine() >> 11) * 0x1.0p-53;
}

int32_t TSeededRandom::Whole(int32_t Low, int32_t High) {
  // Widening to 64 bits keeps High - Low + 1 from overflowing. Low = 3 and High = 5 give a span of
  // 3.
  const auto span = static_cast<uint64_t>(static_cast<int64_t>(High) - Low + 1);
  return static_cast<int32_t>(Low + static_cast<int64_t>(FEngine() % span));
}

double TSeededRandom::Normal() {
  // 1 - Unit() lies in (0, 1], so the logarithm is finite.
  const double radius = std::sqrt(-2.0 * std::log(1.0 - Unit()));
  return radius * std::cos(2.0 * std::numbers::pi * Unit());
}

double TSeededRandom::LogNormal(double Median, double Sigma) {
  return Median * std::exp(Sigma * Normal());
}

std::size_t TSeededRandom::Weighted(std::span<const double> Weights) {
  const double total = std::accumulate(Weights.begin(), Weights.end(), 0.0);
  double point = Unit() * total;
  // With weights {1, 3} and Unit() at 0.5, point starts at 2, passes the first weight, becomes 1
  // and selects index 1.
  for (std::size_t i = 0; i < Weights.size(); ++i) {
    if (point < Weights[i]) return i;
    point -= Weights[i];
  }
  // Rounding in the subtractions can leave point past the last weight, which then takes the draw.
  return Weights.size() - 1;
}

}  // namespace kestrova::data
