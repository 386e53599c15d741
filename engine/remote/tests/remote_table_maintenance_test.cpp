// Whole-table work on a remote cursor against a scripted server: each
// request's arguments in order after the cursor's id, the server's state
// taken back where the reply carries it, and a stream reply that does not
// fit refused with the caller's buffer untouched.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/core/tests/raised_error.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/remote/tests/remote_cursor_fixture.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::RemoteCursorTest;

// The zero in the middle shows that the bytes travel by length and are not cut short as text would
// be.
const std::vector<uint8_t> kStreamBytes = {7, 0, 9};

// Holds what the export and import cases share: the check of their request, which differs only in
// file name and header flag, and the one-field list they pass.
class RemoteTableMaintenanceTest : public RemoteCursorTest {
 protected:
  // The request of a text import or export of the field Num.
  void ExpectTextTransfer(TFrameReader& R, const std::string& FileName, bool Headers) const {
    ExpectCursor(R);
    // The arguments are the record number, the beginning flag and the end flag, in the same order
    // as in PackState.
    ExpectPosition(R, 1, true, false);
    EXPECT_EQ(R.UnpackString(), FileName);
    // Both separators, this one and the comma further down, travel as words and not as single
    // bytes.
    EXPECT_EQ(R.UnpackWord(), ';');
    // The count of fields comes first, then one encoded definition for each.
    EXPECT_EQ(R.UnpackWord(), 1);
    std::array<uint8_t, TFieldDefinition::kEncodedLength> image{};
    R.UnpackImage(image, "field");
    TFieldDefinition field;
    // The definition is decoded and judged by its field name, so the test does not depend on how
    // the image is laid out.
    ASSERT_TRUE(field.DecodeFrom(image));
    EXPECT_EQ(field.FieldName, "Num");
    EXPECT_EQ(R.UnpackString(), "yyyy-mm-dd");
    EXPECT_EQ(R.UnpackString(), "hh:nn");
    EXPECT_EQ(R.UnpackWord(), ',');
    EXPECT_EQ(R.UnpackBoolean(), Headers);
    EXPECT_FALSE(R.UnpackBoolean());  // progress
  }
  // Points into the cursor's own definitions, so it may be called only once the cursor is open.
  // The cases call it inside their Call for that reason.
  std::vector<const TFieldDefinition*> NumOnly() const {
    return {&Cursor->GetFieldDefinitionByPos(testing::kNum)};
  }
  // Record 1, at the beginning and not at the end: the position the first request after opening is
  // expected to carry.
  void PackStartState(TFrameWriter& W) const { Served.PackState(W, 1, true, false); }
};

