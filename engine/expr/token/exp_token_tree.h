// Whole-tree operations on TExpToken trees: deep copy, free, structural
// compare, searches, SQL-like text, and the packed tree of the remote
// protocol with the token-type numbering of older remote engines.
//
// Packed tree: the node records of exp_token.h in pre-order. The root's
// record starts at position 0; its left operand's subtree follows it, then its
// right operand's subtree, then each argument's subtree in argument order;
// every subtree is contiguous. A node's left, right and arguments offsets hold
// the position of that subtree's first record (0 when absent), counted from
// the start of the buffer; the reader takes them only as presence flags and
// reads sequentially. An empty argument entry travels as the record of a fresh
// etNULL node and is read back as an empty entry, so the count of a list
// always matches the records that follow.
//
// Trust rule: a packed tree comes from another process. UnpackExpTokenTree
// checks every record (exp_token.h), accepts only the token-type codes of the
// current and the older numbering, refuses a node with arguments but no
// arguments offset, and refuses nesting deeper than kMaxExpTokenTreeDepth;
// each raises KOLVEX_REMOTEINVREQUEST with the caller's context and leaves no
// partial tree behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// Deepest nesting of a packed tree the reader accepts: far beyond any
// expression a person writes, and well inside the stack of every thread.
inline constexpr int32_t kMaxExpTokenTreeDepth = 4096;

// Remote engines of this version number and below number the token types the
// older way (ConvertToOldExpTokenTypes).
inline constexpr int32_t kOldExpTokenTypesEngineVersion = 40500;

// A deep copy (nullptr for nullptr): every node copied with TExpToken::Copy,
// operands and arguments copied recursively; empty argument entries stay empty.
TExpToken* CopyExpTokenTree(const TExpToken* Token);
// Frees the operands, every argument subtree and the node; sets Token to nullptr.
void FreeExpTokenTree(TExpToken*& Token);
// Same shape, argument counts and TExpToken::Compare at every node.
bool CompareExpTokenTrees(const TExpToken* A, const TExpToken* B);

// The first etFIELD node in depth-first order (the node, its left operand,
// its right operand, its arguments in order); nullptr when none.
TExpToken* FindFirstFieldExpToken(TExpToken* Token);
// The node written last in the source text, for placing messages: through the
// operand of a unary node, the later (FLine, FColumn) of the two sides of a
// binary or compare node (the right side on a tie), else the node itself.
TExpToken* LastExpTokenByPosition(TExpToken* Token);
// "SUM", "RUNSUM", "AVG", "STDDEV", "MIN", "MAX", "COUNT", "LIST" in any letter
// case to their operators; eoNOTDEFINED for any other name.
TExpOperator AggregateNameToOperator(std::string_view Name);

// The SQL-like text of a tree for query plans and messages; no parentheses
// are added around operands.
void ExpTokenToSQLText(const TExpToken* Token, std::string& Text);

// Packs Root into Buffer from position 0 (growing it as needed; it never
// shrinks) and returns the packed size; 0 for nullptr. Sets the pack offsets
// of every node.
int32_t PackExpTokenTree(TExpToken* Root, std::vector<uint8_t>& Buffer);
// Reads a packed tree from the start of Buffer into Root and returns the
// position after it; 0 and a nullptr Root for an empty buffer. Raises
// KOLVEX_REMOTEINVREQUEST with Context for a damaged or cut image.
int32_t UnpackExpTokenTree(std::span<const uint8_t> Buffer, TExpToken*& Root,
                           const TErrorContext& Context = {});

// Renumber the token types of every node in place (operands and arguments
// first) to and from the numbering of remote engines of version
// kOldExpTokenTypesEngineVersion and below.
void ConvertToOldExpTokenTypes(TExpToken* Root);
void ConvertFromOldExpTokenTypes(TExpToken* Root);

}  // namespace kolvex
