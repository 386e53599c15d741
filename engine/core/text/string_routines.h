// Plain routines on 8-bit text shared by the storage engine, the expressions
// and the SQL engine: pieces of delimited text, character sets as text, trims,
// pads and copies.
//
// Positions are 1-based, as in the SQL functions built on them; a copy of
// more characters than a text holds returns what there is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/text/char_classes.h"

namespace kolvex {

// ---- Delimited text ----------------------------------------------------------

// S without carriage returns and line feeds.
std::string RemoveLineBreaks(std::string_view S);
// Takes the text before the first Delimiter out of Source into Piece, and
// leaves the text after it in Source; without a Delimiter in Source (an empty
// Delimiter never occurs) the whole of Source becomes Piece and Source empty.
void ExtractNextPiece(std::string& Source, std::string_view Delimiter, std::string& Piece);
// Strings becomes the pieces of S between Delimiters, in order; a trailing
// Delimiter adds no empty piece.
void SplitStrToStrings(std::string_view S, std::string_view Delimiter,
                       std::vector<std::string>& Strings);
// Dest becomes an item-by-item copy of Source with at least Source's capacity.
template <class T>
void CopyListItems(const std::vector<T>& Source, std::vector<T>& Dest) {
  Dest.clear();
  Dest.reserve(Source.capacity());
  Dest.insert(Dest.end(), Source.begin(), Source.end());
}

// The characters of codes 1-255 in Set, in code order.
std::string CharSetToStr(const TCharSet& Set);
// The set of the characters of S.
TCharSet StrToCharSet(std::string_view S);

// ---- Small text routines ---------------------------------------------------

// S without the blanks and control characters (codes 0-32) at either end.
std::string TrimStr(std::string_view S);
// S with Ch put before (or after) it until it is Len characters long.
std::string PadLeftStr(std::string_view S, int32_t Len, char Ch);
std::string PadRightStr(std::string_view S, int32_t Len, char Ch);
// S Count times over.
std::string ReplicateStr(std::string_view S, int32_t Count);
// The first N, the last N, or N characters from position From.
std::string CopyLeft(std::string_view S, int32_t N);
std::string CopyTail(std::string_view S, int32_t N);
std::string CopyMid(std::string_view S, int32_t From, int32_t N);
// Position of the first (or last) occurrence of Sub in S, 0 when none.
int32_t FirstPos(std::string_view Sub, std::string_view S);
int32_t LastPos(std::string_view Sub, std::string_view S);

}  // namespace kolvex