// The cases hang together through the cursor's position. The save's reply moves it to record 2,
// which the load's request must then carry; the load's reply sets it back to the start, where
// export and import expect it. A case moved or added among them must keep that chain intact.
TEST_F(RemoteTableMaintenanceTest, EachRequestCarriesItsArgumentsAndTakesTheState) {
  testing::TDefinition altered;
  // With this value the alter request carries three index images: slots 0 and 1, and the text
  // index's.
  altered.NumberOfIndexes = testing::kByName;
  // The lists hold pointers into altered, which therefore has to stay in place until RunWith
  // returns.
  std::vector<TFieldDefinition*> alteredFields;
  for (TFieldDefinition& field : altered.Fields) alteredFields.push_back(&field);
  // The client is handed all the slots, although only three of them go into the request.
  std::array<TIndexDefinition*, kIndexSlotCount> alteredIndexes{};
  for (int32_t i = 0; i < kIndexSlotCount; ++i) alteredIndexes[i] = &altered.Indexes[i];
  // Filled by the save case and sent back by the load case, which ties the two together.
  std::vector<uint8_t> saved;
  RunWith({
      OpenCase(),
      {"save to stream", REQUEST_SAVETOSTREAM,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
         EXPECT_EQ(R.UnpackByte(), TDataCursor::kStreamWithHeaders);
         EXPECT_TRUE(R.UnpackBoolean());
       },
       [this](TFrameWriter& W) {
         // The length goes ahead of the bytes and must match them; the cursor's new state follows.
         W.PackInteger(3);
         W.Pack(kStreamBytes.data(), 3);
         Served.PackState(W, 2, false, false);
       },
       [&] {
         Cursor->SaveToStream(saved, TDataCursor::kStreamWithHeaders, /*SendProgress=*/true);
         EXPECT_EQ(saved, kStreamBytes);
         // The cursor stood on record 1 before the call, so a 2 can only have come from the reply.
         EXPECT_EQ(Cursor->RecordNumber(), 2);
       }},
      {"load from stream", REQUEST_LOADFROMSTREAM,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 2, false, false);
         EXPECT_EQ(R.UnpackInteger(), 3);
         std::vector<uint8_t> bytes(3);
         // The stream is read as one raw block of exactly the length announced before it.
         EXPECT_EQ(R.Unpack(bytes), 3);
         EXPECT_EQ(bytes, kStreamBytes);
         EXPECT_EQ(R.UnpackByte(), TDataCursor::kStreamChanges);
         // Progress is off and errors are on, the opposite values, so swapping the two flags would
         // show.
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_TRUE(R.UnpackBoolean());
       },
       [this](TFrameWriter& W) { PackStartState(W); },
       [&] {
         Cursor->LoadFromStream(saved, TDataCursor::kStreamChanges, false, /*SendErrors=*/true);
         EXPECT_TRUE(Cursor->IsBOF());
       }},
      {"export table", REQUEST_EXPORTTABLE,
       [this](TFrameReader& R) { ExpectTextTransfer(R, "parts.txt", true); },
       [this](TFrameWriter& W) { PackStartState(W); },
       [this] {
         EXPECT_EQ(Cursor->ExportTable("parts.txt", ';', NumOnly(), "yyyy-mm-dd", "hh:nn", ',',
                                       true, false),
                   0);
       }},
      {"import table", REQUEST_IMPORTTABLE,
       [this](TFrameReader& R) { ExpectTextTransfer(R, "more.txt", false); },
       [this](TFrameWriter& W) { Served.PackState(W, 3, false, false); },
       [this] {
         Cursor->ImportTable("more.txt", ';', NumOnly(), "yyyy-mm-dd", "hh:nn", ',', false, false);
         // Record 3 differs from the start state the export left behind, so it shows that the
         // import's reply was taken.
         EXPECT_EQ(Cursor->RecordNumber(), 3);
       }},
      {"copy table", REQUEST_COPYTABLE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Archive");
         EXPECT_EQ(R.UnpackString(), "Parts2026");
         EXPECT_TRUE(R.UnpackBoolean());   // indexes
         EXPECT_FALSE(R.UnpackBoolean());  // progress
         EXPECT_FALSE(R.UnpackBoolean());  // data, sent to servers from 4.35 on
       },
       [this](TFrameWriter& W) { PackStartState(W); },
       [this] { Cursor->CopyTable("Archive", "Parts2026", true, false, false); }},
      {"empty table", REQUEST_EMPTYTABLE, ExpectCursor,
       [this](TFrameWriter& W) { Served.PackState(W, 0, true, true); },
       [this] {
         Cursor->EmptyTable();
         EXPECT_TRUE(Cursor->IsEOF());
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
      {"optimize table", REQUEST_OPTIMIZETABLE,
       [](TFrameReader& R) {
         // From here on the cursor is closed. Each request still starts with its id but also names
         // the table, and no reply carries a position.
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
         EXPECT_EQ(R.UnpackString(), "ByName");
         EXPECT_TRUE(R.UnpackBoolean());
         EXPECT_FALSE(R.UnpackBoolean());
       },
       {}, [this] { EXPECT_EQ(Cursor->OptimizeTable("ByName", true, false), 0); }},
      {"repair table", REQUEST_REPAIRTABLE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
         // The first five arguments of RepairTable in their order; the sixth stays on the client.
         for (const bool flag : {false, true, true, false, true}) EXPECT_EQ(R.UnpackBoolean(), flag);
       },
       [](TFrameWriter& W) { W.PackBoolean(true); },
       [this] {
         // Recovering deleted records has no place in the request.
         EXPECT_TRUE(Cursor->RepairTable(false, true, true, false, true, true));
       }},
      {"upgrade table", REQUEST_UPGRADETABLE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
         EXPECT_TRUE(R.UnpackBoolean());
         EXPECT_FALSE(R.UnpackBoolean());
       },
       {}, [this] { Cursor->UpgradeTable(true, false); }},
      {"alter table", REQUEST_ALTERTABLE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
         EXPECT_EQ(R.UnpackInteger(), 1033);
         EXPECT_EQ(R.UnpackWord(), 2);
         EXPECT_EQ(R.UnpackWord(), 3);
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_EQ(R.UnpackString(), "");
         EXPECT_EQ(R.UnpackString(), "Parts, altered");
         EXPECT_EQ(R.UnpackInteger(), 2048);
         EXPECT_EQ(R.UnpackInteger(), 1024);
         EXPECT_EQ(R.UnpackInteger(), -1);
         // AlterTable is given nullptr here, and -1 goes out in the place where a create request
         // has its list of stop words.
         EXPECT_EQ(R.UnpackInteger(), -1);  // the stop words stay
         std::array<uint8_t, 32> set{};
         R.UnpackImage(set, "space characters");
         // A character set is 32 bytes, 32 * 8 = 256 bits, one for each value of a byte.
         EXPECT_EQ(set, (TCharSet{' ', '-'}).Bits);
         // Read only to get past it; its contents are not compared.
         R.UnpackImage(set, "include characters");
         for (const bool flag : {true, false, true}) EXPECT_EQ(R.UnpackBoolean(), flag);
         EXPECT_EQ(R.UnpackWord(), 4);
         // Skips one image for each of the four fields; what an image holds is checked in
         // ExpectTextTransfer.
         for (int i = 0; i < 4; ++i) R.SkipUnpack();
         EXPECT_EQ(R.UnpackByte(), testing::kByName);
         // Slots 0 and 1, and the text index's.
         for (int i = 0; i < 3; ++i) R.SkipUnpack();
       },
       {},
       [&] {
         // The numbers 2, 3, 2048 and 1024 all differ, so two arguments packed in the wrong order
         // fail the check.
         Cursor->AlterTable(1033, 2, 3, false, "", "Parts, altered", 2048, 1024, -1, nullptr,
                            altered.SpaceChars, TCharSet{}, true, false, true, alteredFields,
                            altered.NumberOfIndexes, alteredIndexes);
       }},
  });
}

// The reply announces four bytes and its block holds three. The call must fail before it changes
// either the caller's buffer or the cursor.
TEST_F(RemoteTableMaintenanceTest, AStreamOfAnotherSizeThanTheReplySaysIsRefused) {
  // One byte that does not occur in the reply, so that any write or clearing would be seen.
  std::vector<uint8_t> saved = {1};
  RunWith({
      OpenCase(),
      {"save to stream", REQUEST_SAVETOSTREAM, SkipAll,
       [this](TFrameWriter& W) {
         W.PackInteger(4);
         W.Pack(kStreamBytes.data(), 3);
         // A valid state for record 2 still follows the bad stream; the cursor staying at its
         // beginning shows that it was not taken.
         Served.PackState(W, 2, false, false);
       },
       [&] {
         EXPECT_EQ(ErrorOf([&] { Cursor->SaveToStream(saved, TDataCursor::kStreamRecords); }),
                   KOLVEX_UNCOMPRESS);
         EXPECT_EQ(saved, std::vector<uint8_t>{1});
         EXPECT_TRUE(Cursor->IsBOF());
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

}  // namespace
}  // namespace kolvex
