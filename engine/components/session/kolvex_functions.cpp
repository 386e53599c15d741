/*
 * Keeps the declarations of custom SQL functions as a collection of functions, each with its own
 * collection of parameters, and serves the calls made to them. Edits are allowed only while the
 * engine is inactive, because BuildDefinitions turns the declarations into the engine's own
 * records and the engine reads those when it starts. Entries may share a name; the first of them
 * then holds the result type that SetResultType changes for the others. At run time
 * CallCustomFunction turns the engine's record buffer into parameters, fires the event and
 * converts its answer to the declared type.
 */
#include "engine/components/session/kolvex_functions.h"

#include <span>
#include <utility>

#include "engine/components/params/kolvex_params.h"
#include "engine/components/params/param_images.h"
#include "engine/components/session/engine_instance.h"
#include "engine/components/session/kolvex_function_results.h"
#include "engine/core/base/data_types.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"

namespace kolvex {
namespace {

// The declarations are what the running engine resolves calls by.
void CheckFunctionsChangeable() {
  // The test is on the one engine of the process, so a function list that belongs to nobody is
  // also locked while that engine runs.
  GetEngineInstance().CheckInactive();
}

// Makes Target's items copies of Source's, each made with TItem's collection
// constructor and copied item by item through ItemOf.
template <typename TItem, typename TCollectionType, typename ItemOf>
void CopyCollectionItems(TCollectionType& Target, const TCollectionType& Source, ItemOf itemOf) {
  Target.BeginUpdate();
  try {
    // This would empty Source as well if both were the same collection, so the callers return on
    // self-assignment before they get here.
    Target.Clear();
    // The constructor enters each item in Target, which is why the pointer is not kept; the second
    // loop finds the items again by index.
    for (int i = 0; i < Source.Count(); ++i) new TItem(&Target);
    for (int i = 0; i < Source.Count(); ++i) itemOf(Target, i)->Assign(*itemOf(Source, i));
  } catch (...) {
    // Keeps BeginUpdate and EndUpdate paired when an item's Assign raises; the items made so far
    // stay in Target.
    Target.EndUpdate();
    throw;
  }
  Target.EndUpdate();
}

}  // namespace

// ---- TKolvexFunctionParam --------------------------------------------------

void TKolvexFunctionParam::SetDataType(TFieldType Value) {
  // An unchanged value returns before the check, so setting the same type again is accepted even
  // while the engine runs.
  if (Value == FDataType) return;
  CheckFunctionsChangeable();
  FDataType = Value;
  Changed(false);
}

void TKolvexFunctionParam::Assign(const TPersistent& Source) {
  const auto* param = dynamic_cast<const TKolvexFunctionParam*>(&Source);
  if (param == nullptr) return TCollectionItem::Assign(Source);
  CheckFunctionsChangeable();
  FDataType = param->FDataType;
  Changed(false);
}

// ---- TKolvexFunctionParams -------------------------------------------------

TKolvexFunctionParam* TKolvexFunctionParams::CreateFunctionParam(TFieldType DataType) {
  // Checked before the item is made: the check inside SetDataType would come too late, with the
  // new parameter already in the list.
  CheckFunctionsChangeable();
  auto* param = new TKolvexFunctionParam(this);
  param->SetDataType(DataType);
  return param;
}

void TKolvexFunctionParams::Assign(const TPersistent& Source) {
  const auto* other = dynamic_cast<const TKolvexFunctionParams*>(&Source);
  if (other == nullptr) return TCollection::Assign(Source);
  CheckFunctionsChangeable();
  if (other == this) return;
  CopyCollectionItems<TKolvexFunctionParam>(
      *this, *other, [](const TKolvexFunctionParams& params, int i) { return params.Items(i); });
}

bool TKolvexFunctionParams::IsEqual(const TKolvexFunctionParams& Other) const {
  if (Count() != Other.Count()) return false;
  // Parameters are compared by position and type, so (integer, string) does not equal (string,
  // integer).
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->DataType() != Other.Items(i)->DataType()) return false;
  }
  return true;
}

// ---- TKolvexFunction -------------------------------------------------------

TKolvexFunction::TKolvexFunction(TKolvexFunctions* Collection) : TCollectionItem(Collection) {}

TKolvexFunction& TKolvexFunction::Reference() {
  // as_const selects the const overload; without it this method would call itself forever. Casting
  // const away is sound because the result is this object or an item of its own collection.
  return const_cast<TKolvexFunction&>(std::as_const(*this).Reference());
}

const TKolvexFunction& TKolvexFunction::Reference() const {
  const auto* functions = static_cast<const TKolvexFunctions*>(Collection());
  if (functions == nullptr || FName.empty()) return *this;
  // The first entry with the name speaks for all of them: with "Total" at positions 0 and 2, the
  // reference of item 2 is item 0. An entry without a collection or a name stands for itself.
  const TKolvexFunction* first = functions->FindFunction(FName);
  return first != nullptr ? *first : *this;
}

void TKolvexFunction::SetName(const std::string& Value) {
  // The comparison is exact, so a change from "Total" to "TOTAL" counts as a change and needs an
  // inactive engine.
  if (Value == FName) return;
  CheckFunctionsChangeable();
  FName = Value;
  Changed(false);
}

