// A part's detail page: its template with every "[name]" token made a merge
// field and every field filled from the part's row, plus a link to the
// product information on the CD when there is a CD folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/richtext/merge_field_resolver.h"

class QTextDocument;

namespace kestrova {

// The paragraph the CD link follows, and the CD link's text and target.
inline constexpr char kWebLinkParagraphText[] = "View Product Information live from Web";
inline constexpr char kCDLinkParagraphText[] = "View Product Information from CD";

// Replaces Document by the page: storedTemplate (rich or plain text; none
// leaves the page empty); with addCDLink, a paragraph linking to the part's
// page on the CD after the first paragraph holding the web link's text (when
// there is one); the tokens made merge fields; the fields filled by
// resolver.
//
// Errors: a template the rich-text reader refuses raises ERichTextError; an
// exception of resolver ends the merge (merge_fields.h). Either leaves the
// page as far as it got.
void BuildDetailPage(QTextDocument& Document, const std::optional<std::string>& storedTemplate, bool addCDLink,
                     TMergeFieldResolver& resolver);

// The statement that reads a part's own row, for its links: compTable must be
// a plain table name (letters, digits, "_"), as it is pasted into the text;
// anything else raises std::invalid_argument.
std::string PartRowStatement(const std::string& compTable, int32_t compId);

}  // namespace kestrova
