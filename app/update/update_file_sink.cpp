/*
 * Writes a download to a new file and commits it only when the byte count matches the announced
 * length. Begin must come first: it checks the length before creating the file that Append and
 * Finish work on.
 */
#include "app/update/update_file_sink.h"

#include <string>
#include <utility>

namespace kestrova {

TUpdateFileSink::TUpdateFileSink(const TPrivateDownloadFolder& folder, std::string name,
                                 TProgress progress)
    : FFolder(folder), FName(std::move(name)), FProgress(std::move(progress)) {}

void TUpdateFileSink::Begin(std::int64_t announcedLength) {
  if (announcedLength < 0) {
    throw EHttpError("the server did not announce the length of the update file");
  }
  if (announcedLength > kMaxUpdateBytes) {
    throw EHttpError("the update file is too large (" + std::to_string(announcedLength) +
                     " bytes)");
  }
  FAnnounced = announcedLength;
  FFile.emplace(FFolder.CreateNewFile(FName));
}

bool TUpdateFileSink::Append(std::string_view piece) {
  // Tested before the write, so no byte past the announced length reaches the file: with 100
  // announced and 90 received, a piece of 10 passes and one of 11 throws.
  if (FReceived + static_cast<std::int64_t>(piece.size()) > FAnnounced) {
    throw EHttpError("the server sent more than the " + std::to_string(FAnnounced) +
                     " bytes it announced");
  }
  FFile->Write(piece);
  FReceived += static_cast<std::int64_t>(piece.size());
  if (FProgress) FProgress(FReceived);
  return true;
}

std::int64_t TUpdateFileSink::Finish() {
  // An announced length of 0 with no pieces passes and returns 0.
  if (!FFile || FReceived != FAnnounced) {
    throw EHttpError("received " + std::to_string(FReceived) + " of " +
                     std::to_string(FAnnounced) + " bytes");
  }
  FFile->Commit();
  FFile.reset();
  return FReceived;
}

}  // namespace kestrova
