// The program's one printer: the window's print dialog, Printer Setup and
// the detail panes' print dialogs share it, so what one of them sets holds
// for the others.
//
// It is made at its first use, with the program's page margins: making a
// QPrinter asks the print system for its printers (with CUPS a plugin load
// and a connection attempt, 25-40 ms here), which nothing before printing
// needs. Threading: GUI thread only.
#pragma once

#include <memory>

class QPrinter;

namespace kestrova {

class TProgramPrinter {
 public:
  TProgramPrinter();
  ~TProgramPrinter();
  TProgramPrinter(const TProgramPrinter&) = delete;
  TProgramPrinter& operator=(const TProgramPrinter&) = delete;

  QPrinter& Get();

 private:
  std::unique_ptr<QPrinter> FPrinter;
};

}  // namespace kestrova
