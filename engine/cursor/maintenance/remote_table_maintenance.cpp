/*
 * Carries out table maintenance by sending requests over the cursor's remote connection instead of
 * touching the table files here. Each operation packs its arguments in a fixed order inside a
 * callback that the cursor's exchange method is given, and a second callback reads the reply where
 * a result is needed. Requests made through RemoteExchange start with the table name; those made
 * through RemoteStateExchange do not pack it. Where a request has grown, the server's version
 * decides whether the newer values are sent, since an extra value would shift what an older server
 * reads.
 */
#include "engine/cursor/maintenance/remote_table_maintenance.h"

#include <array>
#include <utility>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/maintenance/remote_table_blocks.h"

namespace kolvex {

namespace {

// Engine versions (fixed-point) from which a request carries more.
constexpr int64_t kCopyDataVersion = 43500;
constexpr int64_t kStreamModeVersion = 41700;

}  // namespace

int64_t TRemoteTableMaintenance::ServerVersion() const {
  return FCursor.DataSession().RemoteChannel().RemoteEngineVersion();
}

// The request has no values of its own, hence the empty packer.
void TRemoteTableMaintenance::EmptyTable() {
  FCursor.RemoteStateExchange(REQUEST_EMPTYTABLE, {});
}

void TRemoteTableMaintenance::CopyTable(const std::string& NewDataDirectoryName,
                                        const std::string& NewTableName, bool CopyIndexes,
                                        bool SendProgress, bool CopyData) {
  // A server below kCopyDataVersion gets the request without the last flag, so CopyData has no
  // effect on what it is sent.
  const bool sendsCopyData = ServerVersion() >= kCopyDataVersion;
  FCursor.RemoteStateExchange(REQUEST_COPYTABLE, [&](TRemotePacker& Request) {
    Request.PackString(NewDataDirectoryName);
    Request.PackString(NewTableName);
    Request.PackBoolean(CopyIndexes);
    Request.PackBoolean(SendProgress);
    if (sendsCopyData) Request.PackBoolean(CopyData);
  });
}

// The reply is not unpacked, so the result is 0 whenever the exchange returns without raising.
int32_t TRemoteTableMaintenance::OptimizeTable(const std::string& OptimizeIndexName,
                                               bool SuppressBackups, bool SendProgress) {
  FCursor.RemoteExchange(REQUEST_OPTIMIZETABLE, [&](TRemotePacker& Request) {
    Request.PackString(FCursor.TableName());
    Request.PackString(OptimizeIndexName);
    Request.PackBoolean(SuppressBackups);
    Request.PackBoolean(SendProgress);
  });
  return 0;
}

bool TRemoteTableMaintenance::RepairTable(bool VerifyOnly, bool FixBlobSignatures,
                                          bool SendProgress, bool SendLog,
                                          bool ForceIndexRebuild) {
  // Stays false unless the reply callback stores the server's answer.
  bool result = false;
  FCursor.RemoteExchange(
      REQUEST_REPAIRTABLE,
      [&](TRemotePacker& Request) {
        Request.PackString(FCursor.TableName());
        // The order in the braces is the order in the request; a new flag put in the middle would
        // change the meaning of those after it.
        for (const bool flag : {VerifyOnly, FixBlobSignatures, SendProgress, SendLog,
                                ForceIndexRebuild})
          Request.PackBoolean(flag);
      },
      [&](TRemoteUnpacker& Reply) { result = Reply.UnpackBoolean(); });
  return result;
}

void TRemoteTableMaintenance::UpgradeTable(bool SendProgress, bool SendLog) {
  FCursor.RemoteExchange(REQUEST_UPGRADETABLE, [&](TRemotePacker& Request) {
    Request.PackString(FCursor.TableName());
    Request.PackBoolean(SendProgress);
    Request.PackBoolean(SendLog);
  });
}

// Sends the complete new settings and definitions, not just what differs from the present table.
// The three flags sit between the two shared blocks. PackTableDefinitions checks its limits while
// the request is being packed, so too many definitions raise from inside the callback.
void TRemoteTableMaintenance::AlterTable(
    int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
    bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
    const std::vector<std::string>* NewTextIndexStopWords, const TCharSet& NewTextIndexSpaceChars,
    const TCharSet& NewTextIndexIncludeChars, bool SuppressBackups, bool SendProgress,
    bool SendDataLost, std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
    std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions) {
  FCursor.RemoteExchange(REQUEST_ALTERTABLE, [&](TRemotePacker& Request) {
    Request.PackString(FCursor.TableName());
    PackTableSettings(Request, NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                      NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                      NewLastAutoIncID, NewTextIndexStopWords, NewTextIndexSpaceChars,
                      NewTextIndexIncludeChars);
    Request.PackBoolean(SuppressBackups);
    Request.PackBoolean(SendProgress);
    Request.PackBoolean(SendDataLost);
    PackTableDefinitions(Request, FieldDefinitions, NumberOfIndexes, IndexDefinitions);
  });
}

int32_t TRemoteTableMaintenance::ImportTable(
    const std::string& FileToImport, char Delimiter,
    std::span<const TFieldDefinition* const> FieldDefinitions, const std::string& DateFormat,
    const std::string& TimeFormat, char DecSeparator, bool ReadHeaders, bool SendProgress) {
  // Import and export share one request layout and differ in the code alone. Only the file's name
  // is sent; its contents are not read or written here.
  return TextTransfer(REQUEST_IMPORTTABLE, FileToImport, Delimiter, FieldDefinitions, DateFormat,
                      TimeFormat, DecSeparator, ReadHeaders, SendProgress);
}

int32_t TRemoteTableMaintenance::ExportTable(
    const std::string& ExportToFile, char Delimiter,
    std::span<const TFieldDefinition* const> FieldDefinitions, const std::string& DateFormat,
    const std::string& TimeFormat, char DecSeparator, bool WriteHeaders, bool SendProgress) {
  return TextTransfer(REQUEST_EXPORTTABLE, ExportToFile, Delimiter, FieldDefinitions, DateFormat,
                      TimeFormat, DecSeparator, WriteHeaders, SendProgress);
}

// Checks the field count before the exchange begins, so a list that is too long raises without any
// packing. The result is 0 whenever the exchange returns, as no count is taken from the reply.
int32_t TRemoteTableMaintenance::TextTransfer(
    uint16_t Code, const std::string& FileName, char Delimiter,
    std::span<const TFieldDefinition* const> FieldDefinitions, const std::string& DateFormat,
    const std::string& TimeFormat, char DecSeparator, bool Headers, bool SendProgress) {
  // The count travels in a Word: more would be cut short.
  if (FieldDefinitions.size() > UINT16_MAX)
    RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = "too many definitions for a request"});
  FCursor.RemoteStateExchange(Code, [&](TRemotePacker& Request) {
    FCursor.PackRemotePosition(Request);
    Request.PackString(FileName);
    // Goes through uint8_t because char may be signed: a delimiter with byte value 233 would be
    // -23 and widen to 65513 in the Word, instead of 233.
    Request.PackWord(static_cast<uint8_t>(Delimiter));
    Request.PackWord(static_cast<uint16_t>(FieldDefinitions.size()));
    for (const TFieldDefinition* field : FieldDefinitions) {
      // A fresh zeroed image per field, so nothing of the previous field's encoding can carry
      // over. The pointers in the list must not be null.
      std::array<uint8_t, TFieldDefinition::kEncodedLength> image{};
      field->EncodeTo(image);
      Request.Pack(image.data(), static_cast<int32_t>(image.size()));
    }
    Request.PackString(DateFormat);
    Request.PackString(TimeFormat);
    // Widened through uint8_t for the same reason as the delimiter.
    Request.PackWord(static_cast<uint8_t>(DecSeparator));
    Request.PackBoolean(Headers);
    Request.PackBoolean(SendProgress);
  });
  return 0;
}

