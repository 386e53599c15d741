// Copy streams: whole files copied into a new file, into a stream inside
// another file, and back, for backups, restores and index copies.
//
// Stream layout (all numbers little-endian):
//
//   uncompressed:  the source's bytes, nothing else.
//   compressed:    marker   16 bytes  MD5 digest of the text "KOLVEX_COMP"
//                  level     1 byte   compression level 1-9
//                  then one pair per 65,536-byte piece of the source:
//                  length    4 bytes  int32, size of the chunk that follows (> 0)
//                  chunk     length   one zlib stream made by the engine's
//                                     compress hook at the level
//
// There is no terminator. A reader knows the uncompressed size it expects
// (TotalBytes) or, for a whole file, stops at the file's end. A stream is
// taken as compressed when its first 16 bytes equal the marker; anything
// else, a source shorter than 16 bytes included, is raw.
//
// Opening and creating the files involved are registry results (a negated
// engine code). Once data moves, failures raise engine errors naming the file
// concerned: KOLVEX_READERR for a failed read or a stream that ends early or
// holds a chunk length outside (0, kCopyReadBufferSize], KOLVEX_WRITEERR for a
// short write, and the compress hooks' own errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kolvex {

class TBaseFile;
class TFileRegistry;

// Progress report: ClientData as given, the name of the file being copied,
// the percentage done (0-100). Its result is ignored.
using pCopyFileCallback = bool(void* ClientData, const std::string& FileName, uint16_t PercentDone);

// Source bytes per chunk, and the size of the reader's input buffer; a chunk
// length beyond the latter is refused.
inline constexpr int32_t kCopyChunkSize = 65536;
inline constexpr int32_t kCopyReadBufferSize = 131072;

// The head of a compressed stream: the marker and the level.
struct TCompressedStreamHeader {
  static constexpr int32_t kEncodedLength = 17;

  uint8_t Level = 0;  // as written; reading a chunk does not need it

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // False when the image does not start with the marker: the stream is raw.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

// The length before each chunk of a compressed stream.
struct TCompressedChunkHeader {
  static constexpr int32_t kEncodedLength = 4;

  int32_t Length = 0;

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // False for a length outside (0, kCopyReadBufferSize].
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

// How a copy reports progress: Callback (may be null) is called with 0 at the
// start, then whenever the percentage has grown by at least ProgressPercent
// since the last report, and with 100 at the end.
struct TCopyProgress {
  void* ClientData = nullptr;
  pCopyFileCallback* Callback = nullptr;
  uint16_t ProgressPercent = 0;
};

// Copies the whole of the open FromFile into a new file ToName as one
// stream. The new file stays registered, closed. Returns 0 or the registry's
// negated code when ToName cannot be created.
int32_t CopyToFile(TFileRegistry& Registry, TBaseFile& FromFile, bool ToIsMemory,
                   const std::string& ToName, uint8_t Compression, const TCopyProgress& Progress);

// Replaces the content of the open ToFile with the content of the stream
// file FromName, opened exclusively and closed again. Returns 0 or the
// registry's negated code when FromName cannot be opened.
int32_t CopyFromFile(TFileRegistry& Registry, TBaseFile& ToFile, bool FromIsMemory,
                     const std::string& FromName, const TCopyProgress& Progress);

// Appends the stream of the whole of the open FromFile to ToFile at
// ToHandle's position, which ends right after it.
void CopyToHandle(TBaseFile& FromFile, TBaseFile& ToFile, int32_t ToHandle, uint8_t Compression,
                  const TCopyProgress& Progress);

// Replaces the content of the open ToFile with one stream of TotalBytes
// uncompressed bytes read from FromHandle's position; FromHandle is left
// right after the stream.
void CopyFromHandle(TBaseFile& ToFile, TBaseFile& FromFile, int32_t FromHandle, int64_t TotalBytes,
                    const TCopyProgress& Progress);

// Moves FromHandle past one stream of TotalBytes uncompressed bytes.
void SkipFromHandle(TBaseFile& FromFile, int32_t FromHandle, int64_t TotalBytes);

}  // namespace kolvex
