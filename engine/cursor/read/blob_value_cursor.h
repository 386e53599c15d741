// TBlobValueCursor: the BLOB values open on a cursor (TReadCursor).
//
// A BLOB field's value is opened into memory whole and addressed by a handle
// of the cursor (1..kMaxOpenBlobs); its negation stands in the field's image
// while it is open, the first block of its chain otherwise. A value counts
// its uses and is freed when the last is given back; the cursor frees every
// open value as it closes (TCursorBlobHandles states the invariants). A
// record change writes the values open in the cursor for the slot it
// writes. On a remote session a value opens on the server and its bytes are
// held here (remote_blobs.cpp).
//
// Errors: a handle that is not open raises KOLVEX_INVALIDBLOBHANDLE, a full
// handle table KOLVEX_OPENBLOBLIMIT, a chain that disagrees with its record
// KOLVEX_MEMOCORRUPT.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "engine/cursor/read/text_word_cursor.h"

namespace kolvex {

class TBlobValueCursor : public TTextWordCursor {
 public:
  // The cached-updates copy's callback: Response 0 without a callback; BLOB
  // handles the callback left open in OldRecordBuffer are given back.
  void CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                  const std::exception& E, uint8_t OperationType, bool Retrying, uint8_t& Response);
  // A BLOB field's value is opened into memory whole and addressed by a
  // handle of the cursor (1..kMaxOpenBlobs). While it is open the first four
  // bytes of the field's image after its flag byte hold the negated handle,
  // and the flag byte follows the value's size (1 above 0, else 0, NULL);
  // otherwise they hold the first block of the value's chain. FieldNum counts
  // logical fields, or physical ones with UsePhysicalFields.
  static constexpr int32_t kMaxOpenBlobs = 256;
  // The number in the field's image: a first block (>= 0) or a negated
  // handle; and its writing, with the flag byte following Size unless Size
  // is negative.
  static int32_t BlobImageNumber(const TFieldDefinition& Field, const uint8_t* RecordBuffer);
  static void PutBlobImageNumber(const TFieldDefinition& Field, uint8_t* RecordBuffer,
                                 int32_t Number, int32_t Size);
  // How a value is open: for reading, for writing (the only mode that may be
  // changed) or as a private copy that is never written back.
  static constexpr uint8_t kBlobOpenRead = 1;
  static constexpr uint8_t kBlobOpenWrite = 2;
  static constexpr uint8_t kBlobOpenCopy = 3;
  // Opens the value (or counts one more use of the open one) and gives its
  // size. A value read for a record whose chain was rewritten by another
  // user is read again from the record's slot: KOLVEX_KEYORRECDELETED when
  // the slot now holds another record or none, KOLVEX_MEMOCORRUPT when the
  // chain still disagrees. KOLVEX_INVALIDBLOBOFFSET for a handle in the image
  // that is not open, KOLVEX_OPENBLOBLIMIT when every handle is in use. A
  // SystemBlob is the engine's own, freed after each record change.
  void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                bool SystemBlob, int32_t& NewSize);
  // Gives back one use; the last puts the first block number back into the
  // image. KOLVEX_INVALIDBLOBHANDLE when the image holds no open handle (so
  // for the calls below).
  void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields);
  // Copies up to ReadBytes bytes from Offset; ActualBytes is the count.
  void GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset, void* Buffer,
               int32_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields);
  // Writes WriteBytes bytes at Offset, growing the value (zeros between) /
  // sets its size; only a value open for writing changes.
  void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const void* Buffer,
               int32_t WriteBytes, bool UsePhysicalFields);
  void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                    bool UsePhysicalFields);
  void GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size,
                   bool UsePhysicalFields);
  // The image holds the handle of an open value.
  bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  TBlobBuffer& FindBlobBuffer(int32_t Handle);
  int32_t OpenBlobCount() const;
  // On all BLOB fields of a record. The values written by a record change
  // are those open in the cursor; the record is the slot they are written
  // for (its number at byte 1).
  // Every physical BLOB field opened for writing by the engine, emptied.
  void DeleteAllBlobs(uint8_t* RecordBuffer);
  // The first block numbers and signatures of Source go to Dest.
  void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                      bool UsePhysicalFields);
  // With ReuseBlockNumbers a value without a chain, or one read from another
  // record, takes the chain found in the record's image (the slot's own);
  // otherwise every value's first block goes into the record's image.
  void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers);
  // Every changed value gets the table's next signature, in the value and
  // the record's image; a value read from another record than the one
  // written starts a chain of its own, so that it never writes into the
  // chain of the record it was read from.
  void UpdateBlobSignatures(uint8_t* RecordBuffer);
  // Frees the record's values that are unchanged or the engine's.
  void CancelAllBlobs(uint8_t* RecordBuffer);
  // Every BLOB field opened as a private copy.
  void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // One use of every open value of the record given back, as FreeBlob.
  void ReleaseBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // On all open values: writes the changed ones into their chains (true when
  // any was); changed values of different records raise KOLVEX_MEMOCORRUPT,
  // writing nothing. Journal, unless null, keeps what the writes change.
  bool WriteDirtyBlobs(TBlobWriteJournal* Journal = nullptr);
  // Frees the engine's values, or all with ForceFree; images are not touched.
  // A remote cursor asks the server to do the same (REQUEST_FREEALLBLOBS)
  // unless NoRemoteCall: the server has freed them already.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall = false);

 protected:
  using TTextWordCursor::TTextWordCursor;

  uint8_t ServeRemoteCacheError(TRemoteUnpacker& Callback) final;

  // The handle in an image value; KOLVEX_INVALIDBLOBHANDLE when none.
  int32_t DecodeBlobHandle(int32_t ImageValue) const;
  // The open value of the field's image; KOLVEX_INVALIDBLOBHANDLE when none.
  TBlobBuffer& OpenBlobOf(const TFieldDefinition& Field, const uint8_t* RecordBuffer);
  // Opens the field's value of RecordBuffer (or counts one more use of the
  // open one): ReadValue fills a new value, the chain's read by default.
  int32_t OpenBlobValue(const TFieldDefinition& Field, uint8_t* RecordBuffer, uint8_t Mode,
                        bool SystemBlob, const std::function<void(TBlobBuffer&)>& ReadValue = {});
  // The remote BLOB values (remote_blobs.cpp). A value is opened on the
  // server (REQUEST_OPENBLOB), which answers the record with its own
  // handle in the field's image, then the value's size and bytes; the
  // client keeps the bytes under a handle of its own and the server's in
  // FRemoteID. The last free of a value frees the server's
  // (REQUEST_FREEBLOB, the record sent with the server's handle). A value
  // or an image that does not fit raises KOLVEX_UNCOMPRESS.
  void RemoteReadBlobValue(uint16_t FieldNum, bool UsePhysicalFields, TBlobBuffer& Value,
                           uint8_t* RecordBuffer);
  void RemoteFreeBlobValue(uint16_t FieldNum, bool UsePhysicalFields, const TBlobBuffer& Value,
                           const uint8_t* RecordBuffer);
  // The server's handle in the field's image of a record it sent with the
  // value open; KOLVEX_UNCOMPRESS when the image holds none.
  int32_t ServerBlobHandle(const TFieldDefinition& Field, const uint8_t* RecordBuffer) const;
  // A value's size and bytes as a reply carries them; KOLVEX_UNCOMPRESS
  // when they disagree.
  std::vector<uint8_t> UnpackRemoteBlobBytes(TRemoteUnpacker& Reply,
                                             const TFieldDefinition& Field) const;
  // A record the server sent with values open on its side: their handles
  // are the server's, which the client must never take for its own, so
  // each such image is made to name no chain (its flag stays).
  void DropServerBlobHandles(std::span<uint8_t> Record) const;
  // The values of a record the server cloned: for each non-blank BLOB
  // field, in field order, its size and bytes follow the record, whose
  // image holds the server's handle; that handle is taken out of Record,
  // which then names no value, as a cleared record does.
  std::vector<TRemoteBlobValue> UnpackClonedBlobValues(TRemoteUnpacker& Reply,
                                                       std::vector<uint8_t>& Record) const;
  // Opens each value on RecordBuffer for writing without a request, its
  // bytes written in as a local clone writes them: changed, so that the
  // record's append carries them. A failure gives back what was opened.
  void OpenClonedBlobValues(uint8_t* RecordBuffer, const std::vector<TRemoteBlobValue>& Values);
  // RecordBuffer as the server knows it: each open value's image holding
  // the server's negated handle instead of the client's.
  std::vector<uint8_t> ServerRecordImage(const uint8_t* RecordBuffer) const;
  // The changed values, as an append or a modify carries them: a count,
  // then per value its server handle, whether the engine opened it, its
  // size and bytes. TakeWrittenBlobValues, after the change: they are
  // clean, and the engine's own are freed without a request.
  void PackChangedBlobValues(TRemotePacker& Request) const;
  void TakeWrittenBlobValues();
  // Reads Value's chain, refreshing the chain's number and signature from
  // the record's slot once when the chain disagrees.
  void ReadBlobValue(TBlobBuffer& Value, uint8_t* RecordBuffer);
  void RefreshBlobFromSlot(TBlobBuffer& Value, uint8_t* RecordBuffer);
  // One use of Value given back; the last frees it and puts its first block
  // into the image.
  void ReleaseBlobUse(TBlobBuffer& Value, uint8_t* RecordBuffer);
  void DestroyBlobBuffer(TBlobBuffer& Value);
  // The numbers of the BLOB fields, logical or physical.
  std::vector<uint16_t> BlobFields(bool UsePhysicalFields) const;
  // The open values in handle order.
  std::vector<TBlobBuffer*> OpenBlobs() const;

  // The open values.
  TCursorBlobHandles FBlobHandles{kMaxOpenBlobs};
};

}  // namespace kolvex
