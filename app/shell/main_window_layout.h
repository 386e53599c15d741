// The main window's layout rules that do not need widgets: where the bar
// between the upper panes and the detail panes starts, and which menu items
// and tool buttons only editor mode shows.
#pragma once

#include <span>
#include <string_view>

namespace kestrova {

// Percent of the window's height given to the upper panes for a screen
// width in pixels: wide screens give the detail panes more room.
int MainSplitterPercent(int screenWidth);

// Object names of the menu items, whole menus, tool buttons and separators
// that are visible exactly in editor mode; everything else the main window
// shows always (SetControls).
std::span<const std::string_view> EditorModeControls();

}  // namespace kestrova
