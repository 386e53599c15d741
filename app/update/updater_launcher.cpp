/*
 * Splits the option text into arguments in one pass and spawns the updater with them and this
 * process's environment.
 */
#include "app/update/updater_launcher.h"

#include <spawn.h>
#include <sys/types.h>

#include <system_error>

extern char** environ;

namespace kestrova {

std::vector<std::string> SplitRunArgs(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool inQuotes = false;
  for (const char ch : text) {
    // A quote alone opens an argument, so "" yields an empty one, and a"b c"d yields the single
    // argument ab cd.
    if (ch == '"') {
      inQuotes = !inQuotes;
      inArgument = true;
    } else if (!inQuotes && (ch == ' ' || ch == '\t')) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += ch;
      inArgument = true;
    }
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

void TSpawnLauncher::Launch(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers borrow the strings' own storage, which the caller's references keep alive during
  // the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno.
  if (const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
      error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot start " + program);
  }
}

}  // namespace kestrova
