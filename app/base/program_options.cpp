#include "app/base/program_options.h"

#include <limits>
#include <optional>

#include "app/base/log_file.h"
#include "engine/core/text/charset_1252.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/integer_text.h"

namespace kestrova {

namespace {

std::string LowerCaseName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = kolvex::LowerCase1252(c);
  return lower;
}

std::string WithoutEnclosingDoubleQuotes(std::string value) {
  if (!value.empty() && value.front() == '"') value.erase(0, 1);
  if (!value.empty() && value.back() == '"') value.pop_back();
  return value;
}

// Folders and base addresses are kept without one trailing separator.
std::string WithoutTrailingSeparator(std::string value) {
  if (!value.empty() && (value.back() == '/' || value.back() == '\\')) value.pop_back();
  return value;
}

// Characters of a value an option's report quotes: the report stays one
// readable line whatever the file holds.
constexpr size_t kQuotedValueLength = 40;

// Sets target to value when that is an integer of at least least; otherwise
// reports value as not what the option wants (wanted) and keeps target.
void SetInteger(const std::string& name, const std::string& value, int32_t least,
                const char* wanted, int32_t& target, const TOptionReport& report) {
  const std::optional<int32_t> number = IntegerFromText(value);
  if (number && *number >= least) {
    target = *number;
    return;
  }
  if (report)
    report("Option " + name + ": \"" + CutText(value, kQuotedValueLength) + "\" is not " +
           (number ? wanted : "an integer") + "; " + std::to_string(target) + " stays.");
}

std::string TrimmedBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void ParseOption(const std::string& text, TProgramOptions& options, const TOptionReport& report) {
  if (text.empty() || text.front() != '-') return;
  const size_t equals = text.find('=');
  const std::string name = LowerCaseName(text.substr(1, equals == std::string::npos ? std::string::npos : equals - 1));
  const std::string value =
      equals == std::string::npos ? std::string() : WithoutEnclosingDoubleQuotes(text.substr(equals + 1));

  if (name == "cdpath") options.sCDPath = WithoutTrailingSeparator(value);
  else if (name == "dbtimeout")
    SetInteger(name, value, 1, "a positive number of days", options.iDbTimeout, report);
  else if (name == "re") options.bEditorMode = true;
  else if (name == "webpath") options.sWebPath = WithoutTrailingSeparator(value);
  else if (name == "updatedelay")
    SetInteger(name, value, std::numeric_limits<int32_t>::min(), "an integer", options.iUpdateDelay,
               report);
  else if (name == "timestampurl") options.sTimestampURL = value;
  else if (name == "updateurl") options.sUpdateURL = value;
  else if (name == "updatebinaryoverride") options.sUpdateBinaryOverride = value;
  else if (name == "updatebinaryrunargs") options.sUpdateBinaryRunArgs = value;
  else if (name == "updatecheckresultoverride" && (value == "T" || value == "F"))
    options.sUpdateCheckResultOverride = value;
}

void LoadOptions(const std::string& configFile, const std::vector<std::string>& arguments,
                 TProgramOptions& options, const TOptionReport& report) {
  // One reading for every key: the file is read once, and a file changed
  // while the keys are read cannot mix two versions of it.
  const TIniReading config = TIniFile(configFile).Read();
  for (int i = 1; i <= kOptionKeyCount; ++i) {
    const std::string option =
        TrimmedBlanks(config.ReadString(kOptionSection, "Option" + std::to_string(i), ""));
    if (option.empty() || option.starts_with("//")) continue;
    ParseOption(option, options, report);
  }
  for (const std::string& argument : arguments)
    if (!argument.empty()) ParseOption(argument, options, report);
}

}  // namespace kestrova
