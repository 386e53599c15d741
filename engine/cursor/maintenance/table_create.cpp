// Creating a table from definitions: the guards, the validation, the three
// files through the directory, then the text-index parameters.
#include "engine/cursor/maintenance/table_create.h"

#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/maintenance/remote_table_blocks.h"
#include "engine/cursor/maintenance/table_definition_validator.h"
#include "engine/cursor/write/text_index_param_writer.h"

namespace kolvex {

// Settles each of the three parameters by itself, so a caller may give its own stop words and
// still get the default character sets.
TTableCreate::TTextIndexParams TTableCreate::ResolveTextIndexParams(
    int32_t NewLocaleID, const std::vector<std::string>* NewTextIndexStopWords,
    const TCharSet& NewTextIndexSpaceChars, const TCharSet& NewTextIndexIncludeChars) {
  TLocaleStringList defaultStopWords;
  TCharSet defaultSpaceChars;
  TCharSet defaultIncludeChars;
  TDataEngine::GetDefaultTextIndexParams(defaultStopWords, defaultSpaceChars, defaultIncludeChars);
  TTextIndexParams params;
  // Set before the first word is added, so that no word enters the list under another locale.
  params.StopWords.SetLocaleID(NewLocaleID);
  // Only a null pointer selects the default words. A list that is given but empty is taken as it
  // is and means no stop words, whereas an all-clear character set below cannot be asked for: it
  // selects the default.
  for (const std::string& word :
       NewTextIndexStopWords != nullptr ? *NewTextIndexStopWords : defaultStopWords.Strings())
    params.StopWords.Add(word);
  params.SpaceChars =
      NewTextIndexSpaceChars == TCharSet{} ? defaultSpaceChars : NewTextIndexSpaceChars;
  params.IncludeChars =
      NewTextIndexIncludeChars == TCharSet{} ? defaultIncludeChars : NewTextIndexIncludeChars;
  return params;
}

void TTableCreate::Run(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                       uint16_t NewUserMinorVersion, bool NewEncrypted,
                       const std::string& NewPassword, const std::string& NewDescription,
                       int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                       const std::vector<std::string>* NewTextIndexStopWords,
                       const TCharSet& NewTextIndexSpaceChars,
                       const TCharSet& NewTextIndexIncludeChars, bool OverwriteExisting,
                       std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
                       std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions,
                       bool LeaveOpen) {
  // The guards run before the remote branch, so a cursor in the wrong state is refused here
  // without a request being sent.
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  // Rounded before the validation, so the limits apply to the sizes really used: 4100 becomes
  // 4104, while 4096 stays.
  NewIndexPageSize = RoundUpToMultipleOf8(NewIndexPageSize);
  NewBlobBlockSize = RoundUpToMultipleOf8(NewBlobBlockSize);
  // Resolved ahead of the branch because both ways need it: the remote request carries the
  // finished parameters, the local creation writes them into the files.
  const TTextIndexParams text =
      ResolveTextIndexParams(NewLocaleID, NewTextIndexStopWords, NewTextIndexSpaceChars,
                             NewTextIndexIncludeChars);
  if (FCursor.IsRemote()) {
    // The server validates and creates; this side only says what.
    FCursor.RemoteExchange(REQUEST_CREATETABLE, [&](TRemotePacker& Request) {
      // The order of the packed values is the layout of the request, so it can change only
      // together with the side that reads it.
      Request.PackString(FCursor.TableName());
      Request.PackBoolean(FCursor.Temporary());
      PackTableSettings(Request, NewLocaleID, NewUserMajorVersion, NewUserMinorVersion,
                        NewEncrypted, NewPassword, NewDescription, NewIndexPageSize,
                        NewBlobBlockSize, NewLastAutoIncID, &text.StopWords.Strings(),
                        text.SpaceChars, text.IncludeChars);
      Request.PackBoolean(OverwriteExisting);
      PackTableDefinitions(Request, FieldDefinitions, NumberOfIndexes, IndexDefinitions);
    });
    // The exchange creates the table without opening this cursor; without LeaveOpen it stays
    // closed, as CheckNotOpen found it.
    if (LeaveOpen) FCursor.OpenCursor();
    return;
  }
  // Must come before the definitions are copied below: it writes trimmed names, data sizes,
  // offsets and the completed primary index into them.
  TTableDefinitionValidator(FCursor).ValidateTableDefinition(
      NewLocaleID, NewEncrypted, NewPassword, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID,
      FieldDefinitions, NumberOfIndexes, IndexDefinitions, false);
  TDataDirectory& directory = FCursor.DataDirectory();
  // Tested after the validation, so a bad definition is reported even when the table exists too.
  if (!OverwriteExisting &&
      directory.DataTableExists(FCursor.TableName(), false, FCursor.Temporary()))
    FCursor.RaiseCursorError(KOLVEX_TABLEEXISTS);

  std::vector<TFieldDefinition> fields;
  for (const TFieldDefinition* field : FieldDefinitions) fields.push_back(*field);
  std::vector<TIndexDefinition> indexes;
  // The end is included because slot 0 is the primary index: with NumberOfIndexes 2 three
  // definitions are passed. The text index travels separately.
  for (int32_t slot = 0; slot <= NumberOfIndexes; ++slot)
    indexes.push_back(*IndexDefinitions[slot]);
  const TIndexDefinition& textDefinition = *IndexDefinitions[kTextIndexPos];
  // A first key entry of 0 means that no text index was asked for, which the directory is told by
  // a null pointer.
  const TIndexDefinition* textIndex = textDefinition.KeyFields[0] != 0 ? &textDefinition : nullptr;
  // The word parameters go into the staged files, so that the table has
  // them from the moment it exists: a create cut short leaves no table or
  // one with the parameters it was given.
  TDataTable& table = directory.CreateDataTable(
      FCursor.TableName(), NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
      NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, fields,
      indexes, FCursor.Temporary(), LeaveOpen, FCursor.ResultSet(), textIndex,
      [&](TDataTable& NewTable) {
        WriteTextIndexParamChain(NewTable, nullptr, text.StopWords, text.SpaceChars,
                                 text.IncludeChars);
      });
  // The cursor gets the new table before it opens, so that the open works on this table.
  FCursor.SetDataTable(&table);
  // A failing open gives the table back itself.
  FCursor.OpenCursor(true);
  // The cursor is opened even when the caller wants it closed; closing it then gives the table
  // back.
  if (!LeaveOpen) FCursor.CloseCursor(false);
}

// No remote test is needed here, since Run itself chooses between the request and the local
// creation.
void TDataCursor::CreateTable(
    int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
    bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
    const std::vector<std::string>* NewTextIndexStopWords, const TCharSet& NewTextIndexSpaceChars,
    const TCharSet& NewTextIndexIncludeChars, bool OverwriteExisting,
    std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
    std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions, bool LeaveOpen) {
  TTableCreate(*this).Run(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                          NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                          NewLastAutoIncID, NewTextIndexStopWords, NewTextIndexSpaceChars,
                          NewTextIndexIncludeChars, OverwriteExisting, FieldDefinitions,
                          NumberOfIndexes, IndexDefinitions, LeaveOpen);
}

}  // namespace kolvex
