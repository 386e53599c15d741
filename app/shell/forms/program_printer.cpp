#include "app/shell/forms/program_printer.h"

#include <QPrinter>

namespace kestrova {

TProgramPrinter::TProgramPrinter() = default;
TProgramPrinter::~TProgramPrinter() = default;

QPrinter& TProgramPrinter::Get() {
  if (FPrinter == nullptr) {
    FPrinter = std::make_unique<QPrinter>();
    // The printer's own default margins (a few millimetres) put a detail
    // page's text at the paper's edge; Page Setup changes these.
    constexpr qreal kPrintMarginMm = 20;
    FPrinter->setPageMargins(
        QMarginsF(kPrintMarginMm, kPrintMarginMm, kPrintMarginMm, kPrintMarginMm),
        QPageLayout::Millimeter);
  }
  return *FPrinter;
}

}  // namespace kestrova
