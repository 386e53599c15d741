// A remote cursor against a scripted server: the open that mirrors the
// server's table and cursor, navigation, record reads (one at a time and in
// blocks kept on the client), clones with their BLOB values, bookmarks,
// finds, locates and ranges, each request's blocks in order and each reply's
// state taken over; then replies that do not fit, which fail the open with
// the cursor closed or leave a clone undone.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/locate.h"
#include "engine/remote/tests/remote_cursor_fixture.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::RemoteCursorTest;
using testing::TRemoteRequestCase;
using testing::TServerTable;
using TSide = testing::TScriptPeer::TSide;

// Checks a remote cursor step by step against scripted replies. Each case holds a request code, a
// check of the request's blocks, the reply's blocks and the client call that causes the exchange;
// RunWith puts the making of the cursor before the list and its freeing after it. The list is thus
// the order of requests on the wire, and a call that sends nothing shares a case with one that
// does. State carries over between cases: the position one reply's PackState gives is the one the
// next ExpectPosition looks for. Buffers shared between calls are locals captured by reference.
TEST_F(RemoteCursorTest, OpenMirrorsTheServersTableAndCloseFreesNothingMore) {
  RunWith({
      OpenCase(),
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {},
       [this] {
         // These checks share the close's step because they send no request of their own: what
         // they read was brought by the open, and the next request the script accepts is the
         // close.
         EXPECT_EQ(Cursor->FieldCount(), Served.Cursor().FieldCount());
         EXPECT_EQ(Cursor->RecordSize(), Served.RecordSize());
         EXPECT_EQ(Cursor->GetFieldDefinitionByPos(testing::kName).FieldName, "Name");
         EXPECT_EQ(Cursor->GetFieldDefinitionByPos(testing::kName).FieldOrigin, "Parts.Name");
         EXPECT_EQ(Cursor->IndexCount(), 1);
         // Position 0 is the primary index, the slot OpenCase's reply ends with. IndexCount leaves
         // the primary one out, so the 1 above is ByName alone.
         EXPECT_EQ(Cursor->IndexPos(), 0);
         EXPECT_EQ(Cursor->BookmarkSize(), Served.KeySize());
         EXPECT_EQ(Cursor->Description(), "Parts list");
         EXPECT_EQ(Cursor->LastAutoIncID(), 7);
         EXPECT_DOUBLE_EQ(Cursor->LastUpdated(), kLastUpdatedBias + 45000.5);
         EXPECT_EQ(Cursor->RecordCount(), 3);
         EXPECT_EQ(Cursor->TotalRecordCount(), 3);
         // BOF and record 1 go together here: the state packed by OpenCase has position 1 with the
         // BOF flag set, meaning the cursor stands before the first record.
         EXPECT_TRUE(Cursor->IsBOF());
         EXPECT_FALSE(Cursor->IsEOF());
         // Operations whose requests are not built fail plainly, sending
         // nothing, rather than reach for files the client does not have.
         std::vector<uint8_t> image(Cursor->RecordSize());
         // SelectIndex chooses by position and is refused on a remote cursor, while choosing by
         // name with SetIndexName has a request of its own, used in the navigation test.
         const std::vector<std::function<void()>> unbuilt = {
             [&] { Cursor->SelectIndex(testing::kByName); },
         };
         for (const auto& operation : unbuilt)
           EXPECT_EQ(ErrorOf(operation), KOLVEX_REMOTEINVREQUEST);
         Cursor->CloseCursor();
         // The definitions and counts read above belong to the open cursor; closing empties them.
         EXPECT_EQ(Cursor->FieldCount(), 0);
         EXPECT_EQ(Cursor->RecordCount(), 0);
       }},
  });
}

