/*
 * Checks the string routines that clean up, test and split file paths, through tables of inputs
 * and expected results. Backslash, slash and, where a drive is named, the colon all count as
 * delimiters on every platform, so the same cases hold everywhere. The extension routines share
 * one rule: only a dot in the last part of the path starts an extension, and a given extension
 * must match before it is removed.
 */
#include "engine/core/file/path_routines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kolvex {
namespace {

// Routine only labels a failure; Apply is what runs.
struct TPathCase {
  const char* Routine;
  std::function<std::string(std::string_view)> Apply;
  std::string Input;
  std::string Expected;
};

TEST(PathRoutines, DelimiterRoutines) {
  // Lambdas give the routines one common type for the table.
  const auto Trailing = [](std::string_view P) { return RemoveTrailingBackslash(P); };
  const auto Leading = [](std::string_view P) { return RemoveLeadingBackslash(P); };
  const auto AllTrailing = [](std::string_view P) { return RemoveTrailingBackslashes(P); };
  const auto AllLeading = [](std::string_view P) { return RemoveLeadingBackslashes(P); };
  const auto Add = [](std::string_view P) { return AddTrailingBackslash(P); };
  const auto Both = [](std::string_view P) { return TrimBackslashes(P); };
  const auto ToBackslash = [](std::string_view P) { return ToBackslashPath(P); };
  // Outer blanks are trimmed before delimiters are looked at. The singular routines then take off
  // one delimiter, so two trailing ones leave one, while the plural ones take off the whole run,
  // mixed slashes included. Adding leaves a path alone that already ends in either slash, and a
  // blank path stays empty instead of becoming a root.
  const TPathCase Cases[] = {
      {"ToBackslashPath", ToBackslash, "db/sub\\t/x", "db\\sub\\t\\x"},
      {"AddTrailingBackslash", Add, " C:\\data ", "C:\\data\\"},
      {"AddTrailingBackslash", Add, "C:\\data\\", "C:\\data\\"},
      {"AddTrailingBackslash", Add, "/tmp/data/", "/tmp/data/"},
      {"AddTrailingBackslash", Add, "   ", ""},
      {"RemoveTrailingBackslash", Trailing, " data\\\\ ", "data\\"},
      {"RemoveTrailingBackslash", Trailing, "data/", "data"},
      {"RemoveTrailingBackslash", Trailing, "data", "data"},
      {"RemoveLeadingBackslash", Leading, "\\\\data", "\\data"},
      {"RemoveLeadingBackslash", Leading, "\t/data", "data"},
      {"RemoveTrailingBackslashes", AllTrailing, "data\\/\\ ", "data"},
      {"RemoveLeadingBackslashes", AllLeading, " \\/\\data\\", "data\\"},
      {"TrimBackslashes", Both, " \\\\data\\sub// ", "data\\sub"},
      {"TrimBackslashes", Both, "\\/\\", ""},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Case.Apply(Case.Input), Case.Expected)
        << Case.Routine << "(\"" << Case.Input << "\")";
  }
}

TEST(PathRoutines, NameTests) {
  // A drive colon alone is path information; a dot is not.
  EXPECT_TRUE(ContainsPathInfo("C:orders"));
  EXPECT_TRUE(ContainsPathInfo("db\\orders"));
  EXPECT_TRUE(ContainsPathInfo("db/orders"));
  EXPECT_FALSE(ContainsPathInfo("orders.dat"));

  // The name is compared without regard to case, after outer blanks and delimiters are dropped. A
  // delimiter inside, as in a folder before the name, makes it an ordinary path.
  EXPECT_TRUE(IsMemoryDatabaseName("\\MEMORY\\"));
  EXPECT_TRUE(IsMemoryDatabaseName("memory"));
  EXPECT_TRUE(IsMemoryDatabaseName(" /Memory/ "));
  EXPECT_FALSE(IsMemoryDatabaseName("Memory2"));
  EXPECT_FALSE(IsMemoryDatabaseName("db\\Memory"));
  EXPECT_FALSE(IsMemoryDatabaseName(""));
}

TEST(PathRoutines, ExtensionRoutines) {
  struct TCase {
    std::string FileName;
    std::string Ext;
    std::string Expected;
  };
  // An empty Ext removes whatever extension there is, but only the last one, so "orders.tar.gz"
  // keeps ".tar". A given Ext is removed only when it matches, ignoring case.
  const TCase RemoveCases[] = {
      {"orders.dat", "", "orders"},
      {"orders.DAT", ".dat", "orders"},
      {"orders.idx", ".dat", "orders.idx"},
      {"orders.tar.gz", "", "orders.tar"},
      {"C:\\data.dir\\orders", "", "C:\\data.dir\\orders"},  // the dot is in a folder name
      {"/tmp/data.dir/orders", "", "/tmp/data.dir/orders"},
      {"C:\\data.dir\\orders.dat", "", "C:\\data.dir\\orders"},
      {"orders.", "", "orders"},
      {"orders", ".dat", "orders"},
  };
  for (const auto& Case : RemoveCases) {
    EXPECT_EQ(RemoveFileExt(Case.FileName, Case.Ext), Case.Expected)
        << "RemoveFileExt(\"" << Case.FileName << "\", \"" << Case.Ext << "\")";
  }

  struct TForceCase {
    std::string FileName;
    std::string Ext;
    std::string NewExt;
    std::string Expected;
  };
  // Removes Ext if the name ends in it, then appends NewExt. An extension that does not match is
  // kept as part of the name, so "orders.idx" becomes "orders.idx.dbk" and is not mistaken for
  // "orders".
  const TForceCase ForceCases[] = {
      {" orders.DAT ", ".dat", ".dbk", "orders.dbk"},
      {"orders.idx", ".dat", ".dbk", "orders.idx.dbk"},
      {"orders", ".dat", ".dbk", "orders.dbk"},
      {"orders", "", ".dat", "orders.dat"},
      {"data.dir/orders", ".dir", ".dat", "data.dir/orders.dat"},
  };
  for (const auto& Case : ForceCases) {
    EXPECT_EQ(ForceFileExt(Case.FileName, Case.Ext, Case.NewExt), Case.Expected)
        << "ForceFileExt(\"" << Case.FileName << "\", \"" << Case.Ext << "\")";
  }

  // The folder part ends at the last delimiter, which can be the drive colon, and the extension is
  // then removed by the same matching rule.
  const TCase ExtractCases[] = {
      {"C:\\db\\orders.dat", "", "orders"},
      {"/srv/db/orders.dat", ".dat", "orders"},
      {"C:orders.idx", ".dat", "orders.idx"},
      {"db\\data.dir\\orders", "", "orders"},
      {"orders", "", "orders"},
  };
  for (const auto& Case : ExtractCases) {
    EXPECT_EQ(ExtractFileNameNoExt(Case.FileName, Case.Ext), Case.Expected)
        << "ExtractFileNameNoExt(\"" << Case.FileName << "\", \"" << Case.Ext << "\")";
  }
}

}  // namespace
}  // namespace kolvex
