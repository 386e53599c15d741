// Where a link on a part's detail page leads. The link's own target is not
// used: a link whose text holds "from CD" opens the part's page on the CD
// (CompCDRef), and, when that file is not there and the user agrees, its
// page on the web (CompWebRef); every other link opens the web page. In both
// references the first "%base%" stands for the CD folder or the web address
// of the options; a CD reference without it is taken relative to the CD
// folder.
//
// Safety: the references come from the database, so only http and https
// addresses and existing document files of known kinds (pdf, htm, html,
// txt, rtf) are handed to the desktop; anything else (a program, a script,
// another scheme) is refused and logged. Nothing runs through a shell.
#pragma once

#include <optional>
#include <string>

#include "app/base/program_options.h"

namespace kestrova {

// The target of the links that templates and pages make to the part's own
// product information.
inline constexpr char kComponentPageLinkTarget[] = "(CP)";
inline constexpr char kCDLinkNotAvailable[] =
    "This CD link is not available.  Would you like to open it from the Internet?";

// The part's two references, from its row.
struct TPartLinks {
  std::string CompCDRef;
  std::string CompWebRef;
};

// What following a link needs of the program.
class TDetailLinkPorts {
 public:
  virtual ~TDetailLinkPorts() = default;
  // Asks kCDLinkNotAvailable; true for Yes.
  virtual bool AskOpenFromWeb() = 0;
  // Opens a checked URL (http, https or file) with the desktop's handler.
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void Log(const std::string& message) = 0;
};

// Whether the options name a CD folder that exists.
bool CDFolderExists(const TProgramOptions& options);

bool IsCDLinkText(const std::string& linkText);

// The CD file of a reference, with "/" for any "\".
std::string CDLinkPath(const std::string& compCDRef, const std::string& sCDPath);
std::string WebLinkAddress(const std::string& compWebRef, const std::string& sWebPath);

// The URL the desktop may open for target (an address or a file path),
// nullopt when it must not be opened (see above).
std::optional<std::string> OpenableUrl(const std::string& target);

// Follows a link of text linkText on the page of the part with links.
void FollowDetailLink(const std::string& linkText, const TPartLinks& links, const TProgramOptions& options,
                      TDetailLinkPorts& ports);

}  // namespace kestrova
