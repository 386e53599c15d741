/*
 * Answers two layout questions from constant tables, without touching widgets or keeping state.
 */
#include "app/shell/main_window_layout.h"

#include <array>

namespace kestrova {

namespace {

// Least screen width of each band, widest first, and its percentage.
struct TSplitterBand {
  // Inclusive: a width of 1281 gets 20 percent, while 1280 falls to the 1025 band and gets 21.
  int LeastWidth;
  int Percent;
};
constexpr std::array<TSplitterBand, 5> kSplitterBands{
    {{1281, 20}, {1025, 21}, {801, 25}, {641, 33}, {0, 45}}};

// The count must match the names: a surplus name does not compile, but a missing one leaves an
// empty name at the end.
constexpr std::array<std::string_view, 25> kEditorModeControls{
    // Edit menu.
    "MenuCut", "MenuCopy", "MenuPaste", "MenuOpAmps", "MenuBuffers", "MenuComparators",
    "MenuEditSeparator",
    // Whole menus.
    "MenuTopic", "MenuDocument",
    // Tools menu.
    "MenuManageTemplates", "MenuTableEditor", "MenuOptions",
    // Tool bar.
    "ToolSaveDocument", "ToolCut", "ToolCopy", "ToolPaste", "ToolDelete", "ToolNewTopic",
    "ToolNewSubtopic", "ToolProperties", "ToolMoveTopicUp", "ToolMoveTopicDown",
    "ToolSeparatorDocument", "ToolSeparatorClipboard", "ToolSeparatorTopic"};

}  // namespace

int MainSplitterPercent(int screenWidth) {
  // The first match wins, so the bands must stay in descending order.
  for (const TSplitterBand& band : kSplitterBands)
    if (screenWidth >= band.LeastWidth) return band.Percent;
  // Reached only for a negative width.
  return kSplitterBands.back().Percent;
}

std::span<const std::string_view> EditorModeControls() {
  return kEditorModeControls;
}

}  // namespace kestrova
