/*
 * Fills the component types, the templates, and the topic tree with its documents from
 * tab-separated lists and the files they name. Rows refer to each other by ids that the engine
 * assigns, so after an append the new id is read back and kept in a map under the name or key used
 * in the source. Templates find their component type through one such map, and topics find their
 * parent through another. A row must therefore be written before anything that refers to it, and a
 * reference that cannot be resolved ends the run with EDataBuildError.
 */
#include "data/src/content_tables.h"

#include <map>

#include "data/src/data_build_error.h"
#include "data/src/query_rows.h"
#include "data/src/source_files.h"
#include "data/src/table_writer.h"

namespace kestrova::data {

namespace {

// The auto-increment value the engine gave the last row appended to Table.
int32_t LastAssignedId(kolvex::TKolvexDatabase& Database, const std::string& Table,
                       const std::string& Column) {
  // The highest id is the latest one only while ids grow and nothing else appends to Table in
  // between, so call this straight after the append. On an empty table MAX yields null, which the
  // next line turns into an error.
  const TSelectedRows selected = SelectRows(Database, "SELECT MAX(" + Column + ") FROM " + Table);
  if (selected.Rows.empty() || !selected.Rows[0][0]) throw EDataBuildError(Table + " has no rows");
  return std::stoi(*selected.Rows[0][0]);
}

// Returns the id of each type by name for WriteTemplates. A name listed twice writes two rows, and
// the map keeps the later id.
std::map<std::string, int32_t> WriteCompTypes(kolvex::TKolvexDatabase& Database,
                                              const std::string& ContentDir) {
  const TRowLayout layout({"CompTypeName", "CompTypeTable"});
  TTableWriter writer(Database, "CompTypes", layout);
  std::map<std::string, int32_t> ids;
  for (const auto& record :
       ReadTabSeparated(ReadSourceFile(ContentDir + "/comp_types.tsv"), 2, "comp_types.tsv")) {
    TTableRow row(layout);
    row.SetText("CompTypeName", record[0]);
    row.SetText("CompTypeTable", record[1]);
    writer.Append(row);
    ids[record[0]] = LastAssignedId(Database, "CompTypes", "CompTypeId");
  }
  return ids;
}

void WriteTemplates(kolvex::TKolvexDatabase& Database, const std::string& ContentDir,
                    const std::map<std::string, int32_t>& CompTypeIds) {
  const TRowLayout layout({"TemplateName", "CompTypeId", "Template"});
  TTableWriter writer(Database, "Templates", layout);
  for (const auto& record :
       ReadTabSeparated(ReadSourceFile(ContentDir + "/templates.tsv"), 3, "templates.tsv")) {
    // The source names the type in words and the table wants its id. An unknown name stops the
    // build before the template file is read.
    const auto compType = CompTypeIds.find(record[1]);
    if (compType == CompTypeIds.end())
      throw EDataBuildError("templates.tsv: no component type " + record[1]);
    TTableRow row(layout);
    row.SetText("TemplateName", record[0]);
    row.SetInteger("CompTypeId", compType->second);
    row.SetBlob("Template", ReadSourceFile(ContentDir + "/templates/" + record[2]));
    writer.Append(row);
  }
}

// A topic of topics.tsv; see the header for its fields.
struct TTopicSource {
  // Same order as the columns of topics.tsv, because WriteContentTables fills the struct by
  // position. All fields are strings, so a swapped pair would compile unnoticed.
  std::string Key, ParentKey, Title, ContentType, CompTable, Content;
};

// Writes topics one at a time and remembers the id and the child count of those already written,
// so a single object has to see the whole list.
class TTopicWriter {
 public:
  TTopicWriter(kolvex::TKolvexDatabase& Database, std::string ContentDir)
      : FDatabase(Database),
        FContentDir(std::move(ContentDir)),
        FTopicLayout({"TopicParentId", "TopicTitle", "ContentType", "ContentReference",
                      "DocumentId", "DisplayOrder", "CompTable", "Document", "Hyperlink",
                      "SQLStatement"}),
        FDocumentLayout({"Document"}),
        FTopics(Database, "Topics", FTopicLayout),
        FDocuments(Database, "Documents", FDocumentLayout) {}

