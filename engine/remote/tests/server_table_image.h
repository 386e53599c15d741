// The table a scripted server serves: the "Parts" table made for real in a
// local in-memory database, so that its header, definitions, records and
// keys are the ones an engine writes, and the blocks of the replies that
// describe it to a remote cursor (the static table information, a cursor
// state, a record).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/remote/frame_writer.h"

namespace kolvex::testing {

// One record of the served table and the bookmark of its primary key.
struct TServedRecord {
  std::vector<uint8_t> Image;
  std::vector<uint8_t> Bookmark;
  int32_t Num = 0;
};

class TServerTable {
 public:
  // Parts with Count records (Num 10, 20, ...; no notes).
  explicit TServerTable(int32_t Count) {
    InitializeTestEngine();
    FSession = GetDataSessions().StartDataSession();
    TDataDirectory& memory = FSession->OpenDataDirectory("Memory", "", false, false);
    FCursor = std::make_unique<TDataCursor>(memory);
    FCursor->SetTableName(kPartsTable);
    FCursor->SetExclusive(true);
    TDefinition definition;
    definition.CreateWith(*FCursor, true, true);
    for (TPart part : SomeParts(Count)) {
      part.Notes.clear();
      Append(*FCursor, part);
    }
    FCursor->SetToBegin();
    std::vector<uint8_t> image(FCursor->RecordSize());
    while (FCursor->GetNextRecord(image.data()) == 0) {
      TServedRecord record;
      record.Image = image;
      record.Bookmark.resize(static_cast<std::size_t>(FCursor->BookmarkSize()));
      FCursor->GetBookmark(record.Bookmark.data());
      bool blank = false;
      FCursor->GetField(kNum, image.data(), &record.Num, blank);
      Records.push_back(std::move(record));
    }
  }
  ~TServerTable() {
    FCursor.reset();
    GetDataSessions().CloseDataSession(FSession);
  }

  TDataTable& Table() const { return FCursor->Table(); }
  TDataCursor& Cursor() const { return *FCursor; }
  int32_t RecordSize() const { return FCursor->RecordSize(); }
  int32_t KeySize() const { return FCursor->BookmarkSize(); }

  // The static table information: the flags, the data header, the
  // password text, the field definitions, the index header and the slots
  // 0..IndexCount and 31, the BLOB header.
  void PackStaticInfo(TFrameWriter& W, const TDataHeader& Header) const {
    W.PackBoolean(false);  // ReadOnly
    W.PackBoolean(false);  // MarkedReadOnly
    std::array<uint8_t, TDataHeader::kEncodedLength> header{};
    Header.EncodeTo(header);
    W.Pack(header.data(), static_cast<int32_t>(header.size()));
    W.PackString("");
    for (uint16_t i = 1; i <= Header.FieldCount && i <= Table().FieldCount(); ++i)
      PackField(W, *Table().GetFieldDefinitionByPos(i));
    TIndexHeader indexHeader;
    Table().GetIndexHeader(indexHeader);
    std::array<uint8_t, TIndexHeader::kEncodedLength> indexImage{};
    indexHeader.EncodeTo(indexImage);
    W.Pack(indexImage.data(), static_cast<int32_t>(indexImage.size()));
    for (uint8_t slot = 0; slot <= indexHeader.IndexCount; ++slot) PackIndex(W, slot);
    PackIndex(W, kTextIndexPos);
    TBlobHeader blobHeader;
    Table().GetBlobHeader(blobHeader);
    std::array<uint8_t, TBlobHeader::kEncodedLength> blobImage{};
    blobHeader.EncodeTo(blobImage);
    W.Pack(blobImage.data(), static_cast<int32_t>(blobImage.size()));
  }
  void PackStaticInfo(TFrameWriter& W) const { PackStaticInfo(W, DataHeader()); }
  TDataHeader DataHeader() const {
    TDataHeader header;
    Table().GetDataHeader(header);
    return header;
  }
  static void PackField(TFrameWriter& W, const TFieldDefinition& Field) {
    std::array<uint8_t, TFieldDefinition::kEncodedLength> image{};
    Field.EncodeWireImage(image);
    W.Pack(image.data(), static_cast<int32_t>(image.size()));
  }
  void PackIndex(TFrameWriter& W, uint8_t Slot) const {
    std::array<uint8_t, TIndexDefinition::kEncodedLength> image{};
    Table().GetIndexDefinition(Slot).EncodeTo(image);
    W.Pack(image.data(), static_cast<int32_t>(image.size()));
  }

  // A cursor state: on record Position (1-based; 0 none) with its
  // bookmark (or Bookmark, when given), or on none with a bookmark of
  // zeros, and the table's values.
  void PackState(TFrameWriter& W, int32_t Position, bool AtBOF, bool AtEOF,
                 const std::vector<uint8_t>* Bookmark = nullptr) const {
    const TServedRecord* record =
        Position >= 1 ? &Records[static_cast<std::size_t>(Position - 1)] : nullptr;
    W.PackInteger(Position);
    W.PackInteger(record != nullptr ? TDataCursor::GetRecordNo(record->Image.data()) : 0);
    W.PackInteger(static_cast<int32_t>(Records.size()));
    W.PackInteger(static_cast<int32_t>(Records.size()));  // slots
    W.PackInteger(7);                                      // LastAutoIncID
    W.PackDouble(kLastUpdatedBias + 45000.5);              // LastUpdated
    W.PackInteger(static_cast<int32_t>(Records.size()));
    const std::vector<uint8_t> none(static_cast<std::size_t>(KeySize()), 0);
    const std::vector<uint8_t>& bookmark =
        Bookmark != nullptr ? *Bookmark : record != nullptr ? record->Bookmark : none;
    W.Pack(bookmark.data(), static_cast<int32_t>(bookmark.size()));
    W.PackBoolean(AtBOF);
    W.PackBoolean(AtEOF);
  }
  // The record at Position, or zeros.
  void PackRecord(TFrameWriter& W, int32_t Position) const {
    const std::vector<uint8_t> none(static_cast<std::size_t>(RecordSize()), 0);
    const std::vector<uint8_t>& image =
        Position >= 1 ? Records[static_cast<std::size_t>(Position - 1)].Image : none;
    W.Pack(image.data(), static_cast<int32_t>(image.size()));
  }

  std::vector<TServedRecord> Records;

 private:
  TDataSession* FSession = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

}  // namespace kolvex::testing
