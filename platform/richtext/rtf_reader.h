// Loads a stored document or template into a QTextDocument.
//
// Rich text (the bytes begin with "{\rtf") is read for what the program's
// pages use: the font and colour tables, bold, italic, underline, font size
// and colour, paragraph alignment and tab stops, paragraphs and line breaks,
// "\'xx" bytes (Windows-1252), "\uN" characters with their fallback skipped,
// HYPERLINK and MERGEFIELD fields, and simple tables (rows of cells, one table
// at a time).
// Destinations it does not show (pictures, headers, style sheets, document
// information, any "\*" destination it does not know) are skipped whole,
// binary data included. Any other bytes are plain Windows-1252 text, a
// paragraph per line (ended by CR LF, LF or CR), control characters other
// than the tab left out.
//
// Trust: the reader never reads past its input; groups are kept on a stack
// (no recursion) limited to kMaxRtfGroupDepth; a group left open at the end
// closes there, and text after the outermost group is ignored.
#pragma once

#include <stdexcept>
#include <string_view>

class QTextDocument;

namespace kestrova {

// A rich text the reader refuses; the document then holds what was read.
class ERichTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kMaxRtfGroupDepth = 256;

// Replaces Document's content by Stored (rich or plain text, as above).
void LoadRichText(QTextDocument& Document, std::string_view Stored);

}  // namespace kestrova
