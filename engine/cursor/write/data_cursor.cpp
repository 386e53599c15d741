// The writing side's share of a cursor's close and destruction.
#include "engine/cursor/write/data_cursor.h"

#include <exception>

namespace kolvex {

TDataCursor::~TDataCursor() {
  // Closed here, while the writing side's hooks still run; the reading
  // side's destruction then finds the cursor closed. A destructor cannot
  // report: a cursor that fails to close is closed all the same.
  try {
    Reset();
  } catch (...) {
  }
}

void TDataCursor::CloseWritingSide() {
  // Changed word parameters go to the index file, and the cached-updates
  // copy, which lives no longer than its source's open, is closed; the
  // first failure is raised after both.
  std::exception_ptr failure;
  try {
    WriteTextIndexParams();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    CloseCacheCursor();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kolvex
