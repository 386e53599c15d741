/*
 * Checks TIndexFile, which keeps a table's index header, its 32 index definitions and its index
 * pages in one file. The fixture builds a small table whose data file exists in memory only and
 * supplies the page size, the fields and the cipher. CreateTable writes a sound file, a test then
 * changes it through the object or, once closed, in its bytes on disk, and OpenTable reads it
 * back. Setters take page numbers unchecked, so faults can be planted and are met by the getters,
 * CheckHeader, RepairHeader or CheckFreeChain. The engine object is shared by the whole process,
 * so tests that change its settings restore them.
 */
#include "engine/core/table_file/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/password_cipher.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::ContainsText;
using testing::ReadFileBytes;
using testing::TByteBuilder;
using testing::TFileBytes;
using testing::WriteFileBytes;

using testing::CipherFor;
using testing::RaisedError;
using testing::TempDirectory;
using testing::TRaisedError;

constexpr char kIndexedTableName[] = "opamps";
constexpr int32_t kIndexPageSize = 4096;

// The table's fields. Key images take a flag byte and DataSize bytes, BCD 8.
std::vector<TFieldDefinition> Fields() {
  // The last number of a field is the previous one plus the previous DataSize plus 1: PartNumber
  // at 25 with 21 bytes puts Pins at 47, and Pins with 4 bytes puts Datasheet at 52. A string's
  // DataSize is its length plus 1.
  return {
      MakeFieldDefinition(1, "PartNumber", kDataTypeString, 0, 20, 21, 25),
      MakeFieldDefinition(2, "Pins", kDataTypeInteger, 0, 0, 4, 47),
      MakeFieldDefinition(3, "Datasheet", kDataTypeBlob, kSubTypeMemo, 0, 8, 52),
      MakeFieldDefinition(4, "Price", kDataTypeBcd, 0, 0, 34, 61),
      MakeFieldDefinition(5, "Vendor", kDataTypeString, 0, 30, 31, 96),
      MakeFieldDefinition(6, "Photo", kDataTypeBlob, kSubTypeGraphic, 0, 8, 128),
      MakeFieldDefinition(7, "Remarks", kDataTypeString, 0, 512, 513, 137),
  };
}

// KeySize is given by hand and has to agree with the key fields, since the header check computes
// it again. The count comes from the list, so a test that wants a wrong count sets it afterwards.
TIndexDefinition Index(const std::string& Name, uint16_t KeySize, bool Unique,
                       std::vector<uint16_t> KeyFields) {
  TIndexDefinition definition;
  definition.IndexName = Name;
  definition.KeySize = KeySize;
  definition.KeyUnique = Unique;
  definition.KeyFieldCount = static_cast<uint8_t>(KeyFields.size());
  std::copy(KeyFields.begin(), KeyFields.end(), definition.KeyFields.begin());
  return definition;
}

// Unique on PartNumber: 1 + 21 bytes.
TIndexDefinition Primary() {
  // The primary index carries no name; the header check treats a name on it as a fault.
  return Index("", 22, true, {1});
}

// Vendor without case, then Pins descending, with the RecordID: 32 + 5 + 4 bytes.
TIndexDefinition ByVendor() {
  TIndexDefinition definition = Index("ByVendor", 41, false, {5, 2});
  definition.KeyCaseInsensitive = true;
  definition.KeyCompressionType = kCompressionFull;
  // The flag goes by position in the key, not by field number: entry 1 is Pins, the second key
  // field.
  definition.KeyDescendingFields[1] = true;
  return definition;
}

// The words of PartNumber and of the Datasheet memo.
TIndexDefinition TextIndex() {
  TIndexDefinition definition = Index("Sys Text", 68, false, {1, 3});
  definition.KeyCompressionType = kCompressionFull;
  definition.NoKeyStatistics = true;
  return definition;
}

// What an engine error carries for an index operation.
struct TIndexError {
  uint16_t Code = 0;
  std::string IndexName;
  std::string FieldName;
  bool operator==(const TIndexError&) const = default;
};

// Lets gtest print the three values when a comparison fails.
std::ostream& operator<<(std::ostream& Out, const TIndexError& E) {
  return Out << "{" << E.Code << ", \"" << E.IndexName << "\", \"" << E.FieldName << "\"}";
}

// Returns code 0 and empty names when Body raises nothing, so an error that failed to come shows
// up as a mismatch. The table name is checked here, which keeps it out of the expected values.
TIndexError IndexError(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorTableName, kIndexedTableName);
    return {e.ErrorCode, e.ErrorIndexName, e.ErrorFieldName};
  }
  return {};
}

