// A fixture for the detail panes, templates and the small dialogs: the main
// window's fixture (the global and data modules over a private copy of the
// sample data, as the tests add and change templates), with dialogs the
// tests act in, the program's printer and the log the tests read.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "app/shell/forms/program_printer.h"
#include "app/shell/tests/main_window_fixture.h"

namespace kestrova::shell_test {

class DetailDataTest : public TMainWindowFixture {
 protected:
  // The lines of the log so far.
  std::vector<std::string> LogLines() const {
    std::ifstream log(Temp / kLogFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  TProgramPrinter Printer;
};

}  // namespace kestrova::shell_test
