#include "engine/core/table_file/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::TempDirectory;
using testing::TRaisedError;

constexpr char kPagesTableName[] = "pages";
constexpr int32_t kImagePageSize = 1024;
constexpr int32_t kDataArea = kImagePageSize - 13;
constexpr uint8_t kSlot = 1;

using TBytes = std::vector<uint8_t>;

TBytes TextBytes(std::string_view Text) {
  return TBytes(Text.begin(), Text.end());
}

// A page image built by hand: the header fields at their offsets, then the
// entry bytes from offset 13, zeros after them.
TBytes PageImage(uint8_t PageType, uint16_t NumberOfKeys, uint16_t CompressedSize,
                 const TBytes& Entries, int32_t LeftNumber = 0, int32_t RightNumber = 0) {
  TBytes image(kImagePageSize, 0);
  image[0] = PageType;
  std::memcpy(image.data() + 1, &NumberOfKeys, 2);
  std::memcpy(image.data() + 3, &LeftNumber, 4);
  std::memcpy(image.data() + 7, &RightNumber, 4);
  std::memcpy(image.data() + 11, &CompressedSize, 2);
  // Entries that claim to run past the page are cut at its end.
  std::copy_n(Entries.begin(), std::min<std::size_t>(Entries.size(), kImagePageSize - 13),
              image.begin() + 13);
  return image;
}

// Little-endian int32 bytes, as entries store record and page numbers.
TBytes Int32Bytes(int32_t Value) {
  TBytes bytes(4);
  std::memcpy(bytes.data(), &Value, 4);
  return bytes;
}

TBytes Concat(std::initializer_list<TBytes> Pieces) {
  TBytes all;
  for (const TBytes& piece : Pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// One expanded entry as the tests compare it.
struct TEntry {
  TBytes Key;
  int32_t Number = 0;
  int32_t LowerKeyCount = 0;
  bool operator==(const TEntry&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TEntry& E) {
  Out << "{";
  for (uint8_t b : E.Key) Out << int{b} << ' ';
  return Out << "-> " << E.Number << " / " << E.LowerKeyCount << "}";
}

// An index file over a table whose data header gives the page size; the
// page tests describe slot 1 as each case needs and work on free-standing
// pages of that file.
class IndexPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!GetDataEngine().FInitialized) GetDataEngine().Initialize("kolvex.lck");
  }

  void SetUp() override {
    data_.SetTableName(kPagesTableName);
    data_.UpdateHeader(0, 0, 0, false, {}, "", kImagePageSize, 512, 0);
    index_.SetFileName(dir_ / "pages.idx");
    index_.CreateFile();
    index_.InitializeBuffers();
  }

  void Describe(uint16_t KeySize, bool Unique, uint8_t Compression, bool NoStatistics = false) {
    TIndexDefinition definition;
    definition.IndexName = "Keys";
    definition.KeySize = KeySize;
    definition.KeyUnique = Unique;
    definition.KeyCompressionType = Compression;
    definition.NoKeyStatistics = NoStatistics;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = 1;
    index_.SetIndexDefinition(kSlot, definition);
  }

  std::unique_ptr<TPage> NewPage(uint8_t PageType, uint8_t DefinitionPos = kSlot) {
    auto page = std::make_unique<TPage>(index_);
    page->Initialize(DefinitionPos);
    page->SetPageType(PageType);
    return page;
  }

  // Puts each key in at its place in byte order, as the B-tree does: insert,
  // then keep the compression counts.
  static void Insert(TPage& Page, const TBytes& Key, int32_t Number, int32_t LowerKeyCount = 0) {
    int32_t at = 0;
    while (at < Page.NumberOfKeys() &&
           std::memcmp(Page.GetKey(at + 1), Key.data(), Key.size()) <= 0)
      ++at;
    Page.InsertKey(Key.data(), at);
    Page.SetRecordNumber(at, Number);
    Page.SetLowerKeyCount(at, LowerKeyCount);
    Page.AdjustPageCompressedSize(at, true, false);
  }

  static void Delete(TPage& Page, int32_t KeyCounter) {
    Page.AdjustPageCompressedSize(KeyCounter, false, false);
    Page.DeleteKey(KeyCounter);
  }

  TBytes Pack(TPage& Page) {
    TBytes image(kImagePageSize, 0xCC);
    Page.Write(image);
    return image;
  }

  std::unique_ptr<TPage> Unpack(const TBytes& Image, uint8_t DefinitionPos = kSlot) {
    auto page = std::make_unique<TPage>(index_);
    page->Initialize(DefinitionPos);
    page->Read(Image);
    return page;
  }

  static std::vector<TEntry> Entries(const TPage& Page) {
    std::vector<TEntry> entries;
    for (int32_t i = 1; i <= Page.NumberOfKeys(); ++i)
      entries.push_back({TBytes(Page.GetKey(i), Page.GetKey(i) + Page.KeySize()),
                         Page.GetRecordNumber(i), Page.GetLowerKeyCount(i)});
    return entries;
  }

  TempDirectory dir_;
  TDataFile data_{nullptr};
  TIndexFile index_{nullptr, data_};
};

