/*
 * Carries the content pane's requests to the main window's widgets and to the two dialogs. Text
 * arrives in code page 1252 and is converted to QString for display, and a target typed by the
 * user is converted back. Detail panes and dialogs are fetched through the stored makers at each
 * call, so constructing the host creates none of them.
 */
#include "app/shell/forms/main_window_content_host.h"

#include <utility>

#include <QLabel>
#include <QLineEdit>

#include "app/base/global.h"
#include "app/shell/detail_links.h"
#include "app/shell/forms/comp_detail.h"
#include "app/shell/forms/create_hyperlink.h"
#include "app/shell/forms/main_window.h"
#include "app/shell/forms/select_text_color.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/percent_splitter.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TMainWindowContentHost::TMainWindowContentHost(TGlobal& global, TMainWindow& window,
                                               std::function<TCompDetail*()> left,
                                               std::function<TCompDetail*()> right,
                                               std::function<TSelectTextColor*()> selectTextColor,
                                               std::function<TCreateHyperlink*()> createHyperlink)
    : FGlobal(global),
      FWindow(window),
      FLeft(std::move(left)),
      FRight(std::move(right)),
      FSelectTextColor(std::move(selectTextColor)),
      FCreateHyperlink(std::move(createHyperlink)) {}

void TMainWindowContentHost::SetStatusText(const std::string& text) {
  FWindow.PanStatus->setText(QStringFrom1252(text));
}

void TMainWindowContentHost::SetCompCountText(const std::string& text) {
  FWindow.PanCompCount->setText(QStringFrom1252(text));
}

void TMainWindowContentHost::SetDetailCaptions(const std::string& left, const std::string& right) {
  FWindow.PanCompDetailLeft->setText(QStringFrom1252(left));
  FWindow.PanCompDetailRight->setText(QStringFrom1252(right));
}

// Acts on the whole lower pane of SplitterMain, so the left and right details appear and disappear
// together.
void TMainWindowContentHost::SetDetailPanesVisible(bool visible) {
  FWindow.SplitterMain->LowerRight().setVisible(visible);
}

void TMainWindowContentHost::ShowCompDetail(TDetailSide side, int32_t compId) {
  TCompDetail& pane = *(side == TDetailSide::Left ? FLeft : FRight)();
  // ShowDetail takes no argument, so the id has to be in the pane before the call.
  pane.iCompId = compId;
  pane.ShowDetail();
}

bool TMainWindowContentHost::SelectTextColor() {
  TSelectTextColor& dialog = *FSelectTextColor();
  CenterSubform(FWindow, dialog);
  return ExecModal(dialog) == QDialog::Accepted;
}

// Both edits are refilled on each call, so text left from an earlier run does not show. Cancelling
// gives nullopt, which differs from OK with an empty target: that returns an empty string.
std::optional<std::string> TMainWindowContentHost::CreateHyperlink(const std::string& text,
                                                                   const std::string& target) {
  TCreateHyperlink& dialog = *FCreateHyperlink();
  dialog.EditHyperlinkText->setText(QStringFrom1252(text));
  dialog.EditHyperlinkTarget->setText(QStringFrom1252(target));
  CenterSubform(FWindow, dialog);
  if (ExecModal(dialog) != QDialog::Accepted) return std::nullopt;
  return QStringTo1252(dialog.EditHyperlinkTarget->text());
}

void TMainWindowContentHost::OpenHyperlink(const std::string& url) {
  // The window gets the string OpenableUrl returned, not the one passed in; a refused link leaves
  // only a log entry.
  if (const std::optional<std::string> openable = OpenableUrl(url))
    FWindow.OpenHyperlink(*openable);
  else
    FGlobal.Log("A document's link was not opened: " + url);
}

}  // namespace kestrova
