// Altering a closed table's structure, in the cheapest of three ways:
// rewriting only the definitions and the header; rebuilding the changed
// indexes in place; or copying every record into a new table of the new
// structure, converting each value to its new field's type.
//
// Nothing is half-done. A restructuring builds the new table beside the
// old one and swaps the files in through the directory's move journal, so
// that a process killed at any moment leaves one of them whole; a stopped
// or failed copy deletes the new table and leaves the old one untouched.
// An in-place rebuild backs the index file up first and puts it back when
// the rebuild is stopped or fails; the records to drop are only collected
// during the pass and dropped once every key is in, so that a restored
// index file never meets a data file whose records it points at were freed.
#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/cursor/maintenance/table_alter.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/read/blob_copy.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/read/field_conversion.h"
#include "engine/cursor/maintenance/progress_steps.h"
#include "engine/cursor/maintenance/table_create.h"
#include "engine/cursor/maintenance/table_definition_validator.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

// The settled settings and definitions of one alteration.
struct TTableAlter::TAlterPlan {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  // Compared with the open table's password. A difference forces the full copy even when nothing
  // else changed.
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
  // -1 already replaced by the table's counter.
  int32_t LastAutoIncID = 0;
  // Stays empty until the table is open, because a null list from the caller means the table's own
  // words.
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  bool SuppressBackups = false;
  // Borrowed from the caller, like Indexes: the plan holds no copy of the definitions, so they
  // must outlive the run.
  std::span<TFieldDefinition* const> Fields;
  uint8_t NumberOfIndexes = 0;
  // One pointer for each slot, the text index's included. None may be null, since Run writes
  // through every one of them.
  std::span<TIndexDefinition* const, kIndexSlotCount> Indexes;
};

// The data-lost answers of one alteration: the callback is asked until it
// sets StopAsking, after which its last Continue stands for every loss.
class TTableAlter::TDataLossAnswers {
 public:
  explicit TDataLossAnswers(TDataCursor& Cursor) : FCursor(Cursor) {}
  // Whether to go on after this loss.
  bool GoOn(TDataLossCause Cause, const std::string& ContextInfo) {
    // Both flags are kept between calls. After an answer of "go on, stop asking", each later loss
    // returns true without a call; after "stop, stop asking", each returns false.
    if (!FStopAsking) FCursor.DoDataLost(Cause, ContextInfo, FContinue, FStopAsking);
    return FContinue;
  }

 private:
  TDataCursor& FCursor;
  bool FContinue = true;
  bool FStopAsking = false;
};

namespace {

using TSlotSet = std::bitset<kIndexSlotCount>;

// The cause a failed append or key insertion reports, with its context.
TDataLossCause CauseOf(std::exception_ptr Error, std::string& ContextInfo) {
  // The callers reuse one string for all records, so the name left by an earlier error has to go
  // before this one is classified.
  ContextInfo.clear();
  try {
    // Rethrowing is the way to get at the type behind an exception_ptr. The handlers below turn
    // every outcome into a cause, so the error itself ends here.
    std::rethrow_exception(std::move(Error));
  } catch (const EKolvexEngineError& E) {
    switch (E.ErrorCode) {
      case KOLVEX_KEYVIOL:
        ContextInfo = E.ErrorIndexName;
        return dlKeyViolation;
      case KOLVEX_MINVALERR:
      case KOLVEX_MAXVALERR:
      case KOLVEX_REQDERR:
        ContextInfo = E.ErrorFieldName;
        return dlValidityCheckFail;
      default:
        // Other engine codes give no name, and the context stays empty.
        return dlUnknown;
    }
  } catch (...) {
    return dlUnknown;
  }
}

// One changed slot's key description and tree, for the rebuild pass.
struct TSlotTree {
  TSlotTree(TDataTable& Table, uint8_t Slot, TCacheReader* Reader) : Slot(Slot) {
    // The tree is constructed from this description, so it has to be loaded first.
    Description.LoadIndexDescription(Table, Slot);
    Tree = std::make_unique<TIndexTree>(Table, Description, Reader);
  }
  uint8_t Slot;
  TIndexKeyDescription Description;
  std::unique_ptr<TIndexTree> Tree;
};

// A password of the new table that the session does not know is in force
// for the alteration only.
class TPasswordForAlteration {
 public:
  TPasswordForAlteration(TDataSession& Session, bool Encrypted, const std::string& Password)
      : FSession(Session),
        FPassword(Encrypted && !Session.CheckForPassword(Password) ? Password : std::string()) {
    FSession.AddPassword(FPassword);
  }
  ~TPasswordForAlteration() {
    if (!FPassword.empty()) FSession.DeletePassword(FPassword);
  }
  // A copy would delete the same password a second time, and perhaps while the first object still
  // needs it.
  TPasswordForAlteration(const TPasswordForAlteration&) = delete;
  TPasswordForAlteration& operator=(const TPasswordForAlteration&) = delete;

