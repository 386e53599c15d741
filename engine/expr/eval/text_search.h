// TEXTSEARCH and TEXTOCCURS on one value: the words of a search text looked
// up among the words of a column value, split by the engine's word splitter
// (TDataEngine::BuildWordList) with the default text-index parameters
// (stop words, space and include characters). Words compare under the
// locale without regard to case; a search word ending in "*" matches every
// value word that starts with the text before it; a stop word in the search
// text is ignored. The value passes through the text-index filter hook first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

// True when every search word is found in the value (also when the search
// text has no words but stop words).
bool TextSearchValue(const std::string& TableName, const std::string& FieldName,
                     std::string_view SearchText, std::string_view ValueText, int32_t LocaleID);
// The sum over the search words of the occurrences of the value words they
// match.
int32_t TextOccursValue(const std::string& TableName, const std::string& FieldName,
                        std::string_view SearchText, std::string_view ValueText, int32_t LocaleID);

}  // namespace kolvex
