// The rollback journal: its image read back, its trust rules (a journal cut
// off while written is discarded, a damaged one refused), and what it gives
// a table's flush: a write refused at any step, or a writer that dies
// between any two writes, leaves the table's files byte for byte as they
// were before the flush, for the writer and for every other process.
#include "engine/core/table_file/rollback_journal.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/backup.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/write_faults.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::RaisedError;
using testing::ReadFileBytes;
using testing::TFileBytes;
using testing::TPeerProcess;
using testing::TWriteFaults;

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(std::size_t Count, uint8_t Seed) {
  std::vector<uint8_t> bytes(Count);
  for (std::size_t i = 0; i < Count; ++i) bytes[i] = static_cast<uint8_t>(Seed + i * 7);
  return bytes;
}

// Pattern as a journal entry holds it.
TJournalBytes ImageOf(const std::vector<uint8_t>& Bytes) {
  return {Bytes.begin(), Bytes.end()};
}

TJournalContent SomeJournal() {
  TJournalContent journal;
  journal.OldLengths = {5000, 30000, 2048};
  journal.TransactionJournal = "/data/parts/Commit.kcj";
  journal.Entries = {{tfkIndex, 25088, ImageOf(Pattern(1024, 1))},
                     {tfkBlob, 0, ImageOf(Pattern(512, 2))},
                     {tfkData, 4000, ImageOf(Pattern(1000, 3))},
                     {tfkData, 0, ImageOf(Pattern(512, 4))}};
  return journal;
}

// Where each entry of Journal's image ends.
std::vector<std::size_t> EntryEnds(const TJournalContent& Journal) {
  std::vector<std::size_t> ends;
  std::size_t at = Journal.HeaderLength();
  for (const TJournalEntry& entry : Journal.Entries) {
    at +=
        TJournalContent::kEntryHeaderLength + entry.Bytes.size() + TJournalContent::kChecksumLength;
    ends.push_back(at);
  }
  return ends;
}

// Image with the checksum at At made to fit again after a change of the
// bytes from Start, as a writer that meant it would have written it: a
// header's, or (Entry) an entry's, which starts from the salt of 0.
std::vector<uint8_t> Sealed(std::vector<uint8_t> Image, std::size_t Start, std::size_t At,
                            bool Entry = false) {
  const std::array<uint8_t, 8> salt{};
  const uLong start = Entry ? crc32(0L, salt.data(), static_cast<uInt>(salt.size())) : 0L;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(start, Image.data() + Start, static_cast<uInt>(At - Start)));
  PutLittleEndian(std::span<uint8_t>(Image), At, crc);
  return Image;
}

// Journal's image as the engine wrote it before journals had a salt
// (version 2): no salt in the header, and each entry sealed with the CRC-32
// of its own bytes.
std::vector<uint8_t> UnsaltedImage(const TJournalContent& Journal) {
  constexpr std::size_t kSaltAt = 8;
  constexpr std::size_t kSaltLength = 8;
  std::vector<uint8_t> image = Journal.Encode();
  image.erase(image.begin() + kSaltAt, image.begin() + kSaltAt + kSaltLength);
  image[4] = 2;
  std::size_t start = Journal.HeaderLength() - kSaltLength;
  image = Sealed(image, 0, start - TJournalContent::kChecksumLength);
  for (std::size_t end : EntryEnds(Journal)) {
    end -= kSaltLength;
    image = Sealed(image, start, end - TJournalContent::kChecksumLength);
    start = end;
  }
  return image;
}

