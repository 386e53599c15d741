#include "platform/richtext/rich_text_printer.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <memory>

namespace kestrova {

void PrintRichText(const QTextDocument& Document, QPrinter& Printer) {
  // A copy laid out in the printer's resolution, so point sizes keep their
  // size on paper, and paginated to its printable area.
  const std::unique_ptr<QTextDocument> pages(Document.clone());
  pages->documentLayout()->setPaintDevice(&Printer);
  const QRectF printable = Printer.pageLayout().paintRectPixels(Printer.resolution());
  pages->setPageSize(printable.size());
  QPainter painter(&Printer);
  for (int page = 0; page < pages->pageCount(); ++page) {
    if (page > 0) Printer.newPage();
    const QRectF slice(0, page * printable.height(), printable.width(), printable.height());
    painter.save();
    painter.translate(0, -slice.top());
    pages->drawContents(&painter, slice);
    painter.restore();
  }
}

}  // namespace kestrova
