/*
 * Builds a part's page in place in the caller's document and composes the query for the part's
 * row. The page grows in a fixed order, each step working on the text the one before it left.
 */
#include "app/shell/comp_detail_page.h"

#include <QTextDocument>
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/shell/detail_links.h"
#include "platform/richtext/hyperlinks.h"
#include "platform/richtext/merge_fields.h"
#include "platform/richtext/paragraphs.h"
#include "platform/richtext/rtf_reader.h"

namespace kestrova {

void BuildDetailPage(QTextDocument& Document, const std::optional<std::string>& storedTemplate, bool addCDLink,
                     TMergeFieldResolver& resolver) {
  Document.clear();
  if (!storedTemplate) return;
  LoadRichText(Document, *storedTemplate);
  if (addCDLink) {
    const QTextBlock webLink = FindParagraph(Document, kWebLinkParagraphText);
    if (webLink.isValid()) {
      QTextCursor cdLink = AppendParagraphAfter(webLink, kCDLinkParagraphText);
      InputHyperlink(cdLink, kComponentPageLinkTarget);
    }
  }
  // MergeFields fills fields, not bare "[name]" text, so the tokens have to be converted first.
  ReplaceTokens(Document);
  MergeFields(Document, resolver);
}

std::string PartRowStatement(const std::string& compTable, int32_t compId) {
  // The cast matters for bytes above 127: a negative char passed to isalnum is undefined
  // behaviour. An empty name is refused too, since all_of alone would accept it.
  const bool plainName = !compTable.empty() && std::all_of(compTable.begin(), compTable.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  if (!plainName) throw std::invalid_argument("'" + compTable + "' is not a component table");
  return "select * from " + compTable + "\nwhere compid = " + std::to_string(compId) + "\norder by compid";
}

}  // namespace kestrova
