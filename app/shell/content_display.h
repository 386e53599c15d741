// What the content pane shows for a topic, without its widgets: the
// component list of a list topic (the data module's CompList), the rich
// text of a document topic (Document, which the pane's editor shows and
// edits), and the part behind a row of the list for the detail panes.
//
// Saving: an edited document (bDocModified) is written back into its
// topic's row by CheckSaveDocument, which DisplayContent runs before it
// shows anything else, so no way of leaving a document loses its changes.
// The row written is the one of the topic displayed last
// (lCurrentTopicId), found by its id, and only when it is a document topic.
//
// A list topic's SQL is opened only when it is a single SELECT
// (topic_sql_check.h); any other text shows an empty list and is logged.
//
// Errors: engine errors of opening a list and of saving pass to the caller
// (the pane's handlers run guarded); the list then stays closed.
// Threading: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QTextDocument>

#include "app/shell/content_host.h"
#include "app/shell/content_kind.h"

namespace kestrova {

class TData;
class TGlobal;

// The panel the pane brings to the front.
enum class TContentPanel { Unchanged, CompList, Document };

inline constexpr char kLeftDetailCaption[] = "Left double-click a component to view details here";
inline constexpr char kRightDetailCaption[] = "Right double-click a component to view details here";

// The list's text for a topic's SQL: "order by CompName" added on a line
// of its own unless the text holds "order by" in lower case.
std::string CompListSql(const std::string& contentReference);

// "N components".
std::string CompCountText(int count);

class TContentDisplay {
 public:
  TContentDisplay(TGlobal& global, TData& data, TContentHost& host);

  // Saves an edited document, then shows topic lTopicId; returns the panel
  // to bring to the front. A topic that does not exist shows nothing.
  TContentPanel DisplayContent(int32_t lTopicId);

  // Writes an edited document back into its topic's Document column.
  void CheckSaveDocument();
  void MarkDocumentModified() { bDocModified = true; }
  bool DocumentModified() const { return bDocModified; }

  // ctDocument after a document was shown, ctHyperlink after a hyperlink
  // topic; other kinds leave it as it was.
  TContentType ActiveContentType() const { return FActiveContentType; }
  QTextDocument& Document() { return FDocument; }

  // Opens MergeItem on the part behind Merged row id and makes its table
  // the current component table; the part's CompId. nullopt, logged, when
  // the row is missing or names no component table (1..3).
  std::optional<int32_t> LoadMergedItem(int32_t id);

  // Shows the part of CompList's current row in a detail pane; nothing
  // while no list is open or its part cannot be found.
  void ShowCurrentComp(TDetailSide side);

 private:
  TContentPanel DisplayCompList(int32_t lTopicId);
  void DisplayDocument();
  // Opens CompList on sql when it is a single SELECT; logs it otherwise.
  void OpenCompList(int32_t lTopicId, const std::string& sql);

  TGlobal& FGlobal;
  TData& FData;
  TContentHost& FHost;
  QTextDocument FDocument;
  bool bDocModified = false;
  TContentType FActiveContentType = TContentType::ctNone;
};

}  // namespace kestrova
