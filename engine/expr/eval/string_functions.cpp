/*
 * Does the character work on zero-terminated texts through views and bounded copies. The trims
 * edit the caller's buffer in place. The routines that fill a destination span keep a running Used
 * count, which AppendBounded advances without letting it pass the last byte, so that Terminate can
 * close the text there. Replacing runs in two steps: the size is computed from the occurrence
 * count, then ReplaceSubStr walks the text with the same non-overlapping search, so the two must
 * go on matching alike.
 */
#include "engine/expr/eval/string_functions.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

// Appends Text to Dest at Used, as far as room before the terminator allows.
void AppendBounded(std::span<char> Dest, std::size_t& Used, std::string_view Text) {
  // Used never exceeds Dest.size() - 1, so Room cannot wrap below zero. With a span of 5 and Used
  // at 3, "abc" has Room 1: one character is copied and Used becomes 4, the terminator's place.
  // Text must not overlap Dest, as the copy is a memcpy.
  if (Dest.empty()) return;
  const std::size_t Room = Dest.size() - 1 - Used;
  const std::size_t Count = std::min(Room, Text.size());
  if (Count > 0) std::memcpy(Dest.data() + Used, Text.data(), Count);
  Used += Count;
}

void Terminate(std::span<char> Dest, std::size_t Used) {
  if (!Dest.empty()) Dest[Used] = '\0';
}

void CopyBounded(std::span<char> Dest, std::string_view Text) {
  std::size_t Used = 0;
  AppendBounded(Dest, Used, Text);
  Terminate(Dest, Used);
}

std::size_t ClampCount(int64_t N) {
  // Negative counts become 0 before the cast; cast directly, -1 would turn into the largest size_t
  // and select the whole text.
  return static_cast<std::size_t>(std::max<int64_t>(N, 0));
}

}  // namespace

char* TrimLeadingChar(char* Str, char Ch) {
  // A zero Ch would match the terminator, and the run loop would read on past the end of the text.
  if (Ch == '\0') return Str;
  const std::size_t Length = std::strlen(Str);
  std::size_t Run = 0;
  while (Str[Run] == Ch) ++Run;
  // The regions overlap, hence memmove; the + 1 takes the terminator along.
  std::memmove(Str, Str + Run, Length - Run + 1);
  return Str;
}

char* TrimTrailingChar(char* Str, char Ch) {
  if (Ch == '\0') return Str;
  std::size_t Length = std::strlen(Str);
  while (Length > 0 && Str[Length - 1] == Ch) --Length;
  Str[Length] = '\0';
  return Str;
}

char* TrimBothChar(char* Str, char Ch) {
  return TrimTrailingChar(TrimLeadingChar(Str, Ch), Ch);
}

void LeftChars(const char* Source, int64_t N, std::span<char> Dest) {
  const std::string_view Text(Source);
  CopyBounded(Dest, Text.substr(0, ClampCount(N)));
}

void RightChars(const char* Source, int64_t N, std::span<char> Dest) {
  const std::string_view Text(Source);
  const std::size_t Count = ClampCount(N);
  CopyBounded(Dest, Count > Text.size() ? std::string_view() : Text.substr(Text.size() - Count));
}

void RepeatString(const char* Source, int64_t N, std::span<char> Dest) {
  const std::string_view Piece(Source);
  std::size_t Used = 0;
  // Stops once the destination is full, so a huge count costs no more than
  // the buffer it fills.
  for (int64_t Copy = 0; Copy < N && !Piece.empty() && Used + 1 < Dest.size(); ++Copy)
    AppendBounded(Dest, Used, Piece);
  Terminate(Dest, Used);
}

int32_t SubStrPos(const char* Sub, const char* Str) {
  const std::string_view Search(Sub);
  if (Search.empty()) return 0;
  const std::size_t Found = std::string_view(Str).find(Search);
  return Found == std::string_view::npos ? 0 : static_cast<int32_t>(Found + 1);
}

int32_t SubStrOccurs(const char* Sub, const char* Str) {
  const std::string_view Search(Sub);
  const std::string_view Text(Str);
  if (Search.empty()) return 0;
  int32_t Count = 0;
  // The search resumes behind the whole match, so "aa" occurs once in "aaa".
  for (std::size_t At = Text.find(Search); At != std::string_view::npos;
       At = Text.find(Search, At + Search.size()))
    ++Count;
  return Count;
}

int64_t ReplacedStrLength(const char* Search, const char* Replacement, const char* Source) {
  const int64_t Occurrences = SubStrOccurs(Search, Source);
  // An empty Search has no occurrences, which leaves the plain source length. Replacing "b" by
  // "xyz" in "abcb" gives 4 + 2 x (3 - 1) = 8.
  return static_cast<int64_t>(std::strlen(Source)) +
         Occurrences * (static_cast<int64_t>(std::strlen(Replacement)) -
                        static_cast<int64_t>(std::strlen(Search)));
}

int32_t ReplaceResultSize(const char* Search, const char* Replacement, const char* Source) {
  const int64_t SourceSize = static_cast<int64_t>(std::strlen(Source)) + 1;
  const int64_t Limit = std::max<int64_t>(kMaxStringValueSize, SourceSize);
  return static_cast<int32_t>(
      std::clamp<int64_t>(ReplacedStrLength(Search, Replacement, Source) + 1, 1, Limit));
}

void ReplaceSubStr(const char* Search, const char* Replacement, const char* Source,
                   std::span<char> Dest) {
  const std::string_view Find(Search);
  const std::string_view With(Replacement);
  const std::string_view Text(Source);
  std::size_t Used = 0;
  std::size_t From = 0;
  // An empty Find would match at From again and again without advancing. Equal texts change
  // nothing, so the copy after the loop does the work.
  if (!Find.empty() && Find != With) {
    for (std::size_t At = Text.find(Find); At != std::string_view::npos;
         At = Text.find(Find, From)) {
      AppendBounded(Dest, Used, Text.substr(From, At - From));
      AppendBounded(Dest, Used, With);
      From = At + Find.size();
    }
  }
  AppendBounded(Dest, Used, Text.substr(From));
  Terminate(Dest, Used);
}

}  // namespace kolvex
