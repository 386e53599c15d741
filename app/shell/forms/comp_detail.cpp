/*
 * Shows the part on the component list's current row as a rich-text page and follows clicks on the
 * page's links. ShowDetail fills the name bar and builds the page; a later click goes from the
 * view's mouse release through OnHyperLink to EditRTFDocHyperLinkEvent, which queries the part
 * again and passes its references to FollowDetailLink. That query uses iCompId, which nothing here
 * sets: the caller must do so before a link can be clicked.
 */
#include "app/shell/forms/comp_detail.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QUrl>
#include <QVBoxLayout>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/shell/comp_detail_page.h"
#include "app/shell/detail_links.h"
#include "app/shell/forms/program_printer.h"
#include "app/shell/merge_variables.h"
#include "app/shell/template_catalog.h"
#include "platform/dataset/field.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/text_1252.h"
#include "platform/qt/url_label.h"
#include "platform/richtext/hyperlinks.h"
#include "platform/richtext/rich_text_printer.h"

namespace kestrova {

namespace {

constexpr char kNameBarStyle[] = "background-color: #808080;";
constexpr char kNameBarTextStyle[] = "color: white; font-weight: bold;";

// The field's text on the dataset's current row; empty when the dataset is
// closed or empty.
std::string CurrentText(kolvex::TDataSet& dataSet, const std::string& fieldName) {
  // A missing field also gives an empty string, so callers cannot tell it from a blank value or
  // from having no row.
  if (!dataSet.Active() || dataSet.IsEmpty()) return {};
  const kolvex::TField* field = dataSet.FindField(fieldName);
  return field != nullptr ? field->AsString() : std::string();
}

// A separator that is not exactly one byte in Windows-1252 falls back to '.'; a locale with a
// decimal comma gives ','.
char UserDecimalSeparator() {
  const std::string separator = QStringTo1252(QLocale().decimalPoint());
  return separator.size() == 1 ? separator[0] : '.';
}

// Keeps references only, even to the open function, so it must not outlive the call it is made
// for.
class TPaneLinkPorts : public TDetailLinkPorts {
 public:
  TPaneLinkPorts(TGlobal& global, const std::function<void(const std::string&)>& open)
      : FGlobal(global), FOpen(open) {}
  bool AskOpenFromWeb() override {
    return MessageBox(kCDLinkNotAvailable, kProgramName, TMessageIcon::Question, mbYes | mbNo) == mbYes;
  }
  void OpenUrl(const std::string& url) override { FOpen(url); }
  void Log(const std::string& message) override { FGlobal.Log(message); }

 private:
  TGlobal& FGlobal;
  const std::function<void(const std::string&)>& FOpen;
};

}  // namespace

TDetailDocumentView::TDetailDocumentView(QWidget* parent) : QTextBrowser(parent) {
  // With these on, QTextBrowser would itself load the clicked target and replace the part's page.
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

// anchorAt tests the exact point, so a click in the blank space beside a link is ignored even when
// the nearest caret position belongs to the link.
void TDetailDocumentView::mouseReleaseEvent(QMouseEvent* event) {
  QTextBrowser::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !OnHyperLink || anchorAt(event->position().toPoint()).isEmpty()) return;
  // The caret position nearest the click may lie just after the link's
  // last character.
  const int position = cursorForPosition(event->position().toPoint()).position();
  // A five-character link starting at 10 covers 10 to 14. A click on the right half of its last
  // character can give 15, and the second lookup, at 14, then finds it.
  auto link = HyperlinkAt(*document(), position);
  if (!link && position > 0) link = HyperlinkAt(*document(), position - 1);
  if (link) RunGuarded([&] { OnHyperLink(QStringTo1252(link->Text), QStringTo1252(link->Url)); });
}

TCompDetail::TCompDetail(TGlobal& global, TData& data, TProgramPrinter& printer, QWidget* parent)
    : QWidget(parent),
      LabCompName(new QLabel(this)),
      LabPrint(new TURLLabel(this)),
      EditRTFDoc(new TDetailDocumentView(this)),
      OpenHyperlink([](const std::string& url) { QDesktopServices::openUrl(QUrl(QStringFrom1252(url))); }),
      FGlobal(global),
      FData(data),
      FPrinter(printer) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* nameBar = new QWidget(this);
  nameBar->setAttribute(Qt::WA_StyledBackground);
  nameBar->setStyleSheet(kNameBarStyle);
  auto* barLayout = new QHBoxLayout(nameBar);
  barLayout->setContentsMargins(2, 3, 6, 3);
  LabCompName->setStyleSheet(kNameBarTextStyle);
  LabPrint->setText("Print");
  LabPrint->setStyleSheet(kNameBarTextStyle);
  LabPrint->setCursor(Qt::PointingHandCursor);
  LabPrint->OnClick = [this](QWidget*) { LabPrintClick(); };
  // The stretch gives the name all the spare width, which keeps Print at the right end of the bar.
  barLayout->addWidget(LabCompName, 1);
  barLayout->addWidget(LabPrint);
  layout->addWidget(nameBar);
  EditRTFDoc->setFrameShape(QFrame::NoFrame);
  EditRTFDoc->OnHyperLink = [this](const std::string& text, const std::string& url) {
    EditRTFDocHyperLinkEvent(text, url);
  };
  layout->addWidget(EditRTFDoc, 1);
}

