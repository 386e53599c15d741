// The screen cursor: one shape shown over every window of the program, as
// the forms set it around long operations (the hourglass during a search).
//
// TScreenCursor::Set replaces the shape (crDefault shows each widget's own
// cursor again). THourglassGuard shows the hourglass for its lifetime and
// then puts back the shape it found, also when an exception passes.
//
// Threading: GUI thread only.
#pragma once

namespace kestrova {

enum TCursorShape { crDefault, crHourGlass };

class TScreenCursor {
 public:
  static TCursorShape Get();
  static void Set(TCursorShape shape);
};

class THourglassGuard {
 public:
  THourglassGuard();
  ~THourglassGuard();
  THourglassGuard(const THourglassGuard&) = delete;
  THourglassGuard& operator=(const THourglassGuard&) = delete;

 private:
  TCursorShape FPrevious;
};

}  // namespace kestrova
