// The transaction an INSERT ... SELECT, UPDATE or DELETE runs in. Outside
// a user's transaction the statement opens its own, restricted to its
// target table, and commits it in batches of the commit interval, keeping
// it open between batches; the rows of committed batches stay whatever
// happens later. Inside a user's transaction the statement starts nothing:
// it commits (keeping the transaction open) only where COMMIT INTERVAL asks.
//
// Rows affected (the block's FRowsAffected) count what is permanent in an
// own transaction, so they trail the work by up to one interval until the
// final commit; in a user's transaction they count every row changed.
//
// Errors: the directory's own (locks not granted, commits that fail) pass
// unchanged. An own transaction that is neither finished nor abandoned when
// this object goes (an exception passing) is rolled back.
#pragma once

#include <cstdint>

#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

class TDataCursor;
class TDataDirectory;

// Rows per batch of an own transaction without COMMIT INTERVAL: what twice
// a data buffer holds (MaxDataBufferSize bytes) of records of RecordSize
// bytes, at most MaxDataBufferCount; at least 1, also for a record longer
// than twice the buffer, since batches are counted in multiples of it.
int32_t ComputedCommitInterval(int32_t RecordSize, int32_t MaxDataBufferSize,
                               int32_t MaxDataBufferCount);

class TStatementTransaction {
 public:
  // Starts the own transaction when the target's database is in none.
  explicit TStatementTransaction(TDataQuery& Query);
  TStatementTransaction(const TStatementTransaction&) = delete;
  TStatementTransaction& operator=(const TStatementTransaction&) = delete;
  ~TStatementTransaction();

  // One more row changed: counted, and a batch committed when it completes
  // one.
  void RowChanged();
  // The statement ran to its end: an own transaction is committed and ended.
  void Finish();
  // The statement was aborted: an own transaction is rolled back (committed
  // batches stay); a user's stays open with the rows written so far.
  void Abandon();

 private:
  void CommitBatch();

  TDataQuery& FQuery;
  TDataDirectory& FDirectory;
  TDataCursor& FTarget;
  bool FOwnTransaction = false;  // started here, and not yet ended
  int32_t FCount = 0;            // rows changed by the statement
};

}  // namespace kolvex