 private:
  TDataSession& FSession;
  std::string FPassword;
};

}  // namespace

// Settles the request against the table as it stands, then picks the way to carry it out. The
// cursor must come in closed: it is opened here, used for the whole alteration and closed again
// whatever the outcome. A stop chosen in a data-lost answer returns normally, without an
// exception.
void TTableAlter::Run(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                      uint16_t NewUserMinorVersion, bool NewEncrypted,
                      const std::string& NewPassword, const std::string& NewDescription,
                      int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                      const std::vector<std::string>* NewTextIndexStopWords,
                      const TCharSet& NewTextIndexSpaceChars,
                      const TCharSet& NewTextIndexIncludeChars, bool SuppressBackups,
                      bool SendProgress, bool SendDataLost,
                      std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
                      std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions) {
  // Only the remote path passes these two on. Locally, progress and losses go straight to the
  // cursor's DoProgress and DoDataLost.
  static_cast<void>(SendProgress);
  static_cast<void>(SendDataLost);
  // All of these checks come before the first change, so a refused call leaves both the table and
  // the caller's definitions as they were.
  FCursor.CheckLocalOperation();
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  // The sizes are rounded before they are validated and compared. A request for 4090 becomes 4096,
  // and on a table that already has 4096 it causes no restructuring. The text settings start empty
  // because the table's own can be read only once it is open.
  TAlterPlan plan{.LocaleID = NewLocaleID,
                  .UserMajorVersion = NewUserMajorVersion,
                  .UserMinorVersion = NewUserMinorVersion,
                  .Encrypted = NewEncrypted,
                  .Password = NewPassword,
                  .Description = NewDescription,
                  .IndexPageSize = TTableCreate::RoundUpToMultipleOf8(NewIndexPageSize),
                  .BlobBlockSize = TTableCreate::RoundUpToMultipleOf8(NewBlobBlockSize),
                  .LastAutoIncID = NewLastAutoIncID,
                  .StopWords = {},
                  .SpaceChars = {},
                  .IncludeChars = {},
                  .SuppressBackups = SuppressBackups,
                  .Fields = FieldDefinitions,
                  .NumberOfIndexes = NumberOfIndexes,
                  .Indexes = IndexDefinitions};
  // Runs while the cursor is still closed, so an automatic increment of -1 reaches the validator
  // as the caller gave it.
  TTableDefinitionValidator(FCursor).ValidateTableDefinition(
      plan.LocaleID, plan.Encrypted, plan.Password, plan.IndexPageSize, plan.BlobBlockSize,
      plan.LastAutoIncID, FieldDefinitions, NumberOfIndexes, IndexDefinitions, false);

  // The flags live in the caller's objects. Clearing them all means that a flag left from an
  // earlier alteration is not taken for a change made by this one; RebuildAlteredIndexes sets
  // those of the slots it replaces.
  for (TIndexDefinition* index : IndexDefinitions) index->IndexChanged = false;

  // Stands outside the try, so a failed open is not followed by a close.
  FCursor.OpenCursor();
  try {
    FCursor.SelectIndex(kPhysicalOrderSlot);
    TDataTable& table = FCursor.Table();
    // -1 keeps the counter: with the table's at 57, the plan holds 57 from here on, and both ways
    // of altering write a real number.
    if (plan.LastAutoIncID == -1) plan.LastAutoIncID = FCursor.LastAutoIncID();
    FCursor.GetTextIndexParams();
    // A null list and an empty one differ: null keeps the table's words, while an empty list is
    // taken as given and leaves no stop words.
    plan.StopWords = NewTextIndexStopWords != nullptr ? *NewTextIndexStopWords
                                                      : FCursor.TextStopWords().Strings();
    // For the two character sets, empty means "keep the table's", so an empty set cannot be
    // requested through this call.
    plan.SpaceChars =
        NewTextIndexSpaceChars == TCharSet{} ? FCursor.TextSpaceChars() : NewTextIndexSpaceChars;
    plan.IncludeChars = NewTextIndexIncludeChars == TCharSet{} ? FCursor.TextIncludeChars()
                                                               : NewTextIndexIncludeChars;

    // These are the differences that need every record copied. The user version, description and
    // automatic increment are absent because the header alone holds them, and
    // StoreAlteredDefinitions can rewrite that in place.
    bool restructure =
        plan.Encrypted != FCursor.Encrypted() || plan.Password != FCursor.Password() ||
        plan.IndexPageSize != FCursor.IndexPageSize() ||
        plan.BlobBlockSize != FCursor.BlobBlockSize() || plan.LocaleID != FCursor.LocaleID() ||
        FieldDefinitions.size() != table.FieldCount();
    // Definitions are compared position by position. The loop runs only when the counts are equal,
    // so i + 1 is a valid position in the table; the first difference ends it.
    for (std::size_t i = 0; !restructure && i < FieldDefinitions.size(); ++i)
      restructure = TTableDefinitionValidator::FieldDefinitionChanged(
          *table.GetFieldDefinitionByPos(static_cast<int32_t>(i + 1)), *FieldDefinitions[i]);

    // One object serves the whole alteration, so an answer to stop asking holds for all later
    // records and for every kind of loss.
    TDataLossAnswers answers(FCursor);
    // Either way closes the cursor, here or below.
    if (restructure)
      RestructureTable(plan, answers);
    else
      RebuildAlteredIndexes(plan, answers);
  } catch (...) {
    FCursor.CloseCursor(false);
    throw;
  }
  FCursor.CloseCursor(false);
}

