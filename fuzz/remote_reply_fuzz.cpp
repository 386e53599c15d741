// Feeds arbitrary bytes to the remote reply reader as a reply frame: every
// outcome must be values read back or a refusal, never a crash, a read past
// a buffer or an allocation sized by the frame's word.
//
// The first byte chooses how the rest becomes a frame: bit 0 deciphers it,
// bit 1 keeps the size field as given (otherwise it is set to the frame's
// real size, so the reader gets past the size check), bits 2-3 pick how the
// area is read (a parameter list, an error body, a list of strings, typed
// values); bit 4 reads it instead as a remote table's static and variable
// information into the files' mirrors, bit 5 with the password text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/remote/frame_reader.h"

namespace {

void* ReplyCipher() {
  static const kolvex::TCryptoContext cipher = [] {
    const auto key = kolvex::MD5DigestBytes(kolvex::MD5DigestOfStr("quarnitembo"));
    int32_t size = 0;
    return kolvex::GetDataEngine().CryptoInit(key.data(), 16, size);
  }();
  return cipher.get();
}

void ReadArea(kolvex::TFrameReader& Reader, uint8_t Mode) {
  switch (Mode) {
    case 0:
      kolvex::UnpackParameters(Reader);
      break;
    case 1:
      Reader.SetRemoteName("fuzz");
      Reader.CheckForException(kolvex::kClientEngineVersion);
      break;
    case 2:
      Reader.UnpackStrings();
      break;
    default:
      Reader.UnpackWord();
      Reader.UnpackString();
      Reader.UnpackInt64();
      while (Reader.RemainingReplySize() > 0) Reader.SkipUnpack();
      break;
  }
}

// A remote table's mirror, as the open of a cursor reads it.
void ReadTableInfo(kolvex::TFrameReader& Reader, bool WithPassword) {
  kolvex::TDataFile dataFile(nullptr);
  kolvex::TIndexFile indexFile(nullptr, dataFile);
  kolvex::TBlobFile blobFile(nullptr);
  std::string password;
  dataFile.UnpackStaticTableInfo(Reader, WithPassword, password);
  indexFile.UnpackStaticTableInfo(Reader);
  if (dataFile.BlobFieldCount() > 0) {
    blobFile.SetBlobBlockSize(dataFile.BlobBlockSize());
    blobFile.UnpackStaticTableInfo(Reader);
  }
  dataFile.UnpackVariableTableInfo(Reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t flags = Data[0];
  std::vector<uint8_t> frame(Data + 1, Data + Size);
  if ((flags & 2) == 0) {
    const std::size_t padded = std::max<std::size_t>(32, (frame.size() + 7) / 8 * 8);
    frame.resize(padded, 0);
    kolvex::PutLittleEndian<int32_t>(frame, 16, static_cast<int32_t>(padded));
  }
  // A cap well below the real one keeps each run small; the checks are the same.
  kolvex::TFrameReader reader(1 << 20);
  try {
    reader.BeginUnpack(std::move(frame), (flags & 1) != 0 ? ReplyCipher() : nullptr);
    if ((flags & 16) != 0)
      ReadTableInfo(reader, (flags & 32) != 0);
    else
      ReadArea(reader, static_cast<uint8_t>((flags >> 2) & 3));
  } catch (const kolvex::EKolvexEngineError&) {
  }
  return 0;
}
