// LeakSanitizer's list of leaks to ignore in this test program: the font
// configuration library keeps a pattern cache that it never frees once Qt
// has asked it for fonts (the layout and printing tests do). Nothing of ours
// is listed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