// ---- Restructuring ----

void TTableAlter::RestructureTable(const TAlterPlan& Plan, TDataLossAnswers& Answers) {
  TDataDirectory& directory = FCursor.DataDirectory();
  TDataCursor rebuilt(directory);
  const std::string rebuiltName = directory.GetTempDataTableName();
  rebuilt.SetTableName(rebuiltName);
  // Errors raised during the copy should name the table the caller knows, not the temporary one.
  rebuilt.SetErrorTableName(FCursor.ProperTableName());
  rebuilt.SetExclusive(true);
  // Has to be in force before the new table is created and opened, and lasts until this method
  // returns, so it also covers the replacement at the end.
  const TPasswordForAlteration password(FCursor.DataSession(), Plan.Encrypted, Plan.Password);
  // Stays false when an answer stops the copy. That is an ordinary end, unlike the exceptions
  // handled below.
  bool completed = false;
  // Tells the cleanup whether there is a new table to delete. If the creation itself throws, no
  // deletion is tried.
  bool created = false;
  try {
    TTableCreate(rebuilt).Run(Plan.LocaleID, Plan.UserMajorVersion, Plan.UserMinorVersion,
                              Plan.Encrypted, Plan.Password, Plan.Description, Plan.IndexPageSize,
                              Plan.BlobBlockSize, Plan.LastAutoIncID, &Plan.StopWords,
                              Plan.SpaceChars, Plan.IncludeChars, true, Plan.Fields,
                              Plan.NumberOfIndexes, Plan.Indexes, false);
    created = true;
    // Until RenumberFields the new table's fields are addressed by the
    // FieldNums the definitions carry.
    rebuilt.SetAlteringStructure(true);
    // The copy writes each record's old id into the new image itself, so the new table must not
    // hand out ids of its own.
    rebuilt.SetSuppressRecordIDs(true);
    // Copying existing records is not an insertion by the user, so triggers are not to run for it.
    rebuilt.SetSuppressTriggers(true);
    rebuilt.OpenCursor();
    rebuilt.SelectIndex(kPhysicalOrderSlot);
    completed = CopyRecordsRestructured(rebuilt, Answers);
    // A stopped copy skips this, since its table is about to be deleted.
    if (completed) {
      RenumberFields(rebuilt);
      // Ids handed out before are never handed out again.
      rebuilt.SetLastAutoIncID(std::max(rebuilt.LastAutoIncID(), Plan.LastAutoIncID));
      // With ids suppressed during the copy, the new table's id counter has to be taken over from
      // the old one.
      rebuilt.SetLastRecordID(FCursor.LastRecordID());
    }
    // Both tables must be closed before their files can be swapped or deleted.
    rebuilt.CloseCursor(false);
    FCursor.CloseCursor(false);
  } catch (...) {
    // The failure may have come before the new cursor was opened.
    if (rebuilt.IsOpen()) rebuilt.CloseCursor(false);
    FCursor.CloseCursor(false);
    if (created) {
      // An engine error from the deletion is dropped, so that the caller gets the one that made
      // the copy fail.
      try {
        directory.DeleteDataTable(rebuiltName);
      } catch (const EKolvexEngineError&) {
      }
    }
    throw;
  }
  if (!completed) {
    directory.DeleteDataTable(rebuiltName);
    return;
  }
  // Not undone on failure: a replacement that stops part-way is finished
  // from its journal.
  directory.ReplaceDataTable(rebuiltName, FCursor.TableName(),
                             !Plan.SuppressBackups && !directory.InMemory());
}

