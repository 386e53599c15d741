// The full-text index: the keys of values and records against a
// brute-force word model, the word parameters and their page chain, and the
// word searches in single values.
//
// KOLVEX_TEXT_INDEX_OPS sets the record changes of the model test.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tree/index_checker.h"
#include "engine/cursor/tree/index_tree.h"
#include "gtest/gtest.h"

namespace kolvex {

namespace {

using testing::RaisedError;
using testing::TempDirectory;

// Tests the keys a cursor keeps in a table's word index, the stored word parameters behind them
// and the word searches that use them. A shared fixture builds one table whose text fields feed
// the index; tests change record images, make the matching key calls and compare the index, read
// leaf by leaf, with an expected map. Images are plain copies, so the cached record, its image and
// its keys change in separate steps that a test must keep in line. Tests that change keys hold a
// table write lock. The last one makes the same calls with random changes and recomputes the keys
// from the surviving images.
constexpr const char* kTextTable = "Words";
// Physical field numbers.
constexpr uint16_t kTextName = 2;
constexpr uint16_t kTitle = 3;
constexpr uint16_t kTextNotes = 4;

// Num, two strings and a memo; Name, Title and Notes are text-indexed.
std::vector<TFieldDefinition> WordFields() {
  // A column takes one flag byte plus its data size, and the offsets follow from that. Num starts
  // at 25 and takes 1 + 4 bytes, so Name starts at 30; Name takes 1 + 21, so Title starts at 52;
  // Title takes 1 + 41, so Notes starts at 94. PutStrings, WriteRecord and AddModelKeys repeat
  // these offsets as literals and have to change with them.
  return {
      MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 4, 25),
      MakeFieldDefinition(kTextName, "Name", kDataTypeString, 0, 20, 21, 30),
      MakeFieldDefinition(kTitle, "Title", kDataTypeString, 0, 40, 41, 52),
      MakeFieldDefinition(kTextNotes, "Notes", kDataTypeBlob, kSubTypeMemo, 0, 8, 94),
  };
}

// One key of the index as the model keeps it: field, word, RecordID.
using TModelKey = std::tuple<uint16_t, std::string, int32_t>;
// Every key with its leaf entry's record number.
using TModelKeys = std::map<TModelKey, int32_t>;

// Takes a stored key apart. Bytes 1 and 2 hold the field number, bytes 3 to 63 the word padded
// with zeros, and bytes 64 to 67 the RecordID. With high bytes first, a bytewise comparison sorts
// keys by field, then word, then RecordID.
TModelKey DecodeKey(const uint8_t* Key) {
  const auto field = static_cast<uint16_t>(Key[1] << 8 | Key[2]);
  // The bound of 61 matters because a word that fills its whole space has no zero byte behind it.
  const std::string word(reinterpret_cast<const char*>(Key + 3),
                         strnlen(reinterpret_cast<const char*>(Key + 3), 61));
  uint32_t image = 0;
  for (int i = 64; i < 68; ++i) image = image << 8 | Key[i];
  // The RecordID is stored with its sign bit flipped, so that negative numbers sort below positive
  // ones as unsigned bytes. An ID of 5 is stored as 80 00 00 05, and flipping the top bit again
  // gives 5.
  return {field, word, static_cast<int32_t>(image ^ 0x80000000U)};
}

// Gives each test a fresh folder, session and table, and owns every cursor opened on it. The
// helpers change records in the cache without touching the word index, so that each test decides
// when the key calls run.
class TextIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Words", folder_.path() + "/", false, false);
    TIndexDefinition primary;
    // Five bytes are the flag byte and the four bytes of the integer field Num.
    primary.KeySize = 5;
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    const std::vector<TFieldDefinition> fields = WordFields();
    const std::vector<TIndexDefinition> indexes = {primary};
    TDataTable& table = directory_->CreateDataTable(kTextTable, 0, 1, 0, false, "", "", 1024, 512,
                                                    -1, fields, indexes, false, false, false);
    // The word index over Name, Title and Notes.
    TIndexDefinition text = table.GetIndexDefinition(kTextIndexPos);
    text.KeyFieldCount = 3;
    text.KeyFields[0] = kTextName;
    text.KeyFields[1] = kTitle;
    text.KeyFields[2] = kTextNotes;
    table.SetIndexDefinition(kTextIndexPos, text);
    table.IndexFile().WriteIndexDefinitions(true);
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = NewCursor();
  }
  void TearDown() override {
    // The cursors refer to the session's directory, so they have to go before the session is
    // closed.
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  // The fixture keeps ownership; the returned pointer is valid until CloseCursor or TearDown.
  TDataCursor* NewCursor() {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    cursors_.back()->SetTableName(kTextTable);
    cursors_.back()->OpenCursor();
    return cursors_.back().get();
  }
  // Destroys the cursor. When cursor_ itself is passed, it has to be set to a new cursor before
  // Table() or any other use of it.
  void CloseCursor(TDataCursor* Cursor) {
    std::erase_if(cursors_, [&](const auto& Owned) { return Owned.get() == Cursor; });
  }
  TDataTable& Table() { return *cursor_->DataTable(); }

  // A new live record in the cache with Name and Title; its image.
  std::vector<uint8_t> AppendRecord(const std::string& Name, const std::string& Title) {
    // The slot is claimed in full, with status, RecordID and record count, before the image is
    // copied, so the image carries the same header as the cached record. The record number is
    // added to the image because the later key calls and WriteRecord read it from there. No keys
    // are added; the caller does that.
    TDataTable& table = Table();
    const int32_t recordNum = table.GetNextFreeRecordNumber();
    TRecordHold record;
    table.GetRecord(nullptr, recordNum, false, kReadNoDirection, record);
    record->SetStatus(kRecordLive);
    record->SetID(table.GetNextRecordID());
    table.IncRecordCount();
    std::vector<uint8_t> image(record->Buffer(), record->Buffer() + table.RecordSize());
    TDataCursor::PutRecordNo(image.data(), recordNum);
    PutStrings(image, Name, Title);
    std::memcpy(record->Buffer(), image.data(), image.size());
    record->SetIsDirty(true);
    return image;
  }
  static void PutStrings(std::vector<uint8_t>& Image, const std::string& Name,
                         const std::string& Title) {
    // Each tuple gives the offset of the flag byte and the data size including the final zero.
    // Flag and data are cleared first so that no rest of a longer old text survives. An empty text
    // leaves the flag 0, and a longer one is cut to 20 or 40 characters to keep its final zero.
    // "Hat" as Title sets byte 52 to 1 and bytes 53 to 55 to the letters.
    for (const auto& [offset, size, text] : {std::tuple{30, 21, Name}, std::tuple{52, 41, Title}}) {
      std::memset(Image.data() + offset, 0, size + 1);
      Image[offset] = text.empty() ? 0 : 1;
      std::memcpy(Image.data() + offset + 1, text.data(),
                  std::min<std::size_t>(text.size(), size - 1));
    }
  }
  // Writes Image into its slot, in the cache.
  void WriteRecord(const std::vector<uint8_t>& Image) {
    TRecordHold record;
    Table().GetRecord(nullptr, TDataCursor::GetRecordNo(Image.data()), false, kReadNoDirection,
                      record);
    // Only the columns, from byte 25 on, are copied; the header of the cached record stays as it
    // is.
    std::memcpy(record->Buffer() + 25, Image.data() + 25, Image.size() - 25);
    record->SetIsDirty(true);
  }
  // Frees the record only. Its keys have to be removed with DeleteTextIndexKeys as a separate
  // step, for which the image is still needed.
  void DeleteRecord(const std::vector<uint8_t>& Image) {
    TRecordHold record;
    Table().GetRecord(nullptr, TDataCursor::GetRecordNo(Image.data()), false, kReadNoDirection,
                      record);
    record->SetStatus(kRecordDeleted);
    record->SetIsDirty(true);
    Table().DecRecordCount();
  }

  // The keys of slot 31, walked along the leaves.
  TModelKeys IndexKeys() {
    TIndexKeyDescription description;
    description.LoadIndexDescription(Table(), kTextIndexPos);
    TIndexTree tree(Table(), description, nullptr);
    TModelKeys keys;
    // A search from the lowest key for the first one not below it lands on the first entry of the
    // leftmost leaf, from where the walk goes right.
    std::vector<uint8_t> lowest(kTextIndexKeySize, 0);
    TLeafPosition position;
    const TTreeRead read =
        tree.SeekLeaf(lowest.data(), kTextIndexKeySize, TKeySearch::FirstNotBelow, position);
    EXPECT_NE(read, TTreeRead::TableChanged);
    // An empty index gives no position and so an empty map.
    if (read != TTreeRead::Positioned) return keys;
    TPageHold leaf = std::move(position.Page);
    for (;;) {
      // Key positions in a leaf count from 1. The map keeps one of two equal keys, so a doubled
      // entry does not show here but in the key count that CheckTextTree is given.
      for (int32_t k = 1; k <= leaf->NumberOfKeys(); ++k)
        keys.emplace(DecodeKey(leaf->GetKey(k)), leaf->GetRecordNumber(k));
      // The hold passed in is replaced by the one on the next leaf, so the loop goes on with the
      // same variable. Any result other than a move or a regular end fails the test.
      const TLeafStep step = tree.NextLeafPage(*leaf, leaf);
      if (step != TLeafStep::Moved) {
        EXPECT_EQ(step, TLeafStep::AtEnd);
        break;
      }
    }
    return keys;
  }
  // Returns the checker's message, which is empty for a sound tree. The number of used record
  // slots is the limit for record numbers in the leaves.
  std::string CheckTextTree(std::optional<int64_t> KeyCount) {
    TIndexKeyDescription description;
    description.LoadIndexDescription(Table(), kTextIndexPos);
    return CheckIndexTree(
        Table(), description, nullptr,
        {.ExpectedKeyCount = KeyCount, .RecordNumberLimit = Table().PhysicalRecordsUsed()});
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
  TDataCursor* cursor_ = nullptr;
};

// ---- Keys of values and records ----

TEST_F(TextIndexTest, ARecordGetsOneKeyPerDistinctWordThatIsNoStopWord) {
  testing::TTableWriteLock lock(Table());
  // THE and AND are stop words and the second CAT of the title repeats the first, so this record
  // gives CAT and HAT for Name and CAT and DOG for Title. With HAT from the second record that
  // makes five keys.
  const std::vector<uint8_t> first = AppendRecord("the cat and the hat", "cat; dog. CAT");
  const std::vector<uint8_t> second = AppendRecord("", "Hat");
  cursor_->AddTextIndexKeys(first.data());
  cursor_->AddTextIndexKeys(second.data());
  EXPECT_EQ(cursor_->IndexPos(), kTextIndexPos) << "slot 31 stays selected";
  const int32_t id1 = TDataCursor::GetRecordID(first.data());
  const int32_t id2 = TDataCursor::GetRecordID(second.data());
  const int32_t rec1 = TDataCursor::GetRecordNo(first.data());
  const int32_t rec2 = TDataCursor::GetRecordNo(second.data());
  // The same word in two fields of one record: two keys that differ in
  // the field number.
  const TModelKeys expected = {
      {{kTextName, "CAT", id1}, rec1}, {{kTextName, "HAT", id1}, rec1},
      {{kTitle, "CAT", id1}, rec1},    {{kTitle, "DOG", id1}, rec1},
      {{kTitle, "HAT", id2}, rec2},
  };
  EXPECT_EQ(IndexKeys(), expected);
  EXPECT_TRUE(cursor_->VerifyTextIndexKeys(const_cast<uint8_t*>(first.data())));

  cursor_->DeleteTextIndexKeys(first.data());
  EXPECT_EQ(IndexKeys(), (TModelKeys{{{kTitle, "HAT", id2}, rec2}}));
  EXPECT_FALSE(cursor_->VerifyTextIndexKeys(const_cast<uint8_t*>(first.data())));
  // All four keys of the first record are gone at this point, and the rebuild has to bring them
  // back without disturbing the key of the second.
  cursor_->RebuildTextIndexKeys(const_cast<uint8_t*>(first.data()));
  EXPECT_EQ(IndexKeys(), expected);
  EXPECT_EQ(CheckTextTree(expected.size()), "");
}

// Goes through one record in steps that build on each other: each new image is compared with the
// one before it, so the order of the blocks matters. The first argument of UpdateTextIndexKeys is
// the new image, the second the old one.
TEST_F(TextIndexTest, AnUpdateTouchesOnlyTheWordsThatChanged) {
  testing::TTableWriteLock lock(Table());
  std::vector<uint8_t> image = AppendRecord("red green", "");
  cursor_->AddTextIndexKeys(image.data());
  const int32_t id = TDataCursor::GetRecordID(image.data());
  const int32_t rec = TDataCursor::GetRecordNo(image.data());

  // Green's key stays where it is: its leaf entry is never rewritten, so a
  // record number changed behind the index's back survives the update.
  const std::string green = "green";
  // Built by hand in the layout that DecodeKey reads: the leading 1, the field number in bytes 1
  // and 2, the upper-cased word and the encoded RecordID.
  std::vector<uint8_t> greenKey(kTextIndexKeySize, 0);
  greenKey[0] = 1;
  greenKey[2] = kTextName;
  std::memcpy(greenKey.data() + 3, "GREEN", 5);
  EncodeIntegerKey(id, greenKey.data() + 64);
  {
    TIndexTree& tree = *cursor_->IndexTree();
    TLeafPosition position;
    ASSERT_EQ(
        tree.SeekLeaf(greenKey.data(), kTextIndexKeySize, TKeySearch::FirstNotBelow, position),
        TTreeRead::Positioned);
    // The search may also stop at the next higher key; only a comparison of 0 means that GREEN
    // itself was found and may be changed.
    ASSERT_EQ(position.Compare, 0);
    // Adding 100 gives a number that the update would never write, which marks the entry. The
    // block ends here so that the page is released before the index is changed again.
    position.Page->SetRecordNumber(position.KeyCounter, rec + 100);
    position.Page->SetIsDirty(true);
  }
  // RED goes, BLUE comes and GREEN is in both images, so its marked record number must still be
  // there afterwards.
  std::vector<uint8_t> changed = image;
  PutStrings(changed, "green blue", "");
  EXPECT_TRUE(cursor_->UpdateTextIndexKeys(changed.data(), image.data()));
  EXPECT_EQ(IndexKeys(),
            (TModelKeys{{{kTextName, "BLUE", id}, rec}, {{kTextName, "GREEN", id}, rec + 100}}));

  // The same words in another order and case change nothing.
  std::vector<uint8_t> same = changed;
  PutStrings(same, "BLUE, Green", "");
  EXPECT_FALSE(cursor_->UpdateTextIndexKeys(same.data(), changed.data()));

  // A new RecordID moves every key.
  std::vector<uint8_t> moved = same;
  // The RecordID is part of the key, so both keys are deleted and inserted anew. That is why GREEN
  // has its true record number again and no longer the marked one.
  TDataCursor::PutRecordID(moved.data(), id + 7);
  EXPECT_TRUE(cursor_->UpdateTextIndexKeys(moved.data(), same.data()));
  EXPECT_EQ(IndexKeys(),
            (TModelKeys{{{kTextName, "BLUE", id + 7}, rec}, {{kTextName, "GREEN", id + 7}, rec}}));

  // An old word whose key is missing is a damaged index.
  std::vector<uint8_t> missing = moved;
  // This image is passed as the old one. PURPLE is only in it and was never indexed, so the update
  // tries to delete a key that does not exist.
  PutStrings(missing, "green blue purple", "");
  EXPECT_EQ(RaisedError([&] { cursor_->UpdateTextIndexKeys(moved.data(), missing.data()); }),
            (testing::TRaisedError{KOLVEX_INDEXCORRUPT, kTextTable}));
}

TEST_F(TextIndexTest, MemoKeysFollowTheOpenValuesOfARecord) {
  testing::TTableWriteLock lock(Table());
  std::vector<uint8_t> image = AppendRecord("", "");
  const int32_t rec = TDataCursor::GetRecordNo(image.data());
  const int32_t id = TDataCursor::GetRecordID(image.data());
  // Opens Notes of the image for writing and makes it Text.
  const auto setNotes = [&](const std::string& Text) {
    // Cutting the value to nothing before writing keeps the end of a longer old text from staying
    // behind the new one.
    int32_t size = 0;
    cursor_->OpenBlob(kTextNotes, image.data(), TDataCursor::kBlobOpenWrite, true, false, size);
    cursor_->TruncateBlob(kTextNotes, image.data(), 0, true);
    cursor_->PutBlob(kTextNotes, image.data(), 0, Text.data(), static_cast<int32_t>(Text.size()),
                     true);
  };
  // Writes the changed values and the image, and frees the values, as a
  // record change does once its keys are kept.
  const auto post = [&] {
    // Runs after the key calls, since these compare the value as opened with its present bytes,
    // and freeing the values loses that difference. The image is written last because the calls on
    // the signatures and blocks take it too.
    cursor_->UpdateBlobSignatures(image.data());
    cursor_->WriteDirtyBlobs();
    cursor_->UpdateBlobBlocks(image.data(), false);
    cursor_->FreeAllBlobs(true);
    WriteRecord(image);
  };
  setNotes("alpha beta");
  cursor_->AddTextIndexKeys(image.data());
  post();
  EXPECT_EQ(IndexKeys(),
            (TModelKeys{{{kTextNotes, "ALPHA", id}, rec}, {{kTextNotes, "BETA", id}, rec}}));
  EXPECT_TRUE(cursor_->VerifyTextIndexKeys(image.data()));

  // A modify: the value opened with "alpha beta" loses ALPHA, gains GAMMA.
  const std::vector<uint8_t> before = image;
  setNotes("beta gamma");
  EXPECT_TRUE(cursor_->UpdateTextIndexKeys(image.data(), before.data()));
  post();
  EXPECT_EQ(IndexKeys(),
            (TModelKeys{{{kTextNotes, "BETA", id}, rec}, {{kTextNotes, "GAMMA", id}, rec}}));

  // A delete empties the values first; their bytes as opened go.
  setNotes("");
  cursor_->DeleteTextIndexKeys(image.data());
  EXPECT_TRUE(IndexKeys().empty());
  cursor_->FreeAllBlobs(true);
}

// ---- Searches in one value ----

TEST_F(TextIndexTest, SearchesMatchWordsPrefixesAndIgnoreStopWords) {
  // Found asks whether every search word that is no stop word occurs in the value; Occurs adds up
  // the hits of all search words. For "gr* sky" the prefix hits green, grass and grey and the word
  // hits sky, which makes 4. "sky blue" in "blue sea" is not found, yet counts 1 for blue. A
  // search without any counting word is found with 0 hits.
  const struct {
    const char* Search;
    const char* Value;
    bool Found;
    int32_t Occurs;
  } cases[] = {
      {"gre*", "a green sky", true, 1},
      {"the", "blue sea", true, 0},
      {"blue", "green grass", false, 0},
      {"green", "Green, green and GREEN", true, 3},
      {"gr* sky", "green grass, grey sky", true, 4},
      {"sky blue", "blue sky", true, 2},
      {"sky blue", "blue sea", false, 1},
      {"", "anything", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Search) + " in " + c.Value);
    const auto searchSize = static_cast<int32_t>(std::strlen(c.Search));
    const auto valueSize = static_cast<int32_t>(std::strlen(c.Value));
    EXPECT_EQ(cursor_->TextSearch(kTextName, "Name", c.Search, searchSize, c.Value, valueSize),
              c.Found);
    EXPECT_EQ(cursor_->TextOccurs(kTextName, "Name", c.Search, searchSize, c.Value, valueSize),
              c.Occurs);
  }
  // The cursor's own parameters count: "sky" made a stop word.
  cursor_->SetTextIndexParams(nullptr, cursor_->TextSpaceChars(), cursor_->TextIncludeChars());
  EXPECT_FALSE(cursor_->TextSearch(kTextName, "Name", "the", 3, "blue sea", 8));
  const std::vector<std::string> stopWords = {"sky"};
  cursor_->SetTextIndexParams(&stopWords, cursor_->TextSpaceChars(), cursor_->TextIncludeChars());
  EXPECT_TRUE(cursor_->TextSearch(kTextName, "Name", "sky", 3, "blue sea", 8));
}

