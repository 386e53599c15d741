// The main window and its dialogs as the topic tree and the content pane
// reach them: the status bar, the detail panes below the content, and the
// colour and hyperlink dialogs of the document's format bar. The main
// window implements it; the panes hold it for their lifetime.
//
// Texts are Windows-1252. Threading: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

enum class TDetailSide { Left, Right };

class TContentHost {
 public:
  virtual ~TContentHost() = default;

  // The caption of the status bar's message pane (PanStatus).
  virtual void SetStatusText(const std::string& text) = 0;
  // The status bar's count pane (PanCompCount).
  virtual void SetCompCountText(const std::string& text) = 0;
  // The captions of the two detail panes before a part is shown in them.
  virtual void SetDetailCaptions(const std::string& left, const std::string& right) = 0;
  // Shows or hides the lower pane of the main splitter, which holds the
  // detail panes.
  virtual void SetDetailPanesVisible(bool visible) = 0;
  // Shows part compId of the component table sCompTable names in the left
  // or right detail pane.
  virtual void ShowCompDetail(TDetailSide side, int32_t compId) = 0;
  // The text colour dialog, centred over the main window; true for OK.
  virtual bool SelectTextColor() = 0;
  // The "Create Hyperlink" dialog with text and target filled in, centred
  // over the main window; the target box's text on OK, nullopt on Cancel.
  virtual std::optional<std::string> CreateHyperlink(const std::string& text,
                                                     const std::string& target) = 0;
  // Opens a link of a document.
  virtual void OpenHyperlink(const std::string& url) = 0;
};

}  // namespace kestrova