// Walks the old table by physical slot, builds each live record anew in the new layout and appends
// it. Returns false when an answer stops the copy and true at the end; errors other than a failed
// append are thrown.
bool TTableAlter::CopyRecordsRestructured(TDataCursor& Rebuilt, TDataLossAnswers& Answers) {
  const int32_t slots = FCursor.Table().PhysicalRecordsUsed();
  TProgressSteps progress(FCursor);
  // Two images of one record: source has the old table's layout and image the new one's. They are
  // reused for all records.
  std::vector<uint8_t> source(FCursor.RecordSize());
  std::vector<uint8_t> image(Rebuilt.RecordSize());
  std::vector<uint8_t> value;
  std::string context;
  // False when the answer to a lost value stops the copy.
  const auto copyValues = [&]() {
    // Driven by the old fields. A new field without an old counterpart is not visited and keeps
    // what InitRecord put into the image.
    for (uint16_t pos = 1; pos <= FCursor.FieldCount(); ++pos) {
      const TFieldDefinition& field = FCursor.GetFieldDefinitionByPos(pos);
      if (field.Hidden) continue;
      // Fields are paired by number, not by name or position. A definition that carries number 3
      // but stands first in the new list still receives old field 3's values, so renaming or
      // moving a field loses nothing.
      const TFieldDefinition* target = Rebuilt.GetFieldDefinition(field.FieldNum);
      if (target == nullptr) {
        // Asked before the value is looked at, so a deleted field is reported even for records
        // where it is blank.
        if (!Answers.GoOn(dlFieldDeletion, field.FieldName)) return false;
        continue;
      }
      bool blank = false;
      // Without a destination buffer, this call only finds out whether the field is blank.
      FCursor.GetField(pos, source.data(), nullptr, blank);
      if (blank) {
        // Written explicitly, so that a blank stays blank whatever InitRecord left in the new
        // field.
        Rebuilt.PutField(target->FieldNum, image.data(), nullptr, false, false);
        continue;
      }
      // Blobs are copied apart from the record image and never go through ConvertToField, so a
      // blob whose new field is of another type counts as a lost conversion.
      if (field.DataType == kDataTypeBlob) {
        if (target->DataType == kDataTypeBlob)
          CopyBlobValue(FCursor, pos, source.data(), Rebuilt, target->FieldNum, image.data());
        else if (!Answers.GoOn(dlFieldConversion, field.FieldName))
          return false;
        continue;
      }
      // The value is converted inside this buffer, so it must hold the larger of both forms: from
      // 20 bytes to 4, it has 20 plus the spare room. Filling it with zeros also removes the
      // previous value.
      value.assign(std::max(field.DataSize, target->DataSize) + kConversionRoom, 0);
      FCursor.GetField(pos, source.data(), value.data(), blank);
      // When a conversion fails and the answer is to go on, nothing is put, and the new field
      // keeps its initial content.
      if (ConvertToField(field.DataType, field.DataSize, field.DataDecimals, *target, value))
        Rebuilt.PutField(target->FieldNum, image.data(), value.data(), false, false);
      else if (!Answers.GoOn(dlFieldConversion, field.FieldName))
        return false;
    }
    return true;
  };

  for (int32_t slot = 1; slot <= slots; ++slot) {
    progress.Report(slot, slots);
    {
      // The inner block ends the hold on the old record before the new one is converted and
      // appended.
      TRecordHold record;
      // An exclusive table never reports a change.
      if (!FCursor.GetRecord(slot, true, kReadForward, record, true))
        FCursor.RaiseCursorError(KOLVEX_FILECORRUPT);
      if (record->Status() == kRecordDeleted) continue;
      // The smaller size bounds the copy, so neither buffer is overrun.
      std::memcpy(source.data(), record->Buffer(),
                  std::min(source.size(), static_cast<std::size_t>(record->Size())));
    }
    Rebuilt.InitRecord(image.data());
    bool goOn = true;
    try {
      goOn = copyValues();
      if (goOn) {
        // Carries the old record's id over to the new one.
        TDataCursor::PutRecordID(image.data(), TDataCursor::GetRecordID(source.data()));
        // Only a failed append is offered as a loss. Going on then leaves the whole record out of
        // the new table, whereas an error thrown by copyValues reaches the outer handler and ends
        // the alteration.
        try {
          Rebuilt.AppendRecord(image.data(), false, true, false, false, false);
        } catch (const std::exception&) {
          const TDataLossCause cause = CauseOf(std::current_exception(), context);
          goOn = Answers.GoOn(cause, cause == dlUnknown ? std::string() : context);
        }
      }
    } catch (...) {
      Rebuilt.CancelAllBlobs(image.data());
      throw;
    }
    // Done after every record, appended or not, because the next one reuses the image and must not
    // meet blobs opened for this one.
    Rebuilt.CancelAllBlobs(image.data());
    if (!goOn) return false;
  }
  // Also covers an empty table, for which the loop reports nothing.
  FCursor.DoProgress(100);
  return true;
}

