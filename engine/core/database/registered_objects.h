// What a database directory asks of the cursors and SQL statements that are
// registered on it. The cursor and the statement implement these; the
// directory only keeps the list, resets them when it is reset, re-points
// their callbacks, and frees those still registered when it is destroyed.
//
// Unregistering is the object's own business: its destructor calls the
// directory's RemoveDataCursor or RemoveQueryStatement (which does nothing
// while the directory frees its lists).
#pragma once

namespace kolvex {

class TRegisteredCursor {
 public:
  virtual ~TRegisteredCursor() = default;
  // Releases the cursor's hold on its table and its prepared state; called
  // when the directory is reset.
  virtual void Reset() = 0;
  // Points the client object of every callback installed on the cursor at
  // NewClientData.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

class TRegisteredStatement {
 public:
  virtual ~TRegisteredStatement() = default;
  // Releases the statement's prepared state (query blocks, parameters,
  // parser, verifier, plan text); called when the directory is reset.
  virtual void Reset() = 0;
  // Points the client object of every callback installed on the statement
  // (progress, stepped progress, abort progress, data lost, log, ...) at
  // NewClientData.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

}  // namespace kolvex
