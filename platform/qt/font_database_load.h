// Loads Qt's font database on a thread of its own while the program builds
// its window. The first text a widget measures needs the database, and
// loading it (reading the font configuration and listing the fonts) is
// about a sixth of the instructions before the program's first frame; what
// the program does before that measure (opening its data, the menus and the
// tool bar) needs no fonts, so the two run side by side.
//
// Qt's font database is thread-safe: every use of it, the widgets' first
// font look-up included, holds its one lock, so the GUI thread waits there
// until the load ends and finds it loaded. Only the database is loaded
// here; no font engine is made on this thread (engines live in a
// per-thread cache and would be lost with it).
//
// Lifetime: made after the QGuiApplication and destroyed before it; the
// destructor waits for the load to end. Errors: none (a database that
// cannot be loaded is loaded, or not, as on the GUI thread).
#pragma once

#include <thread>

namespace kestrova {

class TFontDatabaseLoad {
 public:
  TFontDatabaseLoad();
  ~TFontDatabaseLoad();
  TFontDatabaseLoad(const TFontDatabaseLoad&) = delete;
  TFontDatabaseLoad& operator=(const TFontDatabaseLoad&) = delete;

 private:
  std::thread FLoad;
};

}  // namespace kestrova