// ---- Rebuilding indexes in place ----

void TTableAlter::ReplaceIndexSlot(uint8_t Slot, const TIndexDefinition& Definition) {
  TDataTable& table = FCursor.Table();
  // Every slot's pages go back to the free chain, the automatic primary
  // index's too, which deleting the slot would keep.
  if (const int32_t root = table.GetRootPageNumber(Slot); root != 0) {
    // The slot is selected under its old definition, so that its pages are freed as the index they
    // belong to. A root of 0 means there is no tree to free.
    FCursor.ReselectIndex(Slot);
    FCursor.FreeIndexPages(root);
  }
  // Mapping the key fields changes the definition, so it is done on a copy and the caller's stays
  // as given.
  TIndexDefinition stored = Definition;
  TTableDefinitionValidator(FCursor).MapIndexKeyFields(stored);
  table.SetIndexDefinition(Slot, stored);
  // The slot's description changed under the selection.
  FCursor.DropIndexDescriptions();
}

void TTableAlter::RebuildAlteredIndexes(const TAlterPlan& Plan, TDataLossAnswers& Answers) {
  TDataTable& table = FCursor.Table();
  const TTableDefinitionValidator validator(FCursor);
  // Read before slots are deleted and the count is set, because the steps below compare against
  // the table as it was.
  const uint8_t oldCount = table.IndexCount();
  std::vector<const TFieldDefinition*> newFields(Plan.Fields.begin(), Plan.Fields.end());

  TSlotSet changed;
  // Slot 0 exists beside the counted indexes, hence the inclusive bounds. From 2 indexes to 4,
  // slots 0 to 2 are compared and 3 and 4 are always built; from 4 to 2, slots 0 to 2 are compared
  // and 4 and 3 are deleted further down.
  for (int32_t slot = 0; slot <= std::min(oldCount, Plan.NumberOfIndexes); ++slot)
    if (validator.IndexDefinitionChanged(table.GetIndexDefinition(static_cast<uint8_t>(slot)),
                                         *Plan.Indexes[slot], newFields))
      changed.set(static_cast<std::size_t>(slot));
  for (int32_t slot = oldCount + 1; slot <= Plan.NumberOfIndexes; ++slot)
    changed.set(static_cast<std::size_t>(slot));
  // The keys of the text index depend on its word and character settings as well as on its
  // definition, so a change in any of them rebuilds it.
  const bool textChanged =
      !SameLocaleStringLists(Plan.LocaleID, &Plan.StopWords, &FCursor.TextStopWords().Strings()) ||
      Plan.SpaceChars != FCursor.TextSpaceChars() ||
      Plan.IncludeChars != FCursor.TextIncludeChars() ||
      validator.IndexDefinitionChanged(table.GetIndexDefinition(kTextIndexPos),
                                       *Plan.Indexes[kTextIndexPos], newFields);
  // The cheapest way: no index is touched, so neither a backup nor a pass over the records is
  // needed.
  if (oldCount == Plan.NumberOfIndexes && changed.none() && !textChanged) {
    StoreAlteredDefinitions(Plan);
    return;
  }

  // Must precede the first change to an index page. It stands outside the try, so a failed backup
  // is not followed by a restore.
  table.InternalBackupIndex(FCursor.DataDirectory());
  bool completed = false;
  std::vector<std::pair<int32_t, TSlotSet>> dropped;
  try {
    // Goes from the highest slot down, so that no deletion can affect the position of one still to
    // come.
    for (int32_t slot = oldCount; slot > Plan.NumberOfIndexes; --slot)
      FCursor.DeleteIndexByPos(static_cast<uint8_t>(slot), false, true);
    for (int32_t slot = 0; slot <= Plan.NumberOfIndexes; ++slot) {
      if (!changed.test(static_cast<std::size_t>(slot))) continue;
      ReplaceIndexSlot(static_cast<uint8_t>(slot), *Plan.Indexes[slot]);
      Plan.Indexes[slot]->IndexChanged = true;
    }
    if (textChanged) {
      ReplaceIndexSlot(kTextIndexPos, *Plan.Indexes[kTextIndexPos]);
      Plan.Indexes[kTextIndexPos]->IndexChanged = true;
      // Has to be set before the pass, which makes the text keys by these parameters.
      FCursor.SetTextIndexParams(&Plan.StopWords, Plan.SpaceChars, Plan.IncludeChars);
    }
    // BuildAlteredKeys takes its range of slots from the table's count, so the new count must be
    // in place before it runs.
    FCursor.SetIndexCount(Plan.NumberOfIndexes);
    completed = BuildAlteredKeys(changed, textChanged, Answers, dropped);
    if (completed) {
      // Each record comes with the slots that hold its keys, so that only those indexes are asked
      // to remove it.
      for (const auto& [recordNumber, keySlots] : dropped)
        FCursor.DropRecord(recordNumber, keySlots);
      StoreAlteredDefinitions(Plan);
    }
  } catch (...) {
    // An error from restoring is dropped here, and the one that stopped the rebuild is thrown on.
    try {
      FCursor.RestoreIndexBackup();
      FCursor.ReadTextIndexParams();
    } catch (...) {
    }
    throw;
  }
  if (!completed) {
    FCursor.RestoreIndexBackup();
    // The parameters set for the rebuild are not to be written at close.
    FCursor.ReadTextIndexParams();
    return;
  }
  // Reached only when every record has been handled and the definitions are stored; the other ways
  // out go through RestoreIndexBackup.
  table.InternalRestoreIndex(FCursor.DataDirectory(), true, Plan.SuppressBackups);
}