void TCompDetail::ShowDetail() {
  kolvex::TDataSet& list = FData.CompList;
  LabCompName->setText(QStringFrom1252(" " + CurrentText(list, "CompName")));
  CloseCompItem();
  FCompTable = FGlobal.sCompTable;
  // Merged results take the template's values from MergeItem, while the part number and the
  // template name still come from the list's row.
  kolvex::TKolvexQuery& source = FGlobal.bMergedResults ? FData.MergeItem : FData.CompList;
  const std::string templateName = CurrentText(list, "CompTemplate");
  const std::optional<std::string> storedTemplate =
      source.Active() && !source.IsEmpty() ? GetTemplate(FData, templateName) : std::nullopt;
  // variables is built on row, so row is declared first and outlives it.
  const TQueryMergeRow row(source);
  TMergeVariables variables(row, UserDecimalSeparator(), [this](const std::string& line) { FGlobal.Log(line); });
  BuildDetailPage(*EditRTFDoc->document(), storedTemplate, CDFolderExists(FGlobal.Options), variables);
  // Each part is read from its top, wherever the last one was scrolled to.
  EditRTFDoc->moveCursor(QTextCursor::Start);
}

// CompItem belongs to FData, not to the pane, so no pane may count on the row another use left in
// it.
void TCompDetail::CloseCompItem() { FData.CompItem.Close(); }

// The target is ignored: the link's text and the part's two references decide what opens. If the
// query finds no row, both references are empty.
void TCompDetail::EditRTFDocHyperLinkEvent(const std::string& text, const std::string&) {
  kolvex::TKolvexQuery& item = FData.CompItem;
  CloseCompItem();
  item.SQL().SetText(PartRowStatement(FCompTable, iCompId));
  item.Open();
  const TPartLinks links{CurrentText(item, "CompCDRef"), CurrentText(item, "CompWebRef")};
  TPaneLinkPorts ports(FGlobal, OpenHyperlink);
  FollowDetailLink(text, links, FGlobal.Options, ports);
}

void TCompDetail::LabPrintClick() {
  // The dialog works on the shared printer itself, so settings accepted here also hold for later
  // printing.
  QPrintDialog dialog(&FPrinter.Get(), window());
  CenterSubform(*window(), dialog);
  if (ExecModal(dialog) == QDialog::Accepted) PrintRichText(*EditRTFDoc->document(), FPrinter.Get());
}

TDockedCompDetail::TDockedCompDetail(TGlobal& global, TData& data, TProgramPrinter& printer,
                                     QWidget& container)
    : TCompDetail(global, data, printer), FContainer(container) {}

// Runs for each part shown, so EmbedForm must accept a pane that is already docked.
void TDockedCompDetail::ShowDetail() {
  EmbedForm(FContainer, this);
  TCompDetail::ShowDetail();
}

}  // namespace kestrova
