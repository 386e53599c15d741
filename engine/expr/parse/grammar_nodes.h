// Node building shared by the grammar's files: ownership of partial trees
// while a parse may still fail, and constant values.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/expr/token/exp_token.h"
#include "engine/expr/token/exp_token_tree.h"

namespace kolvex {

struct TExpTokenTreeDeleter {
  void operator()(TExpToken* Token) const { FreeExpTokenTree(Token); }
};
// A subtree the parse still owns: freed whole when an error unwinds past it.
using TExpTokenHolder = std::unique_ptr<TExpToken, TExpTokenTreeDeleter>;

// Makes Node a constant of DataType whose value is Size bytes from Data.
void SetConstantValue(TExpToken& Node, uint8_t DataType, const void* Data, int32_t Size);

// Appends Argument (owned by Node's tree from then on) to Node's arguments.
inline void AppendArgument(TExpToken& Node, TExpToken* Argument) {
  Node.SetArgumentExpToken(Node.ArgumentCount(), Argument);
}

}  // namespace kolvex
