// Where the program finds its data and keeps its own files.
//
// The data folder is "Data" beside the executable, else
// "<user data folder>/Kestrova/Data"; each counts only when it holds
// "system.cfg". The user data folder is $XDG_DATA_HOME, else
// ~/.local/share.
//
// The program's log and temporary files live in a folder of the user's own
// under $TMPDIR (default /tmp): "kestrova-<uid>", created with owner-only
// rights. A shared temporary folder lets anyone place names in it, so the
// folder is used only when it is a real folder (no symbolic link), owned by
// the user and closed to others; otherwise the run gets a fresh folder of its
// own ("kestrova-<uid>-XXXXXX").
//
// Paths are plain byte strings with "/" and no trailing "/".
#pragma once

#include <optional>
#include <string>

namespace kestrova {

inline constexpr char kSystemConfigName[] = "system.cfg";

// The folder of the running executable (its canonical path cut before the
// last "/"); empty when the system cannot tell.
std::string ExeFolder();

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is set.
std::string UserDataFolder();

// The first of exeFolder + "/Data" and userDataFolder + "/Kestrova/Data"
// that holds "system.cfg"; an empty folder name is no candidate.
std::optional<std::string> FindDataFolder(const std::string& exeFolder,
                                          const std::string& userDataFolder);

// The user's private folder for the log and temporary files (see above);
// throws std::runtime_error when none can be made.
std::string PrivateTempFolder();

}  // namespace kestrova
