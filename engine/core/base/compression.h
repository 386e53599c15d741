// Whole-buffer zlib compression: one input buffer in, one complete zlib stream
// (RFC 1950) out, and back. The engine reaches these through its replaceable
// compress and decompress hooks, which turn their exceptions into engine errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolvex {

// Deflates InBytes bytes at zlib level Level (1-9). Throws std::runtime_error
// "Compression error: " + zlib's message on failure.
std::vector<uint8_t> CompressBuffer(const void* InBuffer, std::size_t InBytes, int Level);

// Inflates one complete zlib stream. Throws std::runtime_error
// "Decompression error: " + zlib's message for damaged or truncated input,
// and for a stream that inflates past MaxOutBytes (a reader of untrusted
// input caps it, so that a small stream cannot claim huge memory).
std::vector<uint8_t> DecompressBuffer(const void* InBuffer, std::size_t InBytes,
                                      std::size_t MaxOutBytes = SIZE_MAX);

}  // namespace kolvex
