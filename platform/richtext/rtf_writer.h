// Writes a QTextDocument as rich text that the reader (rtf_reader.h) reads
// back the same: fonts, sizes, bold, italic, underline, text colours,
// alignment, tab stops, paragraphs, links and merge fields (as HYPERLINK and
// MERGEFIELD fields) and tables. Characters outside Windows-1252 are written
// as "\uN" with "?" as their fallback, so the output is plain ASCII.
#pragma once

#include <string>

class QTextDocument;

namespace kestrova {

std::string SaveRichText(const QTextDocument& Document);

}  // namespace kestrova