bool TTableAlter::BuildAlteredKeys(const TSlotSet& Changed, bool Text, TDataLossAnswers& Answers,
                                   std::vector<std::pair<int32_t, TSlotSet>>& Dropped) {
  TDataTable& table = FCursor.Table();
  std::vector<std::unique_ptr<TSlotTree>> trees;
  // These trees were not emptied and still hold their keys. With 3 indexes and only slot 1
  // changed, one tree is built and slots 0, 2 and 3 belong here.
  TSlotSet unchanged;
  // Fills all changed trees in one pass over the records. False means an answer stopped it, and
  // the caller must then put the index file back.
  for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
    if (Changed.test(static_cast<std::size_t>(slot)))
      trees.push_back(std::make_unique<TSlotTree>(table, static_cast<uint8_t>(slot), &FCursor));
    else
      unchanged.set(static_cast<std::size_t>(slot));
  }
  const int32_t slots = table.PhysicalRecordsUsed();
  TProgressSteps progress(FCursor);
  std::vector<uint8_t> image(FCursor.RecordSize());
  std::vector<uint8_t> key;
  std::string context;
  for (int32_t recordNum = 1; recordNum <= slots; ++recordNum) {
    progress.Report(recordNum, slots);
    {
      TRecordHold record;
      // An exclusive table never reports a change.
      if (!FCursor.GetRecord(recordNum, true, kReadForward, record, true))
        FCursor.RaiseCursorError(KOLVEX_FILECORRUPT);
      if (record->Status() == kRecordDeleted) continue;
      std::memcpy(image.data(), record->Buffer(),
                  std::min(image.size(), static_cast<std::size_t>(record->Size())));
    }
    // The slots that hold the record's keys so far.
    TSlotSet keySlots = unchanged;
    try {
      // Every unique key is checked before any is inserted, so that a key
      // violation leaves the record in no changed index.
      for (const auto& tree : trees) {
        // Indexes that allow duplicates cannot refuse a key here.
        if (!tree->Description.FKeyUnique) continue;
        // Key sizes differ from tree to tree, so the shared buffer is resized and cleared for
        // each.
        key.assign(tree->Description.FKeySize, 0);
        tree->Description.GetKeyValues(image.data(), key.data());
        const TTreeAnswer answer = tree->Tree->KeyExists(key.data());
        if (answer == TTreeAnswer::TableChanged) tree->Tree->RaiseCorruptError();
        // The record in the lower slot wins: if records 4 and 9 share a unique key, 4 is already
        // in the tree and 9 is reported.
        if (answer == TTreeAnswer::Yes) tree->Tree->RaiseKeyViolation();
      }
      for (const auto& tree : trees) {
        key.assign(tree->Description.FKeySize, 0);
        tree->Description.GetKeyValues(image.data(), key.data());
        tree->Tree->InsertKey(key.data(), recordNum);
        // Set only after the insertion succeeded. If the third tree fails, the set names the
        // unchanged slots and the first two, which is where the record's keys really are.
        keySlots.set(tree->Slot);
      }
      if (Text) FCursor.RebuildTextIndexKeys(image.data());
    } catch (const std::exception&) {
      const TDataLossCause cause = CauseOf(std::current_exception(), context);
      // Only a key violation is told apart here; any other failure is reported as unknown and
      // without a name.
      const bool keyViolation = cause == dlKeyViolation;
      if (!Answers.GoOn(keyViolation ? dlKeyViolation : dlUnknown,
                        keyViolation ? context : std::string()))
        return false;
      // The record is merely noted, and the caller drops it after the pass.
      Dropped.emplace_back(recordNum, keySlots);
    }
  }
  FCursor.DoProgress(100);
  return true;
}

