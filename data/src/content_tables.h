// The content tables of the data folder from their hand-written sources in
// the content folder: CompTypes (comp_types.tsv), Templates (templates.tsv
// and the RTF files it names), and Topics with their Documents (topics.tsv
// and the RTF files of its document topics).
//
// topics.tsv lists one topic per line: key, parent key ("-" at the top
// level), title, content letter, component table, content. The content is
// the SQL text of a "C" topic, the RTF file of a "D" topic, the address of
// an "H" topic, empty for an "F" folder. A topic follows its parent, and
// siblings take DisplayOrder 1, 2, ... in the order of the file.
#pragma once

#include <string>

#include "engine/components/session/database.h"

namespace kestrova::data {

void WriteContentTables(kolvex::TKolvexDatabase& Database, const std::string& ContentDir);

}  // namespace kestrova::data
