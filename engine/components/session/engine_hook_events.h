// The engine hooks that the engine instance answers with events: the cipher,
// compression, text-index and custom-function hooks, each installed in the engine only while
// its event is assigned, and the custom function list, which the engine asks
// for whenever it starts.
//
// Sender is always the engine instance. An event may raise: the engine
// treats a failure of each hook as it treats a failure of its own routine
// (engine_hooks.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/session/kolvex_functions.h"
#include "engine/core/process/engine_hooks.h"

namespace kolvex {

class TKolvexEngineInstance;

// OutData is released with std::free: an event allocates it with std::malloc.
using TCryptoInitEvent = std::function<void(void* Sender, const void* Key, int32_t KeyLen,
                                            TCryptoContext& OutData, int32_t& OutDataBytes)>;
// One 8-byte block in place, with the context made by the crypto-init event.
using TEncryptBlockEvent = std::function<void(void* Sender, void* Data, void* BlockBuffer)>;
using TDecryptBlockEvent = std::function<void(void* Sender, void* Data, void* BlockBuffer)>;
using TCryptoResetEvent = std::function<void(void* Sender, void* Data)>;
// Level: 1-9. OutBuffer holds the result and its size.
using TCompressEvent = std::function<void(void* Sender, const void* InBuffer, int32_t InBytes,
                                          uint8_t Level, std::vector<uint8_t>& OutBuffer)>;
using TDecompressEvent = std::function<void(void* Sender, const void* InBuffer, int32_t InBytes,
                                            std::vector<uint8_t>& OutBuffer)>;
using TTextIndexFilterEvent =
    std::function<void(void* Sender, const std::string& TableName, const std::string& FieldName,
                       std::string& TextToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(void* Sender, const std::string& TableName, const std::string& FieldName,
                       const std::string& TextIndexToken, bool& Include)>;

// The engine events of the instance, with the engine hooks they stand for.
struct THookEvents {
  TCryptoInitEvent OnCryptoInit;
  TEncryptBlockEvent OnEncryptBlock;
  TDecryptBlockEvent OnDecryptBlock;
  TCryptoResetEvent OnCryptoReset;
  TCompressEvent OnCompress;
  TDecompressEvent OnDecompress;
  TTextIndexFilterEvent OnTextIndexFilter;
  TTextIndexTokenFilterEvent OnTextIndexTokenFilter;
  TCustomFunctionEvent OnCustomFunction;
};

// Installs the instance's answer to the engine's request for the custom
// function definitions; the instance removes it again when it goes.
void InstallFunctionListHook(TKolvexEngineInstance& Instance);

}  // namespace kolvex