// ---- Definitions and header ----

void TTableAlter::StoreAlteredDefinitions(const TAlterPlan& Plan) {
  TDataTable& table = FCursor.Table();
  const TTableDefinitionValidator validator(FCursor);
  // The list counts from 0 and table positions from 1. The caller has made sure that both have the
  // same number of fields.
  for (std::size_t i = 0; i < Plan.Fields.size(); ++i)
    table.UpdateFieldDefinitionByPos(static_cast<int32_t>(i + 1), *Plan.Fields[i]);
  for (int32_t slot = 0; slot <= Plan.NumberOfIndexes; ++slot) {
    // Mapped on a copy, as in ReplaceIndexSlot, to leave the caller's definition alone.
    TIndexDefinition stored = *Plan.Indexes[slot];
    validator.MapIndexKeyFields(stored);
    table.UpdateIndexDefinition(static_cast<uint8_t>(slot), stored);
  }
  // On this path the locale, encryption, password and sizes equal the table's, or it would have
  // been restructured. What can really change here is the user version, the description and the
  // automatic increment.
  table.UpdateDataHeader(Plan.LocaleID, Plan.UserMajorVersion, Plan.UserMinorVersion,
                         Plan.Encrypted, Plan.Password, Plan.Description, Plan.IndexPageSize,
                         Plan.BlobBlockSize, Plan.LastAutoIncID);
}

