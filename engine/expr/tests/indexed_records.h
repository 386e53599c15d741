// The expression tests' records with keys come from the cursor tests'.
#pragma once

#include "engine/cursor/tests/indexed_records.h"
