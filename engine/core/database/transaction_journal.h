// The transaction journal of a commit over several tables: the commit point
// that makes their flushes one.
//
// Such a commit writes the transaction journal first, then each table's
// flush through the table's rollback journal, which names the transaction
// journal and stays whole after the flush; then it deletes the transaction
// journal, and only then empties the tables' journals. The deletion is the
// commit point. So a table journal that names a transaction journal that
// still exists belongs to a commit that did not complete, and is put back;
// one that names a transaction journal that is gone belongs to a complete
// commit, and is only emptied. After a table is put back, the transaction
// journal goes once no table it lists has a journal that still names it: until
// then it keeps every other table's half of the commit from being taken for
// committed.
//
// The journal lives in the database directory, named
// "<process id>-<clock>-<counter>.txj": the writer's process id, the
// system clock in nanoseconds when the commit began (a later process that
// gets the same id does not meet the name again) and a counter that steps
// past names taken. The name is all a table journal keeps of it.
//
// Layout (little-endian throughout):
//   offset  width  field
//      0      4    Signature          "KTXJ"
//      4      4    Version            1
//      8      4    TableCount         uint32
//     12    ...    per table: a uint16 length, then that many bytes: the
//                  file name of the table's rollback journal in the
//                  database directory
//   end-4     4    Checksum           CRC-32 (zlib's) of every byte before it
//
// Trust rules: a journal whose checksum fails, or that holds less than its
// fixed parts, was cut off while it was written, before any table journal
// named it; one whose checksum holds but that does not parse is damaged.
// Neither lists anything, so neither keeps a table journal from being put
// back: its existence alone says that its commit did not complete. A whole
// journal that lists anything but plain names of rollback journals
// (journal_names.h) did not come from a commit of the engine's: recovery
// reads nothing it lists and never deletes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

inline constexpr std::string_view kTransactionJournalSuffix = ".txj";

// The tables' rollback journal names a transaction journal lists.
struct TTransactionJournalContent {
  static constexpr std::size_t kFixedLength = 12;  // before the first name
  static constexpr std::size_t kChecksumLength = 4;

  std::vector<std::string> TableJournals;

  bool operator==(const TTransactionJournalContent&) const = default;

  std::vector<uint8_t> Encode() const;
  // None for an image cut off or damaged.
  static std::optional<TTransactionJournalContent> DecodeFrom(std::span<const uint8_t> Image);
};

// Whether Name is one a transaction journal could have: a plain file name
// (no folder) with the suffix. A table journal that names anything else is
// damaged.
bool IsTransactionJournalName(std::string_view Name);
// The path of the transaction journal Name in the database directory
// Directory (as the directory spells it, with its trailing delimiter).
std::string TransactionJournalPath(const std::string& Directory, const std::string& Name);
// The process that wrote the transaction journal Name; 0 when the name does
// not say.
int32_t TransactionJournalWriter(std::string_view Name);

// One commit's transaction journal, written by Begin and deleted by Commit
// or Abandon. Failures raise KOLVEX_WRITEERR (KOLVEX_READERR for reads)
// with the system's number and the journal's path as the table name.
class TTransactionJournal {
 public:
  // The journal of Directory for the tables whose rollback journals are
  // TableJournals (full paths).
  TTransactionJournal(std::string Directory, std::span<const std::string> TableJournals);

  // Writes the journal under a new name; with Sync, then flushes it and the
  // directory to disk, so that it exists before any table journal names it.
  // A failure leaves no journal.
  void Begin(bool Sync);
  // The name table journals keep.
  const std::string& Name() const { return FName; }
  // Deletes the journal (the directory flushed with Sync): the commit point.
  // Raises when the deletion fails, which leaves the commit incomplete. A
  // directory flush that fails after the deletion cannot take it back: the
  // commit stands, and is only not sure to outlive a power loss.
  void Commit(bool Sync);
  // After the tables were put back: deletes the journal unless a table it
  // lists still has a journal that names it (one that could not be put
  // back). Never raises: a journal left stays for the recovery of that
  // table, or for the next open of the database.
  void Abandon(bool Sync) const;

 private:
  std::string FDirectory;
  TTransactionJournalContent FContent;
  std::string FName;
};

// After a table journal that named the transaction journal Name was put
// back: deletes that transaction journal of Directory unless a table it
// lists still has a journal that names it. Never raises.
void RemoveTransactionJournalIfUnnamed(const std::string& Directory, const std::string& Name,
                                       bool Sync);
// Removes each transaction journal of Directory whose writer process is gone
// and that no table journal names (a commit that died before its first
// table's flush, or whose tables were all put back). Raises
// KOLVEX_FILECORRUPT, naming the journal, for one of a gone writer that
// lists anything but rollback journals; no other failure raises.
void RemoveStaleTransactionJournals(const std::string& Directory);

}  // namespace kolvex
