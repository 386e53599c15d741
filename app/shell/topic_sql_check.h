// Whether a topic's SQL may be run as its component list: one SELECT that
// only reads. A topic's SQL comes from the topic dialog and from database
// updates, so it is checked before anything of it runs.
#pragma once

#include <optional>
#include <string>

namespace kolvex {
class TKolvexQuery;
}

namespace kestrova {

// Prepares query (closed, its SQL set) and tells whether its text is a
// single SELECT without INTO (which writes a table, and creates it when
// prepared, so its text is refused before): nullopt when it is, and the
// query stays prepared for Open; otherwise the reason, and the query is
// left unprepared. Nothing of the text is run. A failed prepare (bad syntax, an
// unknown table) is a reason too, with the engine's message.
std::optional<std::string> PrepareSingleSelect(kolvex::TKolvexQuery& query);

}  // namespace kestrova
