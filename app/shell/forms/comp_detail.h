// A part's detail pane: a grey bar with the part number and "Print" above
// the part's page (comp_detail_page.h). The left and right panes dock
// themselves into their containers when they first show a part, so two
// parts can be compared side by side.
//
// Each pane keeps the part it shows, and the component table it came from,
// until it shows the next one: its links open that part's product
// information even after other topics or searches changed the program's
// current table.
#pragma once

#include <QTextBrowser>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;

namespace kestrova {

class TData;
class TGlobal;
class TProgramPrinter;
class TURLLabel;

// The read-only page: a click on a link reports the link's visible text and
// its target.
class TDetailDocumentView : public QTextBrowser {
 public:
  explicit TDetailDocumentView(QWidget* parent = nullptr);
  std::function<void(const std::string& text, const std::string& url)> OnHyperLink;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TCompDetail : public QWidget {
 public:
  // printer: the program's one printer, which Printer Setup sets up.
  TCompDetail(TGlobal& global, TData& data, TProgramPrinter& printer, QWidget* parent = nullptr);

  int32_t iCompId = 0;  // CompId of the part shown
  QLabel* LabCompName;
  TURLLabel* LabPrint;
  TDetailDocumentView* EditRTFDoc;

  // Shows part iCompId, the current row of the component list (of the part
  // search's row when the list shows merged results).
  virtual void ShowDetail();
  void CloseCompItem();
  // A link of the page was clicked: text is its visible text (Windows-1252).
  void EditRTFDocHyperLinkEvent(const std::string& text, const std::string& url);
  // Prints the page on the program's printer after the print dialog.
  void LabPrintClick();

  // The component table of the part shown.
  const std::string& CompTable() const { return FCompTable; }
  // Opens a checked URL (detail_links.h); the desktop's handler unless a
  // test replaces it.
  std::function<void(const std::string& url)> OpenHyperlink;

 private:
  TGlobal& FGlobal;
  TData& FData;
  TProgramPrinter& FPrinter;
  std::string FCompTable;
};

// The pane docked into container on its first part.
class TDockedCompDetail : public TCompDetail {
 public:
  TDockedCompDetail(TGlobal& global, TData& data, TProgramPrinter& printer, QWidget& container);
  void ShowDetail() override;

 private:
  QWidget& FContainer;
};

class TCompDetailLeft : public TDockedCompDetail {
 public:
  using TDockedCompDetail::TDockedCompDetail;
};

class TCompDetailRight : public TDockedCompDetail {
 public:
  using TDockedCompDetail::TDockedCompDetail;
};

}  // namespace kestrova
