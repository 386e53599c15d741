#include "engine/core/cache/block_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kolvex {
namespace {

// The value a key maps to in the model and the map: the key itself, so that
// a value found under the wrong key shows.
using TMap = TBlockMap<int32_t>;
using TModel = std::map<int32_t, int32_t>;

// Every key of the set KeyLow, KeyLow + KeyStep, ... KeyHigh is looked up,
// and so is the key after each, which the set never holds when KeyStep > 1.
void ExpectSame(const TMap& Map, const TModel& Model, int32_t KeyLow, int32_t KeyHigh,
                int32_t KeyStep, const std::string& Step) {
  ASSERT_EQ(Map.size(), Model.size()) << Step;
  for (int32_t key = KeyLow; key <= KeyHigh; key += KeyStep) {
    for (const int32_t probe : {key, key + 1}) {
      const int32_t* found = Map.Find(probe);
      ASSERT_EQ(found != nullptr, Model.contains(probe)) << Step << ", key " << probe;
      if (found != nullptr) {
        ASSERT_EQ(*found, probe) << Step;
      }
    }
  }
  // The walk visits every entry once.
  TModel walked;
  for (const auto& [key, value] : Map) {
    ASSERT_NE(value, nullptr) << Step;
    ASSERT_TRUE(walked.emplace(key, *value).second) << Step << ", key " << key << " twice";
  }
  ASSERT_EQ(walked, Model) << Step;
}

// Random inserts and extracts against std::map, over key sets that collide
// in different ways: a few dense keys (every probe run crosses others'), a
// wide sparse range, multiples of 4096 (the same low bits), and numbers
// about and past the end of those the bitmap of present numbers covers.
// Growth, erasure inside and across the end of probe runs and refilling are
// all hit.
TEST(BlockMapTest, AgreesWithAModelUnderRandomChanges) {
  struct TKeys {
    const char* Name;
    int32_t Low;
    int32_t High;
    int32_t Step;
  };
  for (const TKeys& keys : {TKeys{"dense", 1, 200, 1}, TKeys{"sparse", -50000, 50000, 97},
                            TKeys{"aligned", 0, 4096 * 300, 4096},
                            TKeys{"bitmap end", (1 << 26) - 100, (1 << 26) + 100, 1},
                            TKeys{"highest", 2147000000, 2147199000, 1000}}) {
    std::mt19937 random(20261213);
    const int32_t choices = (keys.High - keys.Low) / keys.Step + 1;
    std::uniform_int_distribution<int32_t> pick(0, choices - 1);
    TMap map;
    TModel model;
    for (int32_t step = 0; step < 4000; ++step) {
      const int32_t key = keys.Low + pick(random) * keys.Step;
      // Inserts lead early on, extracts later, so the map grows and shrinks.
      const bool insert = (random() % 100) < (step < 2000 ? 70 : 30);
      if (insert) {
        auto value = std::make_unique<int32_t>(key);
        const bool inserted = map.Insert(key, value);
        ASSERT_EQ(inserted, model.emplace(key, key).second) << keys.Name << " step " << step;
        // A refused value stays with the caller.
        ASSERT_EQ(value == nullptr, inserted) << keys.Name << " step " << step;
      } else {
        const std::unique_ptr<int32_t> value = map.Extract(key);
        ASSERT_EQ(value != nullptr, model.erase(key) == 1) << keys.Name << " step " << step;
        if (value != nullptr) {
          ASSERT_EQ(*value, key);
        }
      }
      if (step % 97 == 0 || step == 3999)
        ExpectSame(map, model, keys.Low, keys.High, keys.Step,
                   std::string(keys.Name) + " step " + std::to_string(step));
    }
    map.clear();
    ExpectSame(map, {}, keys.Low, keys.High, keys.Step, std::string(keys.Name) + " cleared");
  }
}

// A reserved map takes that many entries in place; an empty map finds and
// extracts nothing.
TEST(BlockMapTest, EmptyAndReservedMaps) {
  TMap map;
  EXPECT_EQ(map.Find(0), nullptr);
  EXPECT_EQ(map.Extract(7), nullptr);
  EXPECT_TRUE(map.empty());
  map.reserve(100);
  std::vector<const int32_t*> addresses;
  for (int32_t key = 1; key <= 100; ++key) {
    auto value = std::make_unique<int32_t>(key);
    addresses.push_back(value.get());
    ASSERT_TRUE(map.Insert(key, value));
  }
  // Values are owned through pointers: a rehash never moves them.
  for (int32_t key = 1; key <= 100; ++key) EXPECT_EQ(map.Find(key), addresses[key - 1]);
}

}  // namespace
}  // namespace kolvex
