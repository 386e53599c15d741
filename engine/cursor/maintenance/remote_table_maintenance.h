// The whole-table work of a remote cursor: the server does it on its files,
// and each request packs the operation's arguments after the cursor's
// remote id. Operations on an open table take the server's cursor state
// back; the server validates everything, so nothing is checked here first.
// Errors are the server's, or KOLVEX_UNCOMPRESS for a reply that does not
// fit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/text/char_classes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TRemoteTableMaintenance {
 public:
  explicit TRemoteTableMaintenance(TDataCursor& Cursor) : FCursor(Cursor) {}

  void EmptyTable();
  // CopyData travels to servers from 4.35 on only; older ones copy the data.
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                 bool CopyIndexes, bool SendProgress, bool CopyData);
  // The reply carries no count: 0.
  int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                        bool SendProgress);
  // RecoverDeletedRecords has no place in the request.
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                   bool ForceIndexRebuild);
  void UpgradeTable(bool SendProgress, bool SendLog);
  // NewTextIndexStopWords null: the table's stop words stay (count -1).
  void AlterTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                  bool NewEncrypted, const std::string& NewPassword,
                  const std::string& NewDescription, int32_t NewIndexPageSize,
                  int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                  const std::vector<std::string>* NewTextIndexStopWords,
                  const TCharSet& NewTextIndexSpaceChars, const TCharSet& NewTextIndexIncludeChars,
                  bool SuppressBackups, bool SendProgress, bool SendDataLost,
                  std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
                  std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions);
  // The file names are the server's. The reply carries the cursor state
  // but no count: 0.
  int32_t ImportTable(const std::string& FileToImport, char Delimiter,
                      std::span<const TFieldDefinition* const> FieldDefinitions,
                      const std::string& DateFormat, const std::string& TimeFormat,
                      char DecSeparator, bool ReadHeaders, bool SendProgress);
  int32_t ExportTable(const std::string& ExportToFile, char Delimiter,
                      std::span<const TFieldDefinition* const> FieldDefinitions,
                      const std::string& DateFormat, const std::string& TimeFormat,
                      char DecSeparator, bool WriteHeaders, bool SendProgress);
  // Mode travels to servers from 4.17 on only, as do LoadFromStream's
  // SendErrors.
  void SaveToStream(std::vector<uint8_t>& DestBuffer, uint8_t Mode, bool SendProgress);
  void LoadFromStream(std::span<const uint8_t> SourceBuffer, uint8_t Mode, bool SendProgress,
                      bool SendErrors);

 private:
  int64_t ServerVersion() const;
  // Import and export share their request's layout.
  int32_t TextTransfer(uint16_t Code, const std::string& FileName, char Delimiter,
                       std::span<const TFieldDefinition* const> FieldDefinitions,
                       const std::string& DateFormat, const std::string& TimeFormat,
                       char DecSeparator, bool Headers, bool SendProgress);

  TDataCursor& FCursor;
};

}  // namespace kolvex
