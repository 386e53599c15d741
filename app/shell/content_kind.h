// What a topic shows, as stored in Topics.ContentType, and the tree image
// that stands for it.
#pragma once

#include <string>

namespace kestrova {

// ctNone is a topic made from the menus that has no content yet ("N"), and
// any letter the program does not know.
enum class TContentType { ctNone, ctFolder, ctCompList, ctDocument, ctHyperlink };

inline constexpr char kContentFolder[] = "F";
inline constexpr char kContentCompList[] = "C";
inline constexpr char kContentDocument[] = "D";
inline constexpr char kContentHyperlink[] = "H";
inline constexpr char kContentNew[] = "N";

TContentType ContentTypeOf(const std::string& letter);

// Index into the main window's image list of a topic's tree image: a
// document 0, a folder 1, the "Search Results" list 18, any other list 7;
// the tree's default, the first image, for other kinds (a hyperlink, a new
// topic), so that every title stands in line with its siblings'.
int TopicImageIndex(const std::string& contentType, const std::string& title);

}  // namespace kestrova
