// The cursor's properties that come from the table's data header: the shared
// table's while the cursor is open, else the header on disk.
#include <string>
#include <utility>

#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/cursor/cursor/closed_table_header.h"
#include "engine/cursor/cursor/data_cursor.h"

namespace kolvex {

// Answers property queries about a table from its data header. The getters choose their source by
// FIsOpen at the moment of the call, and a closed cursor goes through ClosedDataHeader each time
// without keeping the result, so several getters in a row mean several such calls. The buffer
// sizes are derived from the size getters and therefore work in both states. SetLastAutoIncID has
// no closed branch and goes straight to the shared table.
TClosedDataHeader TDataCursor::ClosedDataHeader() const {
  return ReadClosedDataHeader(FDataDirectory, FTableName, ProperTableName(), FTemporary);
}

int32_t TDataCursor::BlobBlockSize() const {
  return FIsOpen ? Table().BlobBlockSize() : ClosedDataHeader().Header.BlobBlockSize;
}

// What a block can hold once its encoded block header is taken off the full block size.
int32_t TDataCursor::BlobBlockBufferSize() const {
  return BlobBlockSize() - TBlockHeader::kEncodedLength;
}

int32_t TDataCursor::IndexPageSize() const {
  return FIsOpen ? Table().IndexPageSize() : ClosedDataHeader().Header.IndexPageSize;
}

int32_t TDataCursor::IndexPageBufferSize() const {
  return IndexPageSize() - TPageHeader::kEncodedLength;
}

// Unlike its neighbours, the open branch returns the cursor's own FLocaleID, not a value asked of
// the shared table.
int32_t TDataCursor::LocaleID() const {
  return FIsOpen ? FLocaleID : ClosedDataHeader().Header.LocaleID;
}

uint16_t TDataCursor::UserMajorVersion() const {
  return FIsOpen ? Table().UserMajorVersion() : ClosedDataHeader().Header.UserMajorVersion;
}

uint16_t TDataCursor::UserMinorVersion() const {
  return FIsOpen ? Table().UserMinorVersion() : ClosedDataHeader().Header.UserMinorVersion;
}

std::string TDataCursor::VersionNum() const {
  return TDataEngine::VersionToStr(FIsOpen ? Table().VersionNum()
                                           : ClosedDataHeader().Header.Prologue.VersionNum);
}

std::string TDataCursor::Description() const {
  return FIsOpen ? Table().Description() : ClosedDataHeader().Header.Description;
}

// Only the value from the closed header needs kLastUpdatedBias added; the open table's value is
// passed on as it is.
double TDataCursor::LastUpdated() const {
  return FIsOpen ? Table().LastUpdated() : ClosedDataHeader().Header.LastUpdated + kLastUpdatedBias;
}

bool TDataCursor::Encrypted() const {
  return FIsOpen ? Table().Encrypted() : ClosedDataHeader().Header.Encrypted;
}

std::string TDataCursor::Password() const {
  return FIsOpen ? Table().Password() : ClosedDataHeader().Password;
}

int32_t TDataCursor::LastAutoIncID() const {
  return FIsOpen ? Table().GetLastAutoIncID() : ClosedDataHeader().Header.LastAutoIncID;
}

void TDataCursor::SetLastAutoIncID(int32_t Value) {
  Table().SetLastAutoIncID(Value);
}

// ---- Header access ----

void TDataCursor::GetDataHeader(TDataHeader& Header, std::string& Password) const {
  // Cleared first, so that a table without encryption, or one whose digest matches no password in
  // the session, gives an empty string and not the caller's old text.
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

// With the cursor closed Header is left untouched, so the caller must not take it as filled
// without knowing the cursor is open.
void TDataCursor::GetIndexHeader(TIndexHeader& Header) const {
  if (FIsOpen) Table().GetIndexHeader(Header);
}

void TDataCursor::GetBlobHeader(TBlobHeader& Header) const {
  if (FIsOpen) Table().GetBlobHeader(Header);
}

}  // namespace kolvex
