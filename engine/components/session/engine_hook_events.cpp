/*
 * Links the engine's hook callbacks to the events a program assigns on the engine instance. A
 * setter stores the event in FHookEvents and, through AssignHookEvent, registers a plain function
 * with the instance as client data; when the engine calls that function, it finds the instance
 * again and fires the stored event with it as Sender. Clearing an event takes the function out of
 * the engine, which is why these functions don't test for an empty event. The list of custom
 * functions is answered from the instance's Functions instead and has no event.
 */
#include "engine/components/session/engine_hook_events.h"

#include "engine/components/session/engine_instance.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

// The pointer must have been registered as a TKolvexEngineInstance*, as AssignHookEvent and
// InstallFunctionListHook do; the cast cannot check it.
TKolvexEngineInstance& InstanceOfHook(void* ClientData) {
  return *static_cast<TKolvexEngineInstance*>(ClientData);
}

// The event has no result of its own, so true only means that it returned; an event reports
// failure by raising, and the exception passes through here to the engine.
bool CryptoInitThroughEvent(void* ClientData, const void* Key, int32_t KeyLen,
                            TCryptoContext& OutData, int32_t& OutDataBytes) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnCryptoInit()(&instance, Key, KeyLen, OutData, OutDataBytes);
  return true;
}

bool EncryptBlockThroughEvent(void* ClientData, void* Data, void* BlockBuffer) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnEncryptBlock()(&instance, Data, BlockBuffer);
  return true;
}

bool DecryptBlockThroughEvent(void* ClientData, void* Data, void* BlockBuffer) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnDecryptBlock()(&instance, Data, BlockBuffer);
  return true;
}

bool CryptoResetThroughEvent(void* ClientData, void* Data) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnCryptoReset()(&instance, Data);
  return true;
}

// The event writes straight into the engine's vector, so the size it leaves there is the size of
// the result.
bool CompressThroughEvent(void* ClientData, const void* InBuffer, int32_t InBytes, uint8_t Level,
                          std::vector<uint8_t>& OutBuffer) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnCompress()(&instance, InBuffer, InBytes, Level, OutBuffer);
  return true;
}

bool DecompressThroughEvent(void* ClientData, const void* InBuffer, int32_t InBytes,
                            std::vector<uint8_t>& OutBuffer) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnDecompress()(&instance, InBuffer, InBytes, OutBuffer);
  return true;
}

bool TextIndexFilterThroughEvent(void* ClientData, const std::string& TableName,
                                 const std::string& FieldName, std::string& TextToIndex) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnTextIndexFilter()(&instance, TableName, FieldName, TextToIndex);
  return true;
}

// The decision on the token travels in Include, not in the result: a handler that leaves Include
// alone keeps the value the engine passed in.
bool TextIndexTokenFilterThroughEvent(void* ClientData, const std::string& TableName,
                                      const std::string& FieldName,
                                      const std::string& TextIndexToken, bool& Include) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  instance.OnTextIndexTokenFilter()(&instance, TableName, FieldName, TextIndexToken, Include);
  return true;
}

// The definitions are built anew at each request, so functions changed since the last one are
// picked up.
bool ListFunctionsOfInstance(void* ClientData, std::vector<TFunctionDefinition>& FunctionDefinitions) {
  InstanceOfHook(ClientData).Functions().BuildDefinitions(FunctionDefinitions);
  return true;
}

bool CustomFunctionThroughEvent(void* ClientData, const std::string& FunctionName,
                                uint16_t InParamCount, const TFieldDefinition* InParamDefinitions,
                                const void* InRecordBuffer, uint8_t ResultDataType,
                                uint8_t ResultSubType,
                                std::optional<std::vector<uint8_t>>& ResultBuffer) {
  TKolvexEngineInstance& instance = InstanceOfHook(ClientData);
  // The optional is replaced as a whole, so when the call gives no value, whatever the engine had
  // in ResultBuffer is dropped too.
  ResultBuffer = CallCustomFunction(&instance, instance.OnCustomFunction(), FunctionName,
                                    InParamCount, InParamDefinitions, InRecordBuffer,
                                    ResultDataType, ResultSubType);
  return true;
}

