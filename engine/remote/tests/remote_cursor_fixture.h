// A remote cursor of a remote session on a scripted server that serves the
// Parts table of TServerTable: the database opened and the cursor made
// before a test's steps, the cursor freed after them, and the checks of the
// blocks every cursor request starts with.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/remote/tests/remote_session_fixture.h"
#include "engine/remote/tests/server_table_image.h"

namespace kolvex::testing {

constexpr int32_t kBrowseShopID = 4;
constexpr int32_t kBrowseCursorID = 21;

class RemoteCursorTest : public TRemoteSessionTest {
 protected:
  void TearDown() override {
    Cursor.reset();
    TRemoteSessionTest::TearDown();
  }

  // Opening the database and making the cursor.
  std::vector<TRemoteRequestCase> MakeCursorCases() {
    return {
        OpenDatabaseCase("Shop", kBrowseShopID, Database),
        CreateCase("create cursor"),
    };
  }
  TRemoteRequestCase CreateCase(const std::string& Name) {
    return {Name, REQUEST_CREATECURSOR, [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), kBrowseShopID); },
            [](TFrameWriter& W) { W.PackInteger(kBrowseCursorID); },
            [this] {
              Cursor = std::make_unique<TDataCursor>(*Database);
              Cursor->SetTableName("Parts");
            }};
  }

  // The open, answered with the table, the cursor before the first record,
  // and the primary index.
  TRemoteRequestCase OpenCase() {
    return {"open cursor", REQUEST_OPENCURSOR,
            [](TFrameReader& R) {
              ExpectCursor(R);
              EXPECT_EQ(R.UnpackString(), "Parts");
              EXPECT_FALSE(R.UnpackBoolean());  // exclusive
              EXPECT_FALSE(R.UnpackBoolean());  // read-only
            },
            [this](TFrameWriter& W) {
              Served.PackStaticInfo(W);
              Served.PackState(W, 1, true, false);
              W.PackByte(0);
            },
            [this] { Cursor->OpenCursor(); }};
  }
  static void SkipAll(TFrameReader& Request) {
    while (Request.RemainingReplySize() > 0) Request.SkipUnpack();
  }
  static void ExpectCursor(TFrameReader& Request) {
    EXPECT_EQ(Request.UnpackInteger(), kBrowseCursorID);
  }
  // The open of an exclusive cursor, answered as OpenCase's.
  TRemoteRequestCase ExclusiveOpenCase() {
    TRemoteRequestCase open = OpenCase();
    open.CheckRequest = [](TFrameReader& R) {
      ExpectCursor(R);
      EXPECT_EQ(R.UnpackString(), "Parts");
      EXPECT_TRUE(R.UnpackBoolean());  // exclusive
      EXPECT_FALSE(R.UnpackBoolean());
    };
    open.Call = [this] {
      Cursor->SetExclusive(true);
      Cursor->OpenCursor();
    };
    return open;
  }
  // The client's position as a request carries it.
  void ExpectPosition(TFrameReader& Request, int32_t Position, bool AtBOF, bool AtEOF) const {
    std::vector<uint8_t> bookmark(static_cast<std::size_t>(Served.KeySize()), 0);
    EXPECT_EQ(Request.Unpack(bookmark), Served.KeySize());
    const std::vector<uint8_t> none(bookmark.size(), 0);
    EXPECT_EQ(bookmark, Position >= 1 ? Served.Records[Position - 1].Bookmark : none);
    EXPECT_EQ(Request.UnpackBoolean(), AtBOF);
    EXPECT_EQ(Request.UnpackBoolean(), AtEOF);
  }
  // Num of a record image of the cursor.
  int32_t NumOf(const std::vector<uint8_t>& Image) const {
    int32_t num = 0;
    bool blank = false;
    Cursor->GetField(kNum, Image.data(), &num, blank);
    return num;
  }
  // The bytes of the Notes value open on an image of the cursor.
  std::string NotesOf(std::vector<uint8_t>& Image) const {
    int32_t size = 0;
    Cursor->GetBlobSize(kNotes, Image.data(), size, false);
    std::string bytes(static_cast<std::size_t>(size), ' ');
    int32_t actual = 0;
    Cursor->GetBlob(kNotes, Image.data(), 0, bytes.data(), size, actual, false);
    return bytes;
  }
  // The database and the cursor made, Steps, and the cursor freed.
  void RunWith(const std::vector<TRemoteRequestCase>& Steps) {
    std::vector<TRemoteRequestCase> cases = MakeCursorCases();
    cases.insert(cases.end(), Steps.begin(), Steps.end());
    cases.push_back({"free cursor", REQUEST_FREECURSOR, ExpectCursor, {}, [this] { Cursor.reset(); }});
    RunCases(cases);
  }

  TServerTable Served{3};
  TDataDirectory* Database = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

}  // namespace kolvex::testing
