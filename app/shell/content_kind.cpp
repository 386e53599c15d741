/*
 * Maps the stored content letter to an enum value and from there to an image index, by exact,
 * case-sensitive comparison.
 */
#include "app/shell/content_kind.h"

#include "app/base/global.h"

namespace kestrova {

TContentType ContentTypeOf(const std::string& letter) {
  if (letter == kContentFolder) return TContentType::ctFolder;
  if (letter == kContentCompList) return TContentType::ctCompList;
  if (letter == kContentDocument) return TContentType::ctDocument;
  if (letter == kContentHyperlink) return TContentType::ctHyperlink;
  return TContentType::ctNone;
}

int TopicImageIndex(const std::string& contentType, const std::string& title) {
  switch (ContentTypeOf(contentType)) {
    case TContentType::ctFolder:
      return 1;
    case TContentType::ctCompList:
      // The title counts only for lists: a folder with the search results title still gets image
      // 1.
      return title == kSearchResultsTitle ? 18 : 7;
    default:
      return 0;
  }
}

}  // namespace kestrova
