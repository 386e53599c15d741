// The engine's hook calls and their defaults.
#include <algorithm>
#include <new>

#include "engine/core/base/blowfish.h"
#include "engine/core/base/compression.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

namespace {

// The cipher context travels as an untyped pointer because a hook may supply its own layout. This
// cast holds only for a context built by the default branch of CryptoInit, or for one that has the
// same layout.
TBlowfishContext& BlowfishOf(void* Data) { return *static_cast<TBlowfishContext*>(Data); }

// Shared by the setters below. Both fields are overwritten, so the latest installation wins and
// nothing is chained. A null Callback makes the hook test false whatever ClientData holds, which
// brings the default back.
template <typename Routine>
void Install(THook<Routine>& Hook, void* ClientData, Routine* Callback) {
  Hook.ClientData = ClientData;
  Hook.Callback = Callback;
}

}  // namespace

// The four cipher hooks are stored independently, yet they all work on the same context. A routine
// set that uses its own context layout has to replace init, both block routines and reset
// together, or a Blowfish default would be handed a context it can't interpret.
void TDataEngine::SetCryptoInitCallback(void* ClientData, pCryptoInitCallback* Callback) {
  Install(FCryptoInit, ClientData, Callback);
}
void TDataEngine::SetEncryptBlockCallback(void* ClientData, pEncryptBlockCallback* Callback) {
  Install(FEncryptBlock, ClientData, Callback);
}
void TDataEngine::SetDecryptBlockCallback(void* ClientData, pDecryptBlockCallback* Callback) {
  Install(FDecryptBlock, ClientData, Callback);
}
void TDataEngine::SetCryptoResetCallback(void* ClientData, pCryptoResetCallback* Callback) {
  Install(FCryptoReset, ClientData, Callback);
}
void TDataEngine::SetCompressCallback(void* ClientData, pCompressCallback* Callback) {
  Install(FCompress, ClientData, Callback);
}
void TDataEngine::SetDecompressCallback(void* ClientData, pDecompressCallback* Callback) {
  Install(FDecompress, ClientData, Callback);
}
void TDataEngine::SetTextIndexFilterCallback(void* ClientData,
                                             pTextIndexFilterCallback* Callback) {
  Install(FTextIndexFilter, ClientData, Callback);
}
void TDataEngine::SetTextIndexTokenFilterCallback(void* ClientData,
                                                  pTextIndexTokenFilterCallback* Callback) {
  Install(FTextIndexTokenFilter, ClientData, Callback);
}
void TDataEngine::SetCustomFunctionCallback(void* ClientData, pFunctionCallback* Callback) {
  Install(FFunction, ClientData, Callback);
}
void TDataEngine::SetGetCustomFunctionsCallback(void* ClientData,
                                                pGetFunctionsCallback* Callback) {
  Install(FGetFunctions, ClientData, Callback);
}
void TDataEngine::SetTriggerCallback(void* ClientData, pTriggerCallback* Callback) {
  Install(FTrigger, ClientData, Callback);
}
void TDataEngine::SetErrorCallback(void* ClientData, pErrorCallback* Callback) {
  Install(FError, ClientData, Callback);
}
void TDataEngine::SetTransactionTriggerCallback(void* ClientData,
                                                pTransactionTriggerCallback* Callback) {
  Install(FTransactionTrigger, ClientData, Callback);
}
void TDataEngine::SetSQLTriggerCallback(void* ClientData, pSQLTriggerCallback* Callback) {
  Install(FSQLTrigger, ClientData, Callback);
}

// ---- Cipher ----

