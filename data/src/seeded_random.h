// TSeededRandom: the one source of chance of the catalogue generator.
//
// Every draw is computed here from the raw 64-bit output of a Mersenne
// twister, whose sequence the C++ standard fixes, so that one seed gives the
// same catalogue with any standard library (the library's distributions are
// free to differ between implementations; ours are not).
#pragma once

#include <cstdint>
#include <random>
#include <span>

namespace kestrova::data {

class TSeededRandom {
 public:
  explicit TSeededRandom(uint64_t Seed) : FEngine(Seed) {}

  // Uniform in [0, 1).
  double Unit();
  // Uniform in [Low, High).
  double Between(double Low, double High) { return Low + (High - Low) * Unit(); }
  // Uniform whole number in [Low, High].
  int32_t Whole(int32_t Low, int32_t High);
  bool Chance(double Probability) { return Unit() < Probability; }
  // Standard normal (Box-Muller, one value per call).
  double Normal();
  // Log-normal with the given median; Sigma is the spread of the natural
  // logarithm (0.7 spreads about a factor of two either way).
  double LogNormal(double Median, double Sigma);
  // The index of one of Weights, chosen in proportion to its weight.
  std::size_t Weighted(std::span<const double> Weights);

 private:
  std::mt19937_64 FEngine;
};

}  // namespace kestrova::data
