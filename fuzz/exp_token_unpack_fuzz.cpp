// Reads arbitrary bytes as a packed expression tree: every outcome must be a
// tree or an engine error, never a crash, a read past the buffer or a leak. A
// tree that reads packs again into an image that reads as the same tree.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/expr/token/exp_token_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  kolvex::TExpToken* Root = nullptr;
  try {
    kolvex::UnpackExpTokenTree(std::span<const uint8_t>(Data, Size), Root);
  } catch (const kolvex::EKolvexEngineError&) {
    return 0;
  }
  std::string Text;
  kolvex::ExpTokenToSQLText(Root, Text);
  std::vector<uint8_t> Packed;
  kolvex::PackExpTokenTree(Root, Packed);
  kolvex::TExpToken* Again = nullptr;
  kolvex::UnpackExpTokenTree(Packed, Again);
  if (!kolvex::CompareExpTokenTrees(Root, Again)) __builtin_trap();
  kolvex::FreeExpTokenTree(Again);
  kolvex::FreeExpTokenTree(Root);
  return 0;
}
