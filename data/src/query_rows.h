// SelectRows: the rows of one SELECT on the database, every visible column
// as text (as the engine writes values as text; a BLOB or memo as its
// bytes), NULL as an empty optional. For reading back what the build wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/components/session/database.h"

namespace kestrova::data {

using TSelectedRow = std::vector<std::optional<std::string>>;

struct TSelectedRows {
  std::vector<std::string> Columns;
  std::vector<TSelectedRow> Rows;
};

TSelectedRows SelectRows(kolvex::TKolvexDatabase& Database, const std::string& Sql);

}  // namespace kestrova::data
