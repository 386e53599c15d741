/*
 * Reads the header image of a closed table's data file and turns it into a current header plus the
 * password that opens the table. The version byte picks the path: an older table is decoded in its
 * old layout and mapped, a current one must pass the length, prologue and decoding checks in that
 * order. Both paths then settle the password with the session, asking until one fits or none is
 * given.
 */
#include "engine/cursor/read/closed_table_header.h"

#include <array>
#include <span>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/table_file_prologue.h"
#include "engine/cursor/read/old_table_layout.h"

namespace kolvex {

TClosedDataHeader ReadClosedDataHeader(TDataDirectory& Directory, const std::string& TableName,
                                       const std::string& ErrorTableName, bool Temporary) {
  const auto raise = [&](uint16_t ErrorCode) {
    RaiseEngineError(ErrorCode, {.DatabaseName = Directory.ProperDataDirectoryName(),
                                 .TableName = ErrorTableName});
  };
  const TDataEngine& engine = GetDataEngine();
  const std::string& extension = Temporary ? engine.FDataTempExtension : engine.FDataExtension;

  std::array<uint8_t, TDataHeader::kEncodedLength> image{};
  int32_t bytesRead = 0;
  // The file object lives only in this block, so it is gone before a password prompt may keep the
  // caller waiting.
  try {
    // Shared and only read: the table may be open in other processes, and
    // its file may be marked read-only.
    TEngineFile file;
    file.SetFileName(ForceFileExt(Directory.Directory() + TableName, extension, extension));
    file.SetInMemory(Directory.InMemory());
    file.SetReadOnly(true);
    file.OpenFile();
    bytesRead = file.ReadAt(0, image.data(), TDataHeader::kEncodedLength, true);
  } catch (const EKolvexEngineError& E) {
    // The file reports its path; the caller knows the table by its name.
    raise(E.ErrorCode);
  }
  TDataSession& session = Directory.DataSession();
  TClosedDataHeader result;
  // The length test comes first because image starts zeroed: an empty file (bytesRead 0) would
  // otherwise show version 0 and pass for an older table. It falls through to the length check
  // below and raises KOLVEX_HEADERCORRUPT.
  if (bytesRead > kVersionByteAt && TDataEngine::ValidVersion(image[kVersionByteAt]) &&
      image[kVersionByteAt] < TDataEngine::kTableFileVersion) {
    // An older table, shown as the current header that its upgrade would
    // give it; its password is the one it stores.
    TOldDataHeader old;
    if (bytesRead < TOldDataHeader::kEncodedLength ||
        !old.DecodeFrom(std::span(image).first<TOldDataHeader::kEncodedLength>()))
      raise(KOLVEX_HEADERCORRUPT);
    result.Header = MapOldDataHeader(old);
    if (old.Encrypted) {
      // A supplied password is not taken on trust: each round checks the session again, and only a
      // refusal to supply one ends the loop with an error.
      while (!session.CheckForPassword(old.Password))
        if (!session.AskForPassword()) raise(KOLVEX_NOTSUFFTABLERIGHTS);
      result.Password = old.Password;
    }
    return result;
  }
  if (bytesRead != TDataHeader::kEncodedLength) raise(KOLVEX_HEADERCORRUPT);
  // Zero means accepted. Asked before decoding, so that a refused file reports the prologue's own
  // error code rather than a corrupt header.
  if (const uint16_t error = TTableFilePrologue::RefusalError(
          std::span(image).first<TTableFilePrologue::kEncodedLength>()))
    raise(error);

  if (!result.Header.DecodeFrom(image)) raise(KOLVEX_HEADERCORRUPT);
  if (result.Header.Encrypted) {
    for (;;) {
      // A current header carries a digest, not the password itself, so the text has to come from
      // the session entry that matches it.
      if (const TDataPassword* entry = session.FindPasswordForDigest(result.Header.Digest)) {
        result.Password = entry->Password();
        break;
      }
      if (!session.AskForPassword()) raise(KOLVEX_NOTSUFFTABLERIGHTS);
    }
  }
  return result;
}

}  // namespace kolvex