TEST(RollbackJournalFormatTest, ContentRoundTripsThroughTheJournalFile) {
  testing::InitializeTestEngine();
  const TJournalContent journal = SomeJournal();
  TJournalContent decoded;
  ASSERT_EQ(decoded.DecodeFrom(journal.Encode()), TJournalState::jsWhole);
  EXPECT_EQ(decoded, journal);
  // A journal an earlier engine left is put back as it meant it.
  decoded = {};
  ASSERT_EQ(decoded.DecodeFrom(UnsaltedImage(journal)), TJournalState::jsWhole);
  EXPECT_EQ(decoded, journal);

  testing::TempDirectory folder;
  TRollbackJournal file;
  file.SetFileName(folder / "Parts.dat.rbj");
  EXPECT_FALSE(file.HoldsBytes());
  file.Write(journal, true);
  EXPECT_TRUE(file.HoldsBytes());
  ASSERT_EQ(file.Read(decoded), TJournalState::jsWhole);
  EXPECT_EQ(decoded, journal);
  // A shorter journal over a longer one that was never emptied holds
  // nothing of the longer one.
  TJournalContent shorter = journal;
  shorter.Entries.resize(1);
  file.Write(shorter, false);
  ASSERT_EQ(file.Read(decoded), TJournalState::jsWhole);
  EXPECT_EQ(decoded, shorter);
  // Entries appended go after it, in order, whether it was read or not.
  file.Append(std::span(journal.Entries).subspan(1, 2), true);
  file.Append(std::span(journal.Entries).subspan(3), false);
  ASSERT_EQ(file.Read(decoded), TJournalState::jsWhole);
  EXPECT_EQ(decoded, journal);
  file.Invalidate(true);
  EXPECT_FALSE(file.HoldsBytes());
  EXPECT_EQ(file.Read(decoded), TJournalState::jsEmpty);
  EXPECT_FALSE(testing::JournalHoldsBytes(folder / "Parts.dat.rbj"));
  // A shorter journal over an emptied longer one holds nothing of the
  // longer one's entries, also when another object writes it.
  file.Write(journal, false);
  file.Invalidate(false);
  TRollbackJournal other;
  other.SetFileName(folder / "Parts.dat.rbj");
  EXPECT_FALSE(other.HoldsBytes());
  other.Write(shorter, false);
  EXPECT_TRUE(file.HoldsBytes());
  ASSERT_EQ(file.Read(decoded), TJournalState::jsWhole);
  EXPECT_EQ(decoded.Entries, shorter.Entries);
  // A header alone, without a transaction journal, is whole.
  TJournalContent headerOnly;
  headerOnly.OldLengths = {512, -1, 0};
  file.Write(headerOnly, false);
  ASSERT_EQ(file.Read(decoded), TJournalState::jsWhole);
  EXPECT_EQ(decoded, headerOnly);
}

// A range imaged twice (written, then written again) and one overlapping
// it: what each byte held before the first write is what comes back, and
// what was appended goes.
TEST(RollbackJournalFormatTest, TheFirstImageOfARangeIsTheOneLeft) {
  testing::InitializeTestEngine();
  testing::TempDirectory folder;
  const std::vector<uint8_t> original = Pattern(1024, 1);
  testing::WriteFileBytes(folder / "Parts.dat", original);
  TEngineFile file;
  file.SetFileName(folder / "Parts.dat");
  file.OpenFile();
  TJournalContent journal;
  journal.OldLengths = {1024, -1, -1};
  journal.Entries = {{tfkData, 512, {original.begin() + 512, original.end()}},
                     {tfkData, 512, ImageOf(Pattern(512, 2))},
                     {tfkData, 256, ImageOf(Pattern(512, 3))}};
  file.WriteAt(0, Pattern(2048, 4).data(), 2048);
  const std::array<TEngineFile*, kTableFileKinds> files{&file, nullptr, nullptr};
  // Bytes 256..512 were imaged only by the last entry: put back as it says.
  std::vector<uint8_t> expected = Pattern(2048, 4);
  expected.resize(1024);
  std::copy_n(Pattern(512, 3).begin(), 256, expected.begin() + 256);
  std::copy(original.begin() + 512, original.end(), expected.begin() + 512);
  RestoreBeforeImages(journal, files, true);
  file.CloseFile();
  EXPECT_EQ(ReadFileBytes(folder / "Parts.dat"), expected);
}

