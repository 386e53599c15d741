/*
 * Turns an engine error code and a context of names into message text and into the exception that
 * carries both. One constant table, sorted by code, holds each error's symbolic name, message
 * pattern and placeholder kinds; the message formatter and the name lookup both search it through
 * FindError. The exception's constructor runs the formatter first and then keeps the context's
 * parts as fields. A second table names request codes. The last two functions go the other way,
 * from errno or a caught exception to an engine code. The tables never change at run time, so no
 * call depends on an earlier one.
 */
#include "engine/core/base/engine_error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace kolvex {
namespace {

// What fills one placeholder of a message, in the order the message shows them.
enum class P : uint8_t {
  // Has to stay first: it is the value 0, which the argument slots a table row leaves out are
  // initialised to. Such a slot gives empty text.
  None,
  Table,
  Database,
  Field,
  Index,
  User,
  Remote,
  Message,
  Procedure,
  Event,
  Line,
  Column,
  SessionID,
  // The one kind whose value comes from the separate OSErrorNumber argument; the others read the
  // context.
  OSError,
  // The context's message after " - ", when there is one: what a message
  // of its own text adds about where the fault lies.
  Detail,
};

// One error. Args is read from left to right, one slot for each placeholder in Text, so the two
// must agree in number and order. For 9729, "index '%s' of the table '%s'" goes with {Index,
// Table}; swapping the slots would still compile and would print the names in each other's place.
struct TErrorEntry {
  // The search key: unique, and ascending from row to row.
  uint16_t Code;
  const char* Name;     // symbolic name, "" for none
  const char* Text;     // message with "%s"/"%u" placeholders; nullptr: no text of its own
  // Four slots are what the longest pattern takes: 10051 shows table, message, line and column. A
  // pattern with a fifth placeholder needs a longer array, or its last "%s" is printed as it
  // stands.
  std::array<P, 4> Args;
};

// A new row goes in at its place by code, not at the end. The letter after "%" does not choose the
// formatting, the kind in Args does: 10023 speaks of a field number but prints the context's
// FieldName as text. Where "%s%s" closes a pattern, as in 8961, the second one is a Detail that
// brings its own separator, so no space or dash is written between them.
constexpr TErrorEntry kErrorTable[] = {
    {KOLVEX_NONE, "KOLVEX_NONE", nullptr, {}},
    {8705, "KOLVEX_BOF", "Beginning of table '%s' unexpectedly encountered", {P::Table}},
    {8706, "KOLVEX_EOF", "End of table '%s' unexpectedly encountered", {P::Table}},
    {8708, "KOLVEX_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {P::Table}},
    {8709, "KOLVEX_NOCURRREC", "No current record in the table '%s'", {P::Table}},
    {8710, "KOLVEX_RECNOTFOUND", "Record not found in the table '%s'", {P::Table}},
    {8711, "KOLVEX_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {P::Table}},
    {8961, "KOLVEX_HEADERCORRUPT", "Header information corrupt in the table '%s'%s", {P::Table, P::Detail}},
    {8962, "KOLVEX_FILECORRUPT", "Data record buffers corrupt in the table '%s'%s", {P::Table, P::Detail}},
    {8963, "KOLVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {P::Table}},
    {8965, "KOLVEX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {P::Table}},
    {9217, "KOLVEX_READERR", "Error reading from the table or backup file '%s'", {P::Table}},
    {9218, "KOLVEX_WRITEERR", "Error writing to the table or backup file '%s'", {P::Table}},
    {9477, "KOLVEX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {P::Table}},
    {9479, "KOLVEX_TABLEFULL", "The table '%s' is full and cannot contain any more data", {P::Table}},
    {9480, "KOLVEX_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {P::Database}},
    {9482, "KOLVEX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {P::Table}},
    {9487, "KOLVEX_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {P::Table}},
    {9492, "KOLVEX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {P::Table}},
    {9494, "KOLVEX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {P::Table}},
    {9498, "KOLVEX_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {P::Table}},
    {9729, "KOLVEX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {P::Index, P::Table}},
    {9730, "KOLVEX_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {P::Field, P::Table}},
    {9731, "KOLVEX_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {P::Field, P::Table}},
    {9732, "KOLVEX_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {P::Field, P::Table}},
    {9985, "KOLVEX_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {P::Field, P::Table}},
    {9993, "KOLVEX_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {P::Table}},
    {9998, "KOLVEX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {P::Table}},
    {10000, "KOLVEX_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {P::Field, P::Table}},
    {10006, "KOLVEX_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {P::Field, P::Table}},
    {10010, "KOLVEX_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {P::Table}},
    {10015, "KOLVEX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {P::Table}},
    {10022, "KOLVEX_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {P::Index, P::Table}},
    {10023, "KOLVEX_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {P::Field, P::Index, P::Table}},
    {10026, "KOLVEX_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {P::Index, P::Table}},
    {10027, "KOLVEX_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {P::Index, P::Table}},
    {10029, "KOLVEX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {P::Table}},
    {10030, "KOLVEX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {P::Table}},
    {10031, "KOLVEX_TABLEOPEN", "The table '%s' is already in use", {P::Table}},
    {10038, "KOLVEX_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {P::Field, P::Table}},
    {10050, "KOLVEX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {P::Table}},
    {10051, "KOLVEX_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {P::Table, P::Message, P::Line, P::Column}},
    {10221, "KOLVEX_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {P::Database}},
    {10222, "KOLVEX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {P::Database}},
    {10223, "KOLVEX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {P::Database}},
    {10224, "KOLVEX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {P::Database}},
    {10225, "KOLVEX_READLOCK", "Cannot read lock the table '%s'", {P::Table}},
    {10226, "KOLVEX_READUNLOCK", "Cannot read unlock the table '%s'", {P::Table}},
    {10227, "KOLVEX_WRITELOCK", "Cannot write lock the table '%s'", {P::Table}},
    {10228, "KOLVEX_WRITEUNLOCK", "Cannot write unlock the table '%s'", {P::Table}},
    {10229, "KOLVEX_TRANSLOCK", "Transaction cannot lock the database '%s'", {P::Database}},
    {10230, "KOLVEX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {P::Database}},
    {10241, "KOLVEX_LOCKED", "Cannot lock the table '%s'", {P::Table}},
    {10242, "KOLVEX_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {P::Table}},
    {10243, "", "Cannot lock the session (ID: %u)", {P::SessionID}},
    {10253, "KOLVEX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {P::Table}},
    {10258, "KOLVEX_RECLOCKFAILED", "Cannot lock record in the table '%s'", {P::Table}},
    {10498, "KOLVEX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {P::Table}},
    {10753, "KOLVEX_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {P::Field, P::Table}},
    {11010, "KOLVEX_OSENOENT", "Table or backup file '%s' does not exist", {P::Table}},
    {11012, "KOLVEX_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {P::Table}},
    {11013, "KOLVEX_OSEACCES", "Access denied to table or backup file '%s'", {P::Table}},
    {11014, "KOLVEX_OSEBADF", "Invalid operating system file handle for the table '%s'", {P::Table}},
    {11016, "KOLVEX_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "KOLVEX_OSENODEV", "Access denied to logical operating system device for the table '%s'", {P::Table}},
    {11025, "KOLVEX_OSENOTSAM", "The table or backup file '%s' has been moved", {P::Table}},
    {11047, "KOLVEX_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {P::OSError, P::Table}},
    {11276, "KOLVEX_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {P::Remote}},
    {11277, "KOLVEX_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {P::Remote}},
    {11279, "KOLVEX_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {P::Message, P::Remote}},
    {11280, "KOLVEX_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {P::Remote}},
    {11281, "KOLVEX_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {P::Remote}},
    {11282, "KOLVEX_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {P::Remote}},
    {11283, "KOLVEX_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {P::Remote}},
    {11284, "KOLVEX_REMOTECALLBACK", nullptr, {}},
    {11285, "KOLVEX_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {P::Remote}},
    {11286, "KOLVEX_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {P::Remote}},
    {11287, "KOLVEX_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {P::Remote}},
    {11288, "KOLVEX_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {P::User, P::Database, P::Remote}},
    {11289, "KOLVEX_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {P::User, P::Remote}},
    {11290, "KOLVEX_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "KOLVEX_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {P::User, P::Remote}},
    {11292, "KOLVEX_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {P::User, P::Remote}},
    {11293, "KOLVEX_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "KOLVEX_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {P::Database, P::Remote}},
    {11295, "KOLVEX_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {P::Database, P::Remote}},
    {11296, "KOLVEX_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "KOLVEX_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {P::User, P::Database, P::Remote}},
    {11298, "KOLVEX_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {P::User, P::Database, P::Remote}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300, "", "The procedure '%s' does not exist on the database server at '%s'", {P::Procedure, P::Remote}},
    {11301, "", "The procedure '%s' already exists on the database server at '%s'", {P::Procedure, P::Remote}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303, "", "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {P::User, P::Procedure, P::Remote}},
    {11304, "", "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {P::User, P::Procedure, P::Remote}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306, "", "The event '%s' does not exist on the database server at '%s'", {P::Event, P::Remote}},
    {11307, "", "The event '%s' already exists on the database server at '%s'", {P::Event, P::Remote}},
    {11308, "KOLVEX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {P::Remote}},
    {11309, "KOLVEX_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {P::Table, P::Message}},
    {11310, "KOLVEX_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {P::Table, P::Message}},
    {11312, "KOLVEX_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {P::Table, P::Message}},
    {11313, "KOLVEX_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {P::Table, P::Message}},
    {11314, "KOLVEX_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {P::Table, P::Message}},
    {11315, "", "An error occurred during a transaction trigger on the database '%s' - %s", {P::Database, P::Message}},
    {11949, "KOLVEX_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {P::Message, P::Line, P::Column}},
    {11950, "KOLVEX_SQLEXEC", "SQL execution error - %s", {P::Message}},
    {12035, "KOLVEX_OLDVERSION", "The table '%s' is not the correct version", {P::Table}},
    {12036, "KOLVEX_BADSIGNATURE", "The table or backup file '%s' is not valid", {P::Table}},
    {12292, "KOLVEX_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {P::Field, P::Index, P::Table}},
    {13060, "KOLVEX_TABLEEXISTS", "The table '%s' already exists", {P::Table}},
    {15001, "KOLVEX_COMPRESS", "Error compressing data", {}},
    {15002, "KOLVEX_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "KOLVEX_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {P::Table}},
};

// Compares each row with the one before it, which is why the loop starts at 1. The test is >=, not
// >, so a repeated code fails as well as a misplaced one: 8705 followed by 8705 gives false.
constexpr bool IsSortedByCode() {
  for (std::size_t i = 1; i < std::size(kErrorTable); ++i)
    if (kErrorTable[i - 1].Code >= kErrorTable[i].Code) return false;
  return true;
}
// Makes a misplaced row a build error. Without it the binary search could step past a row that is
// there, and the error would show the unknown-error text and an empty name.
static_assert(IsSortedByCode(), "the error table is searched by binary search");

// Pairs a request code with its symbolic name. Unlike an error row it has no message, so it serves
// name lookup only.
struct TRequestEntry {
  uint16_t Code;
  const char* Name;
};

// The codes have gaps, so a code is not an index into the table. The rows stand in ascending
// order, but nothing relies on it: the lookup walks them from the start and takes the first match.
constexpr TRequestEntry kRequestTable[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
};
// Pins the number of rows, so a row that is dropped or added by accident stops the build. Change
// the number together with the table.
static_assert(std::size(kRequestTable) == 153);

// Shown for a code without a row and also for a row without text, so this message alone does not
// tell whether the code is known.
constexpr std::string_view kUnknownErrorText = "An unknown error occurred";

// Binary search by code, nullptr when the code has no row. The result points into the constant
// table: it stays valid for the whole run and is not to be freed.
const TErrorEntry* FindError(uint16_t Code) {
  const auto* end = std::end(kErrorTable);
  // Gives the first row whose code is not below Code, which need not be an equal one. 8707 has no
  // row, so the search stops at 8708; a code above 15878, the last one, gives end.
  const auto* it = std::lower_bound(std::begin(kErrorTable), end, Code,
                                    [](const TErrorEntry& e, uint16_t c) { return e.Code < c; });
  // The test against end comes first because end must not be dereferenced. The comparison then
  // rejects a mere neighbour, so that 8707 does not get the text of 8708.
  return (it != end && it->Code == Code) ? it : nullptr;
}

// The engine keeps paths with "\" between folders, whichever delimiter its
// caller wrote; a message shows them as the platform writes them.
std::string PlatformPath(std::string Path) {
  // Path is the function's own copy, so the caller's string keeps its backslashes. Every backslash
  // is replaced, not just the last: "data\sales\orders" becomes "data/sales/orders", and a name
  // without one comes back unchanged.
  std::replace(Path.begin(), Path.end(), '\\', '/');
  return Path;
}

// Gives the text for one placeholder. A context field that was left empty gives an empty string,
// so the message then shows '' where the name would be; nothing is reported for it. A new kind
// needs a case here as well as its enumerator, or it prints as nothing.
std::string PlaceholderText(P Kind, const TErrorContext& Context, int32_t OSErrorNumber) {
  switch (Kind) {
    // Table and database names can be paths, so these two kinds alone go through PlatformPath. The
    // kinds below are copied as they are, and a backslash in a user name or a message text stays a
    // backslash.
    case P::Table: return PlatformPath(Context.TableName);
    case P::Database: return PlatformPath(Context.DatabaseName);
    case P::Field: return Context.FieldName;
    case P::Index: return Context.IndexName;
    case P::User: return Context.UserName;
    case P::Remote: return Context.RemoteName;
    case P::Message: return Context.Message;
    case P::Procedure: return Context.ProcedureName;
    case P::Event: return Context.EventName;
    // Numbers are shown as unsigned 32-bit values.
    case P::Line: return std::to_string(static_cast<uint32_t>(Context.Line));
    case P::Column: return std::to_string(static_cast<uint32_t>(Context.Column));
    case P::SessionID: return std::to_string(static_cast<uint32_t>(Context.SessionID));
    // The cast decides how a negative number looks: -1 is shown as 4294967295. Line, column and
    // session numbers follow the same rule.
    case P::OSError: return std::to_string(static_cast<uint32_t>(OSErrorNumber));
    // The separator belongs to the value, not to the pattern, so a message without detail ends
    // right after the table name. With the message "bad page" the text ends in "'orders' - bad
    // page", with an empty one in "'orders'".
    case P::Detail: return Context.Message.empty() ? std::string() : " - " + Context.Message;
    // Leaves the switch for the empty result below. With every kind listed and no default, a
    // compiler that warns about switches over enums can point at a kind that has no case.
    case P::None: break;
  }
  return {};
}

}  // namespace

// Builds the message in one pass over the pattern, copying plain characters and putting a context
// value in for each placeholder. Inserted text is not scanned again, so a table named "%s" shows
// up as exactly that and uses up no argument. Code 9729 with index "ByName" and table "orders"
// gives "Duplicate key found in the index 'ByName' of the table 'orders'".
std::string FormatErrorMessage(uint16_t ErrorCode, const TErrorContext& Context,
                               int32_t OSErrorNumber) {
  const TErrorEntry* entry = FindError(ErrorCode);
  // Two cases end here: a code with no row, and a row whose Text is nullptr, as for code 0 and
  // 11284. The null test on entry has to come first, since the second test reads through it.
  if (entry == nullptr || entry->Text == nullptr) return std::string(kUnknownErrorText);

  std::string result;
  // The slot the next placeholder takes. It moves on by one at each substitution, which is what
  // ties the order of Args to the order in the pattern.
  std::size_t next_arg = 0;
  for (const char* c = entry->Text; *c != '\0'; ++c) {
    // Reading c[1] stays inside the string: when c[0] is '%', the next character is at worst the
    // terminator, which matches neither letter. A '%' followed by anything else is copied as plain
    // text. The bound on next_arg keeps the index inside Args even if a pattern has more
    // placeholders than slots.
    if (c[0] == '%' && (c[1] == 's' || c[1] == 'u') && next_arg < entry->Args.size()) {
      result += PlaceholderText(entry->Args[next_arg++], Context, OSErrorNumber);
      // Steps from '%' to its letter, and the loop's own increment then steps past the letter.
      // Without this line the letter would be copied too, and '%s' for "orders" would read
      // 'orderss'.
      ++c;
    } else {
      result += *c;
    }
  }
  // The limit applies to the finished text, so long names can push the end of the pattern out of
  // the message. The test is needed because resize on a shorter string would lengthen it with null
  // characters.
  if (result.size() > kMaxErrorStringLength) result.resize(kMaxErrorStringLength);
  return result;
}

// Gives the symbolic name of an error code. An empty result has two meanings, a code without a row
// and a row without a name, such as 10243. Code 0 has a row and gives "KOLVEX_NONE", and 11284
// gives its name although it has no message text.
std::string TranslateErrorConstant(uint16_t Value) {
  const TErrorEntry* entry = FindError(Value);
  // The returned string is built from a character pointer, so Name must never be nullptr in the
  // table. That is why a row without a name holds "", while a row without text may hold nullptr.
  return entry ? entry->Name : "";
}

// Gives the name of a request code by walking the table, with no need for sorted rows. Zero is a
// real request here, "REQUEST_CONNECTPARAMS", not a mark for none.
std::string TranslateRequestConstant(uint16_t Value) {
  for (const auto& entry : kRequestTable)
    if (entry.Code == Value) return entry.Name;
  // Reached for codes that fall in a gap, such as 2, and for those above the last row, 1360.
  return "";
}

namespace {

// Puts the code in front of the message, so that it can be read even when the message is the
// unknown-error text. This happens after FormatErrorMessage has applied its length limit, so the
// whole text can be longer than kMaxErrorStringLength.
std::string ExceptionText(uint16_t Code, const std::string& Message) {
  return "Kolvex Engine Error # " + std::to_string(Code) + " " + Message;
}

}  // namespace

// The base class is initialised first, with the complete text, so the message is fixed before the
// fields are filled. The fields then let a handler read the parts without taking the text apart.
// They hold the context's values unchanged: a table "data\orders" keeps its backslash in
// ErrorTableName while the text shows "data/orders". ErrorMessage is the context's own message,
// not the formatted one, and SocketErrorNumber is stored but does not appear in the text.
EKolvexEngineError::EKolvexEngineError(uint16_t Code, const TErrorContext& Context,
                                       int32_t OSErrorNumber, int32_t SocketErrorNumber)
    : EDatabaseError(ExceptionText(Code, FormatErrorMessage(Code, Context, OSErrorNumber))),
      ErrorCode(Code),
      ErrorRemoteName(Context.RemoteName),
      ErrorUserName(Context.UserName),
      ErrorDatabaseName(Context.DatabaseName),
      ErrorTableName(Context.TableName),
      ErrorFieldName(Context.FieldName),
      ErrorIndexName(Context.IndexName),
      ErrorMessage(Context.Message),
      ErrorProcedureName(Context.ProcedureName),
      ErrorEventName(Context.EventName),
      ErrorLine(Context.Line),
      ErrorColumn(Context.Column),
      OSErrorCode(OSErrorNumber),
      SocketErrorCode(SocketErrorNumber) {}

// Maps errno to an engine code, many values to one, so the exact cause cannot be recovered from
// the result. Whoever needs it has to carry the errno along, for instance as the OSErrorNumber of
// the exception. Zero is not treated as success: it falls to the default and gives
// KOLVEX_OSUNKNOWN, so the call makes sense only after a failure.
uint16_t OSErrorToEngineCode(int Errno) {
  switch (Errno) {
    case ENOENT:
    // Some part of the path in front of the last name is not a directory, so a file of that path
    // cannot exist either.
    case ENOTDIR:
      return KOLVEX_OSENOENT;
    // EMFILE is the limit of the process and ENFILE that of the whole system; callers see the same
    // code for both.
    case EMFILE:
    case ENFILE:
      return KOLVEX_OSEMFILE;
    // The widest group: besides missing permission it takes in a read-only file system, a name
    // already taken, a directory where a file was expected, a loop of symbolic links and a file in
    // use. A handler therefore cannot read the result as a matter of permissions alone.
    case EACCES:
    case EPERM:
    case EROFS:
    // A create that insists on a new file fails with this when the name is taken. It is reported
    // as denied access, not as KOLVEX_TABLEEXISTS.
    case EEXIST:
    case EISDIR:
    case ELOOP:
    case EBUSY:
    case ETXTBSY:
    // POSIX lets a non-waiting record lock that meets another holder fail with either EAGAIN or
    // EACCES, so the two share a result. On Linux EWOULDBLOCK has the same value as EAGAIN; a case
    // of its own would be a duplicate label.
    case EAGAIN:
      return KOLVEX_OSEACCES;
    case EBADF:
      return KOLVEX_OSEBADF;
    case ENOMEM:
    // A bad buffer address is reported as lack of memory. The message of that code has no
    // placeholders, so it names neither the file nor the errno.
    case EFAULT:
      return KOLVEX_OSENOMEM;
    // The device does not exist or does not answer, as opposed to a missing file on a working one.
    case ENODEV:
    case ENXIO:
      return KOLVEX_OSENODEV;
    // Set by a rename or hard link whose two paths lie on different file systems.
    case EXDEV:
      return KOLVEX_OSENOTSAM;
    // Takes everything not listed, a full disk (ENOSPC) and an I/O error (EIO) among them. The
    // message for this code is the one that prints the operating system's number, so the errno
    // should reach the exception as OSErrorNumber; otherwise the text does not say which error it
    // was.
    default:
      return KOLVEX_OSUNKNOWN;
  }
}

// Reduces any standard exception to one engine code. Only the code survives: the names, line
// numbers and OS error of an engine error have to be read from the exception itself.
uint16_t ConvertExceptionToCode(const std::exception& E) {
  // The pointer form of dynamic_cast gives nullptr for another type instead of throwing. It goes
  // by the real type of the object behind the reference, so a class derived from
  // EKolvexEngineError keeps its code too.
  if (const auto* engine_error = dynamic_cast<const EKolvexEngineError*>(&E))
    return engine_error->ErrorCode;
  // Every other exception ends here, std::bad_alloc included: it is not turned into
  // KOLVEX_OSENOMEM. The result is never taken from the exception's text.
  return KOLVEX_OSUNKNOWN;
}

}  // namespace kolvex
