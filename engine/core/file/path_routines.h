// Path and file-name rules of database directories and table names.
//
// Names given to the engine use "\" as path delimiter; "/" is accepted as
// its equal wherever a routine looks for a delimiter, and the routines that
// add one add "\". ":" ends a drive and "." starts an extension. Blanks and
// control characters at either end of a name are never part of it: the
// routines that say "trimmed" drop them first (TrimStr).
#pragma once

#include <string>
#include <string_view>

namespace kolvex {

// Path with every "/" replaced by "\".
std::string ToBackslashPath(std::string_view Path);

// Trimmed Path with "\" appended when it is not empty and does not already
// end with "\" or "/".
std::string AddTrailingBackslash(std::string_view Path);
// Trimmed Path without one trailing (or leading) "\" or "/".
std::string RemoveTrailingBackslash(std::string_view Path);
std::string RemoveLeadingBackslash(std::string_view Path);
// Trimmed Path without all its trailing (or leading) "\" and "/".
std::string RemoveTrailingBackslashes(std::string_view Path);
std::string RemoveLeadingBackslashes(std::string_view Path);
// Both of the above.
std::string TrimBackslashes(std::string_view Path);

// Whether Name holds a drive or a directory: a ":", "\" or "/".
bool ContainsPathInfo(std::string_view Name);
// Whether Name, without its leading and trailing delimiters, is "Memory" in
// any letter case: the in-memory database.
bool IsMemoryDatabaseName(std::string_view Name);

// FileName without its extension, the text from the last "." on when that
// "." comes after the last "\" or "/". With a non-empty Ext (".dat", with its
// dot) only an extension equal to Ext, without regard to case, is removed.
std::string RemoveFileExt(std::string_view FileName, std::string_view Ext = {});
// Trimmed FileName with NewExt in place of its extension when that equals
// Ext (without regard to case; an empty Ext equals a missing extension),
// else with NewExt appended.
std::string ForceFileExt(std::string_view FileName, std::string_view Ext, std::string_view NewExt);
// The file name of Path: the text after its last "\", "/" or ":".
std::string ExtractFileName(std::string_view Path);
// ExtractFileName, then RemoveFileExt with Ext.
std::string ExtractFileNameNoExt(std::string_view Path, std::string_view Ext = {});

}  // namespace kolvex
