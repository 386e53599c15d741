// The updater's body on its way into the private download folder: written to a new file as it
// arrives, and accepted only whole. The response must announce its length (at most
// kMaxUpdateBytes) and the body must hold exactly that many bytes; anything else is refused and
// the file removed, so a cut or padded download is never saved, let alone run.
// Threading: the worker's, inside the transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/update/http_client.h"
#include "app/update/private_download_folder.h"

namespace kestrova {

class TUpdateFileSink : public THttpBodySink {
 public:
  // The largest updater accepted, in bytes.
  static constexpr std::int64_t kMaxUpdateBytes = std::int64_t{512} << 20;
  // Receives the bytes written so far after each piece.
  using TProgress = std::function<void(std::int64_t received)>;

  TUpdateFileSink(const TPrivateDownloadFolder& folder, std::string name, TProgress progress);

  // Throws EHttpError for a missing or too large length; std::system_error when the file
  // cannot be created (its name already there, say).
  void Begin(std::int64_t announcedLength) override;
  // Throws EHttpError past the announced length; std::system_error when a write fails.
  bool Append(std::string_view piece) override;
  // Once the transfer has ended: keeps the file when every announced byte has arrived and
  // returns its size; otherwise throws EHttpError (and the file goes with the sink).
  std::int64_t Finish();

 private:
  const TPrivateDownloadFolder& FFolder;
  std::string FName;
  TProgress FProgress;
  std::optional<TNewDownloadFile> FFile;  // from Begin until Finish keeps it
  std::int64_t FAnnounced = -1;
  std::int64_t FReceived = 0;
};

}  // namespace kestrova
