// The engine instance's locale and full-text word calls: the engine's own,
// with character sets given and returned as the strings of their characters.
#include "engine/components/session/engine_instance.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/string_routines.h"
#include "platform/dataset/string_list.h"

namespace kolvex {

// None of the locale calls checks Active here. The list they read is built when the engine starts,
// so an answer given before then is whatever the engine itself returns.
bool TKolvexEngineInstance::IsValidLocale(int32_t LocaleID) const { return FHandle.IsValidLocale(LocaleID); }

bool TKolvexEngineInstance::IsValidLocaleConstant(const std::string& LocaleConstant) const {
  return FHandle.IsValidLocaleConstant(LocaleConstant);
}

int32_t TKolvexEngineInstance::ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
  return FHandle.ConvertLocaleConstantToID(LocaleConstant);
}

std::string TKolvexEngineInstance::ConvertIDToLocaleConstant(int32_t LocaleID) const {
  return FHandle.ConvertIDToLocaleConstant(LocaleID);
}

void TKolvexEngineInstance::GetLocaleNames(TStringList& List) const {
  List.BeginUpdate();
  // Earlier contents are dropped, so the list is replaced, not added to.
  List.Clear();
  for (const auto& [name, localeID] : FHandle.GetLocaleNames()) List.Add(name);
  List.EndUpdate();
}

void TKolvexEngineInstance::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                          const std::string& WordBuffer, TLocaleStringList& WordList,
                                          const std::string& SpaceChars, const std::string& IncludeChars,
                                          bool Occurrences, bool PartialWords) {
  // Both strings become sets before the engine sees them, so the order and repetition of
  // characters carry no meaning: ",;" and ";,," select the same separators.
  FHandle.BuildWordList(TableName, FieldName, WordBuffer, WordList, StrToCharSet(SpaceChars),
                        StrToCharSet(IncludeChars), Occurrences, PartialWords);
}

// Works without the state of any instance, unlike the calls above, which go through FHandle.
void TKolvexEngineInstance::GetDefaultTextIndexParams(TLocaleStringList& StopWordsList,
                                                      std::string& TextSpaceChars,
                                                      std::string& TextIncludeChars) {
  TCharSet spaceSet = StrToCharSet(TextSpaceChars);
  TCharSet includeSet = StrToCharSet(TextIncludeChars);
  TDataEngine::GetDefaultTextIndexParams(StopWordsList, spaceSet, includeSet);
  // The strings are rebuilt from the sets and so lose the order they came in with: a set of comma,
  // space and tab comes back as tab (9), space (32), comma (44).
  TextSpaceChars = CharSetToStr(spaceSet);
  TextIncludeChars = CharSetToStr(includeSet);
}

}  // namespace kolvex
