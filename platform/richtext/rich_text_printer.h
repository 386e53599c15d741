// Printing a document on a printer or into a PDF file.
#pragma once

class QPrinter;
class QTextDocument;

namespace kestrova {

// Lays Document out on Printer's pages and prints every page, with no
// header or footer (no page numbers). Document itself is not changed.
void PrintRichText(const QTextDocument& Document, QPrinter& Printer);

}  // namespace kestrova
