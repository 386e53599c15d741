// The remote branch of the cursor object: the server's cursor behind it,
// made and freed with it, and the one pattern of its requests.
#include <string>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

void TReadCursor::CreateRemoteCursor() {
  DataSession().RemoteChannel().Exchange(
      REQUEST_CREATECURSOR,
      [this](TRemotePacker& Request) { Request.PackInteger(FDataDirectory.RemoteID()); },
      [this](TRemoteUnpacker& Reply) { FRemoteID = Reply.UnpackInteger(); });
}

void TReadCursor::FreeRemoteCursor() noexcept {
  // A result set's cursor belongs to its statement on the server.
  if (FRemoteID == 0 || FResultSet) return;
  // Freeing never fails for the caller: a server that lost the cursor has
  // freed it already.
  try {
    RemoteExchange(REQUEST_FREECURSOR, {});
  } catch (const std::exception&) {
  }
  FRemoteID = 0;
}

void TReadCursor::RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                 const TRemoteUnpackBlocks& UnpackBlocks) {
  const auto serveCallback = [this](uint16_t CallbackType, TRemoteUnpacker& Callback,
                                    TRemotePacker& Answer) {
    switch (CallbackType) {
      case kCallbackProgress:
        DoProgress(Callback.UnpackWord());
        return false;
      case kCallbackSteppedProgress: {
        const std::string step = Callback.UnpackString();
        DoSteppedProgress(step, Callback.UnpackWord());
        return false;
      }
      case kCallbackLog:
        DoLog(Callback.UnpackString());
        return false;
      case kCallbackDataLost: {
        TRemoteDataLoss loss = TRemoteDataLoss::Unpack(Callback);
        DoDataLost(static_cast<TDataLossCause>(loss.Cause), loss.Context, loss.Continue,
                   loss.StopAsking);
        loss.PackAnswer(Answer);
        return true;
      }
      default:
        return false;
    }
  };
  DataSession().RemoteChannel().Exchange(
      Code,
      [&](TRemotePacker& Request) {
        Request.PackInteger(FRemoteID);
        if (PackArguments) PackArguments(Request);
      },
      UnpackBlocks, serveCallback);
}

}  // namespace kolvex
