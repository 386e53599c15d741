// BLOB streams of a dataset over an engine table: values of the sizes where
// block chains change shape, reads in pieces, positions past the end, sizes
// and cuts, the open value an edit keeps for later streams, and the writes a
// dataset state refuses.
#include <memory>
#include <string>

#include "engine/components/data_set/kolvex_blob_stream.h"
#include "engine/components/tests/engine_table_data_set.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/tests/environment_size.h"

namespace kolvex::components_test {
namespace {

class KolvexBlobStreamTest : public TEngineTableTest {
 protected:
  static constexpr uint16_t kNoteId = 1;
  static constexpr uint16_t kNoteText = 2;
  // Bytes of a BLOB block after its 18-byte header.
  static constexpr int32_t kBlockHeaderSize = 18;

  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateTable("Notes",
                {testing::Field(kNoteId, "Id", kDataTypeInteger),
                 testing::Field(kNoteText, "Text", kDataTypeBlob, kSubTypeMemo)},
                {testing::Index("", {kNoteId}, true)});
    Notes.Open();
  }
  void TearDown() override {
    Notes.Close();
    TEngineTableTest::TearDown();
  }

  TBlobField& Text() { return dynamic_cast<TBlobField&>(*Notes.FieldByName("Text")); }
  std::unique_ptr<TStream> Stream(TBlobStreamMode Mode) {
    return Notes.CreateBlobStream(&Text(), Mode);
  }
  // Bytes no two neighbouring blocks share.
  static std::string Pattern(size_t Size) {
    std::string bytes(Size, '\0');
    for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
  }
  void AddNote(int32_t Id, const std::string& Bytes) {
    Notes.Append();
    Notes.FieldByName("Id")->SetAsInteger(Id);
    Stream(bmWrite)->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Notes.Post();
  }
  // The whole value through a read stream, in pieces of Piece bytes; the
  // read after the last piece must give 0.
  static std::string ReadInPieces(TStream& Stream, int64_t Piece) {
    std::string bytes;
    std::string piece(static_cast<size_t>(Piece), '\0');
    for (int64_t got; (got = Stream.Read(piece.data(), Piece)) > 0;)
      bytes.append(piece, 0, static_cast<size_t>(got));
    EXPECT_EQ(Stream.Read(piece.data(), Piece), 0);
    return bytes;
  }
  // The value of note Id as a fresh dataset reads it.
  std::string StoredNote(int32_t Id) {
    TEngineTableDataSet notes(Database, "Notes");
    notes.Open();
    for (notes.First(); !notes.Eof(); notes.Next())
      if (notes.FieldByName("Id")->AsInteger() == Id) return notes.FieldByName("Text")->AsString();
    ADD_FAILURE() << "no note " << Id;
    return {};
  }
  int32_t OpenBlobs() { return Notes.Handle()->OpenBlobCount(); }

