// TTableCreate: creates a table from its definitions through the cursor it
// is made over, which names the table and is left open or closed.
//
// Errors: the guards' and the validation's errors, KOLVEX_TABLEEXISTS, and
// the directory's, each naming the cursor's table and database. Lifetime:
// made for one creation and used by the cursor's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TTableCreate {
 public:
  explicit TTableCreate(TDataCursor& Cursor) : FCursor(Cursor) {}

  // Creates the table TableName from the definitions (normalised in place by
  // ValidateTableDefinition; slots 0..NumberOfIndexes and 31 used) on a
  // closed, exclusive, writable cursor; an open transaction is committed
  // first. The page and block sizes are rounded up to multiples of 8. An
  // existing table raises KOLVEX_TABLEEXISTS unless OverwriteExisting. The
  // text-index parameters start from the engine's defaults; a given
  // stop-word list, or a character set that is not all clear, replaces the
  // default; they are in the table from its first moment. The cursor is
  // left open with LeaveOpen, else closed; a failure leaves it closed.
  void Run(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
           bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
           int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
           const std::vector<std::string>* NewTextIndexStopWords,
           const TCharSet& NewTextIndexSpaceChars, const TCharSet& NewTextIndexIncludeChars,
           bool OverwriteExisting, std::span<TFieldDefinition* const> FieldDefinitions,
           uint8_t NumberOfIndexes,
           std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions, bool LeaveOpen);

  // An index page or BLOB block size as a table is created or altered with
  // it: rounded up to a multiple of 8.
  static int32_t RoundUpToMultipleOf8(int32_t Value) { return (Value + 7) / 8 * 8; }

 private:
  // The text-index parameters a new table gets: the given ones, the
  // engine's defaults where none (or an all-clear set) is given.
  struct TTextIndexParams {
    TLocaleStringList StopWords;
    TCharSet SpaceChars;
    TCharSet IncludeChars;
  };
  static TTextIndexParams ResolveTextIndexParams(int32_t NewLocaleID,
                                                 const std::vector<std::string>* NewTextIndexStopWords,
                                                 const TCharSet& NewTextIndexSpaceChars,
                                                 const TCharSet& NewTextIndexIncludeChars);

  TDataCursor& FCursor;
};

}  // namespace kolvex
