// The program's entry sequence: one running copy per executable, then the
// global module (which finds the data folder), the data module (which opens
// the database), the window, and the event loop.
//
// Exit codes: 0 after a normal end and after a start refused because another
// copy runs (that copy is asked to show itself); 1 when there is no data
// folder or the database cannot be opened, each after its message.
//
// For screenshots, KESTROVA_SCREENSHOT=<file.png> in the environment saves
// the window into that file once it is drawn and ends the program.
#pragma once

#include <string>
#include <vector>

#include "app/base/global.h"

namespace kestrova {

class TData;
class TFormRegistry;
class TMainWindow;

// Makes the application object and runs the program with the folders of the
// running executable.
int RunKestrova(int argc, char** argv);

// The sequence after the application object exists: arguments are the
// command line without the program's name, exePath the canonical path that
// keys the single-instance check.
int RunProgram(const TGlobalFolders& folders, const std::vector<std::string>& arguments,
               const std::string& exePath);

// Joins the search dialog to the window, which shows it as often as asked
// and has it publish its result. The dialog is made once, in forms: right
// after the window's first frame, or at its first use if that comes sooner
// (its three forms would otherwise hold up the first frame).
void LinkFindComps(TFormRegistry& forms, TGlobal& global, TData& data, TMainWindow& window);

}  // namespace kestrova
