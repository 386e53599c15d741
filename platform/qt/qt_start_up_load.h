// Loads on a thread of its own, while the program opens its data and builds
// its window, the two parts of Qt that the GUI thread would otherwise load
// at their first use before the window's first frame: the image format
// plugins and the font database.
//
// Image format plugins: a picture read without its format named (the
// style's pictures, the tool bar's extension button among them, are read
// so) asks every image format plugin whether it reads the picture's file
// suffix before Qt's own handlers get it, which loads each plugin's shared
// library (and the JPEG plugin's own library). The tool bar is built
// first, so they are loaded first.
//
// Font database: the first text a widget measures needs it, and loading it
// (reading the font configuration and listing the fonts) is about a sixth
// of the instructions before the program's first frame.
//
// Both are thread-safe in Qt: each use of the plugin loader and of the font
// database holds its lock, so the GUI thread waits there until the load
// ends and finds it loaded; a plugin's object, made here, is moved to the
// application's thread by Qt as it is made. Only these are loaded here; no
// font engine is made on this thread (engines live in a per-thread cache
// and would be lost with it).
//
// Lifetime: made after the QGuiApplication and destroyed before it; the
// destructor waits for the load to end. Errors: none (a plugin or a
// database that cannot be loaded is loaded, or not, as on the GUI thread).
#pragma once

#include <thread>

namespace kestrova {

class TQtStartUpLoad {
 public:
  TQtStartUpLoad();
  ~TQtStartUpLoad();
  TQtStartUpLoad(const TQtStartUpLoad&) = delete;
  TQtStartUpLoad& operator=(const TQtStartUpLoad&) = delete;

 private:
  std::thread FLoad;
};

}  // namespace kestrova