// ---- The word parameters ----

TEST_F(TextIndexTest, WithoutAChainTheDefaultsApplyAndNothingIsWritten) {
  TLocaleStringList stopWords;
  TCharSet spaceChars;
  TCharSet includeChars;
  TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  EXPECT_EQ(cursor_->TextStopWords().Strings(), stopWords.Strings());
  EXPECT_EQ(cursor_->TextSpaceChars(), spaceChars);
  EXPECT_EQ(cursor_->TextIncludeChars(), includeChars);
  // The page count is taken before the cursor is closed and opened again, so a chain written by
  // either step would show up in it. A data root of 0 means that the slot has no chain.
  const int32_t pages = Table().PhysicalPagesUsed();
  CloseCursor(cursor_);
  cursor_ = NewCursor();
  EXPECT_EQ(Table().GetDataRootPageNumber(kTextIndexPos), 0);
  EXPECT_EQ(Table().PhysicalPagesUsed(), pages);
}

TEST_F(TextIndexTest, AChainOverSeveralPagesReadsBackWithEachValueOnOnePage) {
  // Words of lengths that leave the ends of pages too short for the next
  // length or word; one longer than a page's data area is cut to it.
  const int32_t area = cursor_->IndexPageBufferSize();
  std::vector<std::string> words;
  // The multiplier spreads the lengths: the first words have 1, 38, 75 and 15 letters. The number
  // at the end keeps the words distinct when the letters start over after 26.
  for (int32_t i = 0; i < 40; ++i)
    words.push_back(std::string(1 + (i * 37) % 97, static_cast<char>('A' + i % 26)) +
                    std::to_string(i));
  words.push_back(std::string(area + 10, 'Z'));
  TCharSet spaceChars{' ', ','};
  TCharSet includeChars{'a', 'b', '7'};
  cursor_->SetTextIndexParams(&words, spaceChars, includeChars);
  // Taken from the cursor, not from the local vector, because the list's own order decides the
  // order on the pages. The long word is still whole here; it is cut only in what a new cursor
  // reads back.
  std::vector<std::string> stored = cursor_->TextStopWords().Strings();
  CloseCursor(cursor_);

  cursor_ = NewCursor();
  std::vector<std::string> expected = stored;
  std::replace(expected.begin(), expected.end(), std::string(area + 10, 'Z'),
               std::string(area, 'Z'));
  EXPECT_EQ(cursor_->TextStopWords().Strings(), expected);
  EXPECT_EQ(cursor_->TextSpaceChars(), spaceChars);
  EXPECT_EQ(cursor_->TextIncludeChars(), includeChars);

  // The pages hold the values where a writer that never splits one puts
  // them.
  std::vector<std::vector<uint8_t>> values;
  const auto int32Value = [](int32_t Value) {
    std::vector<uint8_t> bytes(4);
    PutLittleEndian<int32_t>(bytes, 0, Value);
    return bytes;
  };
  // The chain holds the number of words, then a length and the bytes for each word, then a length
  // of 32 and 32 bytes of bits for each character set. Length and bytes are separate values, so a
  // page may end between them.
  values.push_back(int32Value(static_cast<int32_t>(stored.size())));
  for (const std::string& word : stored) {
    const std::size_t length = std::min<std::size_t>(word.size(), area);
    values.push_back(int32Value(static_cast<int32_t>(length)));
    values.emplace_back(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(length));
  }
  for (const TCharSet& set : {spaceChars, includeChars}) {
    values.push_back(int32Value(32));
    values.emplace_back(set.Bits.begin(), set.Bits.end());
  }
  std::vector<std::vector<uint8_t>> pages(1, std::vector<uint8_t>());
  for (const auto& value : values) {
    // A value that no longer fits starts a new page, and the rest of the old one stays unused. The
    // cut word of exactly one data area fits only on an empty page, so it gets one to itself.
    if (static_cast<int32_t>(pages.back().size() + value.size()) > area) pages.emplace_back();
    pages.back().insert(pages.back().end(), value.begin(), value.end());
  }
  // Makes sure that the lists really are long enough to test page changes.
  ASSERT_GE(pages.size(), 4U);
  int32_t pageNum = Table().GetDataRootPageNumber(kTextIndexPos);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    TPageHold page;
    ASSERT_TRUE(Table().GetPage(nullptr, kNoIndexPos, pageNum, page));
    EXPECT_EQ(page->PageType(), kPageTypeRawData);
    // Compares only the bytes in use; what follows them on a page is left open.
    EXPECT_TRUE(std::equal(pages[i].begin(), pages[i].end(), page->Buffer()));
    pageNum = page->RightNumber();
  }
  EXPECT_LE(pageNum, 0);

  // A shorter list reuses the chain's pages.
  const int32_t used = Table().PhysicalPagesUsed();
  words.resize(3);
  cursor_->SetTextIndexParams(&words, spaceChars, includeChars);
  CloseCursor(cursor_);
  cursor_ = NewCursor();
  EXPECT_EQ(cursor_->TextStopWords().Count(), 3);
  // The chain needs fewer pages now, but the file must not grow, and the check of the whole index
  // file must still account for all its pages.
  EXPECT_EQ(Table().PhysicalPagesUsed(), used);
  EXPECT_EQ(CheckIndexFile(Table(), nullptr), "");
}