// The index file of a table whose data file (in memory only) holds Fields()
// and 4096-byte index pages.
class IndexFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine is shared by the tests of the process and may already be initialized by another
    // suite.
    if (!GetDataEngine().FInitialized) GetDataEngine().Initialize("kolvex.lck");
  }

  void SetUp() override {
    data_.SetTableName(kIndexedTableName);
    SetPageSize(kIndexPageSize);
    data_.SetFieldDefinitions(Fields());
  }

  // The index file takes its page size and the encryption flag from the data file's header, so a
  // test changes them here before it creates or opens the index file.
  void SetPageSize(int32_t PageSize, bool Encrypted = false) {
    data_.UpdateHeader(0, 0, 0, Encrypted, {}, "", PageSize, 512, 0);
  }

  std::unique_ptr<TIndexFile> NewFile() {
    auto file = std::make_unique<TIndexFile>(nullptr, data_);
    file->SetFileName(path_);
    // The callback writes into this fixture's log_, so the file must not outlive the fixture.
    file->SetRepairLog([this](const std::string& Line) { log_.push_back(Line); });
    return file;
  }

  // Creates the index file as table creation does: primary index, ByVendor,
  // the text index, header and definitions forced to disk. It stays open.
  std::unique_ptr<TIndexFile> CreateTable() {
    auto file = NewFile();
    file->CreateFile();
    file->AddPrimaryIndex(Primary());
    file->AddSecondaryIndex(ByVendor());
    // Placed straight into its slot, the last one, and not added as a secondary index: IndexCount
    // stays at 1, for ByVendor alone.
    file->SetIndexDefinition(kTextIndexPos, TextIndex());
    // A forced write goes out even when the header is clean, and it advances the update stamp. It
    // is the only header write here, so a new file carries stamp 1.
    file->WriteHeader(true);
    file->WriteIndexDefinitions(true);
    file->InitializeBuffers();
    return file;
  }

  std::unique_ptr<TIndexFile> OpenTable() {
    auto file = NewFile();
    file->OpenFile();
    return file;
  }

  // Appends a page of slot 1 holding Keys (41 bytes each) and writes it.
  static void AppendPage(TIndexFile& File, const std::vector<std::string>& Keys) {
    {
      // Asking for the page one past the last adds it to the file. The inner block ends the hold
      // on the page before FlushBuffers is called.
      TPageHold page;
      ASSERT_TRUE(
          File.GetBuffer(nullptr, 1, File.IOBlocksUsed() + 1, false, kReadNoDirection, page));
      page->SetPageType(kPageTypeRootLeaf);
      for (const std::string& text : Keys) {
        std::string key = text;
        // Pads the text with zeros to 41 bytes, ByVendor's key size, because InsertKey is handed a
        // bare pointer and reads a whole key from it.
        key.resize(41, '\0');
        int32_t at = page->NumberOfKeys();
        page->InsertKey(reinterpret_cast<const uint8_t*>(key.data()), at);
        page->SetRecordNumber(at, at);
        page->AdjustPageCompressedSize(at, true, false);
      }
    }
    ASSERT_TRUE(File.FlushBuffers());
  }

  static std::vector<std::string> PageKeys(TIndexFile& File, int32_t PageNumber) {
    TPageHold page;
    EXPECT_TRUE(File.GetBuffer(nullptr, 1, PageNumber, false, kReadNoDirection, page));
    std::vector<std::string> keys;
    // Keys are numbered from 1. Building the string from a plain pointer stops at the first zero,
    // which takes the padding of AppendPage off again.
    for (int32_t i = 1; i <= page->NumberOfKeys(); ++i)
      keys.emplace_back(reinterpret_cast<const char*>(page->GetKey(i)));
    return keys;
  }

  // Copies the definitions of all slots, the empty ones and the text index included.
  // GetIndexDefinition returns a reference into the file object, so a comparison of before and
  // after needs copies.
  static std::vector<TIndexDefinition> Definitions(TIndexFile& File) {
    std::vector<TIndexDefinition> definitions;
    for (int32_t pos = 0; pos < kIndexSlotCount; ++pos)
      definitions.push_back(File.GetIndexDefinition(static_cast<uint8_t>(pos)));
    return definitions;
  }

  static TIndexHeader Header(const TIndexFile& File) {
    TIndexHeader header;
    File.GetHeader(header);
    return header;
  }

  // The header in its stored form, so that one comparison covers its stored fields.
  static TFileBytes HeaderImage(const TIndexFile& File) {
    TFileBytes image(TIndexHeader::kEncodedLength);
    Header(File).EncodeTo(std::span<uint8_t, TIndexHeader::kEncodedLength>(
        image.data(), TIndexHeader::kEncodedLength));
    return image;
  }

  // Changes the file on disk behind the engine's back. The callers close the index file first and
  // open it again afterwards, so the change is read from disk.
  void Patch(const std::function<void(TFileBytes&)>& Change) {
    TFileBytes bytes = ReadFileBytes(path_);
    Change(bytes);
    WriteFileBytes(path_, bytes);
  }

  TempDirectory dir_;
  TDataFile data_{nullptr};
  // Initialized from dir_ and so declared after it: members are initialized in the order of their
  // declaration.
  std::string path_ = dir_ / "opamps.idx";
  std::vector<std::string> log_;
};

// ---- Layout: sizes and golden bytes ----

TEST_F(IndexFileTest, ANewIndexFileHasTheHeaderAndDefinitionsByteForByte) {
  CreateTable()->CloseFile();
  const TFileBytes bytes = ReadFileBytes(path_);
  // 512 bytes of header and 32 definitions of 768 bytes make 25088. No page has been added, so the
  // file ends there.
  ASSERT_EQ(bytes.size(), 25088u);  // page 1 would start here

  TByteBuilder header(512);
  header
      .Put<int32_t>(0, 1)  // one forced write
      .Put<uint8_t>(8, 6)
      .PutDigest(9, MD5DigestOfStr("KOLVEX_SIG"))
      .Put<int32_t>(25, 0)
      .Put<int32_t>(29, 1)
      .Put<uint8_t>(33, 1)
      .Put<uint8_t>(290, 1);  // the header was dirty when it was written
  EXPECT_EQ(TFileBytes(bytes.begin(), bytes.begin() + 512), header.Bytes());

  // Slot n starts at n * 768 within this block, which itself follows the 512 bytes of the header.
  TByteBuilder definitions(32 * 768);
  definitions
      .Put<uint16_t>(61, 22)  // slot 0: PartNumber, unique
      .Put<uint8_t>(128, 1)
      .Put<uint8_t>(130, 1)
      .Put<uint16_t>(259, 1);
  // Within a slot the descending flags start at 131, one byte for each key field, and the field
  // numbers at 259, two bytes each. That leaves room for 128 key fields, the second of them at 132
  // and 261.
  constexpr std::size_t kSlot1 = 768;
  definitions.PutText(kSlot1 + 0, "ByVendor")
      .Put<uint16_t>(kSlot1 + 61, 41)
      .Put<uint8_t>(kSlot1 + 127, 1)  // case-insensitive
      .Put<uint8_t>(kSlot1 + 129, 3)
      .Put<uint8_t>(kSlot1 + 130, 2)
      .Put<uint8_t>(kSlot1 + 131 + 1, 1)  // Pins descending
      .Put<uint16_t>(kSlot1 + 259, 5)
      .Put<uint16_t>(kSlot1 + 261, 2);
  constexpr std::size_t kSlot31 = 31 * 768;
  definitions.PutText(kSlot31 + 0, "Sys Text")
      .Put<uint16_t>(kSlot31 + 61, 68)
      .Put<uint8_t>(kSlot31 + 129, 3)
      .Put<uint8_t>(kSlot31 + 130, 2)
      .Put<uint16_t>(kSlot31 + 259, 1)
      .Put<uint16_t>(kSlot31 + 261, 3)
      .Put<uint8_t>(kSlot31 + 515, 1);
  EXPECT_EQ(TFileBytes(bytes.begin() + 512, bytes.end()), definitions.Bytes());
}

