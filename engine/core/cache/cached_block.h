// One cached block of a buffered file: a record, an index page or a BLOB block.
//
// A buffer holds the in-memory form of block Number() (1-based). Its owner
// finds it by number and keeps it in a most-recently-used list and, while it
// may be reused, in a list of reusable buffers; the links of both lists live
// in the buffer itself, so that a cache hit allocates nothing. Subclasses
// convert between the disk image (IOBlockSize bytes) and the in-memory form
// (BufferSize bytes) in Read and Write: decryption, encryption, page packing.
//
// States: free (use count 0, clean), in use (use count > 0), dirty (changed;
// after its release it waits on the owner's write list with WriteFlag set).
//
// Content stamps: two buffers of one file with the same ContentStamp hold the
// same content (number, size, bytes and what a subclass keeps beside them),
// so that a copy kept outside the cache (a cursor's current page) is taken
// again only after its source changed. A stamp is drawn from the file's
// counter when first asked for and dropped by every change: a read, an
// initialisation, a copy (which takes over its source's stamp), a resize and
// every SetIsDirty(true). Whoever changes a buffer's bytes marks it dirty, as
// its write to disk needs anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kolvex {

class TBufferedFile;

class TBuffer {
 public:
  // Sized to the owner's BufferSize.
  explicit TBuffer(TBufferedFile& Owner);
  virtual ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Takes over ToCopy's dirty state, number and as many bytes as both hold,
  // and its content stamp.
  virtual void Copy(const TBuffer& ToCopy);
  // Copy, or only the dirty state when this buffer holds ToCopy's content
  // already (HoldsContentOf).
  void CopyUnlessSame(const TBuffer& ToCopy);
  // This buffer holds Other's present content: same file, same content
  // stamp. False whenever either has changed since one was copied from the
  // other; draws no stamp.
  bool HoldsContentOf(const TBuffer& Other) const {
    return &FBufferedFile == &Other.FBufferedFile && FContentStamp != 0 &&
           FContentStamp == Other.FContentStamp;
  }
  // The stamp of the buffer's present content, unique in its file's life.
  // Inline: every step along a leaf copy checks it.
  uint64_t ContentStamp() const { return FContentStamp != 0 ? FContentStamp : DrawContentStamp(); }
  // Copies Size() bytes in from BufferToCopy and marks the buffer dirty.
  virtual void CopyBuffer(const void* BufferToCopy);
  // Copies Size() bytes out to BufferToCopyTo.
  virtual void CopyToBuffer(void* BufferToCopyTo) const;
  // Zeroes the data and clears every flag; DefinitionPos selects the index
  // definition of a page and is unused here.
  virtual void Initialize(uint8_t DefinitionPos);
  // Refreshes the buffer from its disk image. A buffer that is in use, dirty
  // or flagged by a write during the read in progress keeps its content (the
  // flag is cleared); otherwise the image is copied in and the buffer is clean.
  virtual void Read(std::span<const uint8_t> DiskImage);
  // Renders the buffer's disk image into DiskImage, changing nothing of the
  // buffer. Of a clean buffer it is what the file holds, byte for byte as
  // far as Read tells: Read of the rendering gives back the same content.
  virtual void Render(std::span<uint8_t> DiskImage) const;
  // Render, after which the buffer is clean and off the write list.
  void Write(std::span<uint8_t> DiskImage) {
    Render(DiskImage);
    MarkWritten();
  }
  // The buffer's rendering, made since its last change, went to the file:
  // it is clean and off the write list.
  void MarkWritten() {
    FWriteFlag = false;
    FIsDirty = false;
  }
  virtual bool IsEqualTo(const TBuffer& ToCompare) const;
  // Whether nearly every change of the file rewrites this block in place:
  // the cache then writes it in a call of its own (see
  // TBufferedFile::RunLength). None by default.
  virtual bool RewrittenOften() const { return false; }
  // BufferToCompare holds at least Size() bytes.
  virtual bool IsEqualToBuffer(const void* BufferToCompare) const;

  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void ClearUseCount() { FUseCount = 0; }

