// The cursor's properties that come from the table's data header: the shared
// table's while the cursor is open, else the header on disk.
#include <string>
#include <utility>

#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/cursor/read/closed_table_header.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

// Answers questions about a table's header from one of two sources, chosen by FIsOpen on each
// call. An open cursor asks the shared table; a closed one goes through ClosedDataHeader, which
// gets the header from the server or from disk. The cursor keeps no copy, so each property read
// while closed asks for the whole header again. GetDataHeader gives a caller the header and
// password from one such request.
TClosedDataHeader TCursorCore::ClosedDataHeader() const {
  // A remote table's header is the server's, not a file's here.
  if (IsRemote()) return RemoteDataHeader();
  return ReadClosedDataHeader(FDataDirectory, FTableName, ProperTableName(), FTemporary);
}

int32_t TCursorCore::BlobBlockSize() const {
  return FIsOpen ? Table().BlobBlockSize() : ClosedDataHeader().Header.BlobBlockSize;
}

int32_t TCursorCore::BlobBlockBufferSize() const {
  return BlobBlockSize() - TBlockHeader::kEncodedLength;
}

int32_t TCursorCore::IndexPageSize() const {
  return FIsOpen ? Table().IndexPageSize() : ClosedDataHeader().Header.IndexPageSize;
}

int32_t TCursorCore::IndexPageBufferSize() const {
  // The text-index chain reader takes this as the exact data size of a page and treats any other
  // size as corruption.
  return IndexPageSize() - TPageHeader::kEncodedLength;
}

int32_t TCursorCore::LocaleID() const {
  // While open, this is the cursor's own locale, the one its word lists compare under.
  return FIsOpen ? FLocaleID : ClosedDataHeader().Header.LocaleID;
}

uint16_t TCursorCore::UserMajorVersion() const {
  return FIsOpen ? Table().UserMajorVersion() : ClosedDataHeader().Header.UserMajorVersion;
}

uint16_t TCursorCore::UserMinorVersion() const {
  return FIsOpen ? Table().UserMinorVersion() : ClosedDataHeader().Header.UserMinorVersion;
}

std::string TCursorCore::VersionNum() const {
  return TDataEngine::VersionToStr(FIsOpen ? Table().VersionNum()
                                           : ClosedDataHeader().Header.Prologue.VersionNum);
}

std::string TCursorCore::Description() const {
  return FIsOpen ? Table().Description() : ClosedDataHeader().Header.Description;
}

double TCursorCore::LastUpdated() const {
  // The bias is added to the closed header's raw value only; the conditional binds looser than the
  // plus.
  return FIsOpen ? Table().LastUpdated() : ClosedDataHeader().Header.LastUpdated + kLastUpdatedBias;
}

bool TCursorCore::Encrypted() const {
  return FIsOpen ? Table().Encrypted() : ClosedDataHeader().Header.Encrypted;
}

std::string TCursorCore::Password() const {
  return FIsOpen ? Table().Password() : ClosedDataHeader().Password;
}

int32_t TCursorCore::LastAutoIncID() const {
  // Deletes do not lower it: after 101 to 110 are handed out and the last two deleted, it is still
  // 110.
  return FIsOpen ? Table().GetLastAutoIncID() : ClosedDataHeader().Header.LastAutoIncID;
}

void TCursorCore::SetLastAutoIncID(int32_t Value) {
  // There is no closed path here, so the cursor must be open.
  Table().SetLastAutoIncID(Value);
}

// ---- Header access ----

void TCursorCore::GetDataHeader(TDataHeader& Header, std::string& Password) const {
  // Cleared first, so an unencrypted table, or a digest matching no session password, yields an
  // empty string instead of the caller's old text.
  Password.clear();
  if (!FIsOpen) {
    TClosedDataHeader closed = ClosedDataHeader();
    Header = closed.Header;
    Password = std::move(closed.Password);
    return;
  }
  Table().GetDataHeader(Header);
  if (Header.Encrypted)
    if (const TDataPassword* entry = DataSession().FindPasswordForDigest(Header.Digest))
      Password = entry->Password();
}

void TCursorCore::GetIndexHeader(TIndexHeader& Header) const {
  // On a closed cursor Header keeps whatever the caller had in it.
  if (FIsOpen) Table().GetIndexHeader(Header);
}

void TCursorCore::GetBlobHeader(TBlobHeader& Header) const {
  if (FIsOpen) Table().GetBlobHeader(Header);
}

}  // namespace kolvex
