// Starting the downloaded updater: its arguments are split from the option text into a vector
// and handed to the program directly, never to a shell, so no character of them is interpreted.
#pragma once

#include <string>
#include <vector>

#include "app/update/update_ports.h"

namespace kestrova {

// Splits the text at blanks and tabs; a double-quoted stretch keeps its blanks and loses its
// quotes ("a \"b c\"" gives a, b c). An unclosed quote runs to the end.
std::vector<std::string> SplitRunArgs(const std::string& text);

// Starts the program with posix_spawn and does not wait for it; the child is left to run on
// after this program ends.
class TSpawnLauncher : public TUpdaterLauncher {
 public:
  void Launch(const std::string& program, const std::vector<std::string>& arguments) override;
};

}  // namespace kestrova
