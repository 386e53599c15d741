/*
 * Routes a hold's release to the block's own file.
 */
#include "engine/core/cache/buffer_hold.h"

#include "engine/core/cache/buffered_file.h"

namespace kolvex {

void PutBufferBack(TBuffer& Buffer) noexcept {
  // Anything PutBuffer raises ends the program: noexcept lets nothing out.
  Buffer.BufferedFile().PutBuffer(&Buffer);
}

}  // namespace kolvex
