/*
 * Splits, joins and normalizes path text purely as strings, without touching the file system. The
 * private helpers work on views and only narrow them; the public functions trim the input where
 * the rule calls for it, pass it through a helper and copy the outcome into a new string. The
 * extension functions share one notion of where an extension starts, so removing and replacing
 * agree on names with dotted folders.
 */
#include "engine/core/file/path_routines.h"

#include <algorithm>

#include "engine/core/text/locale_compare.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/text/string_routines.h"

namespace kolvex {
namespace {

bool IsPathDelimiter(char Ch) {
  return Ch == PathDelimiter || Ch == AltPathDelimiter;
}

std::string_view DropLeadingDelimiters(std::string_view Path, bool All) {
  while (!Path.empty() && IsPathDelimiter(Path.front())) {
    Path.remove_prefix(1);
    if (!All) break;
  }
  return Path;
}

std::string_view DropTrailingDelimiters(std::string_view Path, bool All) {
  while (!Path.empty() && IsPathDelimiter(Path.back())) {
    Path.remove_suffix(1);
    if (!All) break;
  }
  return Path;
}

// Position of the "." that starts FileName's extension, npos when it has none.
std::size_t ExtensionStart(std::string_view FileName) {
  const std::size_t Dot = FileName.rfind(ExtensionSeparator);
  if (Dot == std::string_view::npos) {
    return Dot;
  }
  // A dot in a folder name starts no extension: in "v1.2\orders" the last dot is at 2, but a
  // delimiter follows it, so the result is npos.
  const bool DelimiterAfterDot = std::any_of(FileName.begin() + static_cast<std::ptrdiff_t>(Dot),
                                             FileName.end(), IsPathDelimiter);
  return DelimiterAfterDot ? std::string_view::npos : Dot;
}

std::string_view ExtensionOf(std::string_view FileName) {
  const std::size_t Start = ExtensionStart(FileName);
  return Start == std::string_view::npos ? std::string_view() : FileName.substr(Start);
}

}  // namespace

std::string ToBackslashPath(std::string_view Path) {
  std::string Result(Path);
  std::replace(Result.begin(), Result.end(), AltPathDelimiter, PathDelimiter);
  return Result;
}

std::string AddTrailingBackslash(std::string_view Path) {
  std::string Result = TrimStr(Path);
  if (!Result.empty() && !IsPathDelimiter(Result.back())) {
    Result += PathDelimiter;
  }
  return Result;
}

std::string RemoveTrailingBackslash(std::string_view Path) {
  // The view points into the trimmed temporary, which lives until the end of this expression; the
  // copy must be made here.
  return std::string(DropTrailingDelimiters(TrimStr(Path), false));
}

std::string RemoveLeadingBackslash(std::string_view Path) {
  return std::string(DropLeadingDelimiters(TrimStr(Path), false));
}

std::string RemoveTrailingBackslashes(std::string_view Path) {
  return std::string(DropTrailingDelimiters(TrimStr(Path), true));
}

std::string RemoveLeadingBackslashes(std::string_view Path) {
  return std::string(DropLeadingDelimiters(TrimStr(Path), true));
}

std::string TrimBackslashes(std::string_view Path) {
  const std::string Trimmed = TrimStr(Path);
  return std::string(DropTrailingDelimiters(DropLeadingDelimiters(Trimmed, true), true));
}

bool ContainsPathInfo(std::string_view Name) {
  return std::any_of(Name.begin(), Name.end(),
                     [](char Ch) { return Ch == DriveDelimiter || IsPathDelimiter(Ch); });
}

bool IsMemoryDatabaseName(std::string_view Name) {
  return CompareNoCase(TrimBackslashes(Name), "Memory") == 0;
}

std::string RemoveFileExt(std::string_view FileName, std::string_view Ext) {
  const std::size_t Start = ExtensionStart(FileName);
  // The extension compared includes its dot, so an Ext of "dat" never matches "orders.dat".
  if (Start == std::string_view::npos ||
      (!Ext.empty() && CompareNoCase(FileName.substr(Start), Ext) != 0)) {
    return std::string(FileName);
  }
  return std::string(FileName.substr(0, Start));
}

std::string ForceFileExt(std::string_view FileName, std::string_view Ext, std::string_view NewExt) {
  std::string Result = TrimStr(FileName);
  if (CompareNoCase(ExtensionOf(Result), Ext) == 0) {
    // An empty Ext matches a name without an extension; ExtensionStart is then npos, and the min
    // keeps the whole name. With Ext ".dat" and NewExt ".idx", "orders.DAT" becomes "orders.idx",
    // but "orders.bak" becomes "orders.bak.idx".
    Result.resize(std::min(Result.size(), ExtensionStart(Result)));
  }
  return Result += NewExt;
}

std::string ExtractFileName(std::string_view Path) {
  // The closing zero is required, as find_last_of reads this array as a C string.
  constexpr char kNameDelimiters[] = {PathDelimiter, AltPathDelimiter, DriveDelimiter, '\0'};
  const std::size_t NameStart = Path.find_last_of(kNameDelimiters);
  // A path that ends in a delimiter yields an empty name; "C:orders.dat" yields "orders.dat".
  return std::string(NameStart == std::string_view::npos ? Path : Path.substr(NameStart + 1));
}

std::string ExtractFileNameNoExt(std::string_view Path, std::string_view Ext) {
  return RemoveFileExt(ExtractFileName(Path), Ext);
}

}  // namespace kolvex