void TKolvexFunction::SetResultType(TFieldType Value) {
  TKolvexFunction& reference = Reference();
  // Compared with the type held by the reference, since that is the field about to be written, not
  // this entry's own.
  if (Value == reference.FResultType) return;
  CheckFunctionsChangeable();
  reference.FResultType = Value;
  reference.Changed(false);
}

void TKolvexFunction::Assign(const TPersistent& Source) {
  const auto* function = dynamic_cast<const TKolvexFunction*>(&Source);
  if (function == nullptr) return TCollectionItem::Assign(Source);
  CheckFunctionsChangeable();
  // Written straight to this entry's field; SetResultType could redirect it to another entry of
  // the same name.
  FResultType = function->ResultType();
  FName = function->FName;
  FFunctionParams.Assign(function->FFunctionParams);
  Changed(false);
}

std::string TKolvexFunction::DisplayName() const {
  return FName.empty() ? "TKolvexFunction" : FName;
}

// ---- TKolvexFunctions ------------------------------------------------------

TKolvexFunction* TKolvexFunctions::CreateFunction(TFieldType ResultType,
                                                  const std::string& FunctionName) {
  CheckFunctionsChangeable();
  auto* function = new TKolvexFunction(this);
  // The name must come first, since SetResultType finds its target by name. If "Total" already
  // exists, the type given here is stored in that earlier entry.
  function->SetName(FunctionName);
  function->SetResultType(ResultType);
  return function;
}

TKolvexFunction* TKolvexFunctions::FindFunction(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i) {
    // The search runs in list order and stops at the first match, which Reference relies on.
    if (SameFieldName(Function(i)->Name(), Name)) return Function(i);
  }
  return nullptr;
}

TKolvexFunction* TKolvexFunctions::FunctionByName(const std::string& Name) const {
  TKolvexFunction* function = FindFunction(Name);
  if (function == nullptr) DatabaseErrorFmt("Function '%s' not found", Name, FOwner);
  return function;
}

bool TKolvexFunctions::IsEqual(const TKolvexFunctions& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->Name() != Other.Items(i)->Name() ||
        Items(i)->ResultType() != Other.Items(i)->ResultType()) {
      return false;
    }
  }
  return true;
}

void TKolvexFunctions::Assign(const TPersistent& Source) {
  const auto* other = dynamic_cast<const TKolvexFunctions*>(&Source);
  if (other == nullptr) return TCollection::Assign(Source);
  CheckFunctionsChangeable();
  if (other == this) return;
  CopyCollectionItems<TKolvexFunction>(*this, *other, [](const TKolvexFunctions& functions, int i) {
    return functions.Function(i);
  });
}

void TKolvexFunctions::BuildDefinitions(std::vector<TFunctionDefinition>& Definitions) const {
  if (static_cast<std::size_t>(Count()) > kMaxFunctionDefinitions) {
    DatabaseError("Too many custom functions", FOwner);
  }
  // Built aside and moved out at the end, so an error raised on the way leaves the caller's
  // Definitions as they were.
  std::vector<TFunctionDefinition> built;
  for (int i = 0; i < Count(); ++i) {
    const TKolvexFunction& function = *Function(i);
    TFunctionDefinition& definition = built.emplace_back();
    definition.FunctionName = function.Name().substr(0, TFunctionDefinition::kMaxNameLength);
    const TParamEngineType resultType = EngineTypeOfFieldType(function.ResultType());
    if (resultType.DataType == kDataTypeUnknown) {
      DatabaseErrorFmt("No function result type for function '%s'", function.Name(), FOwner);
    }
    definition.ResultType = resultType.DataType;
    definition.ResultSubType = resultType.SubType;
    const TKolvexFunctionParams& params = function.Params();
    // Must precede the narrowing to uint8_t and the writes into ParamDefinitions below, which have
    // no bounds check of their own.
    if (static_cast<std::size_t>(params.Count()) > TFunctionDefinition::kMaxParams) {
      DatabaseErrorFmt("Too many parameters for function '%s'", function.Name(), FOwner);
    }
    definition.ParamCount = static_cast<uint8_t>(params.Count());
    for (int k = 0; k < params.Count(); ++k) {
      const TParamEngineType paramType = EngineTypeOfFieldType(params.Items(k)->DataType());
      if (paramType.DataType == kDataTypeUnknown) {
        DatabaseErrorFmt("Function parameter data type missing for function '%s'", function.Name(),
                         FOwner);
      }
      definition.ParamDefinitions[k] = {paramType.DataType, paramType.SubType};
    }
  }
  Definitions = std::move(built);
}

std::optional<std::vector<uint8_t>> CallCustomFunction(
    void* Sender, const TCustomFunctionEvent& Event, const std::string& FunctionName,
    uint16_t InParamCount, const TFieldDefinition* InParamDefinitions, const void* InRecordBuffer,
    uint8_t ResultDataType, uint8_t ResultSubType) {
  // With no handler assigned, the call yields NULL and the record buffer is not read.
  if (!Event) return std::nullopt;
  TKolvexParams params;
  // For a function without parameters neither pointer is touched, so both may be null.
  if (InParamCount > 0) {
    params.SetParamDefinitions(std::span(InParamDefinitions, InParamCount),
                               static_cast<const uint8_t*>(InRecordBuffer));
  }
  // Starts as NULL, so a handler that leaves the result alone makes the function return NULL.
  Variant result = Variant::Null();
  Event(Sender, FunctionName, params, result);
  return FunctionResultImage(result, ResultDataType, ResultSubType);
}

}  // namespace kolvex