TEST_F(RemoteCursorTest, NavigationAndRecordReadsFollowTheServersState) {
  // Shared by the read steps below. It gets its size in the first of them, because the cursor
  // knows its record size only once it is open.
  std::vector<uint8_t> image;
  RunWith({
      OpenCase(),
      {"set to end", REQUEST_SETTOEND, ExpectCursor,
       [this](TFrameWriter& W) { Served.PackState(W, 3, false, true); },
       [&] {
         image.assign(Cursor->RecordSize(), 0);
         Cursor->SetToEnd();
         EXPECT_TRUE(Cursor->IsEOF());
         EXPECT_EQ(Cursor->RecordNumber(), 3);
       }},
      {"set to begin", REQUEST_SETTOBEGIN, ExpectCursor,
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [this] {
         Cursor->SetToBegin();
         EXPECT_TRUE(Cursor->IsBOF());
         // Sets how many records a next or prior read asks for. It sends nothing itself; its
         // effect is the 2 that the following GETNEXTRECORD and GETPRIORRECORD requests carry.
         Cursor->SetRecordsToRead(2);
       }},
      // Two records in one block: the second read sends nothing.
      {"next record block", REQUEST_GETNEXTRECORD,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
         EXPECT_EQ(R.UnpackInteger(), 2);
       },
       [this](TFrameWriter& W) {
         // A block reply is the number of entries, then for each entry its result, its state and
         // its record. The state per entry lets the cursor take the right position when it hands
         // out a record it has kept.
         W.PackInteger(2);
         for (int32_t position = 1; position <= 2; ++position) {
           W.PackWord(0);
           Served.PackState(W, position, false, false);
           Served.PackRecord(W, position);
         }
       },
       [&] {
         EXPECT_EQ(Cursor->GetNextRecord(image.data()), 0);
         EXPECT_EQ(NumOf(image), 10);
         // The server has already gone on to record 2 while the client stands on record 1, with
         // one entry still kept. The second read takes that entry without a request, after which
         // both stand on record 2 and ServerSynched is true again.
         EXPECT_FALSE(Cursor->ServerSynched());
         EXPECT_EQ(Cursor->GetNextRecord(image.data()), 0);
         EXPECT_EQ(NumOf(image), 20);
         EXPECT_EQ(Cursor->RecordNumber(), 2);
         EXPECT_TRUE(Cursor->ServerSynched());
       }},
      // The block is used up: the next read starts from the client's record.
      {"next record past the end", REQUEST_GETNEXTRECORD,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         // The position sent is that of the record last handed out, here 2, with neither end flag,
         // although the block before was asked for from BOF.
         ExpectPosition(R, 2, false, false);
         EXPECT_EQ(R.UnpackInteger(), 2);
       },
       [this](TFrameWriter& W) {
         W.PackInteger(2);
         W.PackWord(0);
         Served.PackState(W, 3, false, false);
         Served.PackRecord(W, 3);
         // An entry that reports the end still has its three blocks, so the reader can treat both
         // entries alike.
         W.PackWord(KOLVEX_EOF);
         Served.PackState(W, 3, false, true);
         Served.PackRecord(W, 0);
       },
       [&] {
         // Takes the first of the two entries. The end the server has reached lies in the second
         // one, which is still kept, so IsEOF stays false until a read gets that far.
         EXPECT_EQ(Cursor->GetNextRecord(image.data()), 0);
         EXPECT_EQ(NumOf(image), 30);
         EXPECT_FALSE(Cursor->IsEOF());
       }},
      // Another request drops the records kept: the prior read asks anew,
      // from the record the client stands on.
      {"prior record", REQUEST_GETPRIORRECORD,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         // The client's position, record 3 without EOF, and not the server's, which the last reply
         // left at the end. The server has to be told where the client is, or the prior read would
         // start from the wrong place.
         ExpectPosition(R, 3, false, false);
         EXPECT_EQ(R.UnpackInteger(), 2);
       },
       [this](TFrameWriter& W) {
         // Fewer entries than the 2 asked for are accepted; a reply with more is refused, as the
         // last test shows.
         W.PackInteger(1);
         W.PackWord(0);
         Served.PackState(W, 2, false, false);
         Served.PackRecord(W, 2);
       },
       [&] {
         EXPECT_EQ(Cursor->GetPriorRecord(image.data()), 0);
         EXPECT_EQ(NumOf(image), 20);
       }},
      {"current record", REQUEST_GETCURRECORD,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 2, false, false);
         // SkipUnpack returns the length of the block it passes over, so the size of the record is
         // checked here but not its bytes.
         EXPECT_EQ(R.SkipUnpack(), Served.RecordSize());
         EXPECT_TRUE(R.UnpackBoolean());  // LockIt
       },
       [this](TFrameWriter& W) {
         // One result, state and record with no count in front, unlike the replies to next and
         // prior reads.
         W.PackWord(0);
         Served.PackState(W, 2, false, false);
         Served.PackRecord(W, 2);
       },
       [&] {
         // The buffer still holds Num 20 from the prior read. Clearing it first makes the check
         // below prove that the record came from this reply.
         image.assign(image.size(), 0);
         EXPECT_EQ(Cursor->GetCurrentRecord(image.data(), true), 0);
         EXPECT_EQ(NumOf(image), 20);
       }},
      {"set to record number", REQUEST_SETTORECNO,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackInteger(), 3);
       },
       [this](TFrameWriter& W) {
         W.PackBoolean(true);
         Served.PackState(W, 3, false, false);
       },
       [this] {
         EXPECT_TRUE(Cursor->SetToRecordNumber(3));
         EXPECT_EQ(Cursor->RecordNumber(), 3);
         // RecordNumber is the position in the index order and PhysicalRecordNumber the number
         // stored in the record's image. Both, like the bookmark read next, come from the state
         // just received, without another request.
         EXPECT_EQ(Cursor->PhysicalRecordNumber(),
                   TDataCursor::GetRecordNo(Served.Records[2].Image.data()));
         std::vector<uint8_t> bookmark(static_cast<std::size_t>(Cursor->BookmarkSize()));
         Cursor->GetBookmark(bookmark.data());
         EXPECT_EQ(bookmark, Served.Records[2].Bookmark);
       }},
      {"set to bookmark", REQUEST_SETTOBOOKMARK,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         std::vector<uint8_t> bookmark(static_cast<std::size_t>(Served.KeySize()));
         EXPECT_EQ(R.Unpack(bookmark), Served.KeySize());
         EXPECT_EQ(bookmark, Served.Records[0].Bookmark);
         EXPECT_FALSE(R.UnpackBoolean());  // near
         EXPECT_FALSE(R.UnpackBoolean());  // change detection suppressed
       },
       [this](TFrameWriter& W) {
         W.PackBoolean(true);
         Served.PackState(W, 1, false, false);
       },
       [this] {
         // The two false arguments are the near and suppress flags that the script checks, in the
         // same order.
         EXPECT_TRUE(Cursor->SetToBookmark(Served.Records[0].Bookmark.data(), false, false));
         EXPECT_EQ(Cursor->RecordNumber(), 1);
       }},
      {"set to the cursor itself", REQUEST_SETTOCURSOR,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         // The cursor's id and position are followed by the source's id and position. They are
         // equal here because the cursor is set to itself.
         ExpectPosition(R, 1, false, false);
         ExpectCursor(R);  // the source's id and position
         ExpectPosition(R, 1, false, false);
       },
       [this](TFrameWriter& W) { Served.PackState(W, 1, false, false); },
       [this] { Cursor->SetToDataCursor(*Cursor); }},
      {"refresh", REQUEST_REFRESH,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, false, false);
       },
       [this](TFrameWriter& W) { Served.PackState(W, 0, true, true); },
       [this] {
         // The scripted state has position 0 with both end flags, which is how an empty result
         // looks. The next request then carries a bookmark of zero bytes for it.
         Cursor->Refresh();
         EXPECT_TRUE(Cursor->IsBOF() && Cursor->IsEOF());
         EXPECT_EQ(Cursor->RecordNumber(), 0);
       }},
      // The state comes with a bookmark of the index selected.
      {"select an index by name", REQUEST_SETINDEXNAME,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 0, true, true);
         EXPECT_EQ(R.UnpackString(), "byname");
       },
       [this](TFrameWriter& W) {
         // PackState sends a bookmark of the primary key unless it is given another. After the
         // change of index the cursor expects one of ByName's key size, and a bookmark of a
         // different size does not fit.
         const std::vector<uint8_t> nameKey(
             Served.Table().GetIndexDefinition(testing::kByName).KeySize, 0);
         Served.PackState(W, 1, true, false, &nameKey);
       },
       [this] {
         Cursor->SetIndexName("byname");
         // The name goes to the server as the caller wrote it, "byname", while the cursor reports
         // the spelling of the index definition it matched.
         EXPECT_EQ(Cursor->IndexName(), "ByName");
         EXPECT_EQ(Cursor->BookmarkSize(),
                   Served.Table().GetIndexDefinition(testing::kByName).KeySize);
         EXPECT_TRUE(Cursor->IsBOF());
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

// Record blocks: as many entries as the caller's arrays hold are asked for,
// the server's entries fill them from the front, and one that does not fit
// is refused before anything is written.
TEST_F(RemoteCursorTest, RecordBlocksFillTheArraysTheCallerGives) {
  // Taken from Served and not from the cursor, because the arrays are made before the cursor is
  // open.
  const auto recordSize = static_cast<std::size_t>(Served.RecordSize());
  const auto keySize = static_cast<std::size_t>(Served.KeySize());
  // Room for four entries.
  std::vector<uint8_t> records(recordSize * 4, 0xAA);
  // The fill 0xAA differs from the zeros the cursor clears with, so a cleared entry can be told
  // from one that was left alone.
  std::vector<uint8_t> bookmarks(keySize * 4, 0xAA);
  // Writes the result, the number of entries and then record and bookmark in turn. First is a
  // position counted from 1. The state that closes such a reply is not included, so the caller has
  // to pack it afterwards.
  const auto packEntries = [this](TFrameWriter& W, uint16_t Result, int32_t First, int32_t Count) {
    W.PackWord(Result);
    W.PackInteger(Count);
    for (int32_t position = First; position < First + Count; ++position) {
      Served.PackRecord(W, position);
      const std::vector<uint8_t>& bookmark = Served.Records[position - 1].Bookmark;
      W.Pack(bookmark.data(), static_cast<int32_t>(bookmark.size()));
    }
  };
  // Cuts out one entry by its index from 0: with Index 2 it copies the bytes from 2 * Size up to 3
  // * Size.
  const auto entry = [](const std::vector<uint8_t>& Array, std::size_t Size, std::size_t Index) {
    return std::vector<uint8_t>(Array.begin() + static_cast<std::ptrdiff_t>(Size * Index),
                                Array.begin() + static_cast<std::ptrdiff_t>(Size * (Index + 1)));
  };
  RunWith({
      OpenCase(),
      {"first block", REQUEST_READFIRSTRECORDBLOCK,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
         EXPECT_EQ(R.UnpackInteger(), 4);  // what the arrays hold, not the 9 asked
       },
       [&](TFrameWriter& W) {
         packEntries(W, KOLVEX_EOF, 1, 3);
         Served.PackState(W, 3, false, true);
       },
       [&] {
         // More than the arrays can take: they have room for 4 entries, so 4 is what gets asked
         // for, and the count comes back as the 3 entries the server had.
         int32_t count = 9;
         // Reaching the end is a return value and not an error: the three records before it are
         // delivered in the same call.
         EXPECT_EQ(Cursor->ReadFirstRecordBlock(count, records, bookmarks), KOLVEX_EOF);
         EXPECT_EQ(count, 3);
         for (std::size_t i = 0; i < 3; ++i) {
           EXPECT_EQ(entry(records, recordSize, i), Served.Records[i].Image);
           EXPECT_EQ(entry(bookmarks, keySize, i), Served.Records[i].Bookmark);
         }
         // The entry after the last filled one is cleared at the end.
         EXPECT_EQ(entry(records, recordSize, 3), std::vector<uint8_t>(recordSize, 0));
         EXPECT_TRUE(Cursor->IsEOF());
       }},
      {"block from a bookmark", REQUEST_READBOOKMARKRECORDBLOCK,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 3, false, true);
         EXPECT_EQ(R.UnpackInteger(), 1);
         std::vector<uint8_t> bookmark(Served.Records[0].Bookmark.size());
         EXPECT_EQ(R.Unpack(bookmark), Served.KeySize());
         EXPECT_EQ(bookmark, Served.Records[0].Bookmark);
         EXPECT_TRUE(R.UnpackBoolean());  // back to the bookmark afterwards
         // The arrays have room for 4 entries, but the caller asks for 2 and the smaller number is
         // sent.
         EXPECT_EQ(R.UnpackInteger(), 2);
       },
       [&](TFrameWriter& W) {
         // The bookmark is record 1's, and the entries sent are records 2 and 3.
         packEntries(W, 0, 2, 2);
         Served.PackState(W, 1, false, false);
       },
       [&] {
         int32_t count = 2;
         EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(1, Served.Records[0].Bookmark.data(), true,
                                                   count, records, bookmarks),
                   0);
         EXPECT_EQ(count, 2);
         EXPECT_EQ(entry(records, recordSize, 0), Served.Records[1].Image);
         // The flag for going back was true, so the state puts the cursor on record 1 again
         // although records 2 and 3 were read.
         EXPECT_EQ(Cursor->RecordNumber(), 1);
       }},
      {"refresh block", REQUEST_REFRESHRECORDBLOCK,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, false, false);
         EXPECT_EQ(R.UnpackInteger(), 2);
         std::vector<uint8_t> sent(recordSize);
         EXPECT_EQ(R.Unpack(sent), Served.RecordSize());
         // The arrays still hold what the block from the bookmark left in them, so the first
         // record sent is the second of the table.
         EXPECT_EQ(sent, Served.Records[1].Image);
         // Two entries are four blocks, record and bookmark in turn. The first record was read
         // above, which leaves three to pass over.
         for (int block = 0; block < 3; ++block) R.SkipUnpack();
       },
       [&](TFrameWriter& W) {
         // The second entry's record is gone: status 1 and the error code.
         std::vector<uint8_t> gone(recordSize, 0);
         // An entry that could not be refreshed has status 1, and its record number field then
         // holds an error code instead of a number.
         TDataCursor::PutRecordStatus(gone.data(), 1);
         TDataCursor::PutRecordNo(gone.data(), KOLVEX_KEYORRECDELETED);
         // This reply has no result and no count, just as many entries as the request named and
         // then the state.
         Served.PackRecord(W, 2);
         W.Pack(Served.Records[1].Bookmark.data(), Served.KeySize());
         W.Pack(gone.data(), Served.RecordSize());
         W.Pack(Served.Records[2].Bookmark.data(), Served.KeySize());
         Served.PackState(W, 3, false, false);
       },
       [&] {
         // A record that is gone does not make the call fail; the caller has to look at the status
         // of each entry.
         Cursor->RefreshRecordBlock(2, records, bookmarks);
         EXPECT_EQ(TDataCursor::GetRecordStatus(records.data() + recordSize), 1);
         EXPECT_EQ(TDataCursor::GetRecordNo(records.data() + recordSize), KOLVEX_KEYORRECDELETED);
       }},
      {"a block larger than the arrays", REQUEST_READNEXTRECORDBLOCK, SkipAll,
       [&](TFrameWriter& W) {
         packEntries(W, 0, 1, 3);
         Served.PackState(W, 3, false, false);
       },
       [&] {
         const std::vector<uint8_t> before = records;
         // The arrays have room for 4 entries, so the three sent would fit in memory. They are
         // refused because the caller asked for 2.
         int32_t count = 2;
         EXPECT_EQ(ErrorOf([&] { Cursor->ReadNextRecordBlock(count, records, bookmarks); }),
                   KOLVEX_UNCOMPRESS);
         // The comparison covers the whole array: the count is checked before the first entry is
         // copied. The cursor stays usable, as the close that follows shows.
         EXPECT_EQ(records, before);
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

TEST_F(RemoteCursorTest, FindsLocatesAndRangesSendTheirKeysAndTakeTheState) {
  std::vector<uint8_t> found;
  // For the primary index the bookmark of a record equals its key, so the served bookmarks can be
  // used to check the keys the client builds. Position counts from 1.
  const auto expectKeyOf = [this](TFrameReader& R, int32_t Position) {
    std::vector<uint8_t> key(static_cast<std::size_t>(Served.KeySize()));
    EXPECT_EQ(R.Unpack(key), Served.KeySize());
    EXPECT_EQ(key, Served.Records[Position - 1].Bookmark);
  };
  RunWith({
      OpenCase(),
      {"find", REQUEST_FIND,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
         expectKeyOf(R, 2);  // built on the client from the record given
         // The number of key fields given, the same 1 that is passed to Find.
         EXPECT_EQ(R.UnpackInteger(), 1);
         EXPECT_TRUE(R.UnpackBoolean());  // soft seek
         EXPECT_EQ(R.UnpackWord(), 0);
         EXPECT_TRUE(R.UnpackBoolean());  // record wanted
       },
       [this](TFrameWriter& W) {
         W.PackBoolean(true);
         Served.PackState(W, 2, false, false);
         // The record follows the state and ends up in the buffer given to Find, which is why
         // found is checked for Num 20.
         Served.PackRecord(W, 2);
       },
       [&] {
         found.assign(Cursor->RecordSize(), 0);
         EXPECT_TRUE(Cursor->Find(false, Served.Records[1].Image.data(), 1, true, 0, found.data()));
         EXPECT_EQ(NumOf(found), 20);
         EXPECT_EQ(Cursor->RecordNumber(), 2);
       }},
      {"locate", REQUEST_LOCATE,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 2, false, false);
         EXPECT_EQ(R.UnpackWord(), 1);
         std::array<uint8_t, 256> fields{};
         // The field list travels at its full 256 bytes whatever the number of fields. The count
         // before it tells how many entries are meant, here one, the position of Name.
         EXPECT_EQ(R.Unpack(fields), 256);
         EXPECT_EQ(fields[0], testing::kName);
         std::vector<uint8_t> record(static_cast<std::size_t>(Served.RecordSize()));
         EXPECT_EQ(R.Unpack(record), Served.RecordSize());
         EXPECT_EQ(record, Served.Records[2].Image);
         EXPECT_TRUE(R.UnpackBoolean());   // case-insensitive
         EXPECT_EQ(R.UnpackWord(), 3);     // partial length
         EXPECT_FALSE(R.UnpackBoolean());  // no record wanted
       },
       [this](TFrameWriter& W) {
         // A locate that finds nothing still sends a state and a record, so the reply has the same
         // layout either way. The cursor stays on record 2, which the next request confirms.
         W.PackBoolean(false);
         Served.PackState(W, 2, false, false);
         Served.PackRecord(W, 2);
       },
       [this] {
         // Cleared with {} because the whole array is sent, not just the one entry set below.
         TReadCursor::TKeyFields fields{};
         fields[0] = testing::kName;
         EXPECT_FALSE(
             Locate(*Cursor, 1, fields, Served.Records[2].Image.data(), true, 3, nullptr));
       }},
      {"set range", REQUEST_SETRANGE,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 2, false, false);
         // Each end of the range is sent as a key and the number of fields it covers: record 1
         // with 1 field, then record 2 with 1 field.
         expectKeyOf(R, 1);
         EXPECT_EQ(R.UnpackInteger(), 1);
         expectKeyOf(R, 2);
         EXPECT_EQ(R.UnpackInteger(), 1);
       },
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [this] {
         // The caller gives record images; the client makes the two keys from them before anything
         // is sent.
         Cursor->SetRange(false, Served.Records[0].Image.data(), 1,
                          Served.Records[1].Image.data(), 1);
         EXPECT_TRUE(Cursor->RangeInEffect());
         EXPECT_TRUE(Cursor->IsBOF());
       }},
      {"reset range", REQUEST_RESETRANGE,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
       },
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [this] {
         Cursor->ResetRange();
         EXPECT_FALSE(Cursor->RangeInEffect());
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

TEST_F(RemoteCursorTest, RecordChangesSendTheRecordAndTakeTheState) {
  // A new record: the third one's values, without a number yet.
  std::vector<uint8_t> newRecord = Served.Records[2].Image;
  // The number is cleared because the table has not given the record one yet. After the append,
  // the image holds the number the server assigned.
  TDataCursor::PutRecordNo(newRecord.data(), 0);
  std::vector<uint8_t> image;
  RunWith({
      OpenCase(),
      {"append", REQUEST_APPENDRECORD,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
         std::vector<uint8_t> record(newRecord.size());
         EXPECT_EQ(R.Unpack(record), Served.RecordSize());
         EXPECT_EQ(record, newRecord);
         EXPECT_TRUE(R.UnpackBoolean());    // refresh the filters
         EXPECT_EQ(R.UnpackInteger(), 0);   // no BLOB values
       },
       [this](TFrameWriter& W) { Served.PackState(W, 3, false, false); },
       [&] {
         // AppendRecord writes the new number into the image it is given. Working on a copy keeps
         // newRecord as the unchanged pattern that the script compares the request with.
         image = newRecord;
         Cursor->AppendRecord(image.data(), true, true, false, false, false);
         // The record's number, as the server's state tells it.
         EXPECT_EQ(TDataCursor::GetRecordNo(image.data()),
                   TDataCursor::GetRecordNo(Served.Records[2].Image.data()));
         // The scripted state puts the cursor on the record it has just added.
         EXPECT_EQ(Cursor->RecordNumber(), 3);
       }},
      {"modify", REQUEST_MODIFYRECORD,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 3, false, false);
         // The record's bytes are not looked at here; the append above has already shown that the
         // image is sent as given.
         R.SkipUnpack();
         EXPECT_TRUE(R.UnpackBoolean());   // unlock
         EXPECT_FALSE(R.UnpackBoolean());  // refresh the filters
         EXPECT_EQ(R.UnpackInteger(), 0);
       },
       [this](TFrameWriter& W) { Served.PackState(W, 3, false, false); },
       [&] { Cursor->ModifyRecord(image.data(), true, false, false); }},
      {"cancel", REQUEST_CANCELRECORD, ExpectCursor, {}, [this] { Cursor->CancelRecord(); }},
      {"delete", REQUEST_DELETERECORD,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         // Still record 3: the reply to the cancel before it has no blocks, so the position from
         // the modify remains in force.
         ExpectPosition(R, 3, false, false);
         R.SkipUnpack();
         EXPECT_TRUE(R.UnpackBoolean());
       },
       [this](TFrameWriter& W) { Served.PackState(W, 2, false, false); },
       [&] {
         Cursor->DeleteRecord(image.data(), true);
         // The record deleted was the third, and the state the server sends places the cursor on
         // the second.
         EXPECT_EQ(Cursor->RecordNumber(), 2);
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

// A pessimistic session: the record the server locks for a change is noted
// on the client until the change ends, whichever way.
TEST_F(RemoteCursorTest, LocksAreTheServersAndTheClientNotesTheRecordItHolds) {
  std::vector<uint8_t> image;
  // The locked read is needed three times, since unlock, modify and cancel each give the lock up.
  // The return type is written out because a lambda cannot deduce one from a braced list.
  const auto lockedRead = [&](const std::string& Name) -> TRemoteRequestCase {
    return {Name, REQUEST_GETCURRECORD,
            [](TFrameReader& R) {
              // The cursor, its position and the record, then LockIt.
              for (int block = 0; block < 5; ++block) R.SkipUnpack();
              // The five blocks skipped are the cursor id, the bookmark, the BOF and EOF flags and
              // the record.
              EXPECT_TRUE(R.UnpackBoolean());
            },
            [this](TFrameWriter& W) {
              W.PackWord(0);
              Served.PackState(W, 2, false, false);
              Served.PackRecord(W, 2);
            },
            [&] {
              image.assign(Cursor->RecordSize(), 0);
              EXPECT_EQ(Cursor->GetCurrentRecord(image.data(), true), 0);
              // The reply says nothing about a lock. The cursor notes it because it asked for one
              // and the result was 0.
              EXPECT_TRUE(Cursor->RecordIsLocked());
            }};
  };
  // The number stored in the record's image, which is what UNLOCKRECORD carries, and not the
  // position 2.
  const int32_t second = TDataCursor::GetRecordNo(Served.Records[1].Image.data());
  RunWith({
      OpenCase(),
      lockedRead("read to change"),
      {"unlock record", REQUEST_UNLOCKRECORD,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 2, false, false);
         EXPECT_EQ(R.UnpackInteger(), second);
       },
       {},
       [&] {
         Cursor->UnlockRecord(second);
         EXPECT_FALSE(Cursor->RecordIsLocked());
       }},
      lockedRead("read to modify"),
      {"modify and unlock", REQUEST_MODIFYRECORD, SkipAll,
       [this](TFrameWriter& W) { Served.PackState(W, 2, false, false); },
       [&] {
         // The first flag after the record asks for the unlock. The client then drops its own note
         // of the lock, although the reply brings just a state.
         Cursor->ModifyRecord(image.data(), true, false, false);
         EXPECT_FALSE(Cursor->RecordIsLocked());
       }},
      lockedRead("read to cancel"),
      {"cancel", REQUEST_CANCELRECORD, ExpectCursor, {},
       [this] {
         // The cancel gives up the lock too, without being told which record: the request carries
         // the cursor id alone.
         Cursor->CancelRecord();
         EXPECT_FALSE(Cursor->RecordIsLocked());
       }},
      {"lock table", REQUEST_LOCKTABLE, ExpectCursor, {},
       [this] {
         // A table lock is noted apart from the record lock and has its own pair of requests.
         Cursor->LockTable();
         EXPECT_TRUE(Cursor->TableIsLocked());
       }},
      {"unlock table", REQUEST_UNLOCKTABLE, ExpectCursor, {},
       [this] {
         Cursor->UnlockTable();
         EXPECT_FALSE(Cursor->TableIsLocked());
       }},
      {"lock semaphore", REQUEST_LOCKSEMAPHORE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         // The semaphore's number follows the cursor id. A refusal by the server is an ordinary
         // false from the call and not an error, as the unlock of 6 shows.
         EXPECT_EQ(R.UnpackInteger(), 5);
       },
       [](TFrameWriter& W) { W.PackBoolean(true); },
       [this] { EXPECT_TRUE(Cursor->LockSemaphore(5)); }},
      {"unlock semaphore refused", REQUEST_UNLOCKSEMAPHORE,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackInteger(), 6);
       },
       [](TFrameWriter& W) { W.PackBoolean(false); },
       [this] { EXPECT_FALSE(Cursor->UnlockSemaphore(6)); }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

// A BLOB value opened on the server: its bytes and the server's handle
// come back, the client changes them in memory, and the change travels with
// the modify, the record carrying the server's handle wherever it is sent.
TEST_F(RemoteCursorTest, BlobValuesOpenOnTheServerAndTravelWithTheChange) {
  // Held negated in a record image, as -77, and sent as plain 77 when the value itself is listed
  // in a request.
  constexpr int32_t kServerHandle = 77;
  const TFieldDefinition notes = *Served.Table().GetFieldDefinitionByPos(testing::kNotes);
  // The record as the server knows it while the value is open.
  std::vector<uint8_t> serverRecord = Served.Records[0].Image;
  TDataCursor::PutBlobImageNumber(notes, serverRecord.data(), -kServerHandle, 5);
  // The client's image carries the client's own handle while the value is open, so the cursor must
  // put the server's handle back before it sends the record. This check looks at that number alone
  // and not at the other bytes.
  const auto expectServerRecord = [&](TFrameReader& R) {
    std::vector<uint8_t> record(serverRecord.size());
    EXPECT_EQ(R.Unpack(record), Served.RecordSize());
    EXPECT_EQ(TDataCursor::BlobImageNumber(notes, record.data()), -kServerHandle);
  };
  std::vector<uint8_t> image;
  RunWith({
      OpenCase(),
      {"current record", REQUEST_GETCURRECORD, SkipAll,
       [this](TFrameWriter& W) {
         W.PackWord(0);
         Served.PackState(W, 1, false, false);
         Served.PackRecord(W, 1);
       },
       [&] {
         image.assign(Cursor->RecordSize(), 0);
         EXPECT_EQ(Cursor->GetCurrentRecord(image.data(), false), 0);
       }},
      {"open blob", REQUEST_OPENBLOB,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackWord(), testing::kNotes);
         EXPECT_EQ(R.SkipUnpack(), Served.RecordSize());
         EXPECT_EQ(R.UnpackByte(), TDataCursor::kBlobOpenWrite);
         EXPECT_FALSE(R.UnpackBoolean());  // physical numbering
         EXPECT_FALSE(R.UnpackBoolean());  // the engine's own
       },
       [&](TFrameWriter& W) {
         // The reply is the record with the server's handle, the size of the value and then its
         // bytes. The size and the length of the bytes have to agree.
         W.Pack(serverRecord.data(), static_cast<int32_t>(serverRecord.size()));
         W.PackInteger(5);
         W.Pack("hello", 5);
       },
       [&] {
         int32_t size = 0;
         Cursor->OpenBlob(testing::kNotes, image.data(), TDataCursor::kBlobOpenWrite, false, false,
                          size);
         EXPECT_EQ(size, 5);
         EXPECT_EQ(NotesOf(image), "hello");
         // Eleven bytes written from offset 0 replace the 5 bytes of "hello" and lengthen the
         // value to 11. No request is sent for this: the next one scripted is the modify.
         Cursor->PutBlob(testing::kNotes, image.data(), 0, "HELLO world", 11, false);
       }},
      {"modify with the changed value", REQUEST_MODIFYRECORD,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, false, false);
         expectServerRecord(R);
         EXPECT_FALSE(R.UnpackBoolean());  // unlock
         EXPECT_TRUE(R.UnpackBoolean());   // refresh the filters
         // The changed values come as a count, then for each its handle, a flag, its size and its
         // bytes: here 1, 77, false, 11 and "HELLO world".
         EXPECT_EQ(R.UnpackInteger(), 1);
         EXPECT_EQ(R.UnpackInteger(), kServerHandle);
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_EQ(R.UnpackInteger(), 11);
         EXPECT_EQ(R.UnpackString(), "HELLO world");
       },
       [this](TFrameWriter& W) { Served.PackState(W, 1, false, false); },
       [&] { Cursor->ModifyRecord(image.data(), false, true, false); }},
      {"free blob", REQUEST_FREEBLOB,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackWord(), testing::kNotes);
         // Freeing also sends the record with the server's handle in it, so that the server can
         // tell which value is meant.
         expectServerRecord(R);
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_FALSE(R.UnpackBoolean());
       },
       {},
       [&] {
         // Once freed, the image again holds the number it had in the table, so it can be used as
         // an ordinary record image.
         Cursor->FreeBlob(testing::kNotes, image.data(), false);
         EXPECT_FALSE(Cursor->ValidBlobHandle(testing::kNotes, image.data(), false));
         EXPECT_EQ(TDataCursor::BlobImageNumber(notes, image.data()),
                   TDataCursor::BlobImageNumber(notes, Served.Records[0].Image.data()));
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

// A clone of the current record: the server sends the new record with its
// own handles of the BLOB values it opened for it and their bytes; the
// client holds them open for writing as after a local clone, without a
// request, and the append of the clone carries them.
TEST_F(RemoteCursorTest, ACloneHoldsItsBlobValuesOpenAndItsAppendCarriesThem) {
  // Another handle of the server's, which must not appear in the client's image but has to return
  // with the append.
  constexpr int32_t kServerHandle = 31;
  const TFieldDefinition notes = *Served.Table().GetFieldDefinitionByPos(testing::kNotes);
  // The first record as a new one: no number, the memo open on the server.
  std::vector<uint8_t> serverClone = Served.Records[0].Image;
  // The clone is a new record, so like the one in the append test it has no number yet.
  TDataCursor::PutRecordNo(serverClone.data(), 0);
  TDataCursor::PutBlobImageNumber(notes, serverClone.data(), -kServerHandle, 5);
  std::vector<uint8_t> image;
  RunWith({
      OpenCase(),
      {"clone", REQUEST_CLONECURRECORD,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
       },
       [&](TFrameWriter& W) {
         W.PackWord(0);
         Served.PackState(W, 1, false, false);
         // The record is followed by a size and bytes for the value it has open. The client needs
         // no separate OPENBLOB request to read it.
         W.Pack(serverClone.data(), static_cast<int32_t>(serverClone.size()));
         W.PackInteger(5);
         W.Pack("hello", 5);
       },
       [&] {
         // Filled with 0xEE so that the Num 10 read below must come from the reply.
         image.assign(Cursor->RecordSize(), 0xEE);
         EXPECT_EQ(Cursor->CloneCurrentRecord(image.data()), 0);
         EXPECT_EQ(NumOf(image), 10);
         EXPECT_EQ(Cursor->RecordNumber(), 1);
         // The open left the cursor at BOF and the clone's state clears that, so the append that
         // follows sends position 1 without the flag.
         EXPECT_FALSE(Cursor->IsBOF());
         // The client's own handle, whose value holds the bytes and may be
         // written.
         ASSERT_TRUE(Cursor->ValidBlobHandle(testing::kNotes, image.data(), false));
         // The cursor keeps the value under a handle of its own and remembers which one is the
         // server's. The append shows the way back, to -31 in the record and 31 in the list of
         // values.
         EXPECT_NE(TDataCursor::BlobImageNumber(notes, image.data()), -kServerHandle);
         EXPECT_EQ(Cursor->OpenBlobCount(), 1);
         EXPECT_EQ(NotesOf(image), "hello");
         // One byte written at offset 5, the end of "hello", gives the 6 bytes "hello!" that the
         // append has to carry.
         Cursor->PutBlob(testing::kNotes, image.data(), 5, "!", 1, false);
       }},
      // Had the clone opened a value on the server, this would be a 640.
      {"append the clone", REQUEST_APPENDRECORD,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, false, false);
         std::vector<uint8_t> record(serverClone.size());
         EXPECT_EQ(R.Unpack(record), Served.RecordSize());
         EXPECT_EQ(TDataCursor::BlobImageNumber(notes, record.data()), -kServerHandle);
         EXPECT_TRUE(R.UnpackBoolean());
         // The count is 1 because the clone's value was open; the append of a record without open
         // values sends 0.
         EXPECT_EQ(R.UnpackInteger(), 1);
         EXPECT_EQ(R.UnpackInteger(), kServerHandle);
         EXPECT_FALSE(R.UnpackBoolean());  // the caller's, not the engine's
         EXPECT_EQ(R.UnpackInteger(), 6);
         EXPECT_EQ(R.UnpackString(), "hello!");
       },
       [this](TFrameWriter& W) { Served.PackState(W, 3, false, false); },
       [&] { Cursor->AppendRecord(image.data(), true, true, false, false, false); }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

// A clone reply that does not fit leaves the cursor, the caller's buffer and
// the open values as they were.
struct THostileClone {
  // Goes into the name of the step, so unlike a GoogleTest parameter name it may hold spaces.
  std::string Name;
  std::function<void(const TServerTable& Served, TFrameWriter& W)> Reply;
};

// One open cursor goes through all the cases. That works only because a refused clone leaves
// nothing behind: each case finds record 1, BOF and no open value again.
TEST_F(RemoteCursorTest, CloneRepliesThatDoNotFitChangeNothing) {
  const TFieldDefinition notes = *Served.Table().GetFieldDefinitionByPos(testing::kNotes);
  // The second record's clone with its memo flagged, the image holding
  // Number.
  const auto withMemo = [notes](const TServerTable& Served, TFrameWriter& W, int32_t Number) {
    W.PackWord(0);
    Served.PackState(W, 2, false, false);
    std::vector<uint8_t> clone = Served.Records[1].Image;
    TDataCursor::PutBlobImageNumber(notes, clone.data(), Number, 5);
    W.Pack(clone.data(), static_cast<int32_t>(clone.size()));
  };
  // The steps built below keep references to these entries, so the vector has to live unchanged
  // until RunWith returns.
  const std::vector<THostileClone> cases = {
      {"reply ends after the result", [](const TServerTable&, TFrameWriter& W) { W.PackWord(0); }},
      {"short record",
       [](const TServerTable& Served, TFrameWriter& W) {
         W.PackWord(0);
         Served.PackState(W, 2, false, false);
         // One byte less than a record. The result and state before it are sound, yet the cursor
         // must not take that state over.
         W.Pack(Served.Records[1].Image.data(), Served.RecordSize() - 1);
       }},
      {"BLOB bytes past the reply",
       [&](const TServerTable& Served, TFrameWriter& W) {
         // -9 has the form of a server handle, so the record is accepted as far as it goes and the
         // missing bytes are what cause the refusal.
         withMemo(Served, W, -9);
         W.PackInteger(5);
       }},
      {"BLOB size and bytes disagree",
       [&](const TServerTable& Served, TFrameWriter& W) {
         withMemo(Served, W, -9);
         // The size announces 9 bytes and the block brings 5.
         W.PackInteger(9);
         W.Pack("hello", 5);
       }},
      {"BLOB without the server's handle",
       [&](const TServerTable& Served, TFrameWriter& W) {
         // Size and bytes agree in this case. The image number 4 is positive and so names no
         // handle of the server's.
         withMemo(Served, W, 4);
         W.PackInteger(5);
         W.Pack("hello", 5);
       }},
  };
  std::vector<TRemoteRequestCase> steps = {OpenCase()};
  for (const THostileClone& c : cases)
    steps.push_back({c.Name, REQUEST_CLONECURRECORD, SkipAll,
                     [this, &c](TFrameWriter& W) { c.Reply(Served, W); },
                     [this] {
                       // A new buffer for each case, filled with a pattern that any early write
                       // would change.
                       std::vector<uint8_t> image(Cursor->RecordSize(), 0xEE);
                       const std::vector<uint8_t> before = image;
                       EXPECT_EQ(ErrorOf([&] { Cursor->CloneCurrentRecord(image.data()); }),
                                 KOLVEX_UNCOMPRESS);
                       EXPECT_EQ(image, before);
                       EXPECT_EQ(Cursor->OpenBlobCount(), 0);
                       // Most of the replies name record 2 in their state. Staying on record 1
                       // shows that the state is taken over only after the whole reply has been
                       // found to fit.
                       EXPECT_EQ(Cursor->RecordNumber(), 1);
                       EXPECT_TRUE(Cursor->IsBOF());
                     }});
  steps.push_back(
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }});
  RunWith(steps);
}

