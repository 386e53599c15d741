// TTableRepairRun: verification and repair of a whole table: headers,
// records, BLOB chains, indexes and the header counters, in one run on an
// exclusive cursor.
//
// Checks the closed table file by file and record by record and, unless
// VerifyOnly, mends it: record IDs, hashes, BLOB chains, the free-record
// chain, the header counters, and every index rebuilt from the records
// when they do not match. Needs a closed, exclusive cursor (writable
// unless VerifyOnly); an open transaction is committed first. A repair
// mends a copy of the files beside them, which then replaces them through
// a move journal, so that a process killed at any moment leaves the table
// as it was or as repaired (the in-memory database is mended in place).
// The log lines name ProperTableName. Findings go to the log callback
// line by line and the work's steps to the stepped-progress callback (the
// session's progress step apart), both installed on the closed cursor.
// A failure to open ends the run with its error; a failure with one record
// is logged and the run goes on. Verification writes nothing. The cursor's
// RepairTable forwards here; its SendProgress and SendLog only matter to a
// remote session.
//
// Lifetime: a run is made over the user's closed cursor for one Run, on the
// cursor's thread; the cursor ends closed however the run ends.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TTableRepairRun {
 public:
  TTableRepairRun(TDataCursor& Cursor, bool VerifyOnly, bool FixBlobSignatures,
                  bool ForceIndexRebuild, bool RecoverDeletedRecords);

  // True when nothing was found.
  bool Run();

  // Bytes of the BLOB file the values of every record slot (deleted ones
  // included) and the free-block chain take, in whole blocks; 0 without
  // BLOB fields. Open cursor.
  static int64_t GetBlobSpaceUsed(TDataCursor& Cursor);

 private:
  // One run of verify or repair on whatever files the cursor's TableName
  // names, the guards passed; the cursor ends closed.
  bool RunRepair();
  // The passes over the cursor, opened by RunRepair.
  bool RunPasses();
  // The open cursor's table.
  TDataTable& Table() const { return *FCursor.DataTable(); }

  // Texts in pairs: the first when verifying, the second when repairing.
  std::string Pick(const char* Verifying, const char* Repairing) const;
  std::string Fixed() const;
  static std::string RecordText(int32_t RecordNumber, int32_t RecordID);
  // Logs Line as a fault found.
  void Finding(const std::string& Line);

  void CheckHeaders();
  // The cursor took its record layout from the header as it was: it opens
  // again on the mended one, keeping the run's callbacks.
  void ReopenWithMendedHeader();
  void CheckTextIndexParams();

  // ---- The record pass ----
  void CheckRecords();
  // One slot, worked on in a copy of its image: verification never touches
  // the cached record, repair writes the copy back when it changed.
  void CheckRecord(int32_t RecordNum, int32_t& RecordID);
  TRecordHold HoldRecord(int32_t RecordNum);
  std::vector<uint8_t> ReadImage(int32_t RecordNum);
  void CheckRecordID(int32_t RecordNum, std::vector<uint8_t>& Image, int32_t& RecordID,
                     bool& Changed);
  void CheckLiveRecord(int32_t RecordNum, int32_t RecordID, std::vector<uint8_t>& Image,
                       bool& Changed);
  void CheckRecordKeys(int32_t RecordNum, const std::vector<uint8_t>& Image);
  void CheckTextKeys(std::vector<uint8_t>& Image);
  void NoteAutoIncValues(const std::vector<uint8_t>& Image);
  void CheckBlobFields(int32_t RecordNum, int32_t RecordID, std::vector<uint8_t>& Image,
                       bool& Changed);

  // ---- BLOB chains (blob_chain_check.cpp) ----
  // Checks the chain of a BLOB value of record RecordNumber (RecordID) from
  // FirstBlock: the signature (with FixBlobSignatures taken over from the
  // record), each block's Length, the links (none outside the file, none
  // back into the chain) and the TotalLength. Repair mends each fault in the
  // blocks (a first block it cannot use becomes 0); verification changes
  // nothing. True when sound. Logs as Run does.
  bool VerifyBlobChain(int32_t& FirstBlock, int32_t RecordID, int32_t RecordNumber,
                       int32_t Signature);
  // Binary searches of the sorted RecordIDs seen by a run / of the blocks of
  // the chain being checked: true when found; Index is the position, or the
  // insertion point when false (0-based).
  bool FindRecordID(int32_t RecordID, int32_t& Index) const;
  bool FindBlockNumber(int32_t BlockNumber, int32_t& Index) const;

  // ---- Indexes ----
  void CheckIndexTrees();
  void RebuildIndexes();
  void LogRebuildError(const std::exception& E, int32_t RecordNum, int32_t RecordID);
  void RebuildRecordKeys(int32_t RecordNum, int32_t& RecordID);

  // ---- Header counters ----
  void CheckCounters();

  TDataCursor& FCursor;
  const bool FVerifyOnly;
  const bool FFixBlobSignatures;
  const bool FForceIndexRebuild;
  const bool FRecoverDeletedRecords;

  bool FResult = true;
  bool FDataValid = true;
  // Cleared by any index finding: then the indexes are rebuilt.
  bool FIndexValid = true;
  bool FBlobValid = true;
  // The RecordID counter as read at the start, and as verification moves it
  // for the records it would renumber.
  int32_t FStartRecordID = 0;
  int32_t FNextRecordID = 0;
  int32_t FHighestRecordID = 0;
  int32_t FHighestAutoInc = 0;
  int32_t FLiveCount = 0;
  // The RecordIDs seen so far by the run, and the blocks visited in the
  // chain being checked, both sorted.
  std::vector<int32_t> FRecordIDList;
  std::vector<int32_t> FBlockOffsetList;
};

}  // namespace kolvex