TEST_F(TextIndexTest, ADamagedChainRaisesTheIndexCorruptionError) {
  // Thirty words of 61 or 62 bytes, with their lengths, make a chain of at least two pages, which
  // the cases below rely on.
  std::vector<std::string> words;
  for (int32_t i = 0; i < 30; ++i)
    words.push_back(std::string(60, static_cast<char>('a' + i % 26)) + std::to_string(i));
  cursor_->SetTextIndexParams(&words, TCharSet{' '}, TCharSet{'a'});
  CloseCursor(cursor_);
  // Each case changes the two pages in one way. Bytes 0 to 3 of the first page hold the word count
  // and bytes 4 to 7 the length of the first word. The loop case also checks that reading ends
  // with an error and does not go round forever.
  const struct {
    const char* Damage;
    std::function<void(TPage& First, TPage& Second)> Apply;
  } cases[] = {
      {"a second page of another type",
       [](TPage&, TPage& Second) { Second.SetPageType(kPageTypeLeaf); }},
      {"a chain cut short", [](TPage& First, TPage&) { First.SetRightNumber(0); }},
      {"a chain leaving the file", [](TPage& First, TPage&) { First.SetRightNumber(1 << 20); }},
      {"a negative count",
       [](TPage& First, TPage&) {
         PutLittleEndian<int32_t>({First.Buffer(), 4}, 0, -1);
       }},
      {"a length past the page",
       [](TPage& First, TPage&) {
         PutLittleEndian<int32_t>({First.Buffer() + 4, 4}, 0, 5000);
       }},
      {"a negative length",
       [](TPage& First, TPage&) {
         PutLittleEndian<int32_t>({First.Buffer() + 4, 4}, 0, -3);
       }},
      {"a chain looping onto itself",
       [](TPage& First, TPage&) { First.SetRightNumber(First.Number()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Damage);
    TDataCursor* cursor = NewCursor();
    TDataTable& table = *cursor->DataTable();
    {
      // The lock covers the damage, the failing read and the repair, so no other user of the table
      // meets the damaged pages.
      testing::TTableWriteLock lock(table);
      TPageHold first;
      TPageHold second;
      ASSERT_TRUE(
          table.GetPage(nullptr, kNoIndexPos, table.GetDataRootPageNumber(kTextIndexPos), first));
      ASSERT_TRUE(table.GetPage(nullptr, kNoIndexPos, first->RightNumber(), second));
      // The cases touch only the first page's data, its right link and the second page's type, and
      // just these are saved and put back. A case that damages anything else needs its own
      // restore, or it spoils the cases after it.
      const std::vector<uint8_t> firstBytes(first->Buffer(), first->Buffer() + first->Size());
      const TPageHeader header{first->PageType(), 0, first->LeftNumber(), first->RightNumber(), 0};
      const uint8_t secondType = second->PageType();
      c.Apply(*first, *second);
      EXPECT_EQ(RaisedError([&] { cursor->ReadTextIndexParams(); }),
                (testing::TRaisedError{KOLVEX_INDEXCORRUPT, kTextTable}));
      // The damage undone, the chain reads again.
      std::memcpy(first->Buffer(), firstBytes.data(), firstBytes.size());
      first->SetRightNumber(header.RightNumber);
      second->SetPageType(secondType);
    }
    // Reading all 30 words again shows that the failed read left the cursor usable and that the
    // next case starts from a whole chain.
    cursor->ReadTextIndexParams();
    EXPECT_EQ(cursor->TextStopWords().Count(), 30);
    CloseCursor(cursor);
  }
}

// ---- Model ----

int32_t TextIndexOps() {
  return testing::SizeFromEnvironment("KOLVEX_TEXT_INDEX_OPS", 3000);
}

// Words drawn from a small vocabulary (stop words among them) joined by
// blanks and punctuation, at most Limit characters.
std::string RandomText(std::mt19937& Random, std::size_t Limit) {
  static const char* const kVocabulary[] = {"red", "Green", "BLUE", "the", "and", "cat",
                                            "hat", "sky",   "sea",  "a",   "of",  "grass"};
  static const char* const kSeparators[] = {" ", ", ", ". ", "  ", "; "};
  std::string text;
  // Gives 0 to 5 words, so empty texts, and with them null columns, come up regularly.
  const int count = static_cast<int>(Random() % 6);
  for (int i = 0; i < count; ++i) {
    std::string next = (text.empty() ? "" : kSeparators[Random() % 5]) +
                       std::string(kVocabulary[Random() % std::size(kVocabulary)]);
    // Stops before a word that would not fit, so that no half word reaches the record.
    if (text.size() + next.size() > Limit) break;
    text += next;
  }
  return text;
}

// The keys a record's values must have: every distinct word, upper-cased,
// that is none of the default stop words.
void AddModelKeys(const std::vector<uint8_t>& Image, TModelKeys& Keys) {
  TLocaleStringList stopWords;
  TCharSet spaceChars;
  TCharSet includeChars;
  TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  const int32_t id = TDataCursor::GetRecordID(Image.data());
  const int32_t rec = TDataCursor::GetRecordNo(Image.data());
  // Offsets 31 and 53 are the first characters of Name and Title, one past their flag bytes.
  for (const auto& [field, offset] : {std::pair{kTextName, 31}, std::pair{kTitle, 53}}) {
    const std::string text(reinterpret_cast<const char*>(Image.data() + offset));
    std::string word;
    // Runs one step past the last character so that a word at the very end is stored as well. Only
    // letters make up words here, which is enough for the vocabulary of RandomText. In "cat, the
    // cat" THE is dropped and the second CAT writes the same map key again.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        continue;
      }
      int32_t index = 0;
      if (!word.empty() && !stopWords.Find(word, index)) Keys[{field, word, id}] = rec;
      word.clear();
    }
  }
}

