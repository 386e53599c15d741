// One use of a cached block, handed out by a buffered file's GetBuffer and
// put back into that file's cache when the hold is released or goes out of
// scope: an operation that raises half-way leaves no block in use.
//
// TKind is the kind of block the file makes (TRecord, TPage, TBlock; TBuffer
// fits every file). A hold is move-only: moving hands the use on, and
// assigning to a hold first puts back the block it had. An empty hold holds
// nothing.
//
// Putting a block back never raises: the block is the file's own, and its
// write list has room for every block the file caches.
#pragma once

#include <type_traits>
#include <utility>

#include "engine/core/cache/cached_block.h"

namespace kolvex {

// Lowers Buffer's use count through its file's PutBuffer.
void PutBufferBack(TBuffer& Buffer) noexcept;

template <class TKind>
class TBufferHold {
  static_assert(std::is_base_of_v<TBuffer, TKind>);

 public:
  TBufferHold() = default;
  ~TBufferHold() { Release(); }
  TBufferHold(const TBufferHold&) = delete;
  TBufferHold& operator=(const TBufferHold&) = delete;
  TBufferHold(TBufferHold&& Other) noexcept : FBuffer(std::exchange(Other.FBuffer, nullptr)) {}
  TBufferHold& operator=(TBufferHold&& Other) noexcept {
    if (this != &Other) {
      Release();
      FBuffer = std::exchange(Other.FBuffer, nullptr);
    }
    return *this;
  }

  TKind* operator->() const { return FBuffer; }
  TKind& operator*() const { return *FBuffer; }
  explicit operator bool() const { return FBuffer != nullptr; }

  // Puts the block back (a dirty one joins the file's write list); the hold
  // is then empty.
  void Release() noexcept {
    if (FBuffer != nullptr) PutBufferBack(*std::exchange(FBuffer, nullptr));
  }

 private:
  // Takes over one use of Buffer, counted already.
  explicit TBufferHold(TKind* Buffer) : FBuffer(Buffer) {}

  TKind* FBuffer = nullptr;

  friend class TBufferedFile;
};

}  // namespace kolvex
