// The program: copies the resource one URL names into a local file or folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace webpull {

// The agent name the tool gives to every server.
inline constexpr char kAgentName[] = "Webpull/1.1 [en] (WinNT; I)";

// Runs the tool on its command-line arguments (the program name left out): with exactly a URL and
// a destination it downloads, otherwise it prints the usage to `out`. A failed download is
// reported as one line on `out`; a successful one prints nothing.
void Run(const std::vector<std::string>& arguments, std::FILE* out);

}  // namespace webpull
