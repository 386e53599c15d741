/*
 * Moves bytes to and from memory or a file behind one interface. The shared operations are built
 * on the virtual Read, Write and Seek, so each kind of stream supplies just those and its own
 * resizing. The memory stream tracks its position itself, while the file stream relies on the
 * descriptor's offset and keeps no copy.
 */
#include "platform/dataset/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kolvex {

// ---- TStream ---------------------------------------------------------------

int64_t TStream::Size() {
  // The size is found by moving to the end, so the position is saved and put back.
  const int64_t saved = Position();
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(saved, TSeekOrigin::soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

// A nonzero count copies from the source's current position. 150,000 bytes go as 65,536, 65,536
// and 18,928; a source that ends early raises, with the earlier chunks already written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  for (int64_t left = count; left > 0;) {
    const int64_t step = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), step);
    WriteBuffer(chunk.data(), step);
    left -= step;
  }
  return count;
}

// ---- TMemoryStream ---------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = static_cast<int64_t>(FBytes.size());
  // With 10 bytes and position 8, a count of 5 moves 2; a position past the end moves 0. The inner
  // max keeps the upper bound from falling below 0, which std::clamp requires.
  const int64_t moved = std::clamp<int64_t>(size - FPosition, 0, std::max<int64_t>(count, 0));
  if (moved > 0) std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(moved));
  FPosition += moved;
  return moved;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Seek may have left the position past the end, and resize fills that gap with zeros: size 4,
  // position 6 and count 2 give 8 bytes, with bytes 4 and 5 zero.
  if (FPosition + count > static_cast<int64_t>(FBytes.size()))
    FBytes.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                       : origin == TSeekOrigin::soCurrent ? FPosition
                                                          : static_cast<int64_t>(FBytes.size());
  // Only the lower bound is checked; going past the end is allowed and does not grow the data
  // until a write.
  if (base + offset < 0) throw EStreamError("Invalid stream position");
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  FBytes.resize(static_cast<size_t>(newSize));
  FPosition = std::min(FPosition, newSize);
}

void TMemoryStream::Clear() {
  FBytes.clear();
  FPosition = 0;
}

// ---- TFileStream -----------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  const int flags = mode == TFileMode::fmOpenRead        ? O_RDONLY
                    : mode == TFileMode::fmOpenReadWrite ? O_RDWR
                                                         : O_RDWR | O_CREAT | O_TRUNC;
  // The 0644 mode matters only when the file is created, and O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC, 0644);
  if (FHandle < 0) RaiseFailure("Cannot open file");
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// Reads errno, so call it straight after the failing system call, before another can overwrite it.
void TFileStream::RaiseFailure(const std::string& what) const {
  throw EStreamError(what + " \"" + FFileName + "\": " + std::strerror(errno));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  // A single read may return less than asked, so the loop goes on until the count is met or 0
  // marks the end of the file. EINTR means a signal interrupted the call, which is simply
  // repeated.
  while (done < count) {
    const ssize_t step =
        ::read(FHandle, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (step < 0 && errno == EINTR) continue;
    if (step < 0) RaiseFailure("Cannot read file");
    if (step == 0) break;
    done += step;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t step = ::write(FHandle, static_cast<const uint8_t*>(buffer) + done,
                                 static_cast<size_t>(count - done));
    if (step < 0 && errno == EINTR) continue;
    if (step < 0) RaiseFailure("Cannot write file");
    // After a partial write, the next pass continues with the remaining bytes.
    done += step;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t result = ::lseek(FHandle, offset, whence);
  if (result < 0) throw EStreamError("Invalid stream position");
  return result;
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, newSize) != 0) RaiseFailure("Cannot size file");
  // ftruncate does not move the offset. Cutting a file to 50 bytes at position 80 moves it to 50,
  // so the next write leaves no gap.
  if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

}  // namespace kolvex