// Stores Value in Slot and installs Handler in the engine while the event is
// assigned; a cleared event gives the hook back to the engine's own routine.
template <typename Event, typename Routine>
void AssignHookEvent(TKolvexEngineInstance& Instance, Event& Slot, Event Value,
                     void (TDataEngine::*Installer)(void*, Routine*), Routine* Handler) {
  // Routine is deduced from both the installer and the handler, so pairing a setter with a
  // function of another hook's signature does not compile.
  Slot = std::move(Value);
  // Slot is tested rather than Value, whose content is unspecified once it has been moved from.
  if (Slot) {
    (Instance.Handle().*Installer)(&Instance, Handler);
  } else {
    (Instance.Handle().*Installer)(nullptr, nullptr);
  }
}

}  // namespace

// ClearHookEvents does not touch this hook, so it survives SetDefaults, and the instance's
// destructor has to remove it by itself.
void InstallFunctionListHook(TKolvexEngineInstance& Instance) {
  Instance.Handle().SetGetCustomFunctionsCallback(&Instance, &ListFunctionsOfInstance);
}

// Like the other event setters here, this does not require an inactive engine, unlike the setters
// of the engine settings.
void TKolvexEngineInstance::SetOnCryptoInit(TCryptoInitEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnCryptoInit, std::move(Value), &TDataEngine::SetCryptoInitCallback,
                  &CryptoInitThroughEvent);
}

void TKolvexEngineInstance::SetOnEncryptBlock(TEncryptBlockEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnEncryptBlock, std::move(Value),
                  &TDataEngine::SetEncryptBlockCallback, &EncryptBlockThroughEvent);
}

void TKolvexEngineInstance::SetOnDecryptBlock(TDecryptBlockEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnDecryptBlock, std::move(Value),
                  &TDataEngine::SetDecryptBlockCallback, &DecryptBlockThroughEvent);
}

void TKolvexEngineInstance::SetOnCryptoReset(TCryptoResetEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnCryptoReset, std::move(Value),
                  &TDataEngine::SetCryptoResetCallback, &CryptoResetThroughEvent);
}

void TKolvexEngineInstance::SetOnCompress(TCompressEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnCompress, std::move(Value), &TDataEngine::SetCompressCallback,
                  &CompressThroughEvent);
}

void TKolvexEngineInstance::SetOnDecompress(TDecompressEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnDecompress, std::move(Value),
                  &TDataEngine::SetDecompressCallback, &DecompressThroughEvent);
}

void TKolvexEngineInstance::SetOnTextIndexFilter(TTextIndexFilterEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnTextIndexFilter, std::move(Value),
                  &TDataEngine::SetTextIndexFilterCallback, &TextIndexFilterThroughEvent);
}

void TKolvexEngineInstance::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnTextIndexTokenFilter, std::move(Value),
                  &TDataEngine::SetTextIndexTokenFilterCallback, &TextIndexTokenFilterThroughEvent);
}

void TKolvexEngineInstance::SetOnCustomFunction(TCustomFunctionEvent Value) {
  AssignHookEvent(*this, FHookEvents.OnCustomFunction, std::move(Value),
                  &TDataEngine::SetCustomFunctionCallback, &CustomFunctionThroughEvent);
}

// Goes through the setters instead of assigning an empty THookEvents: that would leave the
// functions registered, and the engine's next call would fire an empty std::function, which throws
// std::bad_function_call. An event added to THookEvents needs its line here as well.
void TKolvexEngineInstance::ClearHookEvents() {
  SetOnCryptoInit(nullptr);
  SetOnEncryptBlock(nullptr);
  SetOnDecryptBlock(nullptr);
  SetOnCryptoReset(nullptr);
  SetOnCompress(nullptr);
  SetOnDecompress(nullptr);
  SetOnTextIndexFilter(nullptr);
  SetOnTextIndexTokenFilter(nullptr);
  SetOnCustomFunction(nullptr);
}

}  // namespace kolvex
