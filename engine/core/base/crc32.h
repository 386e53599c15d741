// CRC-32 as zlib computes it (the reflected polynomial 0xEDB88320, the value
// inverted before and after), so that checksums already on disk keep their
// meaning. Long runs of bytes are folded with carry-less multiplication
// where the processor has it, at a small fraction of a table-driven loop's
// cost; the rest, and every byte elsewhere, go through zlib.
#pragma once

#include <cstdint>
#include <span>

namespace kolvex {

// The CRC-32 of Bytes continuing from Crc (0 to start), as zlib's
// crc32(Crc, Bytes.data(), Bytes.size()) gives it.
uint32_t Crc32(uint32_t Crc, std::span<const uint8_t> Bytes);

}  // namespace kolvex
