#include "platform/dataset/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kolvex {

// ---- TStream ---------------------------------------------------------------

int64_t TStream::Size() {
  const int64_t Saved = Position();
  const int64_t End = Seek(0, TSeekOrigin::soEnd);
  Seek(Saved, TSeekOrigin::soBeginning);
  return End;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  std::vector<uint8_t> Chunk(static_cast<size_t>(std::min<int64_t>(Count, 65536)));
  for (int64_t Left = Count; Left > 0;) {
    const int64_t Step = std::min<int64_t>(Left, static_cast<int64_t>(Chunk.size()));
    Source.ReadBuffer(Chunk.data(), Step);
    WriteBuffer(Chunk.data(), Step);
    Left -= Step;
  }
  return Count;
}

// ---- TMemoryStream ---------------------------------------------------------

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t Size = static_cast<int64_t>(FBytes.size());
  const int64_t Moved = std::clamp<int64_t>(Size - FPosition, 0, std::max<int64_t>(Count, 0));
  if (Moved > 0) std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(Moved));
  FPosition += Moved;
  return Moved;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (FPosition + Count > static_cast<int64_t>(FBytes.size()))
    FBytes.resize(static_cast<size_t>(FPosition + Count));
  std::memcpy(FBytes.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                       : Origin == TSeekOrigin::soCurrent ? FPosition
                                                          : static_cast<int64_t>(FBytes.size());
  if (Base + Offset < 0) throw EStreamError("Invalid stream position");
  FPosition = Base + Offset;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  FBytes.resize(static_cast<size_t>(NewSize));
  FPosition = std::min(FPosition, NewSize);
}

void TMemoryStream::Clear() {
  FBytes.clear();
  FPosition = 0;
}

// ---- TFileStream -----------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
  const int Flags = Mode == TFileMode::fmOpenRead        ? O_RDONLY
                    : Mode == TFileMode::fmOpenReadWrite ? O_RDWR
                                                         : O_RDWR | O_CREAT | O_TRUNC;
  FHandle = ::open(FileName.c_str(), Flags | O_CLOEXEC, 0644);
  if (FHandle < 0) RaiseFailure("Cannot open file");
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::RaiseFailure(const std::string& What) const {
  throw EStreamError(What + " \"" + FFileName + "\": " + std::strerror(errno));
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t Step =
        ::read(FHandle, static_cast<uint8_t*>(Buffer) + Done, static_cast<size_t>(Count - Done));
    if (Step < 0 && errno == EINTR) continue;
    if (Step < 0) RaiseFailure("Cannot read file");
    if (Step == 0) break;
    Done += Step;
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t Step = ::write(FHandle, static_cast<const uint8_t*>(Buffer) + Done,
                                 static_cast<size_t>(Count - Done));
    if (Step < 0 && errno == EINTR) continue;
    if (Step < 0) RaiseFailure("Cannot write file");
    Done += Step;
  }
  return Done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t Result = ::lseek(FHandle, Offset, Whence);
  if (Result < 0) throw EStreamError("Invalid stream position");
  return Result;
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(FHandle, NewSize) != 0) RaiseFailure("Cannot size file");
  if (Position() > NewSize) Seek(NewSize, TSeekOrigin::soBeginning);
}

}  // namespace kolvex
