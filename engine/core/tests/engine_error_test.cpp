/*
 * Pins down the texts, constant names and exceptions through which the engine reports errors. A
 * table of codes is run through FormatErrorMessage and TranslateErrorConstant with a context whose
 * fields hold markers; further cases cover unknown codes, optional parts, the length cut and path
 * delimiters. The RaiseErrorTest cases go through TDataEngine::RaiseError instead, which turns
 * code and context into an EKolvexEngineError and also leaves both on the engine as
 * FLastErrorNumber and FLastError. An operating system number travels apart from the context:
 * OSError stores it on the engine and the next RaiseError uses it up.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/process/data_engine.h"
#include "engine/core/base/engine_error.h"

namespace kolvex {
namespace {

// Each context field carries its own marker, so an expected text shows which
// field fills which placeholder, and in what order.
TErrorContext MarkedContext() {
  TErrorContext context;
  // Angle brackets occur nowhere in the fixed message texts, so a marker in an output can only
  // have come from its field.
  context.RemoteName = "<remote>";
  context.UserName = "<user>";
  context.DatabaseName = "<database>";
  context.TableName = "<table>";
  context.FieldName = "<field>";
  context.IndexName = "<index>";
  context.Message = "<message>";
  context.ProcedureName = "<procedure>";
  context.EventName = "<event>";
  context.Line = 7;
  // Minus one wraps to 2^32 - 1 = 4294967295, which ties the expected text to a 32-bit conversion;
  // a signed print would give -1 and fail both rows.
  context.Column = -1;  // printed as an unsigned number
  // Shows up in the row for code 10243 alone, as "(ID: 42)".
  context.SessionID = 42;
  return context;
}

// One row of the table: a code together with what the two lookup functions must give for it.
struct TExpectedError {
  uint16_t Code;
  // Empty for a code that has a message but no constant name, such as 10243 or 11299;
  // TranslateErrorConstant must then give an empty result too.
  const char* Name;
  const char* Text;  // with the markers of MarkedContext; the OS number is 28
};

// Numbers and texts are written out as literals instead of being taken from the KOLVEX_ constants,
// so the test does not silently follow a constant that is renumbered or a message that is
// reworded. A code is covered by having a row here. Placeholders follow the wording and not the
// order of the context's fields: 9729 names the index before the table, and 11288 runs user,
// database, remote. Some texts, such as 15001, take no field at all.
constexpr TExpectedError kEveryError[] = {
    {8705, "KOLVEX_BOF", "Beginning of table '<table>' unexpectedly encountered"},
    {8706, "KOLVEX_EOF", "End of table '<table>' unexpectedly encountered"},
    {8708, "KOLVEX_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '<table>'"},
    {8709, "KOLVEX_NOCURRREC", "No current record in the table '<table>'"},
    {8710, "KOLVEX_RECNOTFOUND", "Record not found in the table '<table>'"},
    {8711, "KOLVEX_ENDOFBLOB", "End of BLOB field in the table '<table>' reached prematurely"},
    {8961, "KOLVEX_HEADERCORRUPT", "Header information corrupt in the table '<table>' - <message>"},
    {8962, "KOLVEX_FILECORRUPT", "Data record buffers corrupt in the table '<table>' - <message>"},
    {8963, "KOLVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '<table>'"},
    {8965, "KOLVEX_INDEXCORRUPT", "Index page buffers corrupt in the table '<table>'"},
    {9217, "KOLVEX_READERR", "Error reading from the table or backup file '<table>'"},
    {9218, "KOLVEX_WRITEERR", "Error writing to the table or backup file '<table>'"},
    {9477, "KOLVEX_RECTOOBIG", "Maximum record size exceeded in the table '<table>'"},
    {9479, "KOLVEX_TABLEFULL", "The table '<table>' is full and cannot contain any more data"},
    {9480, "KOLVEX_DATABASEFULL", "The database '<database>' is full and cannot contain any more tables"},
    {9482, "KOLVEX_INTERNALLIMIT", "Too many filters defined for the table '<table>'"},
    {9487, "KOLVEX_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '<table>'"},
    {9492, "KOLVEX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '<table>'"},
    {9494, "KOLVEX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '<table>'"},
    {9498, "KOLVEX_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '<table>'"},
    {9729, "KOLVEX_KEYVIOL", "Duplicate key found in the index '<index>' of the table '<table>'"},
    {9730, "KOLVEX_MINVALERR", "The value for the field '<field>' in the table '<table>' is below the minimum allowable value"},
    {9731, "KOLVEX_MAXVALERR", "The value for the field '<field>' in the table '<table>' is above the maximum allowable value"},
    {9732, "KOLVEX_REQDERR", "A value must be provided for the field '<field>' in the table '<table>'"},
    {9985, "KOLVEX_OUTOFRANGE", "Invalid field number or name '<field>' specified for the table '<table>'"},
    {9993, "KOLVEX_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '<table>' and cannot be added again"},
    {9998, "KOLVEX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '<table>' specified"},
    {10000, "KOLVEX_INVALIDFLDTYPE", "Invalid field definition specified for the field '<field>' in the table '<table>'"},
    {10006, "KOLVEX_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '<field>' in the table '<table>'"},
    {10010, "KOLVEX_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '<table>'"},
    {10015, "KOLVEX_INVALIDPASSWORD", "Password provided for the table '<table>' is invalid"},
    {10022, "KOLVEX_INVALIDINDEXNAME", "Invalid secondary index name '<index>' specified for the table '<table>'"},
    {10023, "KOLVEX_INVALIDIDXDESC", "Invalid field number '<field>' specified in the index '<index>' for the table '<table>'"},
    {10026, "KOLVEX_INVALIDKEY", "Invalid key size specified in the index '<index>' for the table '<table>'"},
    {10027, "KOLVEX_INDEXEXISTS", "The secondary index '<index>' already exists for the table '<table>'"},
    {10029, "KOLVEX_INVALIDBLOBLEN", "Invalid BLOB length in the table '<table>'"},
    {10030, "KOLVEX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '<table>' specified"},
    {10031, "KOLVEX_TABLEOPEN", "The table '<table>' is already in use"},
    {10038, "KOLVEX_INVALIDFIELDNAME", "Invalid or duplicate field name '<field>' specified for the table '<table>'"},
    {10050, "KOLVEX_NOSUCHFILTER", "Invalid filter handle specified for the table '<table>'"},
    {10051, "KOLVEX_INVALIDFILTER", "Filter error for the table '<table>' - <message> at line 7, column 4294967295"},
    {10221, "KOLVEX_LOCKREADLOCK", "Cannot read lock the lock file for the database '<database>'"},
    {10222, "KOLVEX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '<database>'"},
    {10223, "KOLVEX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '<database>'"},
    {10224, "KOLVEX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '<database>'"},
    {10225, "KOLVEX_READLOCK", "Cannot read lock the table '<table>'"},
    {10226, "KOLVEX_READUNLOCK", "Cannot read unlock the table '<table>'"},
    {10227, "KOLVEX_WRITELOCK", "Cannot write lock the table '<table>'"},
    {10228, "KOLVEX_WRITEUNLOCK", "Cannot write unlock the table '<table>'"},
    {10229, "KOLVEX_TRANSLOCK", "Transaction cannot lock the database '<database>'"},
    {10230, "KOLVEX_TRANSUNLOCK", "Transaction cannot unlock the database '<database>'"},
    {10241, "KOLVEX_LOCKED", "Cannot lock the table '<table>'"},
    {10242, "KOLVEX_UNLOCKFAILED", "Cannot unlock the table or record in the table '<table>'"},
    {10243, "", "Cannot lock the session (ID: 42)"},
    {10253, "KOLVEX_NEEDEXCLACCESS", "The table '<table>' must be opened exclusively"},
    {10258, "KOLVEX_RECLOCKFAILED", "Cannot lock record in the table '<table>'"},
    {10498, "KOLVEX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '<table>', a password is required"},
    {10753, "KOLVEX_NOTABLOB", "Invalid BLOB field '<field>' specified for the table '<table>'"},
    {11010, "KOLVEX_OSENOENT", "Table or backup file '<table>' does not exist"},
    {11012, "KOLVEX_OSEMFILE", "Too many operating system files open while attempting to open the table '<table>'"},
    {11013, "KOLVEX_OSEACCES", "Access denied to table or backup file '<table>'"},
    {11014, "KOLVEX_OSEBADF", "Invalid operating system file handle for the table '<table>'"},
    {11016, "KOLVEX_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
    {11023, "KOLVEX_OSENODEV", "Access denied to logical operating system device for the table '<table>'"},
    {11025, "KOLVEX_OSENOTSAM", "The table or backup file '<table>' has been moved"},
    {11047, "KOLVEX_OSUNKNOWN", "An unknown operating system error 28 occurred with the table or backup file '<table>'"},
    {11276, "KOLVEX_REMOTECOMMLOST", "The connection to the database server at '<remote>' has been lost"},
    {11277, "KOLVEX_REMOTEENCRYPTREQ", "The database server at '<remote>' requires an encrypted connection"},
    {11279, "KOLVEX_REMOTEUNKNOWN", "An unknown error ('<message>') occurred with the connection to the database server at '<remote>', please check the server log"},
    {11280, "KOLVEX_REMOTECONNECT", "A connection to the database server at '<remote>' cannot be established"},
    {11281, "KOLVEX_REMOTENOLOGIN", "A connection to the database server at '<remote>' cannot be established, the server is not accepting new logins"},
    {11282, "KOLVEX_REMOTEMAXCONNECT", "A connection to the database server at '<remote>' cannot be established, the maximum number of server or user connections has been reached"},
    {11283, "KOLVEX_REMOTEADDRESSBLOCK", "A connection to the database server at '<remote>' cannot be established, the client address is blocked"},
    {11284, "KOLVEX_REMOTECALLBACK", "An unknown error occurred"},
    {11285, "KOLVEX_REMOTECALLBACKERR", "A server callback error occurred for the database server at '<remote>'"},
    {11286, "KOLVEX_REMOTEVERSION", "A call to the database server at '<remote>' failed, the client engine version does not match the server"},
    {11287, "KOLVEX_REMOTEINVLOGIN", "A connection to the database server at '<remote>' cannot be established, the login information provided is invalid"},
    {11288, "KOLVEX_REMOTENOTAUTH", "The user '<user>' is not authorized to perform this operation with the database '<database>' on the database server at '<remote>'"},
    {11289, "KOLVEX_REMOTENOTADMIN", "The user '<user>' is not authorized to perform administration functions on the database server at '<remote>'"},
    {11290, "KOLVEX_REMOTEINVUSER", "The user name is either invalid or blank"},
    {11291, "KOLVEX_REMOTENOUSER", "The user '<user>' does not exist on the database server at '<remote>'"},
    {11292, "KOLVEX_REMOTEDUPUSER", "The user '<user>' already exists on the database server at '<remote>'"},
    {11293, "KOLVEX_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {11294, "KOLVEX_REMOTENODB", "The database '<database>' does not exist on the database server at '<remote>'"},
    {11295, "KOLVEX_REMOTEDUPDB", "The database '<database>' already exists on the database server at '<remote>'"},
    {11296, "KOLVEX_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {11297, "KOLVEX_REMOTENODBUSER", "The database user '<user>' does not exist for the database '<database>' on the database server at '<remote>'"},
    {11298, "KOLVEX_REMOTEDUPDBUSER", "The database user '<user>' already exists for the database '<database>' on the database server at '<remote>'"},
    {11299, "", "The procedure name is either invalid or blank"},
    {11300, "", "The procedure '<procedure>' does not exist on the database server at '<remote>'"},
    {11301, "", "The procedure '<procedure>' already exists on the database server at '<remote>'"},
    {11302, "", "The procedure user name is either invalid or blank"},
    {11303, "", "The procedure user '<user>' does not exist for the database '<procedure>' on the database server at '<remote>'"},
    {11304, "", "The procedure user '<user>' already exists for the database '<procedure>' on the database server at '<remote>'"},
    {11305, "", "The event name is either invalid or blank"},
    {11306, "", "The event '<event>' does not exist on the database server at '<remote>'"},
    {11307, "", "The event '<event>' already exists on the database server at '<remote>'"},
    {11308, "KOLVEX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '<remote>'"},
    {11309, "KOLVEX_IMPORTERROR", "An error occurred during the import into the table '<table>' - <message>"},
    {11310, "KOLVEX_EXPORTERROR", "An error occurred during the export from the table '<table>' - <message>"},
    {11312, "KOLVEX_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '<table>' - <message>"},
    {11313, "KOLVEX_SAVESTREAMERROR", "An error occurred during the saving of the table '<table>' to a stream - <message>"},
    {11314, "KOLVEX_TRIGGERERROR", "An error occurred during a trigger on the table '<table>' - <message>"},
    {11315, "", "An error occurred during a transaction trigger on the database '<database>' - <message>"},
    {11949, "KOLVEX_SQLPARSE", "SQL parsing error - <message> at line 7, column 4294967295"},
    {11950, "KOLVEX_SQLEXEC", "SQL execution error - <message>"},
    {12035, "KOLVEX_OLDVERSION", "The table '<table>' is not the correct version"},
    {12036, "KOLVEX_BADSIGNATURE", "The table or backup file '<table>' is not valid"},
    {12292, "KOLVEX_SEARCHCOLREQD", "Invalid field '<field>' specified for the index '<index>' in the table '<table>'"},
    {13060, "KOLVEX_TABLEEXISTS", "The table '<table>' already exists"},
    {15001, "KOLVEX_COMPRESS", "Error compressing data"},
    {15002, "KOLVEX_UNCOMPRESS", "Error uncompressing data"},
    {15878, "KOLVEX_CANNOTLOADLDDRV", "The locale support for the table '<table>' is not available or installed"},
};

// Runs the rows through both functions under one context. Since its text fields are all filled,
// the optional " - <message>" ending shows in the rows that have one; the form without it is
// tested separately below.
TEST(EngineErrorTest, EveryCodeHasItsNameAndMessageFilledInOrder) {
  const TErrorContext context = MarkedContext();
  for (const auto& expected : kEveryError) {
    // Adds the code to a failure report, as the two checks in the loop look the same for all rows.
    SCOPED_TRACE(expected.Code);
    // The third argument is the operating system number. 28 appears in the text of 11047 only, so
    // the other rows also show that the number is left out where the message has no place for it.
    EXPECT_EQ(FormatErrorMessage(expected.Code, context, 28), expected.Text);
    EXPECT_EQ(TranslateErrorConstant(expected.Code), expected.Name);
  }
}

// A code without a message gets a fixed general text, and a code without a name gets an empty one;
// neither case throws.
TEST(EngineErrorTest, UnknownCodesAndCodeZero) {
  // The values lie around and between the listed codes: 8704 is one below the first row, 9999
  // falls in the gap between 9998 and 10000, and 65535 is the largest uint16_t.
  for (uint16_t code : {0, 1, 8704, 9999, 65535}) {
    SCOPED_TRACE(code);
    // The listed code 11284 gives this same text, so the text alone does not tell a caller that a
    // code is unknown.
    EXPECT_EQ(FormatErrorMessage(code, MarkedContext(), 0), "An unknown error occurred");
  }
  // The two functions part ways at zero: it has a constant name, yet its message is the same
  // general text as for an unlisted code.
  EXPECT_EQ(TranslateErrorConstant(0), "KOLVEX_NONE");
  EXPECT_EQ(TranslateErrorConstant(1), "");
  // An empty name does not mean that the code is unknown, because the table has codes with a
  // message and no name. Code that shows the name needs to allow for that.
  EXPECT_EQ(TranslateErrorConstant(kErrorSessionLock), "");
}

// A damaged file's message says which of the table's files it is, when the
// raiser knows, after the code's own text; without that it is the text alone.
TEST(EngineErrorTest, ADamagedFilesMessageAddsWhereTheDamageLies) {
  // The other fields keep their defaults. The empty Message is what matters, because it has to
  // take the " - " before it out of the text as well.
  TErrorContext context{.TableName = "Parts"};
  EXPECT_EQ(FormatErrorMessage(KOLVEX_HEADERCORRUPT, context, 0),
            "Header information corrupt in the table 'Parts'");
  EXPECT_EQ(FormatErrorMessage(KOLVEX_FILECORRUPT, context, 0),
            "Data record buffers corrupt in the table 'Parts'");
  // The context is reused, so the only difference from the first check is Message, and the
  // separator has to come back with it.
  context.Message = "its index file Parts.idx is damaged";
  EXPECT_EQ(FormatErrorMessage(KOLVEX_HEADERCORRUPT, context, 0),
            "Header information corrupt in the table 'Parts' - its index file Parts.idx is "
            "damaged");
}

// The limit applies to the finished text with its field values filled in. The cut falls wherever
// the limit is reached, even inside a name, and leaves no sign that something is missing.
TEST(EngineErrorTest, MessagesAreCutTo254Characters) {
  TErrorContext context;
  // 300 characters exceed the limit by themselves, so the cut is certain to fall inside the name.
  context.TableName = std::string(300, 'x');
  const std::string text = FormatErrorMessage(KOLVEX_TABLEOPEN, context, 0);
  ASSERT_EQ(text.size(), 254u);
  // "The table '" takes 11 characters, which leaves 254 - 11 = 243 of the 300 x's; the closing
  // quote and " is already in use" are lost.
  EXPECT_EQ(text, "The table '" + std::string(243, 'x'));
}

// The engine keeps "\" between folders whatever its caller wrote; its
// messages show paths as this platform writes them, and keep the names as
// they are in the error's fields.
TEST(EngineErrorTest, PathsInMessagesUseThePlatformsDelimiter) {
  TDataEngine engine;
  try {
    // Both paths are passed in the engine's own form. Only the text made from them is converted,
    // and the context values travel on unchanged.
    engine.RaiseError(KOLVEX_OSEACCES, {.DatabaseName = "\\home\\u\\Data",
                                         .TableName = "\\home\\u\\Data\\kolvex.lck"});
    FAIL() << "RaiseError returned";
  } catch (const EKolvexEngineError& e) {
    // The what() text is made of "Kolvex Engine Error # ", the code and the formatted message.
    EXPECT_STREQ(e.what(), "Kolvex Engine Error # 11013 Access denied to table or backup file "
                           "'/home/u/Data/kolvex.lck'");
    // A handler that needs the path as the engine knows it has to read this field and not cut it
    // out of what(), where the delimiters differ.
    EXPECT_EQ(e.ErrorTableName, "\\home\\u\\Data\\kolvex.lck");
  }
  // Calling FormatErrorMessage directly shows that the conversion belongs to the formatting and
  // not to RaiseError, and that it covers the database name as well as the table name.
  TErrorContext context;
  context.DatabaseName = "c:\\parts";
  EXPECT_EQ(FormatErrorMessage(KOLVEX_REMOTENODB, context, 0).find('\\'), std::string::npos);
}

// Request numbers map to names with gaps: 0 and 41 are known, while 2 is not. A number without a
// name gives an empty result, as with error codes.
TEST(EngineErrorTest, RequestConstants) {
  EXPECT_EQ(TranslateRequestConstant(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(TranslateRequestConstant(41), "REQUEST_DELALLMEMTABLES");
  EXPECT_EQ(TranslateRequestConstant(1360), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(TranslateRequestConstant(2), "");
  EXPECT_EQ(TranslateRequestConstant(1370), "");
}

// Follows one error from RaiseError to the places where it can be read: the exception's fields,
// its text, and the engine's record of the last error.
TEST(RaiseErrorTest, ExceptionCarriesCodeContextAndText) {
  TDataEngine engine;
  TErrorContext context;
  context.TableName = "Customer";
  context.IndexName = "ByName";
  try {
    engine.RaiseError(KOLVEX_KEYVIOL, context);
    // FAIL returns from the test, so the checks on the engine's state below run only after the
    // exception was caught.
    FAIL() << "RaiseError returned";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
    EXPECT_STREQ(e.what(),
                 "Kolvex Engine Error # 9729 Duplicate key found in the index 'ByName' of the "
                 "table 'Customer'");
    EXPECT_EQ(e.ErrorIndexName, "ByName");
    EXPECT_EQ(e.ErrorTableName, "Customer");
    // A field that the context left empty is empty in the exception too.
    EXPECT_EQ(e.ErrorFieldName, "");
    // An engine error converts back to the very code it was raised with; other exceptions are
    // covered further down.
    EXPECT_EQ(ConvertExceptionToCode(e), KOLVEX_KEYVIOL);
  }
  // The record outlives the exception and can still be read from the engine after the handler has
  // ended.
  EXPECT_EQ(engine.FLastErrorNumber, KOLVEX_KEYVIOL);
  EXPECT_EQ(engine.FLastError.IndexName, "ByName");
}

// The number goes from OSError to the engine, from there into the next exception, and is then
// cleared. An error raised later must not report a number that belongs to an earlier failure.
TEST(RaiseErrorTest, TheOperatingSystemNumberIsKeptAndConsumedOnce) {
  TDataEngine engine;
  // This call has two effects. It returns the engine code for the number, here the general one
  // because ENOSPC has no code of its own, and it keeps the number pending. It therefore has to
  // come before RaiseError.
  EXPECT_EQ(engine.OSError(ENOSPC), KOLVEX_OSUNKNOWN);
  TErrorContext context;
  context.TableName = "parts";
  try {
    engine.RaiseError(KOLVEX_OSUNKNOWN, context);
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.OSErrorCode, ENOSPC);
    // The expected text is built from ENOSPC because the constant's value is up to the platform.
    EXPECT_EQ(std::string(e.what()),
              "Kolvex Engine Error # 11047 An unknown operating system error " +
                  std::to_string(ENOSPC) + " occurred with the table or backup file 'parts'");
  }
  // The pending number went with the first error.
  try {
    engine.RaiseError(KOLVEX_OSUNKNOWN, context);
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.OSErrorCode, 0);
    // Zero is printed like any other number; the message has no special form for the case that
    // none is pending.
    EXPECT_NE(std::string(e.what()).find("error 0 occurred"), std::string::npos);
  }
}

TEST(RaiseErrorTest, ForeignExceptionsConvertToTheUnknownOperatingSystemError) {
  // An exception from outside the engine has no engine code, so the conversion falls back to the
  // general one instead of giving zero, which carries the name KOLVEX_NONE.
  EXPECT_EQ(ConvertExceptionToCode(std::invalid_argument("not a number")), KOLVEX_OSUNKNOWN);
}

TEST(RaiseErrorTest, AnEarlierContextDoesNotLeakIntoTheNext) {
  TDataEngine engine;
  TErrorContext first;
  first.TableName = "one";
  first.Line = 3;
  EXPECT_THROW(engine.RaiseError(KOLVEX_TABLEOPEN, first), EKolvexEngineError);
  // Called without a context, so the fields take their default values, and those overwrite the
  // stored ones.
  EXPECT_THROW(engine.RaiseError(KOLVEX_COMPRESS), EKolvexEngineError);
  EXPECT_EQ(engine.FLastError.TableName, "");
  EXPECT_EQ(engine.FLastError.Line, 0);
}

}  // namespace
}  // namespace kolvex
