// What a buffered file needs of the shared table it belongs to: the flush and
// change-detection settings of the table's session, the table-wide written
// and transaction state its three files share, and the check of a password
// digest, and the writes that make room in a file's cache. A file without an
// owner keeps these values itself and writes for room with FlushBuffers.
#pragma once

#include "engine/core/base/md5.h"

namespace kolvex {

class TBufferedFile;

class TBufferedFileOwner {
 public:
  virtual bool ForceBufferFlush() const = 0;
  virtual bool StrictChangeDetection() const = 0;
  // Whether any of the table's files has been written since its last flush.
  virtual bool WrittenTo() const = 0;
  virtual void SetWrittenTo(bool Value) = 0;
  virtual bool InTransaction() const = 0;
  // Raises unless the session holds a password with this digest.
  virtual void VerifyDigest(const TMD5Digest& Digest) = 0;
  // Writes File's waiting dirty blocks in place (File.FlushBuffers()) to
  // make room in its cache, with whatever guards the table's other writes
  // in place; true when anything was written.
  virtual bool WriteToMakeRoom(TBufferedFile& File) = 0;

 protected:
  ~TBufferedFileOwner() = default;
};

}  // namespace kolvex
