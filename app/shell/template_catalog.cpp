/*
 * Reads, checks and copies template rows, mostly through table components that live for one call:
 * each opens its own table by name and closes it on return, so the position of the shared
 * data.Templates stays put. Two functions work on the data module instead: LoadTemplateList runs a
 * query there, and LocateTemplate moves data.Templates on purpose. The other functions leave their
 * TData argument unused, since kDatabaseName leads to the database.
 */
#include "app/shell/template_catalog.h"

#include "app/base/data_module.h"
#include "engine/components/table/kolvex_table.h"
#include "platform/dataset/field.h"

namespace kestrova {

namespace {

constexpr char kTemplatesTable[] = "Templates";
constexpr char kCompTypesTable[] = "CompTypes";

// A table component of its own on one table of the parts database, open.
class TOwnTable {
 public:
  // Both names are set before Open, which needs them to find the table; the destructor closes it
  // on every way out, early returns included.
  explicit TOwnTable(const std::string& tableName) {
    FTable.SetDatabaseName(kDatabaseName);
    FTable.SetTableName(tableName);
    FTable.Open();
  }
  ~TOwnTable() { FTable.Close(); }
  TOwnTable(const TOwnTable&) = delete;
  TOwnTable& operator=(const TOwnTable&) = delete;

  kolvex::TKolvexTable* operator->() { return &FTable; }
  kolvex::TKolvexTable& operator*() { return FTable; }

 private:
  kolvex::TKolvexTable FTable{nullptr};
};

bool LocateTemplateIn(kolvex::TKolvexTable& templates, int32_t templateId) {
  return templates.Locate("TemplateId", kolvex::Variant(templateId), 0);
}

}  // namespace

std::vector<TTemplateItem> LoadTemplateList(TData& data) {
  std::vector<TTemplateItem> items;
  const auto query = data.CreateQuery("select templateid, templatename from templates order by templatename");
  for (; !query->Eof(); query->Next())
    items.push_back({query->FieldByName("templateid")->AsInteger(), query->FieldByName("templatename")->AsString()});
  return items;
}

std::vector<std::string> TemplateNamesInTableOrder(TData&) {
  std::vector<std::string> names;
  TOwnTable templates(kTemplatesTable);
  for (templates->First(); !templates->Eof(); templates->Next())
    names.push_back(templates->FieldByName("TemplateName")->AsString());
  return names;
}

std::optional<std::string> GetTemplate(TData&, const std::string& sTemplateName) {
  TOwnTable templates(kTemplatesTable);
  // A locate without options compares exactly: "op amp standard" is not
  // "Op Amp Standard".
  if (!templates->Locate("TemplateName", kolvex::Variant(sTemplateName), 0)) return std::nullopt;
  return templates->FieldByName("Template")->AsString();
}

bool LocateTemplate(TData& data, int32_t templateId) { return LocateTemplateIn(data.Templates, templateId); }

std::optional<std::vector<std::string>> ComponentTypeColumns(TData&, int32_t compTypeId) {
  std::string compTypeTable;
  {
    // The inner block closes CompTypes before the component table opens; only the copied table
    // name leaves it.
    TOwnTable compTypes(kCompTypesTable);
    if (!compTypes->Locate("CompTypeId", kolvex::Variant(compTypeId), 0)) return std::nullopt;
    compTypeTable = compTypes->FieldByName("CompTypeTable")->AsString();
  }
  TOwnTable components(compTypeTable);
  std::vector<std::string> columns;
  // Takes the names from the field list of the open table and reads no row.
  for (int i = 0; i < components->FieldCount(); ++i) columns.push_back(components->Fields()[i]->FieldName());
  return columns;
}

std::string TemplateNameProblem(TData&, const std::string& name, int32_t templateId) {
  // The search gives npos for "" and for "   " alike, so one test covers both; a tab counts as a
  // character.
  if (name.find_first_not_of(' ') == std::string::npos) return "The template has no name. Type a name for it.";
  TOwnTable others(kTemplatesTable);
  // Leaves the template's own row out, so that keeping its name is no clash: for template 7 the
  // filter is "TemplateId <> 7".
  others->SetFilter("TemplateId <> " + std::to_string(templateId));
  others->SetFilteredValue(true);
  // With an index that ignores case, "op amp" clashes with a stored "Op Amp"; without one, only
  // the same spelling does.
  const bool caseInsensitive = others->IndexDefs().GetIndexForFields("TemplateName", /*CaseInsensitive=*/true);
  if (!others->Locate("TemplateName", kolvex::Variant(name), caseInsensitive ? kolvex::loCaseInsensitive : 0))
    return {};
  // Quotes the name as stored, which may differ in case from the one typed.
  return "There is already a template named \"" + others->FieldByName("TemplateName")->AsString() +
         "\". Type another name.";
}

bool CopyTemplate(TData&, int32_t sourceTemplateId, const std::string& destName) {
  TOwnTable source(kTemplatesTable);
  if (!LocateTemplateIn(*source, sourceTemplateId)) return false;
  // A second component on the same table, so that source stays on its row while dest appends.
  // destName is not checked here; TemplateNameProblem does that.
  TOwnTable dest(kTemplatesTable);
  dest->Append();
  dest->FieldByName("TemplateName")->SetAsString(destName);
  dest->FieldByName("CompTypeId")->SetAsVariant(source->FieldByName("CompTypeId")->AsVariant());
  dest->FieldByName("Template")->SetAsVariant(source->FieldByName("Template")->AsVariant());
  dest->Post();
  return true;
}

}  // namespace kestrova
