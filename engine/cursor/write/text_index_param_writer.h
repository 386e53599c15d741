// The chain of raw index pages that holds a table's full-text word
// parameters, written whole (the layout: tree/text_index_param_chain.h).
#pragma once

#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_string_list.h"

namespace kolvex {

class TCacheReader;
class TDataTable;

// Writes the parameters over the table's chain, or a new chain with its
// root in slot 31, leaving the pages dirty in the index file's cache for the
// caller's flush. Reader takes the table's read lock on a cache miss (null:
// none, for files no other process can see). Raises KOLVEX_INDEXCORRUPT for
// a chain that is not one.
void WriteTextIndexParamChain(TDataTable& Table, TCacheReader* Reader,
                              const TLocaleStringList& StopWords, const TCharSet& SpaceChars,
                              const TCharSet& IncludeChars);

}  // namespace kolvex