// ---- Renumbering ----

void TTableAlter::RenumberFields(TDataCursor& Cursor) {
  // Gives the fields of the new table their positions as numbers. Indexes go first, while the
  // fields still carry the numbers their keys refer to: if the field in position 1 carries 3, an
  // index on 3 must come to name 1 before that 3 is gone.
  TDataTable& table = Cursor.Table();
  const TTableDefinitionValidator validator(Cursor);
  const auto renumberIndex = [&](uint8_t Slot) {
    TIndexDefinition definition = table.GetIndexDefinition(Slot);
    validator.MapIndexKeyFields(definition);
    table.UpdateIndexDefinition(Slot, definition);
  };
  for (int32_t slot = 0; slot <= table.IndexCount(); ++slot)
    renumberIndex(static_cast<uint8_t>(slot));
  renumberIndex(kTextIndexPos);
  for (int32_t pos = 1; pos <= table.FieldCount(); ++pos) {
    // Changed on a copy and written back through the table.
    TFieldDefinition field = *table.GetFieldDefinitionByPos(pos);
    field.FieldNum = static_cast<uint16_t>(pos);
    table.UpdateFieldDefinitionByPos(pos, field);
  }
  // The selected index's key description names fields by their numbers:
  // loaded again once both sides are renumbered.
  if (Cursor.IndexDescription().IsIndexSelected()) Cursor.ReselectIndex(Cursor.IndexPos());
}

void TDataCursor::AlterTable(
    int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
    bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
    const std::vector<std::string>* NewTextIndexStopWords, const TCharSet& NewTextIndexSpaceChars,
    const TCharSet& NewTextIndexIncludeChars, bool SuppressBackups, bool SendProgress,
    bool SendDataLost, std::span<TFieldDefinition* const> FieldDefinitions, uint8_t NumberOfIndexes,
    std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions) {
  // A remote cursor hands the whole request to the server, so none of Run's checks are made on
  // this side.
  if (IsRemote()) {
    TRemoteTableMaintenance(*this).AlterTable(
        NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
        NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID,
        NewTextIndexStopWords, NewTextIndexSpaceChars, NewTextIndexIncludeChars, SuppressBackups,
        SendProgress, SendDataLost, FieldDefinitions, NumberOfIndexes, IndexDefinitions);
    return;
  }
  TTableAlter(*this).Run(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                         NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                         NewLastAutoIncID, NewTextIndexStopWords, NewTextIndexSpaceChars,
                         NewTextIndexIncludeChars, SuppressBackups, SendProgress, SendDataLost,
                         FieldDefinitions, NumberOfIndexes, IndexDefinitions);
}

}  // namespace kolvex