// Cut off or torn anywhere: within the header, nothing was written in place
// and the journal is discarded; within an entry, the entries before it are
// whole and are what is put back.
TEST(RollbackJournalFormatTest, AJournalCutOffOrTornKeepsTheEntriesBeforeTheCut) {
  const TJournalContent journal = SomeJournal();
  const std::vector<uint8_t> image = journal.Encode();
  const std::vector<std::size_t> ends = EntryEnds(journal);
  ASSERT_EQ(ends.back(), image.size());
  // The content whose image was cut or torn at At.
  const auto expected = [&](std::size_t At) {
    TJournalContent kept = journal;
    const auto whole = std::upper_bound(ends.begin(), ends.end(), At) - ends.begin();
    kept.Entries.resize(static_cast<std::size_t>(whole));
    return kept;
  };
  TJournalContent decoded;
  EXPECT_EQ(decoded.DecodeFrom({}), TJournalState::jsEmpty);
  for (std::size_t length = 1; length < image.size(); ++length) {
    const TJournalState state = decoded.DecodeFrom(std::span(image).first(length));
    if (length < journal.HeaderLength()) {
      ASSERT_EQ(state, TJournalState::jsCutOff) << length;
    } else {
      ASSERT_EQ(state, TJournalState::jsWhole) << length;
      ASSERT_EQ(decoded, expected(length)) << length;
    }
  }
  for (std::size_t at = 0; at < image.size(); at += 13) {
    std::vector<uint8_t> torn = image;
    torn[at] ^= 0x20;
    const TJournalState state = decoded.DecodeFrom(torn);
    if (at < journal.HeaderLength()) {
      ASSERT_EQ(state, TJournalState::jsCutOff) << at;
    } else {
      ASSERT_EQ(state, TJournalState::jsWhole) << at;
      ASSERT_EQ(decoded, expected(at)) << at;
    }
  }
}

TEST(RollbackJournalFormatTest, AWholeJournalBeyondSenseIsRefused) {
  const TJournalContent journal = SomeJournal();
  const std::vector<uint8_t> image = journal.Encode();
  const std::size_t headerSealAt = journal.HeaderLength() - TJournalContent::kChecksumLength;
  struct TCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Image;
  };
  const auto changed = [](const std::function<void(TJournalContent&)>& Change) {
    TJournalContent content = SomeJournal();
    Change(content);
    return content.Encode();
  };
  const TCase cases[] = {
      {"an unknown version",
       [&] {
         std::vector<uint8_t> bytes = image;
         bytes[4] = 4;
         return Sealed(bytes, 0, headerSealAt);
       }},
      {"an old length below -1",
       [&] { return changed([](TJournalContent& J) { J.OldLengths[tfkIndex] = -2; }); }},
      {"bytes past the file's old length",
       [&] { return changed([](TJournalContent& J) { J.Entries[2].Offset = 4500; }); }},
      {"bytes past the file's old length, after a whole entry",
       [&] {
         return changed([](TJournalContent& J) { J.Entries[3].Bytes = ImageOf(Pattern(5001, 4)); });
       }},
      {"bytes in a file the table did not have",
       [&] { return changed([](TJournalContent& J) { J.OldLengths[tfkBlob] = -1; }); }},
      {"a negative offset",
       [&] { return changed([](TJournalContent& J) { J.Entries[3].Offset = -1; }); }},
      {"an entry of no bytes",
       [&] { return changed([](TJournalContent& J) { J.Entries[1].Bytes.clear(); }); }},
      {"an unknown file kind",
       [&] {
         std::vector<uint8_t> bytes = image;
         bytes[journal.HeaderLength()] = 3;
         return Sealed(bytes, journal.HeaderLength(),
                       EntryEnds(journal)[0] - TJournalContent::kChecksumLength, /*Entry=*/true);
       }},
  };
  TJournalContent decoded;
  for (const TCase& c : cases)
    EXPECT_EQ(decoded.DecodeFrom(c.Image()), TJournalState::jsDamaged) << c.Name;
}