// ---- The worked examples, byte for byte ----

TEST_F(IndexPageTest, DuplicateByteCompressionPacksTheWorkedExample) {
  Describe(4, true, kCompressionDuplicateByte);
  auto page = NewPage(kPageTypeRootLeaf);
  Insert(*page, TextBytes("ABXY"), 9);
  Insert(*page, TextBytes("ABCD"), 7);
  Insert(*page, TextBytes("ABCE"), 8);
  EXPECT_EQ(page->CompressedSize(), 9 + 6 + 7);

  const TBytes entries = Concat({{0},
                                 TextBytes("ABCD"),
                                 Int32Bytes(7),  // d = 0: 9 bytes
                                 {3},
                                 TextBytes("E"),
                                 Int32Bytes(8),  // d = 3: 6 bytes
                                 {2},
                                 TextBytes("XY"),
                                 Int32Bytes(9)});  // d = 2: 7 bytes
  EXPECT_EQ(Pack(*page), PageImage(kPageTypeRootLeaf, 3, 22, entries));

  const auto read = Unpack(Pack(*page));
  EXPECT_EQ(Entries(*read), Entries(*page));
  EXPECT_EQ(read->CompressedSize(), 22);
}

// Trailing-byte compression of single keys: the counts, the entry's bytes
// and its size.
TEST_F(IndexPageTest, TrailingByteCompressionDropsZerosButNeverTheRecordID) {
  struct TCase {
    const char* Name;
    uint16_t KeySize;
    bool Unique;
    TBytes Key;
    TBytes Entry;  // t, stored key bytes, record number 5
  };
  const TCase cases[] = {
      {"unique, three bytes and five zeros",
       8,
       true,
       {'A', 'B', 'C', 0, 0, 0, 0, 0},
       Concat({{5, 'A', 'B', 'C'}, Int32Bytes(5)})},
      {"non-unique, field part ending in zeros",
       12,
       false,
       {'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 7},
       Concat({{6, 'A', 'B', 0, 0, 0, 7}, Int32Bytes(5)})},
      {"non-unique, RecordID of zeros",
       12,
       false,
       {'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       Concat({{7, 'A', 0, 0, 0, 0}, Int32Bytes(5)})},
      {"unique, no zeros", 4, true, TextBytes("WXYZ"),
       Concat({{0}, TextBytes("WXYZ"), Int32Bytes(5)})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Describe(c.KeySize, c.Unique, kCompressionTrailingByte);
    auto page = NewPage(kPageTypeLeaf);
    Insert(*page, c.Key, 5);
    EXPECT_EQ(page->CompressedSize(), c.Entry.size());
    EXPECT_EQ(Pack(*page),
              PageImage(kPageTypeLeaf, 1, static_cast<uint16_t>(c.Entry.size()), c.Entry));
    EXPECT_EQ(Entries(*Unpack(Pack(*page))), Entries(*page));
  }
}

TEST_F(IndexPageTest, NonLeafEntriesCarryChildPagesAndCountsUnlessWithoutStatistics) {
  for (const bool noStatistics : {false, true}) {
    SCOPED_TRACE(noStatistics ? "without statistics" : "with statistics");
    Describe(4, true, kCompressionFull, noStatistics);  // compression is for leaves only
    auto page = NewPage(kPageTypeRoot);
    Insert(*page, TextBytes("KEY1"), 11, 30);
    Insert(*page, TextBytes("KEY2"), 12, 40);
    const TBytes entries =
        noStatistics
            ? Concat({TextBytes("KEY1"), Int32Bytes(11), TextBytes("KEY2"), Int32Bytes(12)})
            : Concat({TextBytes("KEY1"), Int32Bytes(11), Int32Bytes(30), TextBytes("KEY2"),
                      Int32Bytes(12), Int32Bytes(40)});
    EXPECT_EQ(Pack(*page), PageImage(kPageTypeRoot, 2, 0, entries));
    const auto read = Unpack(Pack(*page));
    EXPECT_EQ(Entries(*read), Entries(*page));
    EXPECT_EQ(read->TotalLowerKeyCount(), noStatistics ? 0 : 70);
    EXPECT_EQ(read->GetPageKeyCount(2), noStatistics ? 0 : 30);
  }
}

TEST_F(IndexPageTest, RawDataPageKeepsItsWholeDataArea) {
  auto page = NewPage(kPageTypeRawData, kNoIndexPos);
  ASSERT_EQ(page->Size(), kDataArea);
  for (int32_t i = 0; i < kDataArea; ++i) page->Buffer()[i] = static_cast<uint8_t>(i * 7);
  page->SetRightNumber(12);
  const TBytes image = Pack(*page);
  EXPECT_TRUE(std::equal(image.begin() + 13, image.end(), page->Buffer()));
  const auto read = Unpack(image, kNoIndexPos);
  EXPECT_EQ(read->RightNumber(), 12);
  EXPECT_TRUE(read->IsEqualTo(*page));
}

// ---- Round trips of random pages ----

// Random keys of KeySize bytes drawn so that neighbours share prefixes and
// end in zeros: a short text from a small alphabet, zero padding, and for a
// non-unique index a 4-byte RecordID.
TBytes RandomKey(std::mt19937& Random, uint16_t KeySize, bool Unique) {
  const int32_t fieldBytes = Unique ? KeySize : KeySize - 4;
  TBytes key(KeySize, 0);
  const int32_t textLength = std::uniform_int_distribution<int32_t>(0, fieldBytes)(Random);
  for (int32_t i = 0; i < textLength; ++i)
    key[i] = static_cast<uint8_t>("AB\0z"[std::uniform_int_distribution<int>(0, 3)(Random)]);
  if (!Unique)
    for (int32_t i = fieldBytes; i < KeySize; ++i)
      key[i] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 2)(Random));
  return key;
}

TEST_F(IndexPageTest, RandomPagesRoundTripAtEveryCompressionAndNeverPackBeyondThePage) {
  std::mt19937 random(20240611);
  for (const uint16_t keySize : {6, 13, 300}) {
    for (const bool unique : {true, false}) {
      for (int32_t round = 0; round < 4 * (kCompressionFull + 1); ++round) {
        const uint8_t compression = static_cast<uint8_t>(round % (kCompressionFull + 1));
        SCOPED_TRACE("key size " + std::to_string(keySize) + (unique ? " unique" : " non-unique") +
                     ", compression " + std::to_string(compression));
        Describe(keySize, unique, compression);
        auto page = NewPage(kPageTypeLeaf);
        // Fill in random order until the page overflows, then take the last
        // key out again: the fullest page the B-tree keeps.
        for (int32_t number = 1;; ++number) {
          Insert(*page, RandomKey(random, keySize, unique), number);
          if (page->PageDataOverflowed()) {
            const int32_t last = static_cast<int32_t>(
                std::uniform_int_distribution<int32_t>(1, page->NumberOfKeys())(random));
            Delete(*page, last);
            break;
          }
        }
        // Some deletions in the middle keep the neighbours' counts current.
        for (int32_t i = 0; i < 5 && page->NumberOfKeys() > 1; ++i)
          Delete(*page, std::uniform_int_distribution<int32_t>(1, page->NumberOfKeys())(random));
        ASSERT_FALSE(page->PageDataOverflowed());
        const uint16_t counted = page->CompressedSize();
        page->RecountPageCompressedSize();
        EXPECT_EQ(page->CompressedSize(), counted);

        const TBytes image = Pack(*page);
        const auto read = Unpack(image);
        EXPECT_EQ(Entries(*read), Entries(*page));
        EXPECT_EQ(read->CompressedSize(), compression == kCompressionNone ? 0 : counted);
        // Nothing after the entries: packed entries end inside the page.
        const int32_t used =
            compression == kCompressionNone ? page->NumberOfKeys() * (keySize + 4) : counted;
        EXPECT_LE(used, kDataArea);
        EXPECT_TRUE(
            std::all_of(image.begin() + 13 + used, image.end(), [](uint8_t B) { return B == 0; }));
      }
    }
  }
}

// A split moves the upper entries in one copy: both pages must pack exactly
// as pages filled key by key with the same entries, at every compression.
TEST_F(IndexPageTest, MovingTheUpperEntriesLeavesBothPagesAsIfFilledKeyByKey) {
  std::mt19937 random(20261212);
  for (const uint16_t keySize : {6, 13}) {
    for (const bool unique : {true, false}) {
      for (uint8_t compression = 0; compression <= kCompressionFull; ++compression) {
        for (const uint8_t type : {kPageTypeLeaf, kPageTypeInternal}) {
          SCOPED_TRACE("key size " + std::to_string(keySize) +
                       (unique ? " unique" : " non-unique") + ", compression " +
                       std::to_string(compression) + ", type " + std::to_string(type));
          Describe(keySize, unique, compression);
          auto page = NewPage(type);
          for (int32_t number = 1; number <= 40; ++number)
            Insert(*page, RandomKey(random, keySize, unique), number, number % 7 + 1);
          const std::vector<TEntry> all = Entries(*page);
          const auto first = std::uniform_int_distribution<int32_t>(2, 40)(random);
          auto target = NewPage(type);
          page->MoveEntriesTo(*target, first);

          auto lower = NewPage(type);
          auto upper = NewPage(type);
          for (int32_t i = 0; i < 40; ++i)
            Insert(i + 1 < first ? *lower : *upper, all[i].Key, all[i].Number,
                   all[i].LowerKeyCount);
          EXPECT_EQ(Entries(*page), Entries(*lower));
          EXPECT_EQ(Entries(*target), Entries(*upper));
          EXPECT_EQ(page->CompressedSize(), lower->CompressedSize());
          EXPECT_EQ(target->CompressedSize(), upper->CompressedSize());
          EXPECT_EQ(Pack(*page), Pack(*lower));
          EXPECT_EQ(Pack(*target), Pack(*upper));
        }
      }
    }
  }
}

// ---- Capacity ----

TEST_F(IndexPageTest, MaximumKeysFollowsTheEntrySizeOnDisk) {
  Describe(20, true, kCompressionNone);
  EXPECT_EQ(NewPage(kPageTypeInternal)->MaximumKeys(), 1011 / 28);  // 36
  EXPECT_EQ(NewPage(kPageTypeLeaf)->MaximumKeys(), 1011 / 24);
  Describe(20, true, kCompressionNone, true);
  EXPECT_EQ(NewPage(kPageTypeRoot)->MaximumKeys(), 1011 / 24);
}

// The cache writes an upper page of a tree in a call of its own: every key
// added below it rewrites it. Leaves and raw data pages go in runs.
TEST_F(IndexPageTest, OnlyUpperPagesAreRewrittenOften) {
  Describe(20, true, kCompressionNone);
  const std::pair<uint8_t, bool> cases[] = {{kPageTypeRoot, true},      {kPageTypeInternal, true},
                                            {kPageTypeLeaf, false},     {kPageTypeRootLeaf, false},
                                            {kPageTypeRawData, false}};
  for (const auto& [type, often] : cases)
    EXPECT_EQ(NewPage(type)->RewrittenOften(), often) << int{type};
}

// A page filled to exactly what it holds is full, not overflowed: the B-tree
// keeps it as it is and splits only on the next key.
TEST_F(IndexPageTest, APageHoldingExactlyItsMaximumIsNotOverflowed) {
  struct TCase {
    const char* Name;
    uint16_t KeySize;
    uint8_t Compression;
    bool NoStatistics;
    uint8_t PageType;
    int32_t Keys;  // as many as the data area holds
  };
  const TCase cases[] = {
      {"leaf", 20, kCompressionNone, false, kPageTypeLeaf, kDataArea / 24},
      {"internal page with key statistics", 20, kCompressionNone, false, kPageTypeInternal,
       kDataArea / 28},
      {"root without key statistics", 20, kCompressionNone, true, kPageTypeRoot, kDataArea / 24},
      // 26 bytes for the first key, 5 for each equal one after it: 26 + 197 * 5 = 1011.
      {"compressed leaf filled to the last byte", 21, kCompressionDuplicateByte, false,
       kPageTypeLeaf, 198},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Describe(c.KeySize, true, c.Compression, c.NoStatistics);
    auto page = NewPage(c.PageType);
    for (int32_t i = 0; i < c.Keys; ++i) Insert(*page, TBytes(c.KeySize, 'K'), i + 1, 1);
    if (c.Compression == kCompressionNone)
      ASSERT_EQ(page->NumberOfKeys(), page->MaximumKeys());
    else
      ASSERT_EQ(page->CompressedSize(), kDataArea);
    EXPECT_FALSE(page->PageDataOverflowed());
    EXPECT_EQ(Entries(*Unpack(Pack(*page))), Entries(*page));

    Insert(*page, TBytes(c.KeySize, 'K'), c.Keys + 1, 1);
    EXPECT_TRUE(page->PageDataOverflowed());
  }
}

// A full page, filled key by key or read from its image, takes about the
// room of its expanded entries (key, record number, lower-key count and
// the two compression counts each), not twice it: the index cache's budget
// counts a page by its size on disk.
TEST_F(IndexPageTest, AFullPageTakesTheRoomOfItsEntriesNotTwiceIt) {
  struct TCase {
    const char* Name;
    bool NoStatistics;
    uint8_t PageType;
  };
  const TCase cases[] = {
      {"leaf", false, kPageTypeLeaf},
      {"internal page with key statistics", false, kPageTypeInternal},
      {"root without key statistics", true, kPageTypeRoot},
  };
  constexpr uint16_t kKeySize = 20;
  constexpr int32_t kExpandedEntry = kKeySize + 10;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Describe(kKeySize, true, kCompressionNone, c.NoStatistics);
    auto page = NewPage(c.PageType);
    for (int32_t i = 0; i < page->MaximumKeys(); ++i) Insert(*page, TBytes(kKeySize, 'K'), i + 1);
    const int32_t entriesBytes = page->NumberOfKeys() * kExpandedEntry;
    EXPECT_LE(page->AllocatedSize(), entriesBytes + kExpandedEntry);
    // One key more, before the page splits, still fits.
    Insert(*page, TBytes(kKeySize, 'K'), page->NumberOfKeys() + 1);
    EXPECT_LE(page->AllocatedSize(), entriesBytes + kExpandedEntry);
    Delete(*page, page->NumberOfKeys());
    EXPECT_LE(Unpack(Pack(*page))->AllocatedSize(), entriesBytes + kExpandedEntry);
  }
}

TEST_F(IndexPageTest, AnOverfullPageIsRefusedRatherThanWrittenPastItsEnd) {
  Describe(20, true, kCompressionNone);
  auto page = NewPage(kPageTypeLeaf);
  for (int32_t i = 0; i <= page->MaximumKeys(); ++i) Insert(*page, TBytes(20, 'K'), i);
  ASSERT_TRUE(page->PageDataOverflowed());
  EXPECT_EQ(RaisedError([&] { Pack(*page); }),
            (TRaisedError{KOLVEX_INDEXCORRUPT, kPagesTableName}));

  Describe(20, true, kCompressionDuplicateByte);
  page = NewPage(kPageTypeLeaf);
  for (int32_t i = 0; i < 300; ++i)
    Insert(*page, TBytes(20, 'K'), i);  // 5 bytes each after the first
  ASSERT_TRUE(page->PageDataOverflowed());
  EXPECT_EQ(RaisedError([&] { Pack(*page); }).Code, KOLVEX_INDEXCORRUPT);
}

TEST_F(IndexPageTest, StaleCompressionCountsAreRefusedRatherThanWritten) {
  Describe(4, true, kCompressionFull);
  auto page = NewPage(kPageTypeLeaf);
  Insert(*page, TextBytes("ABCD"), 1);
  Insert(*page, TextBytes("ABCE"), 2);
  // The first key changes without its neighbour's counts being kept: the
  // second entry's three shared bytes no longer hold.
  page->UpdateKey(TextBytes("XBCD").data(), 1);
  EXPECT_EQ(RaisedError([&] { Pack(*page); }).Code, KOLVEX_INDEXCORRUPT);
  page->AdjustPageCompressedSize(1, true, true);
  page->RecountPageCompressedSize();
  EXPECT_EQ(Entries(*Unpack(Pack(*page))), Entries(*page));
}

// ---- Damaged pages ----

TEST_F(IndexPageTest, DamagedPagesRaiseTheIndexCorruptionErrorAndLeaveTheBufferEmpty) {
  struct TCase {
    const char* Name;
    uint16_t KeySize;
    bool Unique;
    uint8_t Compression;
    TBytes Image;
  };
  const TBytes fourEntries = Concat({{0},
                                     TBytes(250, 'A'),
                                     Int32Bytes(1),
                                     {0},
                                     TBytes(250, 'B'),
                                     Int32Bytes(2),
                                     {0},
                                     TBytes(250, 'C'),
                                     Int32Bytes(3),
                                     {0},
                                     TBytes(250, 'D'),
                                     Int32Bytes(4)});
  const TCase cases[] = {
      {"an unknown page type", 4, true, kCompressionNone, PageImage(5, 0, 0, {})},
      {"a non-leaf page claiming more keys than fit", 20, true, kCompressionNone,
       PageImage(kPageTypeRoot, 37, 0, {})},
      {"a leaf claiming more keys than fit", 20, true, kCompressionNone,
       PageImage(kPageTypeLeaf, 43, 0, {})},
      {"a compressed leaf claiming more keys than it has bytes", 4, true, kCompressionDuplicateByte,
       PageImage(kPageTypeLeaf, 300, 0, {})},
      {"a duplicate count beyond the key", 4, true, kCompressionDuplicateByte,
       PageImage(kPageTypeLeaf, 2, 9 + 4,
                 Concat({{0}, TextBytes("ABCD"), Int32Bytes(1), {5}, Int32Bytes(2)}))},
      {"a trailing count beyond the key", 4, true, kCompressionTrailingByte,
       PageImage(kPageTypeLeaf, 1, 5, Concat({{5}, Int32Bytes(1)}))},
      {"a trailing count reaching into the RecordID", 12, false, kCompressionTrailingByte,
       PageImage(kPageTypeLeaf, 1, 8, Concat({{9}, {0, 0, 0}, Int32Bytes(1)}))},
      {"both counts together beyond the key", 4, true, kCompressionFull,
       PageImage(kPageTypeLeaf, 2, 10 + 6,
                 Concat({{0, 0}, TextBytes("ABCD"), Int32Bytes(1), {3, 2}, Int32Bytes(2)}))},
      {"entries running past the end of the page", 250, true, kCompressionDuplicateByte,
       PageImage(kPageTypeLeaf, 4, 1020, fourEntries)},
      {"a compressed size that disagrees with the entries", 4, true, kCompressionDuplicateByte,
       PageImage(kPageTypeLeaf, 1, 10, Concat({{0}, TextBytes("ABCD"), Int32Bytes(1)}))},
      {"an image shorter than a page", 4, true, kCompressionNone, TBytes(kImagePageSize - 1, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Describe(c.KeySize, c.Unique, c.Compression);
    TPage page(index_);
    page.Initialize(kSlot);
    EXPECT_EQ(RaisedError([&] { page.Read(c.Image); }),
              (TRaisedError{KOLVEX_INDEXCORRUPT, kPagesTableName}));
    EXPECT_EQ(page.NumberOfKeys(), 0);
    EXPECT_EQ(page.Size(), 0);
  }
}

TEST_F(IndexPageTest, ARawDataPageClaimingKeysGivesNoEntries) {
  // A flipped type byte or a stray pointer makes an index slot read a raw
  // data page: its key count must not lead past the buffer.
  Describe(20, true, kCompressionNone);
  TPage page(index_);
  page.Initialize(kSlot);
  EXPECT_EQ(RaisedError([&] { page.Read(PageImage(kPageTypeRawData, 500, 0, {})); }).Code,
            KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(page.NumberOfKeys(), 0);
  EXPECT_EQ(RaisedError([&] { page.GetKey(1); }).Code, KOLVEX_INDEXCORRUPT);
}

// ---- Entry operations ----

TEST_F(IndexPageTest, EntryOperationsKeepCountersAndCountsInRange) {
  Describe(4, true, kCompressionNone);
  auto page = NewPage(kPageTypeInternal);
  EXPECT_EQ(page->GetRecordNumber(1), 0);  // an empty page has none
  EXPECT_EQ(page->GetLowerKeyCount(1), 0);
  Insert(*page, TextBytes("AAAA"), 1, 3);
  Insert(*page, TextBytes("BBBB"), 2, 5);
  Insert(*page, TextBytes("CCCC"), 3, 7);
  page->IncLowerKeyCount(2);
  page->DecLowerKeyCount(3);
  EXPECT_EQ(page->TotalLowerKeyCount(), 3 + 6 + 6);
  EXPECT_EQ(page->GetPageKeyCount(3), 3 + 6);

  int32_t counter = 3;
  page->DeleteKey(counter);
  EXPECT_EQ(counter, 2);  // lowered to the new last entry
  EXPECT_EQ(Entries(*page),
            (std::vector<TEntry>{{TextBytes("AAAA"), 1, 3}, {TextBytes("BBBB"), 2, 6}}));
  for (const int32_t bad : {0, 3, -1})
    EXPECT_EQ(RaisedError([&] { page->GetKey(bad); }).Code, KOLVEX_INDEXCORRUPT) << bad;
  counter = 5;
  EXPECT_EQ(RaisedError([&] { page->InsertKey(TextBytes("DDDD").data(), counter); }).Code,
            KOLVEX_INDEXCORRUPT);

  // A leaf counts one key per entry and keeps no counts of its own.
  page->SetPageType(kPageTypeLeaf);
  page->SetLowerKeyCount(1, 99);
  EXPECT_EQ(page->GetLowerKeyCount(1), 1);
  EXPECT_EQ(page->TotalLowerKeyCount(), 2);
  EXPECT_EQ(page->GetPageKeyCount(2), 1);
}

TEST_F(IndexPageTest, HeaderSettersMarkThePageDirtyOnlyOnAChange) {
  Describe(4, true, kCompressionNone);
  auto page = NewPage(kPageTypeLeaf);
  page->SetIsDirty(false);
  page->SetPageType(kPageTypeLeaf);
  page->SetLeftNumber(0);
  page->SetRightNumber(0);
  EXPECT_FALSE(page->IsDirty());
  page->SetRightNumber(4);
  EXPECT_TRUE(page->IsDirty());
}

// ---- Through the cache ----

TEST_F(IndexPageTest, PagesGoThroughTheCacheToTheirPlaceInTheFile) {
  Describe(4, true, kCompressionDuplicateByte);
  TPageHold page;
  ASSERT_TRUE(index_.GetBuffer(nullptr, kSlot, 1, false, kReadNoDirection, page));
  page->SetPageType(kPageTypeRootLeaf);
  Insert(*page, TextBytes("ABCD"), 7);
  Insert(*page, TextBytes("ABCE"), 8);
  const std::vector<TEntry> written = Entries(*page);
  page.Release();
  ASSERT_TRUE(index_.FlushBuffers());
  index_.FreeBuffers();

  EXPECT_EQ(index_.GetSize(), kIndexFileHeaderSize + kImagePageSize);
  ASSERT_TRUE(index_.GetBuffer(nullptr, kSlot, 1, false, kReadNoDirection, page));
  EXPECT_EQ(Entries(*page), written);
  page.Release();
  index_.FreeBuffers();

  // A damaged page on disk is refused each time it is asked for.
  const uint8_t badType = 9;
  index_.WriteAt(kIndexFileHeaderSize, &badType, 1);
  for (int32_t attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(RaisedError([&] { index_.GetBuffer(nullptr, kSlot, 1, false, 0, page); }).Code,
              KOLVEX_INDEXCORRUPT);
}

}  // namespace
}  // namespace kolvex
