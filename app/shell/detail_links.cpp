/*
 * Turns a click on a detail page link into a URL and hands it to the program through the ports
 * object. A reference is first expanded with the CD folder or web address of the options and only
 * then checked, so the test applies to the very text that would be opened. The CD branch runs
 * first and falls through to the web branch when the user agrees.
 */
#include "app/shell/detail_links.h"

#include <QUrl>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "engine/core/text/charset_1252.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

constexpr char kBasePlaceholder[] = "%base%";
constexpr char kCDLinkMark[] = "from CD";
constexpr const char* kWebSchemes[] = {"http://", "https://"};
constexpr const char* kDocumentExtensions[] = {".pdf", ".htm", ".html", ".txt", ".rtf"};

// With base "D:/cd", "%base%/a.pdf" becomes "D:/cd/a.pdf". sizeof counts the closing null, hence
// the 1 taken off; a reference without the mark comes back unchanged.
std::string ReplaceFirstBase(std::string reference, const std::string& base) {
  const size_t at = reference.find(kBasePlaceholder);
  if (at != std::string::npos) reference.replace(at, sizeof kBasePlaceholder - 1, base);
  return reference;
}

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && kolvex::SameTextNoCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

bool IsWebAddress(const std::string& target) {
  // Refuses blanks and control characters anywhere in the address. Without the cast, bytes above
  // 127 could be negative and would be refused as well.
  const bool hasControl =
      std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  if (hasControl) return false;
  return std::any_of(std::begin(kWebSchemes), std::end(kWebSchemes), [&](const char* scheme) {
    return StartsWithNoCase(target, scheme) && target.size() > std::string_view(scheme).size();
  });
}

bool IsReadableDocument(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a path that cannot be examined as false instead of throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
  // Only the last extension counts, with its dot: "a.PDF" passes, "a.pdf.exe" gives ".exe" and is
  // refused.
  const std::string extension = std::filesystem::path(path).extension().string();
  const bool knownKind = std::any_of(std::begin(kDocumentExtensions), std::end(kDocumentExtensions),
                                     [&](const char* known) { return kolvex::SameTextNoCase(extension, known); });
  return knownKind && std::ifstream(path, std::ios::binary).good();
}

}  // namespace

bool CDFolderExists(const TProgramOptions& options) {
  std::error_code error;
  return !options.sCDPath.empty() && std::filesystem::is_directory(options.sCDPath, error);
}

bool IsCDLinkText(const std::string& linkText) { return linkText.find(kCDLinkMark) != std::string::npos; }

std::string CDLinkPath(const std::string& compCDRef, const std::string& sCDPath) {
  // With the folder "D:/cd", "docs\a.pdf" becomes "D:/cd/docs/a.pdf"; backslashes that came from
  // the folder's own path are turned as well.
  std::string path = compCDRef.find(kBasePlaceholder) != std::string::npos ? ReplaceFirstBase(compCDRef, sCDPath)
                                                                          : sCDPath + "/" + compCDRef;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string WebLinkAddress(const std::string& compWebRef, const std::string& sWebPath) {
  return ReplaceFirstBase(compWebRef, sWebPath);
}

std::optional<std::string> OpenableUrl(const std::string& target) {
  if (IsWebAddress(target)) return target;
  if (IsReadableDocument(target))
    return QUrl::fromLocalFile(QStringFrom1252(target)).toString(QUrl::FullyEncoded).toStdString();
  return std::nullopt;
}

void FollowDetailLink(const std::string& linkText, const TPartLinks& links, const TProgramOptions& options,
                      TDetailLinkPorts& ports) {
  if (IsCDLinkText(linkText)) {
    if (!links.CompCDRef.empty()) {
      const std::string cdFile = CDLinkPath(links.CompCDRef, options.sCDPath);
      if (IsReadableDocument(cdFile)) {
        ports.OpenUrl(*OpenableUrl(cdFile));
        return;
      }
    }
    // Reached when the part has no CD reference as well as when its file is missing, unreadable or
    // of another kind. Yes continues with the same web steps that an ordinary link takes.
    if (!ports.AskOpenFromWeb()) return;
  }
  if (links.CompWebRef.empty()) return;
  const std::string address = WebLinkAddress(links.CompWebRef, options.sWebPath);
  // Tested with IsWebAddress rather than OpenableUrl, so a web reference that names a local file
  // is logged, not opened.
  if (IsWebAddress(address))
    ports.OpenUrl(address);
  else
    ports.Log("Link not opened: '" + address + "' is not a web address");
}

}  // namespace kestrova
