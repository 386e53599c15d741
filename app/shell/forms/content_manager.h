// The content pane right of the topic tree: the component list of a list
// topic in a grid (part number and description, white bold titles on teal)
// and the document of a document topic in a rich-text editor with its
// format bar. The two panels overlap; the one in front shows. What is shown
// is decided by TContentDisplay (content_display.h); this form only shows
// it.
//
// The list page is the page stack's first, so an empty pane shows an empty
// list; its grid is made at its first use, and before the window's first
// frame only when that frame shows it (FrontPageShown): a first frame with
// a document need not wait for the grid and its header.
//
// The document is editable, and the format bar made and visible, only in
// editor mode. Every change of the document, by typing or by the format bar,
// marks it modified; it is saved back by CheckSaveDocument (the Save
// Document tool) and before any other topic is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QWidget>

#include "app/shell/content_display.h"

class QAction;
class QComboBox;
class QStackedWidget;
class QTextEdit;
class QToolBar;

namespace kestrova {

class TDBGrid;
class TGlobal;
class TData;

class TContentManager : public QWidget {
 public:
  TContentManager(TGlobal& global, TData& data, TContentHost& host, QWidget* parent = nullptr);
  ~TContentManager() override;

  void DisplayContent(int32_t lTopicId);
  void CheckSaveDocument() { FDisplay.CheckSaveDocument(); }
  // Applies editor mode to a shown document.
  void SetControls();
  std::optional<int32_t> LoadMergedItem(int32_t id) { return FDisplay.LoadMergedItem(id); }
  void MarkDocumentModified() { FDisplay.MarkDocumentModified(); }
  TContentDisplay& Display() { return FDisplay; }
  // The list page's grid, made by the first call.
  TDBGrid& GridComps();
  // The page in front is about to be drawn for the first time: the list
  // page gets its grid now if it is in front.
  void FrontPageShown();

  // The part of the list's current row into the left or right detail pane;
  // Enter on a row does as a left double-click.
  void GridCompsDblClick() { FDisplay.ShowCurrentComp(TDetailSide::Left); }
  void GridCompsRightDblClick() { FDisplay.ShowCurrentComp(TDetailSide::Right); }

  // Format bar buttons whose dialogs live on the main window.
  void BtnColorClick();
  void BtnCreateHyperlinkClick();

  QStackedWidget* Panels;
  QWidget* PanCompList;
  QWidget* PanDocument;
  QTextEdit* EditRTFDoc;
  // The document's format bar above the editor, shown only in editor mode:
  // made with the pane in editor mode, otherwise by the first call.
  QToolBar& FormatBar();

 private:
  void BuildCompList();
  void BuildDocument();
  void BuildFormatBar();
  // A format bar action: applies itself to the selection and marks the
  // document modified.
  QAction* AddFormatAction(const QString& text, const std::function<void()>& apply);

  TGlobal& FGlobal;
  TData& FData;
  TContentHost& FHost;
  TContentDisplay FDisplay;
  TDBGrid* FGridComps = nullptr;  // PanCompList's, once made
  QToolBar* FFormatBar = nullptr;  // PanDocument's, once made
};

}  // namespace kestrova
