// The content pane's view of the main window: the status bar's panes, the
// detail panes below the content and the two dialogs of the document's
// format bar, each dialog centred over the window and shown modally.
//
// Lifetime: holds the window, which outlives it, and the makers of the
// detail panes and the dialogs: each is made by its first use if nothing
// made it before (deferred_form.h). Threading: GUI thread only.
#pragma once

#include <functional>

#include "app/shell/content_host.h"

namespace kestrova {

class TCompDetail;
class TCreateHyperlink;
class TGlobal;
class TMainWindow;
class TSelectTextColor;

class TMainWindowContentHost : public TContentHost {
 public:
  TMainWindowContentHost(TGlobal& global, TMainWindow& window, std::function<TCompDetail*()> left,
                         std::function<TCompDetail*()> right,
                         std::function<TSelectTextColor*()> selectTextColor,
                         std::function<TCreateHyperlink*()> createHyperlink);

  void SetStatusText(const std::string& text) override;
  void SetCompCountText(const std::string& text) override;
  void SetDetailCaptions(const std::string& left, const std::string& right) override;
  void SetDetailPanesVisible(bool visible) override;
  void ShowCompDetail(TDetailSide side, int32_t compId) override;
  bool SelectTextColor() override;
  std::optional<std::string> CreateHyperlink(const std::string& text, const std::string& target) override;
  // Documents come with the data, which updates replace: only what the
  // detail panes' links may open is opened; anything else is logged.
  void OpenHyperlink(const std::string& url) override;

 private:
  TGlobal& FGlobal;
  TMainWindow& FWindow;
  std::function<TCompDetail*()> FLeft;
  std::function<TCompDetail*()> FRight;
  std::function<TSelectTextColor*()> FSelectTextColor;
  std::function<TCreateHyperlink*()> FCreateHyperlink;
};

}  // namespace kestrova
