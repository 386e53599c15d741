#include "engine/components/session/engine_component.h"

namespace kolvex {

TKolvexEngine::TKolvexEngine(TComponent* AOwner) : TComponent(AOwner), FInstance(GetEngineInstance()) {
  // A form being designed starts from the engine's defaults: the engine
  // component it adds next to the default one resets the shared engine.
  if (AOwner != nullptr && AOwner->IsDesigning() && FInstance.FEngineComponentCount == 1) {
    FInstance.SetActive(false);
    FInstance.SetDefaults();
  }
  ++FInstance.FEngineComponentCount;
}

TKolvexEngine::TKolvexEngine(TKolvexEngineInstance& Instance) : TComponent(nullptr), FInstance(Instance) {
  ++FInstance.FEngineComponentCount;
}

TKolvexEngine::~TKolvexEngine() { --FInstance.FEngineComponentCount; }

void TKolvexEngine::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    FInstance.SetActive(false);
    return;
  }
  FInstance.SetActive(Value);
}

void TKolvexEngine::Loaded() {
  TComponent::Loaded();
  if (!FStreamedActive.has_value()) return;
  const bool streamedActive = *FStreamedActive;
  FStreamedActive.reset();
  FInstance.SetActive(streamedActive);
}

TKolvexEngine& GetDefaultEngine() { return *GetEngineInstance().FDefaultEngine; }

}  // namespace kolvex
