// Whether a topic's SQL may be run as its component list: one SELECT that
// only reads, and only tables of the data folder. A topic's SQL comes from
// the topic dialog and from database updates, so it is checked before
// anything of it runs.
#pragma once

#include <optional>
#include <string>

namespace kolvex {
class TKolvexQuery;
}

namespace kestrova {

// Prepares query (closed, its SQL set) and tells whether its text is a
// single SELECT without INTO (which writes a table, and creates it when
// prepared) whose tables are all of the query's database (a table named by
// path would be opened in its own folder as the statement is prepared);
// both are refused before preparing. nullopt when it is, and the
// query stays prepared for Open; otherwise the reason, and the query is
// left unprepared. Nothing of the text is run. A failed prepare (bad syntax, an
// unknown table) is a reason too, with the engine's message.
std::optional<std::string> PrepareSingleSelect(kolvex::TKolvexQuery& query);

}  // namespace kestrova