TEST_F(IndexFileTest, ReopeningReadsBackTheHeaderAndEveryDefinition) {
  auto created = CreateTable();
  // Every stored field of a definition, reserved ones included.
  TIndexDefinition& slot = created->GetIndexDefinition(1);
  // The changes go through the reference into the file object and reach the disk with
  // WriteIndexDefinitions below.
  slot.KeyDescending = true;
  slot.KeyForeign = true;
  slot.KeyForeignRule = 2;
  slot.KeyForeignTable = "Vendors";
  slot.IndexChanged = true;
  slot.RemoveIndex = true;
  // Page 1 has to exist before the file is read back, because GetRootPageNumber refuses a number
  // outside the file.
  AppendPage(*created, {"Analog", "Burr"});
  created->SetRootPageNumber(1, 1);
  created->SetDataRootPageNumber(31, 1);
  created->WriteHeader(false);
  created->WriteIndexDefinitions(true);
  const std::vector<TIndexDefinition> written = Definitions(*created);
  // Taken after the write, since writing the header advances the stamp that is part of this image.
  const TFileBytes header = HeaderImage(*created);
  created->CloseFile();

  auto reopened = OpenTable();
  EXPECT_EQ(HeaderImage(*reopened), header);
  EXPECT_EQ(Definitions(*reopened), written);
  EXPECT_EQ(reopened->GetRootPageNumber(1), 1);
  EXPECT_EQ(PageKeys(*reopened, 1), (std::vector<std::string>{"Analog", "Burr"}));
  EXPECT_EQ(ReadFileBytes(path_).size(), 25088u + kIndexPageSize);
}

// ---- Opening ----

