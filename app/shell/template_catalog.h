// The detail-page templates in table Templates: the list an author picks
// from, the page a part names, the columns a template may merge, and a copy
// of a template under another name.
//
// Each call takes the data module, whose open database the table components
// reach by name. A part's template is found by its name compared exactly
// (letter case included). Errors: engine errors of the table components pass
// to the caller. Threading: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class TData;

struct TTemplateItem {
  int32_t TemplateId = 0;
  std::string TemplateName;
};

// Every template, ordered by name.
std::vector<TTemplateItem> LoadTemplateList(TData& data);

// Every template name in the table's own (key) order.
std::vector<std::string> TemplateNamesInTableOrder(TData& data);

// The stored bytes of the template named sTemplateName (rich text, or
// empty when the row has none); nullopt when no template has that name.
// Reads through a table component of its own, so the data module's
// Templates keeps its position for the template editor.
std::optional<std::string> GetTemplate(TData& data, const std::string& sTemplateName);

// Positions data.Templates on the template with this id; false when there
// is none.
bool LocateTemplate(TData& data, int32_t templateId);

// The column names, in definition order, of the component table of the
// component type compTypeId; nullopt when CompTypes has no such type.
std::optional<std::vector<std::string>> ComponentTypeColumns(TData& data, int32_t compTypeId);

// Why name cannot be the name of template templateId (0 for a template not
// yet stored), or "" when it can: a name is not empty (blanks alone count as
// empty), and no other template bears it, compared as the engine compares
// the column's index (without regard to case when that index ignores case).
// Parts name their template, so a second template of a name would never
// be found.
std::string TemplateNameProblem(TData& data, const std::string& name, int32_t templateId);

// Appends a template named destName with the component type and the page of
// template sourceTemplateId. Returns false, adding nothing, when there is no
// such source.
bool CopyTemplate(TData& data, int32_t sourceTemplateId, const std::string& destName);

}  // namespace kestrova
