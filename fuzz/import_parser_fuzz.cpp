// Feeds arbitrary text through the import parser: every outcome must be a
// token stream or an engine error, never a crash or a read past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/core/text/import_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  // The first byte chooses the field delimiter; the rest is the text.
  const std::string text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  kolvex::TImportParser parser;
  parser.SetFieldDelimiter(static_cast<char>(Data[0]));
  parser.SetExpression(text.c_str());
  try {
    for (int tokens = 0; tokens <= static_cast<int>(Size); ++tokens) {
      const char token = parser.NextToken();
      parser.TokenAsString();
      if (token == 10) parser.IncLine();
      if (token == 0) break;
    }
  } catch (const kolvex::EKolvexEngineError&) {
  }
  return 0;
}
