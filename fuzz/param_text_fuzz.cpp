// Feeds arbitrary bytes to the parameter parser and to the reader of stored
// parameter lists: the parser must cut the whole text into statements, each
// step moving on, with no more names than markers; the reader must build a
// list or refuse the data with a database error, never crash or read past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/components/params/kolvex_param_parser.h"
#include "engine/components/params/kolvex_params.h"
#include "platform/dataset/errors.h"

namespace {

void ParseWholeText(const std::string& Text) {
  kolvex::TSQLTextPosition position;
  while (position.Pos <= static_cast<int32_t>(Text.size())) {
    const kolvex::TSQLTextPosition before = position;
    const kolvex::TParsedStatement statement = kolvex::ParseSQLStatement(Text, position);
    std::size_t markers = 0;
    for (char c : statement.Text) markers += c == '?' ? 1 : 0;
    if (position.Pos <= before.Pos || position.Line < before.Line || position.Column < 1 ||
        statement.ParamNames.size() > markers) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  // The first byte chooses the reader; the rest is its input.
  const std::span<const uint8_t> input(Data + 1, Size - 1);
  if (Data[0] % 2 == 0) {
    ParseWholeText(std::string(input.begin(), input.end()));
    return 0;
  }
  kolvex::TKolvexParams params;
  try {
    params.ReadData(input);
  } catch (const kolvex::EDatabaseError&) {
  }
  return 0;
}
