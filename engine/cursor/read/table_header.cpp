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

TClosedDataHeader TReadCursor::ClosedDataHeader() const {
  // A remote table's header is the server's, not a file's here.
  if (IsRemote()) return RemoteDataHeader();
  return ReadClosedDataHeader(FDataDirectory, FTableName, ProperTableName(), FTemporary);
}

int32_t TReadCursor::BlobBlockSize() const {
  return FIsOpen ? Table().BlobBlockSize() : ClosedDataHeader().Header.BlobBlockSize;
}

int32_t TReadCursor::BlobBlockBufferSize() const {
  return BlobBlockSize() - TBlockHeader::kEncodedLength;
}

int32_t TReadCursor::IndexPageSize() const {
  return FIsOpen ? Table().IndexPageSize() : ClosedDataHeader().Header.IndexPageSize;
}

int32_t TReadCursor::IndexPageBufferSize() const {
  return IndexPageSize() - TPageHeader::kEncodedLength;
}

int32_t TReadCursor::LocaleID() const {
  return FIsOpen ? FLocaleID : ClosedDataHeader().Header.LocaleID;
}

uint16_t TReadCursor::UserMajorVersion() const {
  return FIsOpen ? Table().UserMajorVersion() : ClosedDataHeader().Header.UserMajorVersion;
}

uint16_t TReadCursor::UserMinorVersion() const {
  return FIsOpen ? Table().UserMinorVersion() : ClosedDataHeader().Header.UserMinorVersion;
}

std::string TReadCursor::VersionNum() const {
  return TDataEngine::VersionToStr(FIsOpen ? Table().VersionNum()
                                           : ClosedDataHeader().Header.Prologue.VersionNum);
}

std::string TReadCursor::Description() const {
  return FIsOpen ? Table().Description() : ClosedDataHeader().Header.Description;
}

double TReadCursor::LastUpdated() const {
  return FIsOpen ? Table().LastUpdated() : ClosedDataHeader().Header.LastUpdated + kLastUpdatedBias;
}

bool TReadCursor::Encrypted() const {
  return FIsOpen ? Table().Encrypted() : ClosedDataHeader().Header.Encrypted;
}

std::string TReadCursor::Password() const {
  return FIsOpen ? Table().Password() : ClosedDataHeader().Password;
}

int32_t TReadCursor::LastAutoIncID() const {
  return FIsOpen ? Table().GetLastAutoIncID() : ClosedDataHeader().Header.LastAutoIncID;
}

void TReadCursor::SetLastAutoIncID(int32_t Value) {
  Table().SetLastAutoIncID(Value);
}

// ---- Header access ----

void TReadCursor::GetDataHeader(TDataHeader& Header, std::string& Password) const {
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

void TReadCursor::GetIndexHeader(TIndexHeader& Header) const {
  if (FIsOpen) Table().GetIndexHeader(Header);
}

void TReadCursor::GetBlobHeader(TBlobHeader& Header) const {
  if (FIsOpen) Table().GetBlobHeader(Header);
}

}  // namespace kolvex
