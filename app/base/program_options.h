// The program's options: what "system.cfg" (section "Kestrova", keys Option1
// to Option50) and the command line may set, each written "-name" or
// "-name=value".
//
// Later options overwrite earlier ones and the command line comes after the
// file, so it wins. Names compare in lower case; values keep their case.
// Unknown names, and texts that do not start with "-", are ignored. A value
// that must be an integer and is not (for dbtimeout: a positive number of
// days) leaves the option as it was and is reported (the program logs it,
// the value cut to a readable length): a bad option file never stops the
// program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr char kOptionSection[] = "Kestrova";
inline constexpr int kOptionKeyCount = 50;
inline constexpr char kDefaultWebPath[] = "https://products.kestrova.example/parts";

struct TProgramOptions {
  bool bEditorMode = false;            // re: editing menus, tools, editable documents
  std::string sCDPath;                 // cdpath: product information on a CD
  int32_t iDbTimeout = 30;             // dbtimeout: days after which the database is old
  std::string sWebPath = kDefaultWebPath;  // webpath: product information on the web
  int32_t iUpdateDelay = 0;            // updatedelay: ms to the automatic update check; <= 0 none
  std::string sTimestampURL;           // timestampurl
  std::string sUpdateURL;              // updateurl
  std::string sUpdateBinaryOverride;   // updatebinaryoverride: local updater file
  std::string sUpdateBinaryRunArgs;    // updatebinaryrunargs
  std::string sUpdateCheckResultOverride = "A";  // "A" automatic, "T" always, "F" never
};

// Receives the text of an option that was not applied.
using TOptionReport = std::function<void(const std::string& message)>;

// Applies one option to options.
void ParseOption(const std::string& text, TProgramOptions& options, const TOptionReport& report);

// Applies the options of configFile, then arguments (the command line without
// the program's name). A missing file applies nothing of it.
void LoadOptions(const std::string& configFile, const std::vector<std::string>& arguments,
                 TProgramOptions& options, const TOptionReport& report);

}  // namespace kestrova