TEST_F(IndexFileTest, OpenRefusesVersionsSignaturesAndCountsItCannotRead) {
  struct TCase {
    const char* Name;
    std::function<void(TFileBytes&)> Damage;
    uint16_t Code;
  };
  // Builds a damage function that overwrites four bytes at Offset, used below for the ending page
  // number at 29.
  const auto putInt32 = [](std::size_t Offset, int32_t Value) {
    return [=](TFileBytes& Bytes) { std::memcpy(Bytes.data() + Offset, &Value, 4); };
  };
  // Byte 8 is the version, the signature digest starts at 9 and byte 33 is the number of secondary
  // indexes. At most 30 of these fit, in slots 1 to 30, between the primary index and the text
  // index. A file cut to 300 bytes ends inside the header, one cut to 20000 inside the
  // definitions, which run to 25088.
  const TCase cases[] = {
      {"an older version", [](TFileBytes& B) { B[8] = 5; }, KOLVEX_OLDVERSION},
      {"a version from the future", [](TFileBytes& B) { B[8] = 9; }, KOLVEX_BADSIGNATURE},
      {"a foreign signature",
       [](TFileBytes& B) {
         const auto digest = MD5DigestBytes(MD5DigestOfStr("FOREIGN_SIG"));
         std::copy(digest.begin(), digest.end(), B.begin() + 9);
       },
       KOLVEX_BADSIGNATURE},
      {"31 secondary indexes", [](TFileBytes& B) { B[33] = 31; }, KOLVEX_HEADERCORRUPT},
      {"no ending page", putInt32(29, 0), KOLVEX_HEADERCORRUPT},
      {"a negative ending page", putInt32(29, -4), KOLVEX_HEADERCORRUPT},
      {"a header cut short", [](TFileBytes& B) { B.resize(300); }, KOLVEX_HEADERCORRUPT},
      {"definitions cut short", [](TFileBytes& B) { B.resize(20000); }, KOLVEX_HEADERCORRUPT},
      {"a reserved text running past its room", [](TFileBytes& B) { B[768 + 512 + 65] = 61; },
       KOLVEX_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Written anew for each case, so that one case's damage does not carry over into the next.
    CreateTable()->CloseFile();
    Patch(c.Damage);
    EXPECT_EQ(RaisedError([&] { OpenTable(); }), (TRaisedError{c.Code, kIndexedTableName}));
  }

  // The page size comes from the data file's header, and must be one a table can have.
  CreateTable()->CloseFile();
  // The index file on disk stays as it was; only the size in the data file's header changes
  // between the attempts.
  for (const int32_t pageSize : {0, 1000, 16392}) {
    SetPageSize(pageSize);
    EXPECT_EQ(RaisedError([&] { OpenTable(); }).Code, KOLVEX_HEADERCORRUPT) << pageSize;
  }
}

TEST_F(IndexFileTest, TheDefaultSignatureOpensUnderAnyEngineSignature) {
  // Puts the engine's signature back however the test ends; otherwise later tests would create and
  // open files under the wrong one.
  struct TSignatureGuard {
    ~TSignatureGuard() { GetDataEngine().AssignSignature("KOLVEX_SIG"); }
  } restore;
  CreateTable()->CloseFile();
  GetDataEngine().AssignSignature("ACME_SIG");
  // The file was created under KOLVEX_SIG and opens although the engine now has another signature.
  // The reverse fails below: a file made under ACME_SIG is refused once the engine is back on
  // KOLVEX_SIG.
  EXPECT_EQ(RaisedError([&] { OpenTable(); }).Code, 0);
  CreateTable()->CloseFile();  // carries the digest of ACME_SIG
  GetDataEngine().AssignSignature("KOLVEX_SIG");
  EXPECT_EQ(RaisedError([&] { OpenTable(); }).Code, KOLVEX_BADSIGNATURE);
}

// ---- Encryption ----

TEST_F(IndexFileTest, AnEncryptedTableEnciphersHeaderDefinitionsAndPages) {
  const TCryptoContext right = CipherFor("secret");
  const TCryptoContext wrong = CipherFor("guess");
  SetPageSize(kIndexPageSize, true);
  // Both are needed: the header flag marks the table as encrypted, and the data file holds the
  // cipher that the index file uses.
  data_.SetCryptoData(right.get());
  std::vector<TIndexDefinition> written;
  {
    auto file = CreateTable();
    AppendPage(*file, {"Analog Devices", "Burr-Brown"});
    file->WriteHeader(false);
    written = Definitions(*file);
  }

  const TFileBytes bytes = ReadFileBytes(path_);
  // Enciphering keeps every size, so the offsets are those of a plain file: 25088 bytes and one
  // page of 4096.
  ASSERT_EQ(bytes.size(), 25088u + kIndexPageSize);
  const auto signature = MD5DigestBytes(MD5DigestOfStr("KOLVEX_SIG"));
  // The digest at offset 9 is enciphered with the rest of the header, so the plain signature must
  // not be found there.
  EXPECT_FALSE(std::equal(signature.begin(), signature.end(), bytes.begin() + 9));
  for (const char* text : {"ByVendor", "Sys Text", "Analog Devices", "Burr-Brown"})
    EXPECT_FALSE(ContainsText(bytes, text)) << text;

  auto reopened = OpenTable();
  EXPECT_EQ(Definitions(*reopened), written);
  EXPECT_EQ(PageKeys(*reopened, 1), (std::vector<std::string>{"Analog Devices", "Burr-Brown"}));
  reopened->CloseFile();

  data_.SetCryptoData(wrong.get());
  const uint16_t code = RaisedError([&] { OpenTable(); }).Code;
  // The wrong password turns the header into arbitrary bytes, and which check fails first depends
  // on them: the version, the signature or the counts.
  EXPECT_TRUE(code == KOLVEX_OLDVERSION || code == KOLVEX_BADSIGNATURE ||
              code == KOLVEX_HEADERCORRUPT)
      << code;
  data_.SetCryptoData(nullptr);
  // With no cipher at all the open is refused for lack of rights, and not reported as a damaged
  // file.
  EXPECT_EQ(RaisedError([&] { OpenTable(); }).Code, KOLVEX_NOTSUFFTABLERIGHTS);
}

// ---- Adding and deleting indexes ----

TEST_F(IndexFileTest, AddingAnIndexRefusesWhatATableCannotHold) {
  TIndexDefinition tooManyFields = Index("Wide", 5, true, {2});
  // One more than the 128 fields a definition has room for. The count alone is raised, the list
  // still holds a single field.
  tooManyFields.KeyFieldCount = 129;
  struct TCase {
    const char* Name;
    std::function<void(TIndexFile&)> Add;
    TIndexError Error;
  };
  const TCase cases[] = {
      {"a second primary index",
       [](TIndexFile& F) { F.AddPrimaryIndex(Primary()); },
       {KOLVEX_PRIMARYKEYREDEFINE, "Primary", ""}},
      {"an existing name with blanks and another case",
       [](TIndexFile& F) { F.AddSecondaryIndex(Index(" byvendor ", 5, true, {2})); },
       {KOLVEX_INDEXEXISTS, " byvendor ", ""}},
      {"no name",
       [](TIndexFile& F) { F.AddSecondaryIndex(Index("  ", 5, true, {2})); },
       {KOLVEX_INDEXNAMEREQUIRED, "  ", ""}},
      {"a name starting with a digit",
       [](TIndexFile& F) { F.AddSecondaryIndex(Index("9Lives", 5, true, {2})); },
       {KOLVEX_INVALIDINDEXNAME, "9Lives", ""}},
      {"a BLOB key field",
       [](TIndexFile& F) {
         F.AddSecondaryIndex(Index("ByDoc", 9, true, {2, 3}));
       },
       {KOLVEX_SEARCHCOLREQD, "ByDoc", "Datasheet"}},
      {"129 key fields",
       [&](TIndexFile& F) { F.AddSecondaryIndex(tooManyFields); },
       {KOLVEX_INDEXLIMIT, "Wide", ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto file = CreateTable();
    EXPECT_EQ(IndexError([&] { c.Add(*file); }), c.Error);
    // The refused index left nothing behind: ByVendor is still the only one counted.
    EXPECT_EQ(file->IndexCount(), 1);
  }

  // The automatic primary index may be replaced, but not by a BLOB key or
  // more fields than a key holds.
  auto file = NewFile();
  file->CreateFile();
  // Deleting the primary index of a new file leaves the automatic one in slot 0, the only kind
  // that AddPrimaryIndex agrees to replace.
  file->DeleteIndex(kPrimaryIndexPos, true);
  ASSERT_TRUE(file->AutoPrimaryIndex());
  EXPECT_EQ(IndexError([&] { file->AddPrimaryIndex(Index("", 9, true, {6})); }),
            (TIndexError{KOLVEX_SEARCHCOLREQD, "Primary", "Photo"}));
  EXPECT_EQ(IndexError([&] { file->AddPrimaryIndex(tooManyFields); }),
            (TIndexError{KOLVEX_INDEXLIMIT, "Primary", ""}));
  // AddPrimaryIndex corrects these two instead of refusing them: the name is dropped and the index
  // made unique.
  TIndexDefinition named = Primary();
  named.IndexName = "Main";
  named.KeyUnique = false;
  file->AddPrimaryIndex(named);
  EXPECT_EQ(file->GetIndexDefinition(kPrimaryIndexPos).IndexName, "");
  EXPECT_TRUE(file->GetIndexDefinition(kPrimaryIndexPos).KeyUnique);
}

TEST_F(IndexFileTest, DeletingASecondaryIndexMovesTheLaterSlotsDownWithTheirPages) {
  auto file = CreateTable();
  // ByVendor holds slot 1, so Idx2 to Idx30 fill slots 2 to 30 and number and slot agree. The next
  // index finds no slot left.
  for (int32_t n = 2; n <= 30; ++n)
    file->AddSecondaryIndex(Index("Idx" + std::to_string(n), 5, true, {2}));
  EXPECT_EQ(IndexError([&] { file->AddSecondaryIndex(Index("Idx31", 5, true, {2})); }),
            (TIndexError{KOLVEX_INDEXLIMIT, "Idx31", ""}));
  // Numbers that tell the slots apart, so a move can be followed: slot 4 has root 104 and data
  // root 204. No such pages exist, so the test reads them from a copy of the header;
  // GetRootPageNumber would raise an error.
  for (uint8_t pos = 1; pos <= 30; ++pos) {
    file->SetRootPageNumber(pos, 100 + pos);
    file->SetDataRootPageNumber(pos, 200 + pos);
  }
  const std::vector<TIndexDefinition> before = Definitions(*file);

  file->DeleteIndex(3, true);
  const TIndexHeader header = Header(*file);
  EXPECT_EQ(header.IndexCount, 29);
  // Slot 3 now holds what was in slot 4, with roots 104 and 204, and so on up to slot 29, which
  // took over slot 30.
  for (int32_t pos = 3; pos <= 29; ++pos) {
    EXPECT_EQ(file->GetIndexDefinition(static_cast<uint8_t>(pos)), before[pos + 1]) << pos;
    EXPECT_EQ(header.RootPages[pos], 100 + pos + 1);
    EXPECT_EQ(header.DataRootPages[pos], 200 + pos + 1);
  }
  // The last slot in use was copied down and must be emptied, or the same index would stand in the
  // table twice.
  EXPECT_EQ(file->GetIndexDefinition(30), TIndexDefinition{});
  EXPECT_EQ(header.RootPages[30], 0);
  EXPECT_EQ(header.DataRootPages[30], 0);
  EXPECT_EQ(file->GetIndexDefinition(2), before[2]);

  // Without closing up, only the root goes.
  file->DeleteIndex(2, false);
  EXPECT_EQ(Header(*file).RootPages[2], 0);
  // The data root keeps 202 and the definition stays in its slot; only root page 102 was set to 0.
  EXPECT_EQ(Header(*file).DataRootPages[2], 202);
  EXPECT_EQ(file->GetIndexDefinition(2), before[2]);
}

TEST_F(IndexFileTest, DeletingTheUserPrimaryIndexRestoresTheAutomaticOne) {
  auto file = CreateTable();
  EXPECT_FALSE(file->AutoPrimaryIndex());
  file->SetRootPageNumber(kPrimaryIndexPos, 7);
  file->DeleteIndex(kPrimaryIndexPos, true);
  EXPECT_TRUE(file->AutoPrimaryIndex());
  EXPECT_EQ(file->GetIndexDefinition(kPrimaryIndexPos), AutoPrimaryIndexDefinition());
  // One flag byte and the four bytes of the RecordID, which is the automatic index's key.
  EXPECT_EQ(file->GetIndexDefinition(kPrimaryIndexPos).KeySize, 5);
  // The root must go together with the definition, since page 7 was built for the old key.
  EXPECT_EQ(Header(*file).RootPages[kPrimaryIndexPos], 0);
  // The primary index is not part of this count, so deleting it leaves ByVendor's 1.
  EXPECT_EQ(file->IndexCount(), 1);
}

TEST_F(IndexFileTest, IndexExistsIgnoresCaseButNotBlanks) {
  auto file = CreateTable();
  EXPECT_TRUE(file->IndexExists("BYVENDOR"));
  // Unlike AddSecondaryIndex, which refuses " byvendor " as existing, this lookup does not trim. A
  // caller has to pass the name without blanks.
  EXPECT_FALSE(file->IndexExists(" ByVendor"));
  EXPECT_FALSE(file->IndexExists("Sys Text"));  // slot 31 is not looked at
}

// ---- Page numbers and the file's growth ----

TEST_F(IndexFileTest, PageNumbersFromTheHeaderAreCheckedAgainstTheFile) {
  auto file = CreateTable();
  EXPECT_EQ(file->GetNextFreePageNumber(), 1);  // an empty chain: the page past the end
  // The setters accept any number; the check comes when it is read. The file has no pages yet, so
  // even page 1 lies outside it, and index definition 32 is one past the last slot.
  file->SetRootPageNumber(1, 1);
  file->SetDataRootPageNumber(31, 2);
  file->SetNextFreePageNumber(1);
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { file->GetRootPageNumber(1); }, [&] { file->GetDataRootPageNumber(31); },
           [&] { file->GetNextFreePageNumber(); }, [&] { file->GetIndexDefinition(32); }})
    EXPECT_EQ(RaisedError(read), (TRaisedError{KOLVEX_INDEXCORRUPT, kIndexedTableName}));

  AppendPage(*file, {"Analog"});
  // Page 1 now exists, so the same stored numbers become valid for the root and the free chain.
  // The data root of slot 31 still names page 2 and stays refused.
  EXPECT_EQ(file->GetRootPageNumber(1), 1);
  EXPECT_EQ(file->GetNextFreePageNumber(), 1);
  EXPECT_EQ(RaisedError([&] { file->GetDataRootPageNumber(31); }).Code, KOLVEX_INDEXCORRUPT);
}

TEST_F(IndexFileTest, GrowingPastTheEnginesFileSizeLimitRaisesTableFull) {
  // The limit belongs to the shared engine, so it has to be put back even when the test fails.
  struct TLimitGuard {
    int64_t Saved = GetDataEngine().FMaximumFileSize;
    ~TLimitGuard() { GetDataEngine().FMaximumFileSize = Saved; }
  } restore;
  auto file = CreateTable();
  // Room for the header, the definitions and exactly one page, 29184 bytes. Page 2 would end at
  // 33280.
  GetDataEngine().FMaximumFileSize = 25088 + kIndexPageSize;
  AppendPage(*file, {"Analog"});
  // As a split does: the full page stays held while the new one is added.
  const auto split = [&] {
    TPageHold full;
    TPageHold added;
    file->GetBuffer(nullptr, 1, 1, false, kReadNoDirection, full);
    file->GetBuffer(nullptr, 1, 2, false, kReadNoDirection, added);
  };
  EXPECT_EQ(RaisedError(split), (TRaisedError{KOLVEX_TABLEFULL, kIndexedTableName}));
  // The refused page must not be counted, or the next one would be placed beyond a hole in the
  // file.
  EXPECT_EQ(file->IOBlocksUsed(), 1);
  EXPECT_EQ(file->BuffersInUse(), 0) << "the held page went back";
}

// ---- The free-page chain ----

// Releases page Number as the B-tree does: it keeps no keys and goes on the
// head of the free chain, linking to the old head or, when the chain was
// empty, to 0.
void ReleasePage(TIndexFile& File, int32_t Number) {
  TPageHold page;
  ASSERT_TRUE(File.GetBuffer(nullptr, 1, Number, false, kReadNoDirection, page));
  const int32_t head = File.GetNextFreePageNumber();
  page->SetNumberOfKeys(0);
  // On an empty chain GetNextFreePageNumber returns the page past the end, not 0. With four pages,
  // releasing page 2 reads 5 and stores 0 as the end of the chain; releasing page 4 then reads 2
  // and links to it.
  page->SetRightNumber(head == File.IOBlocksUsed() + 1 ? 0 : head);
  File.SetNextFreePageNumber(Number);
}

// Pages 2 and 4 of four are released: the chain runs 4, 2. Each fault is
// planted in the cache of the reopened file, which reads the free pages
// from disk.
TEST_F(IndexFileTest, TheFreePageChainCheckFindsEveryPlantedFault) {
  {
    auto file = CreateTable();
    for (const char* vendor : {"Analog", "Burr", "Cirrus", "Dallas"}) AppendPage(*file, {vendor});
    EXPECT_EQ(file->CheckFreeChain(), "");
    ReleasePage(*file, 2);
    ReleasePage(*file, 4);
    EXPECT_EQ(file->CheckFreeChain(), "");
    // The cases below reopen the file, so the released pages and the head of the chain both have
    // to be on disk.
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  // Edits one page through its hold, which ends with the call. The page is not flushed, so the
  // fault stays in that file object's cache.
  const auto change = [](TIndexFile& File, int32_t Number, const std::function<void(TPage&)>& Change) {
    TPageHold page;
    ASSERT_TRUE(File.GetBuffer(nullptr, 1, Number, false, kReadNoDirection, page));
    Change(*page);
  };
  // The check follows the chain from its head, 4 and then 2. A link to 5 leaves the file, a link
  // from 2 to 4 returns to a page already visited, and a page counts as free only with no keys.
  // Page 3 still holds Cirrus, so it cannot be the head.
  const struct {
    const char* Name;
    std::function<void(TIndexFile&)> Plant;
    std::string Report;
  } faults[] = {
      {"none", [](TIndexFile&) {}, ""},
      {"a link past the last page",
       [&](TIndexFile& F) { change(F, 4, [](TPage& P) { P.SetRightNumber(5); }); },
       "free page chain: page 4 links to 5, outside the file's 4 pages"},
      {"a link back into the chain",
       [&](TIndexFile& F) { change(F, 2, [](TPage& P) { P.SetRightNumber(4); }); },
       "free page chain: page 2 links back to page 4: the chain loops"},
      {"a page that still holds keys",
       [&](TIndexFile& F) { change(F, 2, [](TPage& P) { P.SetNumberOfKeys(1); }); },
       "free page chain: page 2 is not marked free"},
      {"a head on a page in use", [](TIndexFile& F) { F.SetNextFreePageNumber(3); },
       "free page chain: page 3 is not marked free"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.Name);
    // Opened anew for each fault, which brings back the sound chain from disk.
    auto file = OpenTable();
    fault.Plant(*file);
    EXPECT_EQ(file->CheckFreeChain(), fault.Report);
    // Finding a fault in the chain must not leave the page cache itself in disorder.
    EXPECT_EQ(file->CheckCache(), "");
  }
}

// ---- Header writes ----

TEST_F(IndexFileTest, HeaderWritesCountInTheUpdateStampThatOtherHandlesWatch) {
  CreateTable()->CloseFile();
  auto writer = OpenTable();
  auto watcher = OpenTable();
  EXPECT_FALSE(writer->WriteHeader(false));  // clean: nothing written
  EXPECT_FALSE(watcher->CheckForChanges());
  writer->SetRootPageNumber(2, 0);  // unchanged: still clean
  EXPECT_FALSE(writer->WriteHeader(false));
  EXPECT_TRUE(writer->WriteHeader(true));
  EXPECT_EQ(writer->LastUpdateStamp(), 2);
  // The watcher compares its own stamp, 1, with the 2 now on disk. It takes over the new stamp as
  // it reports the change, so the second call finds nothing.
  EXPECT_TRUE(watcher->CheckForChanges());
  EXPECT_FALSE(watcher->CheckForChanges());
  writer->UpdateHeaderStamp();
  EXPECT_TRUE(writer->WriteHeader(false));
  // UpdateHeaderStamp raises the stamp from 2 to 3 and makes the header dirty, so the unforced
  // write goes out and raises it to 4.
  EXPECT_EQ(writer->LastUpdateStamp(), 4);
}

TEST_F(IndexFileTest, AFailedHeaderWriteKeepsTheStampThatIsOnDisk) {
  CreateTable()->CloseFile();
  auto file = NewFile();
  // Set before the file is opened, so that reading the header works and only writing fails.
  file->SetReadOnly(true);  // every write to it fails
  file->OpenFile();
  const int32_t stamp = file->LastUpdateStamp();
  EXPECT_EQ(RaisedError([&] { file->WriteHeader(true); }),
            (TRaisedError{KOLVEX_WRITEERR, kIndexedTableName}));
  // The write raises the stamp before it fails, so the old value has to be put back. A stamp ahead
  // of the disk would look like a change made elsewhere.
  EXPECT_EQ(file->LastUpdateStamp(), stamp);
  EXPECT_FALSE(file->CheckForChanges()) << "its own failed write is no other process's change";
}

TEST_F(IndexFileTest, ClearingTheHeaderDropsEveryPageButKeepsTheDefinitions) {
  auto file = CreateTable();
  AppendPage(*file, {"Analog"});
  AppendPage(*file, {"Burr"});
  file->SetRootPageNumber(1, 2);
  file->SetDataRootPageNumber(31, 1);
  file->SetNextFreePageNumber(1);
  const std::vector<TIndexDefinition> definitions = Definitions(*file);
  // The cached pages go first, because ClearHeader cuts the file back to 25088 bytes and their
  // places in it disappear.
  file->FreeBuffers();
  file->ClearHeader();
  const TIndexHeader header = Header(*file);
  EXPECT_EQ(file->GetSize(), 25088);
  // The same two values as in a new file: the next page to add is 1 and the free chain is empty.
  EXPECT_EQ(header.Prologue.NextEnding, 1);
  EXPECT_EQ(header.Prologue.NextFree, 0);
  EXPECT_EQ(header.RootPages, (std::array<int32_t, kIndexSlotCount>{}));
  EXPECT_EQ(header.DataRootPages, (std::array<int32_t, kIndexSlotCount>{}));
  // The cleared header is marked for writing, so a plain WriteHeader(false) will store it.
  EXPECT_TRUE(header.IsDirty);
  EXPECT_EQ(Definitions(*file), definitions);
}

// ---- Header check and repair ----

TEST_F(IndexFileTest, HeaderFaultsAreRaisedByTheCheckAndReportedAndMendedByTheRepair) {
  {
    auto sound = CreateTable();
    EXPECT_EQ(RaisedError([&] { sound->CheckHeader(); }).Code, 0);
    // With true the repair only verifies: it logs what it finds and changes nothing. It returns
    // true when there was nothing to report.
    EXPECT_TRUE(sound->RepairHeader(true));
    EXPECT_TRUE(log_.empty());
  }

  // 70 characters, ten more than a name may have; the repair keeps the first 60.
  const std::string longName = "V" + std::string(69, 'x');
  struct TCase {
    const char* Name;
    std::function<void(TIndexFile&)> Damage;
    // Each fault's message and what a repair adds to it.
    std::vector<std::pair<std::string, std::string>> Faults;
    std::function<void(TIndexFile&)> ExpectMended;
    // These pointers are said to be fixed, yet the verification that follows the repair reports
    // them once more, so the cases list them here.
    std::vector<std::string> Unmended = {};  // reported again after the repair
  };
  const auto slot = [](TIndexFile& F, uint8_t Pos) -> TIndexDefinition& {
    return F.GetIndexDefinition(Pos);
  };
  const std::string fixed = ", error fixed";
  const std::string fieldRemoved = ", error fixed and field removed from index";
  const TCase cases[] = {
      {"free page pointer past the end",
       [](TIndexFile& F) { F.SetNextFreePageNumber(2); },
       {{"Invalid free index page pointer", fixed}},
       [](TIndexFile&) {},
       {"Invalid free index page pointer"}},
      {"name starting with a digit",
       [&](TIndexFile& F) { slot(F, 1).IndexName = "1Vendor"; },
       {{"Invalid index name for index 1Vendor", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 1).IndexName, "_1Vendor"); }},
      {"name too long",
       [&](TIndexFile& F) { slot(F, 1).IndexName = longName; },
       {{"Invalid index name (too long) for index " + longName, fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 1).IndexName, longName.substr(0, 60)); }},
      {"duplicate name, renamed to one that is free",
       [&](TIndexFile& F) {
         // Slot 2 takes the name that the first try would give. The repair puts underscores in
         // front until no other index has the name: _byvendor equals _ByVendor when case is
         // ignored, so __byvendor is the result.
         F.AddSecondaryIndex(Index("_ByVendor", 5, true, {2}));
         F.AddSecondaryIndex(Index("Other", 5, true, {2}));
         slot(F, 3).IndexName = "byvendor";
       },
       {{"Duplicate index name for index byvendor", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 3).IndexName, "__byvendor"); }},
      {"primary index with a name",
       [&](TIndexFile& F) { slot(F, 0).IndexName = "Main"; },
       {{"Invalid primary index definition", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 0).IndexName, ""); }},
      {"primary index not unique",
       [&](TIndexFile& F) { slot(F, 0).KeyUnique = false; },
       {{"Invalid primary index definition", fixed}},
       [&](TIndexFile& F) { EXPECT_TRUE(slot(F, 0).KeyUnique); }},
      {"primary index without a key field",
       [&](TIndexFile& F) {
         // Nothing is left to build a key from, so the whole definition is replaced by the
         // automatic one instead of being mended.
         slot(F, 0).KeyFields[0] = 0;
         slot(F, 0).KeyFieldCount = 0;
       },
       {{"Invalid primary index definition", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 0), AutoPrimaryIndexDefinition()); }},
      {"key field the table lacks",
       [&](TIndexFile& F) { slot(F, 1).KeyFields[1] = 99; },
       {{"Invalid field number 99 in index ByVendor", fieldRemoved},
        {"Invalid key field count of 2 for index ByVendor", fixed},
        {"Invalid key size of 41 for index ByVendor", fixed}},
       [&](TIndexFile& F) {
         // One bad field causes three reports, as count and size are compared with the fields that
         // remain. Without Pins and its 5 bytes, Vendor's 32 and the RecordID's 4 make 36.
         EXPECT_EQ(slot(F, 1).KeyFieldCount, 1);
         EXPECT_EQ(slot(F, 1).KeyFields[1], 0);
         EXPECT_EQ(slot(F, 1).KeySize, 32 + 4);
       }},
      {"gap in the key fields",
       [&](TIndexFile& F) {
         // Moves Pins and its descending flag from position 1 to 2 and leaves a hole. Count and
         // size are still right, so only the hole is reported. Closing it must move the flag along
         // with the field, or the index would sort Pins the other way.
         slot(F, 1).KeyFields[1] = 0;
         slot(F, 1).KeyFields[2] = 2;
         slot(F, 1).KeyDescendingFields[1] = false;
         slot(F, 1).KeyDescendingFields[2] = true;
       },
       {{"Invalid field number 0 in index ByVendor", fieldRemoved}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 1), ByVendor()); }},
      {"BLOB key field",
       [&](TIndexFile& F) { slot(F, 1).KeyFields[1] = 3; },
       {{"Invalid field type MEMO in index ByVendor", fieldRemoved},
        {"Invalid key field count of 2 for index ByVendor", fixed},
        {"Invalid key size of 41 for index ByVendor", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 1).KeyFields[1], 0); }},
      {"key larger than a third of a page",
       [&](TIndexFile& F) {
         // Each entry for Remarks takes 1 + 513 bytes, 1542 for the three, while a third of a
         // 4096-byte page is 1365. No mending can make such a key fit, so the index goes.
         slot(F, 1).KeyFields = {7, 7, 7};
         slot(F, 1).KeyFieldCount = 3;
       },
       {{"Invalid key size of 1542 for index ByVendor", ", error fixed and index removed"}},
       [&](TIndexFile& F) {
         EXPECT_EQ(F.IndexCount(), 0);
         EXPECT_EQ(slot(F, 1), TIndexDefinition{});
       }},
      {"primary index on RecordID with a key too large",
       [&](TIndexFile& F) {
         // A real page serves as root, so the root pointer is no fault of its own and the key size
         // alone is reported: 5 bytes for the RecordID and 3 * 514 make 1547.
         AppendPage(F, {"Analog"});
         F.SetRootPageNumber(kPrimaryIndexPos, 1);
         slot(F, 0).KeyFields = {kRecordIDFieldNum, 7, 7, 7};
         slot(F, 0).KeyFieldCount = 4;
       },
       {{"Invalid key size of 1547 for index ", ", error fixed and index removed"}},
       [&](TIndexFile& F) {
         // Replaced by the automatic primary index, with no removal flag left
         // to be written out.
         EXPECT_EQ(slot(F, 0), AutoPrimaryIndexDefinition());
         // The old root must go too, as its page holds keys of the removed index.
         EXPECT_EQ(F.GetRootPageNumber(kPrimaryIndexPos), 0);
       }},
      {"stored key size wrong",
       [&](TIndexFile& F) { slot(F, 1).KeySize = 40; },
       {{"Invalid key size of 40 for index ByVendor", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 1).KeySize, 41); }},
      {"key field count wrong",
       [&](TIndexFile& F) { slot(F, 1).KeyFieldCount = 3; },
       {{"Invalid key field count of 3 for index ByVendor", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, 1).KeyFieldCount, 2); }},
      {"root page past the end",
       [](TIndexFile& F) { F.SetRootPageNumber(1, 5); },
       {{"Invalid root page pointer for index ByVendor", fixed}},
       [](TIndexFile&) {},
       {"Invalid root page pointer for index ByVendor"}},
      {"text index data root page past the end",
       [](TIndexFile& F) { F.SetDataRootPageNumber(kTextIndexPos, -1); },
       {{"Invalid data root page pointer for index Sys Text", fixed}},
       [](TIndexFile&) {},
       {"Invalid data root page pointer for index Sys Text"}},
      {"text index definition",
       [&](TIndexFile& F) {
         // The text index has a fixed name and fixed settings. The report uses that fixed name,
         // not the damaged one, and the repair restores both values.
         slot(F, kTextIndexPos).IndexName = "Words";
         slot(F, kTextIndexPos).NoKeyStatistics = false;
       },
       {{"Invalid index definition for index Sys Text", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, kTextIndexPos), TextIndex()); }},
      {"text index on a graphic BLOB",
       [&](TIndexFile& F) { slot(F, kTextIndexPos).KeyFields[1] = 6; },
       {{"Invalid field type GRAPHIC in index Sys Text", fieldRemoved},
        {"Invalid key field count of 2 for index Sys Text", fixed}},
       [&](TIndexFile& F) { EXPECT_EQ(slot(F, kTextIndexPos).KeyFieldCount, 1); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new file for each case. The damage is done to the open file object and is not written to
    // disk by the test.
    auto file = CreateTable();
    c.Damage(*file);
    const std::vector<TIndexDefinition> damaged = Definitions(*file);
    std::vector<std::string> verifyLines;
    std::vector<std::string> repairLines;
    for (const auto& [message, ending] : c.Faults) {
      // Verifying logs the bare message, repairing the same message with its ending, in the same
      // order.
      verifyLines.push_back(message);
      repairLines.push_back(message + ending);
    }

    // The check stops with an error that names the table; the details come from the repair's log.
    EXPECT_EQ(RaisedError([&] { file->CheckHeader(); }),
              (TRaisedError{KOLVEX_HEADERCORRUPT, kIndexedTableName}));
    log_.clear();
    EXPECT_FALSE(file->RepairHeader(true));
    EXPECT_EQ(log_, verifyLines);
    EXPECT_EQ(Definitions(*file), damaged);  // verifying changes nothing

    log_.clear();
    // Returns false because faults were found, even though they have now been mended. Only another
    // run tells whether the header is sound.
    EXPECT_FALSE(file->RepairHeader(false));
    EXPECT_EQ(log_, repairLines);
    c.ExpectMended(*file);

    log_.clear();
    // Verifies once more: the log must be empty and the result true, except for the faults the
    // case lists as unmended.
    EXPECT_EQ(file->RepairHeader(true), c.Unmended.empty());
    EXPECT_EQ(log_, c.Unmended);
  }
}

}  // namespace
}  // namespace kolvex