TEST_F(TextIndexTest, KeysFollowRandomAppendsModifiesAndDeletesOfRecords) {
  // The fixed seed makes every run repeat the same changes, so a failure can be reproduced.
  std::mt19937 random(20261212);
  std::map<int32_t, std::vector<uint8_t>> live;  // record number -> image
  const int32_t ops = TextIndexOps();
  testing::TTableWriteLock lock(Table());
  for (int32_t op = 0; op < ops; ++op) {
    // Two of four values append, one modifies and one deletes; with no live record only an append
    // is possible. The table therefore grows by about a quarter of the operations, to some 750
    // records after 3000.
    const uint32_t kind = live.empty() ? 0 : random() % 4;
    if (kind <= 1) {
      std::vector<uint8_t> image = AppendRecord(RandomText(random, 20), RandomText(random, 40));
      cursor_->AddTextIndexKeys(image.data());
      live[TDataCursor::GetRecordNo(image.data())] = image;
      continue;
    }
    auto it = live.begin();
    std::advance(it, random() % live.size());
    if (kind == 2) {
      std::vector<uint8_t> changed = it->second;
      PutStrings(changed, RandomText(random, 20), RandomText(random, 40));
      // Now and then the record takes a new RecordID.
      if (random() % 5 == 0) TDataCursor::PutRecordID(changed.data(), Table().GetNextRecordID());
      // The result is not checked, because two random texts may well hold the same words. The old
      // image is still in the map here and is replaced only after the keys have been moved.
      cursor_->UpdateTextIndexKeys(changed.data(), it->second.data());
      WriteRecord(changed);
      it->second = changed;
    } else {
      cursor_->DeleteTextIndexKeys(it->second.data());
      DeleteRecord(it->second);
      live.erase(it);
    }
  }
  // The expected keys come from the surviving images alone, so a key left behind by an earlier
  // change or delete shows up as a difference.
  TModelKeys expected;
  for (const auto& [rec, image] : live) AddModelKeys(image, expected);
  EXPECT_EQ(IndexKeys(), expected);
  EXPECT_EQ(CheckTextTree(expected.size()), "");
  for (auto& [rec, image] : live) EXPECT_TRUE(cursor_->VerifyTextIndexKeys(image.data())) << rec;
}

}  // namespace

}  // namespace kolvex
