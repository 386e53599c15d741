// Backup and restore of a database: any set of its tables written into one
// backup file, and any subset of them restored from it.
//
// Backup file layout (all numbers little-endian):
//
//   signature       16 bytes  MD5 digest of the writing engine's signature text
//   version          8 bytes  int64 kBackupVersion (the engine version 4.36,
//                             four decimal places)
//   date and time    8 bytes  IEEE double: local date-time when the backup
//                             started, days since 1899-12-30 (the time of day
//                             as the fraction)
//   description  1 + n bytes  length byte n (at most 255), n characters
//   table count      4 bytes  int32 T
//   table names   T × (1 + n) each a length byte and the name, without the
//                             data extension
//   T table sections, in the order of the names:
//
//     data file name  1 + n   length byte, the data file's name without path
//     BLOB fields     4       int32 BLOB field count; 0: no BLOB part follows
//     data size       8       int64 bytes of the data file
//     data stream             copy stream of the data file (copy_streams.h)
//     index file name 1 + n
//     index size      8       int64
//     index stream
//     BLOB file name  1 + n   only with BLOB fields
//     BLOB size       8       int64; only with BLOB fields
//     BLOB stream             only with BLOB fields
//
// Nothing marks a stream's end: its reader takes the stored size as the
// number of uncompressed bytes to read.
//
// A file is accepted when its signature is this engine's or that of the
// default signature text. Every count, size and name read from it is checked
// before it is used: a damaged file is refused as not valid
// (KOLVEX_BADSIGNATURE) or, where a stream ends early, as a read error. A
// restore builds every file name from the table name in the stored data file
// name, and refuses one that would leave the database directory.
//
// Restore writes each table into temporary files and moves them into place
// only when the whole table has been read, so a failure while reading never
// leaves a table half restored. The files of every table to restore are
// held (held_files.h) before the first table is replaced: while any other
// open, of this process or another, has one of them, the restore is refused
// (KOLVEX_OSEACCES naming the table) and no table changes. The files then
// take their names one after another, the data file last: a failure of the
// system's rename between two of them would leave the table mixed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/base/md5.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {

class TDataDirectory;
class TEngineFile;

// The engine version a backup records: 4.36 as a fixed-point number with four
// decimal places.
inline constexpr int64_t kBackupVersion = 43600;

// The records of a backup file unfold as they are read (their texts and the
// table count say how much follows), so they are written and read at the
// backup file's position. Decoding answers whether the bytes are a sound
// record, leaving the record as it was when not; a file that ends inside a
// record raises KOLVEX_READERR.

// The head of a backup file, up to its table sections.
struct TBackupHeader {
  TMD5Digest Signature{};  // digest of the writing engine's signature text
  int64_t Version = kBackupVersion;
  TDateTime BackupDateTime = 0;         // local date-time the backup started
  std::string Description;              // cut to 255 characters when written
  std::vector<std::string> TableNames;  // without the data extension

  void EncodeTo(TEngineFile& File) const;
  // False for a file shorter than a signature, a signature that is neither
  // this engine's nor the default one's (checked before anything else is
  // read), or a table count the rest of the file cannot hold.
  bool DecodeFrom(TEngineFile& File);
};

// The head of a table section, before the data file's stream.
struct TBackupTableHeader {
  std::string DataFileName;    // the data file's name without path
  int32_t BlobFieldCount = 0;  // 0: the section has no BLOB part
  int64_t DataSize = 0;        // bytes of the data file

  void EncodeTo(TEngineFile& File) const;
  // False for a negative BLOB field count (checked before the size is read)
  // or a negative size.
  bool DecodeFrom(TEngineFile& File);
};

// The head of a table section's index or BLOB part, before its stream.
struct TBackupFileHeader {
  std::string FileName;  // the file's name without path
  int64_t Size = 0;      // bytes of the file

  void EncodeTo(TEngineFile& File) const;
  // False for a negative size.
  bool DecodeFrom(TEngineFile& File);
};

// Writes the listed tables of DataDirectory into the disk file BackupName
// (replacing an existing one), their files as copy streams at Compression
// (0 raw, 1-9 zlib level). Commits an open transaction first, and holds the
// database transaction lock throughout, so no process starts a transaction
// or writes a table meanwhile. Reports through the directory's log and
// stepped-progress callbacks. False, with the error in the log and no backup
// file left behind, when anything fails. Temporary files that killed backups
// left in BackupName's folder are removed first.
// A remote database is backed up (restored) by its server, into (from) a
// file of the server's; the answer and the reports come from there, and a
// failed exchange raises.
bool Backup(TDataDirectory& DataDirectory, const std::string& BackupName,
            const std::string& BackupDescription, uint8_t Compression,
            const std::vector<std::string>& BackupTables);

// Reads the description, the date and time and the table names of the backup
// file BackupName. False, with nothing logged, when it cannot be read or is
// not a valid backup.
bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                TDateTime& BackupDateTime, std::vector<std::string>& BackupTables);
// The same for a backup of DataDirectory: for a remote database its server
// reads the file, one of the server's (a failed exchange raises).
bool BackupInfo(TDataDirectory& DataDirectory, const std::string& BackupName,
                std::string& BackupDescription, TDateTime& BackupDateTime,
                std::vector<std::string>& BackupTables);

// Restores the tables of BackupName whose names BackupTables lists (with or
// without the data extension, letter case aside) into DataDirectory,
// replacing their files. Holds the database transaction lock and its write
// lock throughout, so no process reads or writes a table meanwhile. Reports
// through the directory's callbacks. False, with the error in the log, when
// anything fails; tables restored before the failure stay restored, the
// failing one keeps its old files. A table to restore that another open has
// fails the restore before any table changes. Temporary files that killed restores
// left in the database are removed first.
bool Restore(TDataDirectory& DataDirectory, const std::string& BackupName,
             const std::vector<std::string>& BackupTables);

}  // namespace kolvex
