// TKolvexDBDataSet: a dataset bound by name to a database component of a
// session component.
//
// The dataset names its database and session as text and holds the
// database only while it uses it. Each use is a numbered flag (16 of them):
//   0  the cursor is open (OpenCursor .. CloseCursor)
//   3  a table operation or a read of table information runs
//   4  the field definitions of a closed table are read
//   5  the index definitions are read, or an index is added or deleted
//   6  a provider transaction or statement runs
// The first flag set opens the database through the session (raising its use
// count) and registers the dataset with it; the last flag cleared
// unregisters it and closes the database through its session again. So a
// closed, idle dataset keeps no database open.
//
// Errors: misuse raises EDatabaseError naming the dataset; a failure while
// opening the database leaves no flag set and no database held.
// Lifetime: a derived destructor closes the dataset first
// (CloseForDestruction), which clears flag 0.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/data_set/kolvex_data_set.h"

namespace kolvex {

class TDataDirectory;
class TKolvexDatabase;
class TKolvexSession;

class TKolvexDBDataSet : public TKolvexDataSet {
 public:
  using TKolvexDataSet::TKolvexDataSet;
  ~TKolvexDBDataSet() override;

  // Database-use flag numbers, below kDBFlagCount.
  static constexpr int kDBFlagCount = 16;
  static constexpr int kDBFlagOpen = 0;
  static constexpr int kDBFlagTableOperation = 3;
  static constexpr int kDBFlagFieldDefs = 4;
  static constexpr int kDBFlagIndexDefs = 5;
  static constexpr int kDBFlagProvider = 6;

  // The database while any flag is set, else nullptr.
  TKolvexDatabase* Database() const { return FDatabase; }
  // The engine database of Database, nullptr without one.
  TDataDirectory* DBHandle() const;
  // The session of Database; without one the session named SessionName,
  // else the default session.
  TKolvexSession* DBSession() const;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // "/" becomes "\" (a value set while loading is kept as given). A change
  // needs the dataset closed and the database not in use.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  // A change needs the dataset closed.
  void SetSessionName(const std::string& Value);

  // The database named DatabaseName, opened (its use count raised) by the
  // session named SessionName.
  TKolvexDatabase* OpenDatabase();
  // Closes Database through its own session (lowering its use count).
  void CloseDatabase(TKolvexDatabase* Database);
  // Closes the dataset because its database is closing; a dataset that
  // keeps engine objects of the database beyond Close lets go of them too.
  virtual void CloseOnDisconnect() { Close(); }

  // Provider transactions and statements hold flag 6 while they run: a
  // transaction from its start to its end, a statement for its run (and
  // leaves the flag as it found it). Every failure releases what the call
  // took.
  // True when the session named SessionName has a database named
  // DatabaseName in a transaction.
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  // Commits (flushing) or rolls back the database's transaction directly,
  // without the database component's events; "Database '%s' has no active
  // transaction" when there is none.
  void PSEndTransaction(bool Commit) override;
  // The rows the SQL text changed; Params, when given and not empty, are
  // the values of its `?` markers in order.
  int PSExecuteStatement(const std::string& SQL, TParams* Params) override;

 protected:
  // Sets or clears one use flag, opening the database with the first and
  // closing it with the last; returns the flag's previous state (false,
  // and nothing done, for a number past 15).
  virtual bool SetDBFlag(int Flag, bool Value);
  bool DBFlag(int Flag) const;

  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  // The database freed under uses that remain (a provider transaction):
  // they end with it.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // A database component made before its session started stays in the
  // default session; before the database is opened it moves to the session
  // its own SessionName names, when that is this dataset's session and has
  // no database of the name.
  void CheckDBSessionName();
  // Runs action, then sets Flag to Value, also when action fails.
  template <typename TAction>
  auto RunThenSetDBFlag(int Flag, bool Value, TAction&& action);

  uint16_t FDBFlags = 0;
  TKolvexDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  std::string FSessionName;
};

}  // namespace kolvex
