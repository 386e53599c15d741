// The custom SQL functions a program adds to the engine: each a name, a
// result type and a list of parameter types, declared on the engine
// component and computed by its OnCustomFunction event.
//
// The declarations are fixed while the engine runs: every change of the
// collection, a function, its parameter list or a parameter's type raises
// "Cannot perform this operation when the engine is active" then. The
// engine reads them each time it starts (BuildDefinitions); a function with
// no result type or a parameter with no type stops the start with
// "No function result type for function '%s'" or "Function parameter data
// type missing for function '%s'".
//
// Shared names: as with query parameters, Items(i) returns the first
// function of that name (without regard to case), and a function's result
// type is read and written through it.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/process/engine_hooks.h"
#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace kolvex {

class TKolvexFunction;
class TKolvexFunctions;
class TKolvexParams;

// Result is Null on entry; left Null (or set to Null) the call's value is
// NULL. FunctionName is in upper case, as the SQL evaluator passes it.
using TCustomFunctionEvent =
    std::function<void(void* Sender, const std::string& FunctionName, TKolvexParams& FunctionParams,
                       Variant& Result)>;

class TKolvexFunctionParam : public TCollectionItem {
 public:
  explicit TKolvexFunctionParam(TCollection* Collection) : TCollectionItem(Collection) {}

  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  void Assign(const TPersistent& Source) override;

 private:
  TFieldType FDataType = ftUnknown;
};

class TKolvexFunctionParams : public TCollection {
 public:
  explicit TKolvexFunctionParams(TKolvexFunction* Owner) : FOwner(Owner) {}

  TKolvexFunctionParam* Items(int Index) const {
    return static_cast<TKolvexFunctionParam*>(Item(Index));
  }
  TKolvexFunctionParam* CreateFunctionParam(TFieldType DataType);
  void Assign(const TPersistent& Source) override;
  // Same count and the same types in order.
  bool IsEqual(const TKolvexFunctionParams& Other) const;
  TKolvexFunction* Function() const { return FOwner; }

 private:
  TKolvexFunction* FOwner;
};

class TKolvexFunction : public TCollectionItem {
 public:
  explicit TKolvexFunction(TKolvexFunctions* Collection);

  // The first function of this name in the collection (itself when unnamed).
  TKolvexFunction& Reference();
  const TKolvexFunction& Reference() const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  TFieldType ResultType() const { return Reference().FResultType; }
  void SetResultType(TFieldType Value);
  TKolvexFunctionParams& Params() { return FFunctionParams; }
  const TKolvexFunctionParams& Params() const { return FFunctionParams; }
  void SetParams(const TKolvexFunctionParams& Value) { FFunctionParams.Assign(Value); }

  // From a function: result type, name and parameters.
  void Assign(const TPersistent& Source) override;
  // The name; "TKolvexFunction" for an unnamed one.
  std::string DisplayName() const override;

 private:
  std::string FName;
  TFieldType FResultType = ftUnknown;
  TKolvexFunctionParams FFunctionParams{this};
};

class TKolvexFunctions : public TCollection {
 public:
  // Owner: the context of the collection's errors; not owned, may be none.
  explicit TKolvexFunctions(TComponent* Owner) : FOwner(Owner) {}

  // The reference of the function at Index.
  TKolvexFunction* Items(int Index) const { return &Function(Index)->Reference(); }
  // The function at Index itself.
  TKolvexFunction* Function(int Index) const { return static_cast<TKolvexFunction*>(Item(Index)); }
  TKolvexFunction* CreateFunction(TFieldType ResultType, const std::string& FunctionName);
  // The first function of that name, without regard to case, or nullptr.
  TKolvexFunction* FindFunction(const std::string& Name) const;
  // The same; raises "Function '%s' not found" when there is none.
  TKolvexFunction* FunctionByName(const std::string& Name) const;
  // Same count, and pairwise the same name (exactly) and result type.
  bool IsEqual(const TKolvexFunctions& Other) const;
  void Assign(const TPersistent& Source) override;
  TComponent* GetOwner() const override { return FOwner; }

  // The engine's definitions of the functions in order, replacing
  // Definitions. Raises as the header says; more than
  // kMaxFunctionDefinitions functions, or more than
  // TFunctionDefinition::kMaxParams parameters of one, are refused with
  // "Too many custom functions" or "Too many parameters for function '%s'".
  void BuildDefinitions(std::vector<TFunctionDefinition>& Definitions) const;

 private:
  TComponent* FOwner;
};

// The engine's answer for one call: the arguments as a parameter list for
// Event, and its result in the declared type (kolvex_function_results.h).
std::optional<std::vector<uint8_t>> CallCustomFunction(
    void* Sender, const TCustomFunctionEvent& Event, const std::string& FunctionName,
    uint16_t InParamCount, const TFieldDefinition* InParamDefinitions, const void* InRecordBuffer,
    uint8_t ResultDataType, uint8_t ResultSubType);

}  // namespace kolvex
