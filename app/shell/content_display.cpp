/*
 * Saves pending document edits, then reads the chosen Topics row and routes it by content type to
 * a checked SQL list or to the rich-text document. The datasets belong to the data module and are
 * shared, so the field reads here depend on which row was made current before them. Showing a part
 * takes a second path: the list row gives the part's id directly or, for merged results, through
 * the Merged table, which also switches the current component table.
 */
#include "app/shell/content_display.h"

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/base/part_number_search.h"
#include "app/shell/topic_records.h"
#include "app/shell/topic_sql_check.h"
#include "platform/dataset/field.h"
#include "platform/richtext/rtf_reader.h"
#include "platform/richtext/rtf_writer.h"

namespace kestrova {

namespace {

// Keeps the log entry to one line; without a line break find_first_of gives npos and the whole
// text is returned.
std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

std::string CompListSql(const std::string& contentReference) {
  if (contentReference.find("order by") != std::string::npos) return contentReference;
  return contentReference + "\norder by CompName";
}

std::string CompCountText(int count) { return std::to_string(count) + " components"; }

TContentDisplay::TContentDisplay(TGlobal& global, TData& data, TContentHost& host)
    : FGlobal(global), FData(data), FHost(host) {}

TContentPanel TContentDisplay::DisplayContent(int32_t lTopicId) {
  // Must run before FindKey: saving works on the current Topics row, while everything below reads
  // the row of lTopicId. lCurrentTopicId also still names the edited document here.
  CheckSaveDocument();
  if (!FData.Topics.FindKey({kolvex::Variant(lTopicId)})) {
    FGlobal.Log("Topic " + std::to_string(lTopicId) + " does not exist; nothing is shown");
    return TContentPanel::Unchanged;
  }
  TContentPanel panel = TContentPanel::Unchanged;
  switch (ContentTypeOf(FData.Topics.FieldByName("ContentType")->AsString())) {
    case TContentType::ctCompList:
      panel = DisplayCompList(lTopicId);
      break;
    case TContentType::ctDocument:
      DisplayDocument();
      panel = TContentPanel::Document;
      break;
    case TContentType::ctHyperlink:
      FActiveContentType = TContentType::ctHyperlink;
      FHost.SetCompCountText("");
      break;
    // A folder or a topic without content keeps the panel and the count text as they were, yet
    // still becomes the current topic below.
    default:
      break;
  }
  FGlobal.lCurrentTopicId = lTopicId;
  // Cleared after the load, so that a change reported while the text was being put in does not
  // count as an edit.
  bDocModified = false;
  return panel;
}

TContentPanel TContentDisplay::DisplayCompList(int32_t lTopicId) {
  kolvex::TKolvexQuery& compList = FData.CompList;
  const std::string reference = FData.Topics.FieldByName("ContentReference")->AsString();
  // Closing first means that Active() below is true only if this topic's own SQL was opened.
  compList.Close();
  bool listShown = false;
  if (!reference.empty()) {
    OpenCompList(lTopicId, CompListSql(reference));
    // Set even when the SQL was refused: the list panel then still comes to the front, with the
    // list closed and the count blank.
    listShown = true;
  }
  if (compList.Active()) {
    FHost.SetDetailCaptions(kLeftDetailCaption, kRightDetailCaption);
    FHost.SetDetailPanesVisible(true);
  }
  FHost.SetCompCountText(compList.Active() ? CompCountText(compList.RecordCount()) : "");
  return listShown ? TContentPanel::CompList : TContentPanel::Unchanged;
}

void TContentDisplay::OpenCompList(int32_t lTopicId, const std::string& sql) {
  kolvex::TKolvexQuery& compList = FData.CompList;
  compList.SQL().SetText(sql);
  // A returned fault means the text must not be opened; the query stays closed and DisplayCompList
  // sees that through Active().
  if (const std::optional<std::string> fault = PrepareSingleSelect(compList)) {
    FGlobal.Log("The list of topic " + std::to_string(lTopicId) + " is not shown: " + *fault + " (" +
                FirstLineOf(sql) + ")");
    return;
  }
  compList.Open();
}

void TContentDisplay::DisplayDocument() {
  FHost.SetDetailPanesVisible(false);
  // The view passed to LoadRichText borrows these bytes, so they need a local that lives through
  // the call.
  const kolvex::TBytes stored = FData.Topics.FieldByName("Document")->AsBytes();
  LoadRichText(FDocument, std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  FDocument.clearUndoRedoStacks();  // undo goes back to the stored text, no further
  FActiveContentType = TContentType::ctDocument;
  FHost.SetCompCountText("");
}

void TContentDisplay::CheckSaveDocument() {
  if (!bDocModified) return;
  TTopicRecords topics(FData);
  if (topics.LocateTopic(FGlobal.lCurrentTopicId) &&
      FData.Topics.FieldByName("ContentType")->AsString() == kContentDocument) {
    // The text is made before Edit, so a failure here leaves the row out of edit mode. An
    // exception up to and including Post also skips the reset below, and the document stays marked
    // as modified.
    const std::string text = SaveRichText(FDocument);
    FData.Topics.Edit();
    FData.Topics.FieldByName("Document")->SetAsBytes(kolvex::TBytes(text.begin(), text.end()));
    FData.Topics.Post();
  }
  bDocModified = false;
}

std::optional<int32_t> TContentDisplay::LoadMergedItem(int32_t id) {
  kolvex::TKolvexTable& merged = FData.Merged;
  if (!merged.Active()) merged.Open();
  if (!merged.Locate("Id", kolvex::Variant(id), 0)) {
    FGlobal.Log("Merged row " + std::to_string(id) + " does not exist; no part is shown");
    return std::nullopt;
  }
  const int32_t compId = merged.FieldByName("CompId")->AsInteger();
  const int32_t tableId = merged.FieldByName("CompTableId")->AsInteger();
  // Table numbers start at 1 and the array at 0, so table 2 is kMergedTables[1]; the check keeps
  // the index within 0 to 2.
  if (tableId < 1 || tableId > 3) {
    FGlobal.Log("Merged row " + std::to_string(id) + " names component table " + std::to_string(tableId) +
                "; no part is shown");
    return std::nullopt;
  }
  const std::string table = kMergedTables[tableId - 1];
  FData.MergeItem.Close();
  FData.MergeItem.SQL().SetText("select * from " + table + " where compid = " + std::to_string(compId));
  FData.MergeItem.Open();
  // Set only after the query has opened, so a failed open keeps the former table, and before
  // ShowCurrentComp calls ShowCompDetail, which looks the part up in this table.
  FGlobal.sCompTable = table;
  return compId;
}

void TContentDisplay::ShowCurrentComp(TDetailSide side) {
  kolvex::TKolvexQuery& compList = FData.CompList;
  if (!compList.Active()) return;
  std::optional<int32_t> compId;
  // Rows of a merged list carry the Id of a Merged row, which has to be resolved to a part; rows
  // of other lists carry CompId themselves and leave sCompTable alone.
  if (FGlobal.bMergedResults)
    compId = LoadMergedItem(compList.FieldByName("Id")->AsInteger());
  else
    compId = compList.FieldByName("CompId")->AsInteger();
  if (compId) FHost.ShowCompDetail(side, *compId);
}

}  // namespace kestrova