  void Write(const TTopicSource& Topic);

 private:
  int32_t ParentId(const TTopicSource& Topic) const;

  kolvex::TKolvexDatabase& FDatabase;
  std::string FContentDir;
  // Declared before the writers, which are constructed from these layouts; members are initialised
  // in order of declaration.
  TRowLayout FTopicLayout, FDocumentLayout;
  TTableWriter FTopics, FDocuments;
  std::map<std::string, int32_t> FIds;        // topic key -> TopicId
  std::map<int32_t, int32_t> FChildCounts;    // TopicParentId -> children so far
};

// Returns 0 for the top level. A topic that names itself as parent fails like one that comes too
// early, since its key enters FIds only after its row is written.
int32_t TTopicWriter::ParentId(const TTopicSource& Topic) const {
  if (Topic.ParentKey == "-") return 0;
  const auto parent = FIds.find(Topic.ParentKey);
  if (parent == FIds.end())
    throw EDataBuildError("topics.tsv: topic " + Topic.Key + " comes before its parent " +
                          Topic.ParentKey);
  return parent->second;
}

void TTopicWriter::Write(const TTopicSource& Topic) {
  if (FIds.contains(Topic.Key)) throw EDataBuildError("topics.tsv: key " + Topic.Key + " twice");
  const int32_t parentId = ParentId(Topic);
  TTableRow row(FTopicLayout);
  row.SetInteger("TopicParentId", parentId);
  row.SetText("TopicTitle", Topic.Title);
  row.SetText("ContentType", Topic.ContentType);
  // A parent not seen before starts from 0, so its first child gets 1. Top-level topics are
  // counted together under parent 0.
  row.SetInteger("DisplayOrder", ++FChildCounts[parentId]);
  row.SetText("CompTable", Topic.CompTable);
  if (Topic.ContentType == "C") {
    row.SetMemo("ContentReference", Topic.Content);
    row.SetMemo("SQLStatement", Topic.Content);
  } else if (Topic.ContentType == "D") {
    // The content pane shows the topic's own Document; the Documents row
    // keeps the same text under the id that ContentReference names.
    const std::string document = ReadSourceFile(FContentDir + "/documents/" + Topic.Content);
    TTableRow documentRow(FDocumentLayout);
    documentRow.SetBlob("Document", document);
    FDocuments.Append(documentRow);
    // The document goes in first because the topic row needs its id in both ContentReference and
    // DocumentId.
    const int32_t documentId = LastAssignedId(FDatabase, "Documents", "DocumentId");
    row.SetMemo("ContentReference", std::to_string(documentId));
    row.SetInteger("DocumentId", documentId);
    row.SetBlob("Document", document);
  } else if (Topic.ContentType == "H") {
    // Folders pass through the chain without any content set; a letter other than C, D, H or F is
    // an error.
    row.SetMemo("Hyperlink", Topic.Content);
  } else if (Topic.ContentType != "F") {
    throw EDataBuildError("topics.tsv: topic " + Topic.Key + " has content type " +
                          Topic.ContentType);
  }
  FTopics.Append(row);
  FIds[Topic.Key] = LastAssignedId(FDatabase, "Topics", "TopicId");
}

}  // namespace

void WriteContentTables(kolvex::TKolvexDatabase& Database, const std::string& ContentDir) {
  // The argument is evaluated first, so the component types are in place before the templates look
  // them up.
  WriteTemplates(Database, ContentDir, WriteCompTypes(Database, ContentDir));
  TTopicWriter topics(Database, ContentDir);
  for (const auto& record :
       ReadTabSeparated(ReadSourceFile(ContentDir + "/topics.tsv"), 6, "topics.tsv"))
    topics.Write({record[0], record[1], record[2], record[3], record[4], record[5]});
}

}  // namespace kestrova::data
