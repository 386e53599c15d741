// What a remote cursor asks the server about its table instead of reading
// files: the header of the closed table and the text-index parameters.
#include <array>
#include <string>
#include <utility>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/read/closed_table_header.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

TClosedDataHeader TCursorCore::RemoteDataHeader() const {
  TClosedDataHeader closed;
  DataSession().RemoteChannel().Exchange(
      REQUEST_GETDATAHEADER,
      [this](TRemotePacker& Request) {
        Request.PackInteger(FRemoteID);
        Request.PackString(FTableName);
      },
      [&](TRemoteUnpacker& Reply) {
        std::array<uint8_t, TDataHeader::kEncodedLength> image{};
        Reply.UnpackImage(image, "table header of the wrong size");
        if (!closed.Header.DecodeFrom(image))
          RaiseEngineError(KOLVEX_HEADERCORRUPT, {.DatabaseName = ProperDataDirectoryName(),
                                                  .TableName = ProperTableName()});
        closed.Password = Reply.UnpackString();
      });
  return closed;
}

void TTextWordCursor::ReadRemoteTextIndexParams() {
  // Read aside, so that a reply that does not fit leaves the parameters as
  // they were.
  TLocaleStringList stopWords;
  stopWords.SetLocaleID(FLocaleID);
  TCharSet spaceChars;
  TCharSet includeChars;
  RemoteExchange(REQUEST_TEXTINDEXPARAMS, {}, [&](TRemoteUnpacker& Reply) {
    // -1: no stop words. Each word takes at least its length's 4 bytes,
    // which bounds the count.
    const int32_t count = Reply.UnpackInteger();
    if (count < -1 || count > Reply.RemainingReplySize() / 4)
      RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = ProperDataDirectoryName(),
                                           .TableName = ProperTableName(),
                                           .Message = "stop-word count past the reply"});
    for (int32_t i = 0; i < count; ++i) stopWords.Add(Reply.UnpackString());
    Reply.UnpackImage(spaceChars.Bits, "space characters of the wrong size");
    Reply.UnpackImage(includeChars.Bits, "include characters of the wrong size");
  });
  TakeTextIndexParams(std::move(stopWords), spaceChars, includeChars);
}

}  // namespace kolvex