TCryptoContext TDataEngine::CryptoInit(const void* Key, int32_t KeyLen, int32_t& OutDataBytes) {
  TCryptoContext context;
  // Cleared first, so a hook that leaves the size alone reports 0 rather than the caller's old
  // value.
  OutDataBytes = 0;
  if (FCryptoInit) {
    // Whatever the hook leaves in context is handed on unchecked, including a null pointer if it
    // allocated nothing.
    FCryptoInit.Callback(FCryptoInit.ClientData, Key, KeyLen, context, OutDataBytes);
    return context;
  }
  // Allocated with malloc and placement new because TCryptoContext releases its memory with
  // std::free. No destructor runs on release, so TBlowfishContext must not own anything that needs
  // one.
  void* memory = std::malloc(sizeof(TBlowfishContext));
  if (memory == nullptr) throw std::bad_alloc();
  context.reset(new (memory) TBlowfishContext);
  BlowfishInitKey(BlowfishOf(context.get()), Key, static_cast<std::size_t>(KeyLen));
  OutDataBytes = sizeof(TBlowfishContext);
  return context;
}

// Handles one 8-byte unit in place and advances the chaining state kept in Data, so the result
// depends on the units handled before it. Code that calls this directly, rather than through
// Encrypt, has to call CryptoReset itself when its run of units ends.
void TDataEngine::EncryptBlock(void* Data, void* BlockBuffer) {
  if (FEncryptBlock)
    FEncryptBlock.Callback(FEncryptBlock.ClientData, Data, BlockBuffer);
  else
    BlowfishEncryptCBC(BlowfishOf(Data), BlockBuffer);
}

void TDataEngine::DecryptBlock(void* Data, void* BlockBuffer) {
  if (FDecryptBlock)
    FDecryptBlock.Callback(FDecryptBlock.ClientData, Data, BlockBuffer);
  else
    BlowfishDecryptCBC(BlowfishOf(Data), BlockBuffer);
}

// Puts only the chaining back to its start; the key schedule stays, so the same context can serve
// the next buffer.
void TDataEngine::CryptoReset(void* Data) {
  if (FCryptoReset)
    FCryptoReset.Callback(FCryptoReset.ClientData, Data);
  else
    BlowfishResetIV(BlowfishOf(Data));
}

namespace {

// Runs Unit over every whole 8-byte unit of Buffer, then Reset, also when a
// unit throws.
template <typename UnitFn, typename ResetFn>
void ForEachUnit(void* Buffer, int32_t BufferSize, UnitFn Unit, ResetFn Reset) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  try {
    // With BufferSize 20 the units start at 0 and 8; the next would need 16 + 8 = 24 bytes, so
    // bytes 16 to 19 are left alone. A size of 1 to 7 runs no unit but still reaches the reset.
    for (int32_t offset = 0; offset + 8 <= BufferSize; offset += 8) Unit(bytes + offset);
  } catch (...) {
    // Without this reset the context would keep a half-advanced chain, and the next buffer would
    // come out wrong.
    Reset();
    throw;
  }
  Reset();
}

}  // namespace

void TDataEngine::Encrypt(void* Data, void* Buffer, int32_t BufferSize) {
  // Returns before any reset, so an empty buffer leaves the chaining state as it was.
  if (BufferSize <= 0) return;
  // The whole-buffer routine is taken only when neither hook it would bypass is installed. With
  // just one of them present, the loop calls that hook and the default for the other. The init
  // hook isn't tested here, so a context from it must be a Blowfish one on this path.
  if (!FEncryptBlock && !FCryptoReset) {
    BlowfishEncryptBuffer(BlowfishOf(Data), Buffer, static_cast<std::size_t>(BufferSize));
    return;
  }
  ForEachUnit(
      Buffer, BufferSize, [&](uint8_t* unit) { EncryptBlock(Data, unit); },
      [&] { CryptoReset(Data); });
}

void TDataEngine::Decrypt(void* Data, void* Buffer, int32_t BufferSize) {
  if (BufferSize <= 0) return;
  // Looks at the decrypt hook, not the encrypt one: replacing a single direction leaves the other
  // on Blowfish, and the data would no longer round-trip.
  if (!FDecryptBlock && !FCryptoReset) {
    BlowfishDecryptBuffer(BlowfishOf(Data), Buffer, static_cast<std::size_t>(BufferSize));
    return;
  }
  ForEachUnit(
      Buffer, BufferSize, [&](uint8_t* unit) { DecryptBlock(Data, unit); },
      [&] { CryptoReset(Data); });
}