  TBufferedFile& BufferedFile() const { return FBufferedFile; }
  uint8_t* Buffer() { return FBuffer.get(); }
  const uint8_t* Buffer() const { return FBuffer.get(); }
  bool IsDirty() const { return FIsDirty; }
  // Setting it true says the content changed.
  void SetIsDirty(bool Value) {
    FIsDirty = Value;
    if (Value) ContentChanged();
  }
  bool WriteFlag() const { return FWriteFlag; }
  void SetWriteFlag(bool Value) { FWriteFlag = Value; }
  bool ReadFlag() const { return FReadFlag; }
  void SetReadFlag(bool Value) { FReadFlag = Value; }
  // Came in with a read-ahead for a sequential reader (as a neighbour of
  // the block asked for, or as the block asked for by a read that continues
  // a run) and has not been put back since: that reader uses it once, after
  // which it is among the first to be reused.
  bool ReadAhead() const { return FReadAhead; }
  void SetReadAhead(bool Value) { FReadAhead = Value; }
  // Set by the block's reader for a block that walks keep coming back to (an
  // index page above the leaves): once put back it ranks above every block
  // without the mark, among a bounded share of the cache. A buffer that
  // takes another block loses it.
  bool StaysWarm() const { return FStaysWarm; }
  void SetStaysWarm(bool Value) { FStaysWarm = Value; }
  uint16_t UseCount() const { return FUseCount; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  int32_t Size() const { return FSize; }
  // Bytes in use; the data area grows to hold them (keeping its content, new
  // bytes zero) and never shrinks. A negative size counts as 0.
  void SetSize(int32_t Value);
  // Bytes the data area takes in memory, at least Size().
  int32_t AllocatedSize() const { return FBufferSize; }
  // Bytes in use for a caller that writes every one of them before it reads
  // any: the data area neither keeps nor clears what it held.
  void SetSizeForOverwrite(int32_t Value);
  // Neighbours in the owner's most-recently-used list: Prev is used more
  // recently, Next less recently.
  TBuffer* NextBuffer() const { return FNextBuffer; }
  void SetNextBuffer(TBuffer* Value) { FNextBuffer = Value; }
  TBuffer* PrevBuffer() const { return FPrevBuffer; }
  void SetPrevBuffer(TBuffer* Value) { FPrevBuffer = Value; }
  // The owner's count of moves to the head of its most-recently-used list
  // when this buffer last moved there: larger is more recent.
  uint64_t LastUse() const { return FLastUse; }
  void SetLastUse(uint64_t Value) { FLastUse = Value; }
  // The owner's list of the buffers it may reuse (neither in use nor dirty
  // nor waiting to be written), in the same order as the most-recently-used
  // list: whether this buffer is on it, and its neighbours there.
  bool Reusable() const { return FReusable; }
  void SetReusable(bool Value) { FReusable = Value; }
  TBuffer* NextReusable() const { return FNextReusable; }
  void SetNextReusable(TBuffer* Value) { FNextReusable = Value; }
  TBuffer* PrevReusable() const { return FPrevReusable; }
  void SetPrevReusable(TBuffer* Value) { FPrevReusable = Value; }

 protected:
  // Drops the content stamp (the next one asked for is new) and counts a
  // change in the owner's ContentChanges.
  void ContentChanged();

 private:
  // ContentStamp's new stamp, drawn from the owner.
  uint64_t DrawContentStamp() const;

  TBufferedFile& FBufferedFile;
  bool FIsDirty = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FReadAhead = false;
  bool FStaysWarm = false;
  bool FReusable = false;
  uint16_t FUseCount = 0;
  int32_t FNumber = 0;
  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FBufferSize = 0;  // bytes allocated
  int32_t FSize = 0;        // bytes in use, <= FBufferSize
  TBuffer* FNextBuffer = nullptr;
  TBuffer* FPrevBuffer = nullptr;
  uint64_t FLastUse = 0;
  TBuffer* FNextReusable = nullptr;
  TBuffer* FPrevReusable = nullptr;
  mutable uint64_t FContentStamp = 0;  // 0: none drawn since the last change
};

}  // namespace kolvex
