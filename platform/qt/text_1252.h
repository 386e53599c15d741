// The one conversion between the program's 8-bit Windows-1252 text and Qt's
// UTF-16 strings. Every text that crosses to or from a widget, a model or a
// document goes through it.
//
// Bytes 0x00-0x7F and 0xA0-0xFF are the Latin-1 code points; 0x80-0x9F hold
// the 1252 extras (euro sign, typographic quotes, dashes...), five of which
// are unassigned and read as their C1 control points so that no byte is lost
// on the way to Qt and back. A character outside the code page becomes "?",
// so text that is to be stored goes through QStringTo1252Storable, which
// refuses such characters and names them rather than change the text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <QString>

namespace kestrova {

QString QStringFrom1252(std::string_view text);
std::string QStringTo1252(const QString& text);

// Text that would lose characters on the way to a Windows-1252 column; its
// message names them and the column.
class EUnstorableText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// text in Windows-1252, for storing in what column names ("TopicTitle",
// "The template name"). When the code page lacks any of text's characters,
// raises EUnstorableText naming each once in order of first appearance by
// its code point and, where it has one, its name ("U+03A9 (Greek capital
// letter omega)"): a few are named and the rest counted.
std::string QStringTo1252Storable(const QString& text, const std::string& column);

}  // namespace kestrova