  TEngineTableDataSet Notes{Database, "Notes"};
};

TEST_F(KolvexBlobStreamTest, ValuesAroundBlockSizesRoundTrip) {
  const int32_t blockData = Notes.Handle()->BlobBlockSize() - kBlockHeaderSize;
  const int32_t large = testing::SizeFromEnvironment("KOLVEX_BLOB_STREAM_BYTES", 1 << 20);
  const std::vector<int32_t> sizes = {0, 1, blockData, blockData + 1, large};
  for (size_t i = 0; i < sizes.size(); ++i) AddNote(static_cast<int32_t>(i), Pattern(sizes[i]));
  EXPECT_EQ(OpenBlobs(), 0) << "posting gives every handle back";

  Notes.First();
  for (const int32_t size : sizes) {
    SCOPED_TRACE(size);
    auto stream = Stream(bmRead);
    EXPECT_EQ(stream->Size(), size);
    // A piece size that straddles the block boundaries.
    EXPECT_EQ(ReadInPieces(*stream, blockData / 3 + 1), Pattern(size));
    stream.reset();
    EXPECT_EQ(Text().IsNull(), size == 0);
    EXPECT_EQ(StoredNote(Notes.FieldByName("Id")->AsInteger()), Pattern(size));
    Notes.Next();
  }
  EXPECT_EQ(OpenBlobs(), 0);
}

// Writes in a row follow one another; copying from another stream writes
// in pieces of 64 KiB, so a larger value takes several.
TEST_F(KolvexBlobStreamTest, WritesInARowAndACopyFromAStreamStoreTheWholeValue) {
  const std::string large = Pattern(2 * 65536 + 17);
  TMemoryStream source;
  source.WriteBuffer(large.data(), static_cast<int64_t>(large.size()));
  Notes.Append();
  Notes.FieldByName("Id")->SetAsInteger(1);
  {
    auto stream = Stream(bmWrite);
    stream->WriteBuffer("abc", 3);
    stream->WriteBuffer("def", 3);
  }
  Notes.Post();
  Notes.Append();
  Notes.FieldByName("Id")->SetAsInteger(2);
  EXPECT_EQ(Stream(bmWrite)->CopyFrom(source, 0), static_cast<int64_t>(large.size()));
  Notes.Post();
  EXPECT_EQ(StoredNote(1), "abcdef");
  EXPECT_EQ(StoredNote(2), large);
}

TEST_F(KolvexBlobStreamTest, SeekWriteAndCutChangeTheValueWhereThePositionSays) {
  std::string expected = Pattern(1000);
  AddNote(1, expected);
  Notes.Edit();
  {
    auto stream = Stream(bmReadWrite);
    EXPECT_EQ(stream->Seek(-10, TSeekOrigin::soEnd), 990);
    std::string tail(10, '\0');
    EXPECT_EQ(stream->Read(tail.data(), 10), 10);
    EXPECT_EQ(tail, expected.substr(990));

    // Past the end: the gap reads as zeros.
    EXPECT_EQ(stream->Seek(5, TSeekOrigin::soCurrent), 1005);
    stream->WriteBuffer("abc", 3);
    expected += std::string(5, '\0') + "abc";
    EXPECT_EQ(stream->Size(), 1008);

    stream->SetPosition(100);
    auto& blob = dynamic_cast<TKolvexBlobStream&>(*stream);
    blob.Truncate();
    expected.resize(100);
    EXPECT_EQ(blob.GetBlobSize(), 100);
    stream->SetSize(150);
    expected.resize(150, '\0');
    EXPECT_EQ(stream->Position(), 100) << "a size change keeps the position";
    stream->SetPosition(0);
    EXPECT_EQ(ReadInPieces(*stream, 64), expected);
    EXPECT_THROW(stream->Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  }
  EXPECT_TRUE(Text().Modified());
  EXPECT_TRUE(Notes.Modified());
  Notes.Post();
  EXPECT_FALSE(Text().Modified());
  EXPECT_EQ(OpenBlobs(), 0);
  EXPECT_EQ(StoredNote(1), expected);
}

TEST_F(KolvexBlobStreamTest, AnEditedValueReadsBackBeforePostAndAfterCancel) {
  AddNote(1, "original");

  // Cancelled: later streams of the edit see the change, the cancel drops it.
  Notes.Edit();
  Stream(bmWrite)->WriteBuffer("edited", 6);
  EXPECT_EQ(Text().AsString(), "edited");
  EXPECT_EQ(ReadInPieces(*Stream(bmRead), 4), "edited");
  {
    auto appended = Stream(bmReadWrite);
    appended->Seek(0, TSeekOrigin::soEnd);
    appended->WriteBuffer("!", 1);
  }
  EXPECT_EQ(Text().AsString(), "edited!");
  Notes.Cancel();
  EXPECT_EQ(Text().AsString(), "original");
  EXPECT_EQ(OpenBlobs(), 0);
  EXPECT_EQ(StoredNote(1), "original");

  // Posted.
  Notes.Edit();
  Text().SetAsString("posted");
  EXPECT_EQ(Text().AsString(), "posted");
  Notes.Post();
  EXPECT_EQ(Text().AsString(), "posted");
  EXPECT_EQ(OpenBlobs(), 0);
  EXPECT_EQ(StoredNote(1), "posted");
}

TEST_F(KolvexBlobStreamTest, SizesThatChangeNothingLeaveTheFieldUnmodified) {
  AddNote(1, "same");
  Notes.Edit();
  {
    auto stream = Stream(bmReadWrite);
    stream->SetSize(4);
    // Written by a read stream: nothing changes.
    auto reader = Stream(bmRead);
    EXPECT_EQ(reader->Write("xx", 2), 0);
  }
  EXPECT_FALSE(Text().Modified());
  EXPECT_FALSE(Notes.Modified());
  EXPECT_EQ(OpenBlobs(), 0);
  Notes.Cancel();
  EXPECT_EQ(StoredNote(1), "same");
}

TEST_F(KolvexBlobStreamTest, WriteStreamsNeedAnEditAndAWritableField) {
  AddNote(1, "kept");
  EXPECT_EQ(MessageOf([&] { Stream(bmWrite); }), "Table is not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { Stream(bmReadWrite); }), "Table is not in edit or insert mode");
  EXPECT_EQ(ReadInPieces(*Stream(bmRead), 16), "kept") << "reading needs no edit";

  Notes.Edit();
  {
    auto emptied = Stream(bmWrite);
    EXPECT_EQ(emptied->Size(), 0) << "a write stream empties the value at once";
    EXPECT_TRUE(Text().IsNull());
  }
  Text().SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { Stream(bmWrite); }), "Field 'Text' cannot be modified");
  Text().SetReadOnly(false);
  Notes.Cancel();
  EXPECT_EQ(StoredNote(1), "kept");
  EXPECT_EQ(OpenBlobs(), 0);
}

}  // namespace
}  // namespace kolvex::components_test