// Index requests: the server builds or drops the index; the mirror's
// definitions follow, and the cursor stays on its index after an add and
// goes to the primary one after a delete.
TEST_F(RemoteCursorTest, IndexRequestsChangeTheMirroredDefinitionsAsTheServers) {
  // Starts from a copy of ByName, so settings not touched here stay valid ones, and then puts Num
  // in place of its key fields.
  TIndexDefinition byNum = Served.Table().GetIndexDefinition(testing::kByName);
  byNum.IndexName = "ByNumber";
  // Cleared first, so that no field of ByName remains behind the single one set next.
  byNum.KeyFields = {};
  byNum.KeyFields[0] = testing::kNum;
  byNum.KeyFieldCount = 1;
  // Adding and deleting indexes is done here on a cursor opened for exclusive use, which is why
  // OpenCase is replaced.
  RunWith({
      ExclusiveOpenCase(),
      {"add a secondary index", REQUEST_ADDSECONDARYINDEX,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
         // An index definition travels as one block of fixed length, the same encoding that
         // DecodeFrom reads.
         std::array<uint8_t, TIndexDefinition::kEncodedLength> image{};
         EXPECT_EQ(R.Unpack(image), TIndexDefinition::kEncodedLength);
         TIndexDefinition sent;
         // ASSERT and not EXPECT, because the checks after it read the decoded definition. It
         // leaves just this lambda, not the whole test.
         ASSERT_TRUE(sent.DecodeFrom(image));
         EXPECT_EQ(sent.IndexName, "ByNumber");
         EXPECT_GT(sent.KeySize, 0);  // computed on the client
         EXPECT_FALSE(R.UnpackBoolean());  // progress
         EXPECT_FALSE(R.UnpackBoolean());  // data lost (servers of 4.25 on)
       },
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [&] {
         // The count grows from 1 to 2, as ByName was there already, and the cursor stays on the
         // primary index, position 0.
         Cursor->AddSecondaryIndex(byNum, false);
         EXPECT_EQ(Cursor->IndexCount(), 2);
         EXPECT_EQ(Cursor->IndexPos(), 0);
       }},
      {"select it", REQUEST_SETINDEXNAME, SkipAll,
       [this](TFrameWriter& W) {
         // A key of the non-unique ByNumber: Num's, then the RecordID.
         const std::vector<uint8_t> key(static_cast<std::size_t>(Served.KeySize()) + 4, 0);
         // The bookmark has to be handed in, as the one PackState uses by itself belongs to the
         // primary key and would be 4 bytes too short for ByNumber.
         Served.PackState(W, 1, true, false, &key);
       },
       [this] {
         Cursor->SetIndexName("ByNumber");
         // Positions are 0 for the primary index, 1 for ByName and 2 for the index just added.
         EXPECT_EQ(Cursor->IndexPos(), 2);
       }},
      {"delete it", REQUEST_DELETEINDEX,
       [](TFrameReader& R) {
         ExpectCursor(R);
         // Bookmark, BOF and EOF are skipped because ExpectPosition reads a bookmark of the
         // primary key's size, and this one belongs to ByNumber.
         R.SkipUnpack();
         R.SkipUnpack();
         R.SkipUnpack();
         EXPECT_EQ(R.UnpackString(), "ByNumber");
       },
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [this] {
         // The index in use is the one deleted. The reply carries a bookmark of the primary key,
         // and the cursor must have moved to that index to accept it.
         Cursor->DeleteIndex("ByNumber");
         EXPECT_EQ(Cursor->IndexCount(), 1);
         EXPECT_EQ(Cursor->IndexPos(), 0);
       }},
      {"delete them all", REQUEST_DELETEALLINDEXES,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
       },
       [this](TFrameWriter& W) { Served.PackState(W, 1, true, false); },
       [this] {
         Cursor->DeleteAllIndexes();
         // The primary index is gone as well: AutoPrimaryIndex tells that the table now goes
         // without one defined by the user.
         EXPECT_EQ(Cursor->IndexCount(), 0);
         EXPECT_TRUE(Cursor->AutoPrimaryIndex());
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

// Replies to the open that do not fit: each fails the open with a clear
// error and leaves the cursor closed (its close is sent, as the server may
// have opened it).
struct THostileOpen {
  std::string Name;
  // Given per case, because two kinds of failure are told apart: blocks that do not fit the reply
  // give KOLVEX_UNCOMPRESS, and a header that contradicts the field definitions gives
  // KOLVEX_HEADERCORRUPT.
  uint16_t Error;
  std::function<void(const TServerTable& Served, TFrameWriter& W)> Reply;
};

TEST_F(RemoteCursorTest, RepliesThatDoNotFitFailTheOpenWithTheCursorClosed) {
  // Builds the writer of a complete open reply in which one header value is changed, so that value
  // alone causes the failure. Change is captured by value because the writer runs long after this
  // call has returned.
  const auto withHeader = [](const std::function<void(TDataHeader&)>& Change) {
    return [Change](const TServerTable& Served, TFrameWriter& W) {
      TDataHeader header = Served.DataHeader();
      Change(header);
      Served.PackStaticInfo(W, header);
      Served.PackState(W, 1, true, false);
      W.PackByte(0);
    };
  };
  const std::vector<THostileOpen> cases = {
      {"reply ends after the flags", KOLVEX_UNCOMPRESS,
       [](const TServerTable&, TFrameWriter& W) {
         W.PackBoolean(false);
         W.PackBoolean(false);
       }},
      {"short header", KOLVEX_UNCOMPRESS,
       [](const TServerTable&, TFrameWriter& W) {
         W.PackBoolean(false);
         W.PackBoolean(false);
         std::array<uint8_t, 100> header{};
         W.Pack(header.data(), 100);
       }},
      // More definitions promised than the reply holds: refused before any
      // room is made for them.
      {"field count past the reply", KOLVEX_UNCOMPRESS,
       withHeader([](TDataHeader& H) { H.FieldCount = 1000; })},
      {"field lies outside the record", KOLVEX_HEADERCORRUPT,
       withHeader([](TDataHeader& H) { H.RecordLength = 32; })},
      {"field definition of the wrong size", KOLVEX_UNCOMPRESS,
       [](const TServerTable& Served, TFrameWriter& W) {
         W.PackBoolean(false);
         W.PackBoolean(false);
         // The header is a full and valid one, so the reader gets as far as the field definitions
         // and fails on their 700-byte blocks.
         std::array<uint8_t, TDataHeader::kEncodedLength> header{};
         Served.DataHeader().EncodeTo(header);
         W.Pack(header.data(), static_cast<int32_t>(header.size()));
         W.PackString("");
         std::array<uint8_t, 700> field{};
         for (int i = 0; i < 4; ++i) W.Pack(field.data(), 700);
       }},
      {"index slot the table lacks", KOLVEX_UNCOMPRESS,
       [](const TServerTable& Served, TFrameWriter& W) {
         Served.PackStaticInfo(W);
         Served.PackState(W, 1, true, false);
         // The last byte of an open reply is the slot of the index in use. The served table has
         // the slots 0 and 1, so 5 points past them.
         W.PackByte(5);
       }},
      {"bookmark of another size than the key", KOLVEX_UNCOMPRESS,
       [](const TServerTable& Served, TFrameWriter& W) {
         Served.PackStaticInfo(W);
         // The state is written by hand because PackState would send a bookmark of the right size.
         // The fourth integer is the slot count and the one after the double is the record count;
         // both are 3, so the 64-byte bookmark is what does not fit.
         for (int32_t value : {1, 1, 3, 3, 0}) W.PackInteger(value);
         W.PackDouble(0);
         W.PackInteger(3);
         std::array<uint8_t, 64> bookmark{};
         W.Pack(bookmark.data(), 64);
         W.PackBoolean(false);
         W.PackBoolean(false);
         W.PackByte(0);
       }},
      {"record count above the slots", KOLVEX_UNCOMPRESS,
       [](const TServerTable& Served, TFrameWriter& W) {
         Served.PackStaticInfo(W);
         W.PackInteger(1);
         W.PackInteger(1);
         W.PackInteger(3);
         W.PackInteger(2);  // slots
         W.PackInteger(0);
         W.PackDouble(0);
         W.PackInteger(3);  // records
       }},
  };
  // The first case's cursor is RunWith's; the last one's it frees.
  std::vector<TRemoteRequestCase> steps;
  // The steps refer to the entries by reference, which is also what lets the last one be
  // recognised by its address further down.
  for (const THostileOpen& c : cases) {
    // A cursor that failed to open is freed after its case, so the next case needs a new one. The
    // first case uses the cursor RunWith has made.
    if (!steps.empty()) steps.push_back(CreateCase(c.Name + ": create"));
    steps.push_back({c.Name + ": open", REQUEST_OPENCURSOR,
                     SkipAll,
                     [this, &c](TFrameWriter& W) { c.Reply(Served, W); },
                     [this, &c] {
                       EXPECT_EQ(ErrorOf([this] { Cursor->OpenCursor(); }), c.Error);
                       EXPECT_FALSE(Cursor->IsOpen());
                       EXPECT_EQ(Cursor->FieldCount(), 0);
                     }});
    // The call is empty because OpenCursor sends this close itself when the open fails, before its
    // error reaches the test. The script still has to expect the request.
    steps.push_back({c.Name + ": close", REQUEST_CLOSECURSOR, ExpectCursor, {}, [] {}});
    if (&c != &cases.back())
      steps.push_back({c.Name + ": free", REQUEST_FREECURSOR, ExpectCursor, {},
                       [this] { Cursor.reset(); }});
  }
  RunWith(steps);
}

TEST_F(RemoteCursorTest, RecordBlockChangesSendTheirEntriesAndTakeTheOutcomes) {
  // Num 40 and the memo "memo"; Name and Secret stay as they are.
  const std::string memo = "memo";
  // One run of bytes for all fields, each starting with a byte that is 1 when a value is given and
  // 0 when not. A plain field adds its DataSize bytes in both cases; a BLOB field adds a 4-byte
  // length and a pointer to its bytes.
  std::vector<uint8_t> params;
  // The offset of the memo's length within params, needed to build the form in which the server
  // gets the block.
  std::size_t memoAt = 0;
  std::vector<uint8_t> record;
  std::vector<uint8_t> bookmark;
  // Run inside the first call and not before RunWith, because it needs the field definitions of
  // the open cursor. The check of the request sees the finished block, since the request is sent
  // after it is built.
  const auto buildParams = [&] {
    record.assign(Cursor->RecordSize(), 0);
    bookmark.assign(Served.KeySize(), 0);
    for (int32_t position = 1; position <= Cursor->FieldCount(); ++position) {
      const TFieldDefinition& field = Cursor->GetFieldDefinitionByPos(position);
      const bool present = position == testing::kNum || position == testing::kNotes;
      params.push_back(present ? 1 : 0);
      if (field.DataType == kDataTypeBlob) {
        // Taken after the presence byte, so the length lies at memoAt and the pointer at memoAt +
        // 4.
        memoAt = params.size();
        const auto count = static_cast<int32_t>(memo.size());
        const char* bytes = memo.data();
        params.insert(params.end(), reinterpret_cast<const uint8_t*>(&count),
                      reinterpret_cast<const uint8_t*>(&count) + 4);
        // Copies the address held in bytes and not the text. It points into memo, which therefore
        // has to live until the calls are done.
        params.insert(params.end(), reinterpret_cast<const uint8_t*>(&bytes),
                      reinterpret_cast<const uint8_t*>(&bytes) + TDataCursor::kBlockParamPointerSize);
        continue;
      }
      const int32_t num = 40;
      std::vector<uint8_t> value(field.DataSize, 0);
      // The BLOB field has already left the loop body, so Num is the one field for which this copy
      // runs. The fields not given keep their zeros.
      if (present) std::memcpy(value.data(), &num, 4);
      params.insert(params.end(), value.begin(), value.end());
    }
  };
  // The parameters as the server reads them: the memo's bytes inline.
  const auto expectInlineParams = [&](TFrameReader& R) {
    std::vector<uint8_t> sent(static_cast<std::size_t>(R.NextBlockLength()));
    R.Unpack(sent);
    // Everything up to and including the length is sent unchanged. Then the 4 bytes of "memo"
    // stand in place of the pointer, and the rest follows from behind it, because an address means
    // nothing to the server.
    std::vector<uint8_t> expected(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(memoAt + 4));
    expected.insert(expected.end(), memo.begin(), memo.end());
    expected.insert(expected.end(),
                    params.begin() + static_cast<std::ptrdiff_t>(memoAt + 4 + TDataCursor::kBlockParamPointerSize),
                    params.end());
    EXPECT_EQ(sent, expected);
  };
  const auto skipImage = [](TFrameReader& R) { R.SkipUnpack(); };
  // Starts at -1, which no reply here sends, so the checks show that each call has set it.
  int32_t changed = -1;
  RunWith({
      OpenCase(),
      {"add record block", REQUEST_ADDRECORDBLOCK,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 1, true, false);
         expectInlineParams(R);
         skipImage(R);
       },
       [this](TFrameWriter& W) {
         // The reply is the number of entries changed, then record and bookmark for each entry
         // sent, then the state.
         W.PackInteger(1);
         Served.PackRecord(W, 3);
         W.Pack(Served.Records[2].Bookmark.data(), Served.KeySize());
         Served.PackState(W, 3, false, false);
       },
       [&] {
         buildParams();
         Cursor->AddRecordBlock(changed, params.data(), record.data(), bookmark.data());
         EXPECT_EQ(changed, 1);
         EXPECT_EQ(bookmark, Served.Records[2].Bookmark);
         // 30 and not the 40 that was sent: the caller's buffer takes the record as the server
         // returns it.
         EXPECT_EQ(NumOf(record), 30);
         EXPECT_EQ(Cursor->RecordNumber(), 3);
       }},
      {"update record block", REQUEST_UPDATERECORDBLOCK,
       [&](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 3, false, false);
         expectInlineParams(R);
         skipImage(R);
         std::vector<uint8_t> sentBookmark(Served.KeySize());
         R.Unpack(sentBookmark);
         // An update must say which record it means, so the bookmark goes along. The add before it
         // sends none of use to the server, as its script reads just the parameters and one
         // further block.
         EXPECT_EQ(sentBookmark, Served.Records[2].Bookmark);
       },
       [this](TFrameWriter& W) {
         // Nothing was changed, yet the entry still comes back, with status 1 and the error code
         // in its number field. The call itself raises nothing, so the caller has to look at both.
         W.PackInteger(0);
         std::vector<uint8_t> gone = Served.Records[2].Image;
         TDataCursor::PutRecordStatus(gone.data(), 1);
         TDataCursor::PutRecordNo(gone.data(), KOLVEX_KEYORRECDELETED);
         W.Pack(gone.data(), static_cast<int32_t>(gone.size()));
         W.Pack(Served.Records[2].Bookmark.data(), Served.KeySize());
         Served.PackState(W, 3, false, false);
       },
       [&] {
         Cursor->UpdateRecordBlock(changed, params.data(), record.data(), bookmark.data());
         EXPECT_EQ(changed, 0);
         EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 1);
         EXPECT_EQ(TDataCursor::GetRecordNo(record.data()), KOLVEX_KEYORRECDELETED);
       }},
      {"delete record block", REQUEST_DELETERECORDBLOCK,
       [this](TFrameReader& R) {
         ExpectCursor(R);
         ExpectPosition(R, 3, false, false);
         EXPECT_EQ(R.UnpackInteger(), 2);
         // Two entries, each a record and a bookmark, make four blocks.
         for (int i = 0; i < 4; ++i) R.SkipUnpack();
       },
       [this](TFrameWriter& W) {
         W.PackInteger(2);
         for (int32_t position : {1, 2}) {
           std::vector<uint8_t> deleted = Served.Records[position - 1].Image;
           TDataCursor::PutRecordStatus(deleted.data(), 1);
           // Status 1 with number 0 marks a record deleted as asked, whereas the failed update
           // above has an error code in the same place.
           TDataCursor::PutRecordNo(deleted.data(), 0);
           W.Pack(deleted.data(), static_cast<int32_t>(deleted.size()));
           W.Pack(Served.Records[position - 1].Bookmark.data(), Served.KeySize());
         }
         Served.PackState(W, 1, true, false);
       },
       [&] {
         // The records have to lie one after another without gaps, and the bookmarks likewise in
         // their own array.
         std::vector<uint8_t> records = Served.Records[0].Image;
         records.insert(records.end(), Served.Records[1].Image.begin(), Served.Records[1].Image.end());
         std::vector<uint8_t> bookmarks = Served.Records[0].Bookmark;
         bookmarks.insert(bookmarks.end(), Served.Records[1].Bookmark.begin(),
                          Served.Records[1].Bookmark.end());
         Cursor->DeleteRecordBlock(2, changed, records.data(), bookmarks.data());
         EXPECT_EQ(changed, 2);
         EXPECT_EQ(TDataCursor::GetRecordStatus(records.data() + Cursor->RecordSize()), 1);
       }},
      {"more deleted than sent", REQUEST_DELETERECORDBLOCK, SkipAll,
       [this](TFrameWriter& W) {
         // The client sends one entry and the server claims two. Taking that at its word would
         // write past the caller's arrays, so the reply is refused and the record is left as it
         // was.
         W.PackInteger(2);
         Served.PackRecord(W, 1);
         W.Pack(Served.Records[0].Bookmark.data(), Served.KeySize());
       },
       [&] {
         std::vector<uint8_t> records = Served.Records[0].Image;
         const std::vector<uint8_t> bookmarks = Served.Records[0].Bookmark;
         EXPECT_EQ(ErrorOf([&] {
                     Cursor->DeleteRecordBlock(1, changed, records.data(), bookmarks.data());
                   }),
                   KOLVEX_UNCOMPRESS);
         EXPECT_EQ(records, Served.Records[0].Image);
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

// The text-index parameters of TServerTable's answer: two stop words,
// blank as a space character and '-' as an include character.
void PackServedTextParams(TFrameWriter& W) {
  // The count comes first and has to match the number of strings behind it; the two character sets
  // follow.
  W.PackInteger(2);
  W.PackString("a");
  W.PackString("the");
  const TCharSet space{' '};
  const TCharSet include{'-'};
  // A set travels as 32 bytes, one bit for each of the 256 values of a byte.
  W.Pack(space.Bits.data(), 32);
  W.Pack(include.Bits.data(), 32);
}

// The size scripted for the table is 5 << 32, or 21474836480. Its low 32 bits are zero, so a size
// cut to 32 bits on the way would be noticed.
TEST_F(RemoteCursorTest, TableRequestsAskTheServerInsteadOfTheFiles) {
  RunWith({
      OpenCase(),
      {"flush buffers", REQUEST_FLUSHBUFFERS,
       [](TFrameReader& R) {
         ExpectCursor(R);
         // The flags alternate, so two neighbours exchanged on the way would show.
         for (const bool flag : {true, false, true, false, true}) EXPECT_EQ(R.UnpackBoolean(), flag);
       },
       {}, [this] { Cursor->FlushBuffers(true, false, true, false, true); }},
      {"flush OS buffers", REQUEST_FLUSHOSBUFFERS, ExpectCursor, {},
       [this] { Cursor->FlushOSBuffers(); }},
      {"table size", REQUEST_TABLESIZE, ExpectCursor,
       [](TFrameWriter& W) { W.PackInt64(int64_t{5} << 32); },
       [this] { EXPECT_EQ(Cursor->TableSize(), int64_t{5} << 32); }},
      // Asked once; later uses take what the cursor keeps.
      {"text-index parameters", REQUEST_TEXTINDEXPARAMS, ExpectCursor, PackServedTextParams,
       [this] {
         // The first of these four calls sends the request, which brings the words and both sets
         // together. The script has just one such request, so the other three must be served from
         // what was kept.
         EXPECT_EQ(Cursor->TextStopWords().Strings(), (std::vector<std::string>{"a", "the"}));
         EXPECT_TRUE(Cursor->TextSpaceChars().Contains(' '));
         EXPECT_FALSE(Cursor->TextSpaceChars().Contains('-'));
         EXPECT_TRUE(Cursor->TextIncludeChars().Contains('-'));
       }},
      {"free all BLOB values", REQUEST_FREEALLBLOBS,
       [](TFrameReader& R) {
         ExpectCursor(R);
         EXPECT_TRUE(R.UnpackBoolean());
       },
       {}, [this] { Cursor->FreeAllBlobs(true); }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
      // A closed cursor's properties come from the server's header.
      {"data header", REQUEST_GETDATAHEADER,
       [](TFrameReader& R) {
         // The cursor is closed at this point, so the request names the table besides the cursor
         // id.
         ExpectCursor(R);
         EXPECT_EQ(R.UnpackString(), "Parts");
       },
       [this](TFrameWriter& W) {
         std::array<uint8_t, TDataHeader::kEncodedLength> header{};
         Served.DataHeader().EncodeTo(header);
         W.Pack(header.data(), static_cast<int32_t>(header.size()));
         W.PackString("");
       },
       [this] { EXPECT_EQ(Cursor->IndexPageSize(), Served.Table().IndexPageSize()); }},
  });
}

TEST_F(RemoteCursorTest, TableRepliesThatDoNotFitAreRefused) {
  // Wraps a call in the check for KOLVEX_UNCOMPRESS. The call is copied into the result, as the
  // argument is gone by the time RunWith runs the step.
  const auto expectRefused = [](const std::function<void()>& Call) {
    return [Call] { EXPECT_EQ(ErrorOf(Call), KOLVEX_UNCOMPRESS); };
  };
  RunWith({
      OpenCase(),
      {"negative table size", REQUEST_TABLESIZE, ExpectCursor,
       [](TFrameWriter& W) { W.PackInt64(-1); }, expectRefused([this] { Cursor->TableSize(); })},
      {"stop words past the reply", REQUEST_TEXTINDEXPARAMS, ExpectCursor,
       [](TFrameWriter& W) { W.PackInteger(1000); },
       expectRefused([this] { Cursor->TextStopWords(); })},
      {"short character set", REQUEST_TEXTINDEXPARAMS, ExpectCursor,
       [](TFrameWriter& W) {
         W.PackInteger(-1);
         std::array<uint8_t, 32> set{};
         W.Pack(set.data(), 32);
         // One byte short of the 32 that a set takes; the set before it has the right length.
         W.Pack(set.data(), 31);
       },
       expectRefused([this] { Cursor->TextStopWords(); })},
      // Nothing was taken from the refused replies: the cursor asks again.
      {"text-index parameters", REQUEST_TEXTINDEXPARAMS, ExpectCursor, PackServedTextParams,
       [this] { EXPECT_EQ(Cursor->TextStopWords().Count(), 2); }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
      {"short data header", REQUEST_GETDATAHEADER, SkipAll,
       [](TFrameWriter& W) {
         // A header of 100 bytes is shorter than the encoded length, just as in the open test, but
         // here it is met by a closed cursor asking for a property.
         std::array<uint8_t, 100> header{};
         W.Pack(header.data(), 100);
         W.PackString("");
       },
       expectRefused([this] { Cursor->IndexPageSize(); })},
  });
}

TEST_F(RemoteCursorTest, ARecordBlockLargerThanAskedForIsRefused) {
  RunWith({
      OpenCase(),
      {"next record block", REQUEST_GETNEXTRECORD,
       SkipAll,
       [this](TFrameWriter& W) {
         W.PackInteger(2);  // one was asked for
         for (int32_t position = 1; position <= 2; ++position) {
           W.PackWord(0);
           Served.PackState(W, position, false, false);
           Served.PackRecord(W, position);
         }
       },
       [this] {
         // The number of records to read is not set in this test, so the request asks for the one
         // record that the cursor reads by default.
         std::vector<uint8_t> image(Cursor->RecordSize());
         // Both entries are sound in themselves. They are refused together because of the count,
         // and the first one is not handed out either.
         EXPECT_EQ(ErrorOf([&] { Cursor->GetNextRecord(image.data()); }), KOLVEX_UNCOMPRESS);
         // The cursor keeps the state of the last sound reply.
         EXPECT_TRUE(Cursor->IsBOF());
         // True because no entry of the refused block was kept: a record left over would put the
         // client behind the server, as in the navigation test.
         EXPECT_TRUE(Cursor->ServerSynched());
       }},
      {"close cursor", REQUEST_CLOSECURSOR, ExpectCursor, {}, [this] { Cursor->CloseCursor(); }},
  });
}

}  // namespace
}  // namespace kolvex