// Collects the reply in a local buffer and moves it to DestBuffer after the exchange has returned,
// so DestBuffer keeps its old contents if anything raises.
void TRemoteTableMaintenance::SaveToStream(std::vector<uint8_t>& DestBuffer, uint8_t Mode,
                                           bool SendProgress) {
  const bool sendsMode = ServerVersion() >= kStreamModeVersion;
  std::vector<uint8_t> stream;
  FCursor.RemoteStateExchange(
      REQUEST_SAVETOSTREAM,
      [&](TRemotePacker& Request) {
        FCursor.PackRemotePosition(Request);
        // Mode goes ahead of the progress flag here, and is left out for a server below
        // kStreamModeVersion.
        if (sendsMode) Request.PackByte(Mode);
        Request.PackBoolean(SendProgress);
      },
      [&](TRemoteUnpacker& Reply) {
        const int32_t size = Reply.UnpackInteger();
        // The announced size must equal the length of the block that follows. Testing this before
        // the resize also keeps a negative size from turning into a huge unsigned one.
        if (size < 0 || Reply.NextBlockLength() != size)
          RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = FCursor.ProperDataDirectoryName(),
                                               .TableName = FCursor.ProperTableName(),
                                               .Message = "stream of another size"});
        // Unpack is handed the vector as its destination, so it needs its full size first.
        stream.resize(static_cast<std::size_t>(size));
        Reply.Unpack(stream);
      });
  DestBuffer = std::move(stream);
}

void TRemoteTableMaintenance::LoadFromStream(std::span<const uint8_t> SourceBuffer, uint8_t Mode,
                                             bool SendProgress, bool SendErrors) {
  // The size travels as a signed 32-bit integer, so it is checked before the narrowing cast below;
  // INT32_MAX bytes is the largest stream accepted.
  if (SourceBuffer.size() > static_cast<std::size_t>(INT32_MAX))
    RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = "stream too large for a request"});
  const bool sendsMode = ServerVersion() >= kStreamModeVersion;
  const auto size = static_cast<int32_t>(SourceBuffer.size());
  FCursor.RemoteStateExchange(REQUEST_LOADFROMSTREAM, [&](TRemotePacker& Request) {
    FCursor.PackRemotePosition(Request);
    // The size goes ahead of the bytes, the same pair that SaveToStream reads from its reply.
    Request.PackInteger(size);
    Request.Pack(SourceBuffer.data(), size);
    if (sendsMode) Request.PackByte(Mode);
    Request.PackBoolean(SendProgress);
    // SendErrors depends on the same version as Mode, so an older server receives the position,
    // the size, the bytes and SendProgress, and nothing after that.
    if (sendsMode) Request.PackBoolean(SendErrors);
  });
}

}  // namespace kolvex