// The tables Parts and Notes (with its BLOB file), each process opening
// them afresh; the files as bytes.
class RollbackJournalTest : public testing::TTablePeersTest {
 protected:
  using TTableBytes = std::array<TFileBytes, kTableFileKinds>;

  std::string FileOf(const std::string& Name) const { return folder_ / Name; }
  TTableBytes BytesOf(const std::string& Table) const {
    return {ReadFileBytes(FileOf(Table + ".dat")), ReadFileBytes(FileOf(Table + ".idx")),
            ReadFileBytes(FileOf(Table + ".blb"))};
  }
  std::string JournalOf(const std::string& Table) const {
    return FileOf(Table + ".dat") + std::string(kRollbackJournalSuffix);
  }
  bool JournalHoldsBytes(const std::string& Table) const {
    return testing::JournalHoldsBytes(JournalOf(Table));
  }

  // Table (made with a BLOB field when it is not there yet) with two
  // records, each with a value, flushed one by one.
  void FillNotes(const std::string& Table = "Notes") {
    ASSERT_EQ(testing::RunInChildProcess([&] {
                testing::InitializeTestEngine();
                TDataDirectory& directory = Directory(testing::StartTestSession());
                if (!fs::exists(FileOf(Table + ".dat")))
                  testing::CreateTestTable(directory, Table, true);
                TDataTable& table = testing::OpenSharedTable(directory, Table);
                for (int32_t value = 1; value <= 2; ++value) {
                  testing::TTableWriteLock lock(table);
                  testing::CacheTestRecord(table, 0, value);
                  testing::CacheTestBlob(table, value, Pattern(700, static_cast<uint8_t>(value)));
                  table.FlushBuffers();
                }
                GetDataSessions().CloseDataSession(&table.DataSession());
                return 0;
              }),
              0);
  }
};

// One change through every file: a new record with a value, and record 1's
// value grown past the BLOB file's end; in the caches only.
void CacheChange(TDataTable& Table) {
  const int32_t record = Table.GetNextFreeRecordNumber();
  testing::CacheTestRecord(Table, 0, 3);
  testing::CacheTestBlob(Table, record, Pattern(1500, 3));
  testing::CacheTestBlob(Table, 1, Pattern(2600, 9));
}