// ---- Compression ----

std::vector<uint8_t> TDataEngine::Compress(const void* InBuffer, int32_t InBytes,
                                           uint8_t Level) {
  std::vector<uint8_t> out;
  try {
    // Checked before the cast below, where -1 would turn into an enormous std::size_t. The throw
    // lands in the catch, so callers see the same engine error as for any other failure.
    if (InBytes < 0) throw std::invalid_argument("negative length");
    if (FCompress)
      FCompress.Callback(FCompress.ClientData, InBuffer, InBytes, Level, out);
    else
      out = CompressBuffer(InBuffer, static_cast<std::size_t>(InBytes), Level);
  } catch (...) {
    // Never returns, so the return below is reached only on success. The original exception, even
    // one from the hook or a failed allocation, is replaced by the engine error.
    RaiseError(KOLVEX_COMPRESS);
  }
  return out;
}

std::vector<uint8_t> TDataEngine::Decompress(const void* InBuffer, int32_t InBytes,
                                             std::size_t MaxOutBytes) {
  std::vector<uint8_t> out;
  try {
    if (InBytes < 0) throw std::invalid_argument("negative length");
    if (FDecompress)
      FDecompress.Callback(FDecompress.ClientData, InBuffer, InBytes, out);
    else
      out = DecompressBuffer(InBuffer, static_cast<std::size_t>(InBytes), MaxOutBytes);
    // The hook's signature carries no cap, so its output can be measured only afterwards: with
    // MaxOutBytes 100, a hook that produces 101 bytes ends in KOLVEX_UNCOMPRESS.
    if (out.size() > MaxOutBytes) throw std::length_error("inflated past the cap");
  } catch (...) {
    RaiseError(KOLVEX_UNCOMPRESS);
  }
  return out;
}

// ---- Text index ----

std::string TDataEngine::TextIndexFilter(const std::string& TableName,
                                         const std::string& FieldName, const std::string& Text) {
  if (!FTextIndexFilter) return Text;
  // The hook edits a copy, so if it throws halfway the partial edits are dropped and the untouched
  // Text is returned.
  std::string filtered = Text;
  try {
    FTextIndexFilter.Callback(FTextIndexFilter.ClientData, TableName, FieldName, filtered);
  } catch (...) {
    return Text;
  }
  return filtered;
}

bool TDataEngine::TextIndexTokenFilter(const std::string& TableName,
                                       const std::string& FieldName,
                                       const std::string& TextIndexToken) {
  if (!FTextIndexTokenFilter) return true;
  // Starts as true, so a hook that never sets it keeps the word.
  bool include = true;
  try {
    FTextIndexTokenFilter.Callback(FTextIndexTokenFilter.ClientData, TableName, FieldName,
                                   TextIndexToken, include);
  } catch (...) {
    // Returns true rather than include, since the hook may have set that to false before it threw.
    return true;
  }
  return include;
}

// ---- Custom functions ----

std::optional<std::vector<uint8_t>> TDataEngine::CustomFunction(
    const std::string& FunctionName, uint16_t InParamCount,
    const TFieldDefinition* InParamDefinitions, const void* InRecordBuffer,
    uint8_t ResultDataType, uint8_t ResultSubType) {
  // Stays disengaged without a hook, which callers can tell apart from a result of zero bytes.
  std::optional<std::vector<uint8_t>> result;
  if (FFunction)
    FFunction.Callback(FFunction.ClientData, FunctionName, InParamCount, InParamDefinitions,
                       InRecordBuffer, ResultDataType, ResultSubType, result);
  return result;
}

