// TTableUpgrade: the upgrade of a table of an older version (0 to 5) to the
// current one.
//
// Converts the closed table (exclusive, writable; an open transaction is
// committed first) of an older version (0 to 5) to the current one. The
// three new files are written beside the old ones and replace them
// together once complete; the old ones stay under the upgrade extensions.
// The repair (TTableRepairRun, FixBlobSignatures) then builds the indexes,
// counts the records and signs the BLOB chains. A table at the current
// version or a newer one is only logged about. An
// encrypted table needs its stored password among the session's (asked
// for through the password callback; KOLVEX_NOTSUFFTABLERIGHTS without).
// A damaged old table raises KOLVEX_FILECORRUPT, KOLVEX_INDEXCORRUPT or
// KOLVEX_MEMOCORRUPT, a minimum, maximum or default the table's locale
// cannot read KOLVEX_INVALIDVCHKSTRUCT; any failure leaves the table as it
// was. Logs and steps through the cursor's callbacks, which are removed
// afterwards. The cursor's UpgradeTable forwards here; its SendProgress and
// SendLog matter only to a remote session.
//
// Lifetime: an upgrade is made over the user's closed cursor for one Run, on
// the cursor's thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/text/data_locale.h"

namespace kolvex {

class TDataCursor;

class TTableUpgrade {
 public:
  explicit TTableUpgrade(TDataCursor& Cursor) : FCursor(Cursor) {}

  void Run();

  // A field's minimum, maximum or default text of an older table in the
  // engine's fixed form, read with the table locale's formats Locale: dates,
  // times and timestamps (DATE, TIME and NOW become CURRENT_DATE,
  // CURRENT_TIME and CURRENT_TIMESTAMP; a text that reads as none stays),
  // floats and BCD values (EConvertError when unreadable); other types and
  // empty texts unchanged.
  static std::string UpgradeValueText(const std::string& Text, uint8_t DataType,
                                      const TLocaleSettings& Locale);

 private:
  TDataCursor& FCursor;
};

}  // namespace kolvex