// The change refused at each of its writes in turn, then let through: a
// shared table (which drops the change), an exclusive one and a transaction
// (which keep it and write it whole with the next flush or commit). After
// every refusal the files are as they were before, byte for byte, and the
// journal holds nothing; at the end a fresh process finds the change whole.
TEST_F(RollbackJournalTest, AFlushRefusedAtAnyWriteLeavesTheFilesAsTheyWere) {
  enum class TWriter { Shared, Exclusive, Transaction };
  const std::pair<TWriter, std::string> writers[] = {{TWriter::Shared, "Shared"},
                                                     {TWriter::Exclusive, "Exclusive"},
                                                     {TWriter::Transaction, "Transaction"}};
  for (const auto& [writer, name] : writers) {
    SCOPED_TRACE(name);
    FillNotes(name);
    const int status = testing::RunInChildProcess([&, writer = writer, name = name] {
      testing::InitializeTestEngine();
      TDataDirectory& directory = Directory(testing::StartTestSession());
      TDataTable& table = directory.OpenDataTable(name, "", writer == TWriter::Exclusive, false,
                                                  false, false, false, true);
      const std::vector<std::string> tables = {name};
      // A shared table's change is made and flushed under one write lock;
      // the others make it once and write it until it goes through.
      const auto write = [&] {
        if (writer == TWriter::Shared) {
          testing::TTableWriteLock lock(table);
          CacheChange(table);
          table.FlushBuffers();
        } else if (writer == TWriter::Exclusive) {
          table.FlushBuffers();
        } else {
          directory.CommitTransaction(false, true);
        }
      };
      const TTableBytes before = BytesOf(name);
      if (writer == TWriter::Transaction) directory.StartTransaction(&tables);
      if (writer != TWriter::Shared) CacheChange(table);
      for (int32_t failAt = 1;; ++failAt) {
        TWriteFaults faults(failAt);
        const uint16_t failure = ErrorOf(write);
        if (!faults.Failed()) {
          PEER_CHECK(failure == 0, 1);
          PEER_CHECK(failAt > 4, 2);  // the journal's write and at least three files' writes
          break;
        }
        PEER_CHECK(failure == KOLVEX_WRITEERR, 3);
        PEER_CHECK(BytesOf(name) == before, 4);
        PEER_CHECK(!JournalHoldsBytes(name), 5);
        // A shared table dropped the change.
        PEER_CHECK(writer != TWriter::Shared || table.RecordCount() == 2, 6);
      }
      directory.CloseDataTable(table, false, false, false, false);
      return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(FreshProcessFinds({1, 2, 3}, name), 0);
    EXPECT_EQ(testing::RunInChildProcess([&, name = name] {
                testing::InitializeTestEngine();
                TDataTable& table = OpenShared(name);
                PEER_CHECK(testing::TestBlobValue(table, 1) == Pattern(2600, 9), 1);
                PEER_CHECK(testing::TestBlobValue(table, 2) == Pattern(700, 2), 2);
                PEER_CHECK(testing::TestBlobValue(table, 3) == Pattern(1500, 3), 3);
                return 0;
              }),
              0);
  }
}

// A flush refused part-way whose undo is refused too: the journal keeps the
// flush, whole, and the next lock of the table puts it back, in this
// process as in any other; then the change goes through.
TEST_F(RollbackJournalTest, AnUndoRefusedTooLeavesTheJournalForTheNextLock) {
  FillNotes();
  const TTableBytes before = BytesOf("Notes");
  const int status = testing::RunInChildProcess([&] {
    testing::InitializeTestEngine();
    TDataTable& table = OpenShared("Notes");
    const auto change = [&] {
      testing::TTableWriteLock lock(table);
      CacheChange(table);
      table.FlushBuffers();
    };
    {
      // The journal's write, two writes in place, then the undo's first.
      int32_t writes = 0;
      GetDataEngine().FWriteFault = [&](const std::string& FileName) {
        if (!FileName.ends_with(".dat") && !FileName.ends_with(".idx") &&
            !FileName.ends_with(".blb") && !FileName.ends_with(".rbj"))
          return 0;
        ++writes;
        return writes == 4 || writes == 5 ? ENOSPC : 0;
      };
      const uint16_t failure = ErrorOf(change);
      GetDataEngine().FWriteFault = nullptr;
      PEER_CHECK(failure == KOLVEX_WRITEERR, 1);
    }
    PEER_CHECK(JournalHoldsBytes("Notes"), 2);
    PEER_CHECK(BytesOf("Notes") != before, 3);
    PEER_CHECK(table.ReadLockTable(), 4);
    table.ReadUnlockTable();
    PEER_CHECK(BytesOf("Notes") == before, 5);
    PEER_CHECK(!JournalHoldsBytes("Notes"), 6);
    PEER_CHECK(table.RecordCount() == 2, 7);
    change();
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FreshProcessFinds({1, 2, 3}, "Notes"), 0);
}

// A writer that dies at each write of its flush in turn (before any of it,
// between any two, after the last): another process that had the table
// open finds, as soon as it takes the table's read lock, the files as they
// were or the flush whole, never part of it; so does one that opens the
// table afterwards, shared or exclusive.
TEST_F(RollbackJournalTest, AFlushWhoseWriterDiesIsUndoneByTheNextLockOrOpen) {
  FillNotes();
  const TTableBytes before = BytesOf("Notes");
  constexpr int kDied = 42;
  for (int32_t dieAt = 1;; ++dieAt) {
    SCOPED_TRACE("dies at write " + std::to_string(dieAt));
    // The reader opens the table and reads it before the writer starts.
    TPeerProcess reader([this](TPeerProcess& Parent) {
      testing::InitializeTestEngine();
      TDataTable& table = OpenShared("Notes");
      PEER_CHECK(testing::TestRecordValue(table, 2) == 2, 1);
      Parent.Send(testing::kGo);
      Parent.Receive();
      table.ReadLockTable();
      // Whole or not at all, and read so within this lock.
      const int32_t records = table.RecordCount();
      PEER_CHECK(records == 2 || records == 3, 2);
      PEER_CHECK(
          testing::TestBlobValue(table, 1) == (records == 3 ? Pattern(2600, 9) : Pattern(700, 1)),
          3);
      if (records == 3) PEER_CHECK(testing::TestBlobValue(table, 3) == Pattern(1500, 3), 4);
      table.ReadUnlockTable();
      Parent.Send(records);
      return 0;
    });
    ASSERT_EQ(reader.Receive(), testing::kGo);
    const int writer = testing::RunInChildProcess([this, dieAt] {
      testing::InitializeTestEngine();
      TDataTable& table = OpenShared("Notes");
      testing::TTableWriteLock lock(table);
      CacheChange(table);
      TWriteFaults faults(dieAt, testing::kTableFileSuffixes, [] {
        _exit(kDied);
        return 0;
      });
      table.FlushBuffers();
      return 0;
    });
    ASSERT_TRUE(writer == kDied || writer == 0) << writer;
    reader.Send(testing::kGo);
    const int32_t found = reader.Receive();
    EXPECT_EQ(reader.Join(), 0);
    if (writer == 0) {
      EXPECT_EQ(found, 3);
      break;
    }
    // Died before its journal was whole, or before its last write: undone.
    EXPECT_EQ(found, 2);
    EXPECT_TRUE(BytesOf("Notes") == before);
    EXPECT_FALSE(JournalHoldsBytes("Notes"));
    // The reader is not needed for the undo: an open finds it to do too.
    ASSERT_EQ(testing::RunInChildProcess([this, dieAt] {
                testing::InitializeTestEngine();
                TDataTable& table = OpenShared("Notes");
                testing::TTableWriteLock lock(table);
                CacheChange(table);
                TWriteFaults faults(dieAt, testing::kTableFileSuffixes, [] {
                  _exit(kDied);
                  return 0;
                });
                table.FlushBuffers();
                return 0;
              }),
              kDied);
    for (const bool exclusive : {false, true}) {
      EXPECT_EQ(testing::RunInChildProcess([this, exclusive] {
                  testing::InitializeTestEngine();
                  TDataDirectory& directory = Directory(testing::StartTestSession());
                  TDataTable& table = directory.OpenDataTable("Notes", "", exclusive, false, false,
                                                              false, false, true);
                  PEER_CHECK(table.RecordCount() == 2, 1);
                  PEER_CHECK(testing::TestBlobValue(table, 1) == Pattern(700, 1), 2);
                  directory.CloseDataTable(table, false, false, false, false);
                  return 0;
                }),
                0);
      EXPECT_TRUE(BytesOf("Notes") == before);
    }
  }
}

// The before-images of a shared table's flush are the bytes the files hold
// when it begins, also where the caches had the blocks before the change
// and where a flush under the same write lock wrote them just before: a
// writer that changes record 1 and its value twice under one lock, with
// a flush after each, and dies at each write of the second flush in turn,
// leaves the files as the first flush left them, byte for byte.
TEST_F(RollbackJournalTest, AFlushJournalsTheBytesTheFlushBeforeItWrote) {
  FillNotes();
  const std::string firstFlushed = FileOf("first");
  constexpr int kDied = 42;
  for (int32_t dieAt = 1;; ++dieAt) {
    SCOPED_TRACE("dies at write " + std::to_string(dieAt));
    const int writer = testing::RunInChildProcess([this, dieAt, &firstFlushed] {
      testing::InitializeTestEngine();
      TDataTable& table = OpenShared("Notes");
      // Every block the changes touch cached before the lock.
      PEER_CHECK(testing::TestBlobValue(table, 1).size() == 700, 1);
      PEER_CHECK(testing::TestRecordValue(table, 2) > 0, 2);
      const auto change = [&](int32_t Value) {
        testing::CacheTestRecord(table, 1, Value);
        testing::CacheTestBlob(table, 1, Pattern(700, static_cast<uint8_t>(Value)));
        testing::CacheTestRecord(table, 2, Value);
        table.FlushBuffers();
      };
      testing::TTableWriteLock lock(table);
      change(10 + dieAt);
      fs::create_directories(firstFlushed);
      for (const char* suffix : {".dat", ".idx", ".blb"})
        fs::copy_file(FileOf(std::string("Notes") + suffix),
                      firstFlushed + "/Notes" + suffix, fs::copy_options::overwrite_existing);
      TWriteFaults faults(dieAt, testing::kTableFileSuffixes, [] {
        _exit(kDied);
        return 0;
      });
      change(100 + dieAt);
      return 0;
    });
    ASSERT_TRUE(writer == kDied || writer == 0) << writer;
    if (writer == 0) break;
    EXPECT_EQ(testing::RunInChildProcess([this, dieAt] {
                testing::InitializeTestEngine();
                TDataTable& table = OpenShared("Notes");
                PEER_CHECK(testing::TestRecordValue(table, 1) == 10 + dieAt, 1);
                PEER_CHECK(testing::TestRecordValue(table, 2) == 10 + dieAt, 2);
                PEER_CHECK(testing::TestBlobValue(table, 1) ==
                               Pattern(700, static_cast<uint8_t>(10 + dieAt)),
                           3);
                return 0;
              }),
              0);
    const TTableBytes expected = {ReadFileBytes(firstFlushed + "/Notes.dat"),
                                  ReadFileBytes(firstFlushed + "/Notes.idx"),
                                  ReadFileBytes(firstFlushed + "/Notes.blb")};
    EXPECT_TRUE(BytesOf("Notes") == expected);
    EXPECT_FALSE(JournalHoldsBytes("Notes"));
    if (::testing::Test::HasFailure()) return;
  }
}

// A journal whose checksum holds but that names a file the table does not
// have, or bytes beyond a file's old length, is refused with the table's
// corruption error naming the table and saying that its journal is damaged,
// and nothing is written; one cut off while written is emptied, and the
// table opens as it is.
TEST_F(RollbackJournalTest, ADamagedJournalIsRefusedAndACutOffOneDiscarded) {
  FillNotes();
  const TTableBytes notes = BytesOf("Notes");
  const TTableBytes parts = BytesOf("Parts");
  struct TCase {
    const char* Name;
    std::string Table;
    TJournalContent Journal;
  };
  const auto journalOf = [&](const TTableBytes& Bytes, bool WithBlob) {
    TJournalContent journal;
    journal.OldLengths = {static_cast<int64_t>(Bytes[tfkData].size()),
                          static_cast<int64_t>(Bytes[tfkIndex].size()),
                          WithBlob ? static_cast<int64_t>(Bytes[tfkBlob].size()) : -1};
    journal.Entries = {{tfkData, 0, ImageOf(Pattern(512, 5))}};
    return journal;
  };
  TCase cases[] = {
      {"a BLOB file the table does not have", "Parts", journalOf(parts, true)},
      {"bytes past the data file's old length", "Notes", journalOf(notes, true)},
  };
  cases[1].Journal.Entries[0].Offset = cases[1].Journal.OldLengths[tfkData] - 100;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::WriteFileBytes(JournalOf(c.Table), c.Journal.Encode());
    const TTableBytes before = BytesOf(c.Table);
    const int status = testing::RunInChildProcess([&] {
      testing::InitializeTestEngine();
      const testing::TRaisedError raised = RaisedError([&] { OpenShared(c.Table); });
      PEER_CHECK(raised.Code == KOLVEX_FILECORRUPT, 1);
      PEER_CHECK(raised.TableName == c.Table, 2);
      PEER_CHECK(GetDataEngine().GetErrorString(KOLVEX_FILECORRUPT) ==
                     "Data record buffers corrupt in the table '" + c.Table +
                         "' - its rollback journal " + c.Table + ".dat.rbj is damaged",
                 3);
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(BytesOf(c.Table) == before);
    EXPECT_TRUE(JournalHoldsBytes(c.Table));
    fs::remove(JournalOf(c.Table));
  }

  std::vector<uint8_t> cutOff = journalOf(notes, true).Encode();
  cutOff.resize(cutOff.size() - 3);
  testing::WriteFileBytes(JournalOf("Notes"), cutOff);
  EXPECT_EQ(FreshProcessFinds({1, 2}, "Notes"), 0);
  EXPECT_TRUE(BytesOf("Notes") == notes);
  EXPECT_FALSE(JournalHoldsBytes("Notes"));
}

// The journal lives as long as the table's files do: it goes when the table
// closes with its last use, when the table is deleted, and when its files
// are replaced or restored; a rename takes a journal that holds a flush
// along, and one that holds nothing goes.
TEST_F(RollbackJournalTest, TheJournalGoesWithTheTable) {
  FillNotes();
  EXPECT_FALSE(fs::exists(JournalOf("Notes")));
  const TJournalContent stale = [&] {
    TJournalContent journal;
    journal.OldLengths = {static_cast<int64_t>(fs::file_size(FileOf("Notes.dat"))),
                          static_cast<int64_t>(fs::file_size(FileOf("Notes.idx"))),
                          static_cast<int64_t>(fs::file_size(FileOf("Notes.blb")))};
    return journal;
  }();
  const auto inChild = [](const std::function<void()>& Body) {
    return testing::RunInChildProcess([&] {
      testing::InitializeTestEngine();
      Body();
      return 0;
    });
  };

  testing::WriteFileBytes(JournalOf("Notes"), {});
  EXPECT_EQ(inChild([&] {
              TDataDirectory& directory = Directory(testing::StartTestSession());
              directory.RenameDataTable("Notes", directory, "Renamed", false);
            }),
            0);
  EXPECT_FALSE(fs::exists(JournalOf("Notes")));
  EXPECT_FALSE(fs::exists(JournalOf("Renamed")));
  testing::WriteFileBytes(JournalOf("Renamed"), stale.Encode());
  EXPECT_EQ(inChild([&] {
              TDataDirectory& directory = Directory(testing::StartTestSession());
              directory.RenameDataTable("Renamed", directory, "Notes", false);
            }),
            0);
  EXPECT_TRUE(JournalHoldsBytes("Notes"));
  EXPECT_FALSE(fs::exists(JournalOf("Renamed")));

  // Files copied over Notes replace what its journal was about. The copy
  // is named as a database names a table it makes to replace another.
  EXPECT_EQ(inChild([&] {
              TDataDirectory& directory = Directory(testing::StartTestSession());
              directory.CopyDataTableFiles("Parts", "4242_1_0");
              directory.ReplaceDataTable("4242_1_0", "Notes", false);
            }),
            0);
  EXPECT_FALSE(fs::exists(JournalOf("Notes")));

  // So do files a restore puts in place.
  const std::string backup = FileOf("Notes.bak");
  EXPECT_EQ(
      inChild([&] { Backup(Directory(testing::StartTestSession()), backup, "", 9, {"Notes"}); }),
      0);
  TJournalContent restored;
  restored.OldLengths = {static_cast<int64_t>(fs::file_size(FileOf("Notes.dat"))),
                         static_cast<int64_t>(fs::file_size(FileOf("Notes.idx"))), -1};
  testing::WriteFileBytes(JournalOf("Notes"), restored.Encode());
  EXPECT_EQ(inChild([&] { Restore(Directory(testing::StartTestSession()), backup, {"Notes"}); }),
            0);
  EXPECT_FALSE(fs::exists(JournalOf("Notes")));

  testing::WriteFileBytes(JournalOf("Parts"), {});
  EXPECT_EQ(inChild([&] { Directory(testing::StartTestSession()).DeleteDataTable("Parts"); }), 0);
  EXPECT_FALSE(fs::exists(JournalOf("Parts")));
}

}  // namespace
}  // namespace kolvex