void TDataEngine::LoadFunctionDefinitions() {
  // Cleared before the hook test, so definitions from an earlier load don't survive once the hook
  // has been removed.
  FFunctionDefinitions.clear();
  if (!FGetFunctions) return;
  FGetFunctions.Callback(FGetFunctions.ClientData, FFunctionDefinitions);
  // Readers rely on the limits of a definition; a hook may not.
  if (FFunctionDefinitions.size() > kMaxFunctionDefinitions)
    FFunctionDefinitions.resize(kMaxFunctionDefinitions);
  // ParamCount is bounded because it indexes ParamDefinitions, which has kMaxParams slots: a
  // reported 200 becomes 64. Names are cut to 128 bytes.
  for (auto& definition : FFunctionDefinitions) {
    if (definition.FunctionName.size() > TFunctionDefinition::kMaxNameLength)
      definition.FunctionName.resize(TFunctionDefinition::kMaxNameLength);
    definition.ParamCount = static_cast<uint8_t>(
        std::min<std::size_t>(definition.ParamCount, TFunctionDefinition::kMaxParams));
  }
}

void TDataEngine::ClearFunctionDefinitions() { FFunctionDefinitions.clear(); }

// The pointer refers into the vector, so it holds only until the definitions are next loaded or
// cleared.
const TFunctionDefinition* TDataEngine::GetFunctionDefinitionByPos(uint16_t FunctionIndex) const {
  // Zero is refused before the subtraction below. With three definitions, 3 gives element 2 and 4
  // gives null.
  if (FunctionIndex == 0 || FunctionIndex > FFunctionDefinitions.size()) return nullptr;
  return &FFunctionDefinitions[FunctionIndex - 1];
}

// Scans in the order the hook supplied, comparing names as stored, that is, after any cut to the
// length limit.
const TFunctionDefinition* TDataEngine::GetFunctionDefinitionByName(
    const std::string& NameOfFunction) const {
  for (const auto& definition : FFunctionDefinitions)
    if (CompareNoCase(definition.FunctionName, NameOfFunction) == 0) return &definition;
  return nullptr;
}

// ---- Triggers ----

void TDataEngine::Trigger(uint8_t TriggerType, TDataSession* DataSession,
                          TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                          int32_t RecordNumber, void* RecordBuffer,
                          const void* OldRecordBuffer) {
  // RecordBuffer is passed on writable, so a hook can change the record in place, while the old
  // record is read-only to it.
  if (!FTrigger) return;
  FTrigger.Callback(FTrigger.ClientData, TriggerType, DataSession, DataDirectory, DataCursor,
                    RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TDataEngine::Error(uint8_t ErrorType, TDataSession* DataSession,
                        TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                        int32_t RecordNumber, void* RecordBuffer, const std::exception& E,
                        uint8_t& Response) {
  // Response is left untouched without a hook, so the caller must set it to the answer it wants by
  // default before calling.
  if (!FError) return;
  FError.Callback(FError.ClientData, ErrorType, DataSession, DataDirectory, DataCursor,
                  RecordNumber, RecordBuffer, E, Response);
}

void TDataEngine::TransactionTrigger(uint8_t TriggerType, TDataSession* DataSession,
                                     TDataDirectory* DataDirectory,
                                     const std::vector<std::string>* Tables) {
  // A null Tables is passed through as it is, so the hook has to test it before reading any names.
  if (!FTransactionTrigger) return;
  FTransactionTrigger.Callback(FTransactionTrigger.ClientData, TriggerType, DataSession,
                               DataDirectory, Tables);
}

void TDataEngine::SQLTrigger(TDataSession* DataSession, TDataDirectory* DataDirectory,
                             uint8_t StatementType, const std::string& SQL,
                             double ExecutionTime, int32_t RowsAffected) {
  if (!FSQLTrigger) return;
  FSQLTrigger.Callback(FSQLTrigger.ClientData, DataSession, DataDirectory, StatementType, SQL,
                       ExecutionTime, RowsAffected);
}

}  // namespace kolvex
