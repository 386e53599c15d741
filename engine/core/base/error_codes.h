// Engine error codes. Every failure inside the engine is one of these numbers;
// messages and symbolic names live in engine_error.cpp.
#pragma once

#include <cstdint>

namespace kolvex {

// Zero lies well below the lowest failure code, 8705, so it cannot be mistaken for one. A value
// has to fit uint16_t, the type RaiseEngineError takes: 70000 would wrap to 4464.
inline constexpr uint16_t KOLVEX_NONE = 0;
// TranslateErrorConstant gives the identifier as text, here "KOLVEX_BOF", so a new or renamed
// constant has to be matched there. Values must stay unique, since two equal constants compile
// without complaint and could no longer be told apart by number.
inline constexpr uint16_t KOLVEX_BOF = 8705;
inline constexpr uint16_t KOLVEX_EOF = 8706;
// The numbers have gaps, such as 8707 just before this one, so a range test would also accept
// values that no constant here uses.
inline constexpr uint16_t KOLVEX_KEYORRECDELETED = 8708;
inline constexpr uint16_t KOLVEX_NOCURRREC = 8709;
inline constexpr uint16_t KOLVEX_RECNOTFOUND = 8710;
inline constexpr uint16_t KOLVEX_ENDOFBLOB = 8711;
// This group starts 256 above KOLVEX_BOF and KOLVEX_READERR starts another 256 up, which leaves
// unused numbers at the end of a group.
inline constexpr uint16_t KOLVEX_HEADERCORRUPT = 8961;
inline constexpr uint16_t KOLVEX_FILECORRUPT = 8962;
inline constexpr uint16_t KOLVEX_MEMOCORRUPT = 8963;
inline constexpr uint16_t KOLVEX_INDEXCORRUPT = 8965;
inline constexpr uint16_t KOLVEX_READERR = 9217;
inline constexpr uint16_t KOLVEX_WRITEERR = 9218;
inline constexpr uint16_t KOLVEX_RECTOOBIG = 9477;
inline constexpr uint16_t KOLVEX_TABLEFULL = 9479;
inline constexpr uint16_t KOLVEX_DATABASEFULL = 9480;
inline constexpr uint16_t KOLVEX_INTERNALLIMIT = 9482;
inline constexpr uint16_t KOLVEX_INDEXLIMIT = 9487;
inline constexpr uint16_t KOLVEX_FLDLIMIT = 9492;
inline constexpr uint16_t KOLVEX_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t KOLVEX_BLOBLIMIT = 9498;
inline constexpr uint16_t KOLVEX_KEYVIOL = 9729;
inline constexpr uint16_t KOLVEX_MINVALERR = 9730;
inline constexpr uint16_t KOLVEX_MAXVALERR = 9731;
inline constexpr uint16_t KOLVEX_REQDERR = 9732;
inline constexpr uint16_t KOLVEX_OUTOFRANGE = 9985;
inline constexpr uint16_t KOLVEX_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t KOLVEX_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t KOLVEX_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t KOLVEX_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t KOLVEX_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t KOLVEX_INVALIDPASSWORD = 10015;
inline constexpr uint16_t KOLVEX_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t KOLVEX_INVALIDIDXDESC = 10023;
inline constexpr uint16_t KOLVEX_INVALIDKEY = 10026;
inline constexpr uint16_t KOLVEX_INDEXEXISTS = 10027;
inline constexpr uint16_t KOLVEX_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t KOLVEX_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t KOLVEX_TABLEOPEN = 10031;
inline constexpr uint16_t KOLVEX_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t KOLVEX_NOSUCHFILTER = 10050;
inline constexpr uint16_t KOLVEX_INVALIDFILTER = 10051;
// From here to KOLVEX_TRANSUNLOCK the codes come in pairs, the unlock code one above its lock
// code: 10221 and 10222, up to 10229 and 10230.
inline constexpr uint16_t KOLVEX_LOCKREADLOCK = 10221;
inline constexpr uint16_t KOLVEX_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t KOLVEX_LOCKWRITELOCK = 10223;
inline constexpr uint16_t KOLVEX_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t KOLVEX_READLOCK = 10225;
inline constexpr uint16_t KOLVEX_READUNLOCK = 10226;
inline constexpr uint16_t KOLVEX_WRITELOCK = 10227;
inline constexpr uint16_t KOLVEX_WRITEUNLOCK = 10228;
inline constexpr uint16_t KOLVEX_TRANSLOCK = 10229;
inline constexpr uint16_t KOLVEX_TRANSUNLOCK = 10230;
inline constexpr uint16_t KOLVEX_LOCKED = 10241;
// The next number, 10243, is already taken by kErrorSessionLock, which stands apart from this list
// because it has no symbolic name.
inline constexpr uint16_t KOLVEX_UNLOCKFAILED = 10242;
inline constexpr uint16_t KOLVEX_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t KOLVEX_RECLOCKFAILED = 10258;
inline constexpr uint16_t KOLVEX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t KOLVEX_NOTABLOB = 10753;
// These codes do not follow errno by a fixed offset. On Linux ENOENT is 2 and EACCES is 13, eleven
// apart, while their codes 11010 and 11013 are three apart, so OSErrorToEngineCode has to map
// value by value.
inline constexpr uint16_t KOLVEX_OSENOENT = 11010;
inline constexpr uint16_t KOLVEX_OSEMFILE = 11012;
inline constexpr uint16_t KOLVEX_OSEACCES = 11013;
inline constexpr uint16_t KOLVEX_OSEBADF = 11014;
inline constexpr uint16_t KOLVEX_OSENOMEM = 11016;
inline constexpr uint16_t KOLVEX_OSENODEV = 11023;
inline constexpr uint16_t KOLVEX_OSENOTSAM = 11025;
// ConvertExceptionToCode also gives this code for exceptions that are not engine errors, such as
// the std::runtime_error of a full handle table, so it does not prove that a system call failed.
inline constexpr uint16_t KOLVEX_OSUNKNOWN = 11047;
inline constexpr uint16_t KOLVEX_REMOTECOMMLOST = 11276;
inline constexpr uint16_t KOLVEX_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t KOLVEX_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t KOLVEX_REMOTECONNECT = 11280;
inline constexpr uint16_t KOLVEX_REMOTENOLOGIN = 11281;
inline constexpr uint16_t KOLVEX_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t KOLVEX_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t KOLVEX_REMOTECALLBACK = 11284;
inline constexpr uint16_t KOLVEX_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t KOLVEX_REMOTEVERSION = 11286;
inline constexpr uint16_t KOLVEX_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t KOLVEX_REMOTENOTAUTH = 11288;
inline constexpr uint16_t KOLVEX_REMOTENOTADMIN = 11289;
// Starts a run of triples in the order invalid, missing, duplicate: 11290 to 11292 for users,
// 11293 to 11295 for databases, 11296 to 11298 for database users.
inline constexpr uint16_t KOLVEX_REMOTEINVUSER = 11290;
inline constexpr uint16_t KOLVEX_REMOTENOUSER = 11291;
inline constexpr uint16_t KOLVEX_REMOTEDUPUSER = 11292;
inline constexpr uint16_t KOLVEX_REMOTEINVDB = 11293;
inline constexpr uint16_t KOLVEX_REMOTENODB = 11294;
inline constexpr uint16_t KOLVEX_REMOTEDUPDB = 11295;
inline constexpr uint16_t KOLVEX_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t KOLVEX_REMOTENODBUSER = 11297;
inline constexpr uint16_t KOLVEX_REMOTEDUPDBUSER = 11298;
// The jump from 11298 to 11308 is not free space: kErrorRemoteInvalidProcedure to
// kErrorRemoteDuplicateEvent fill 11299 to 11307.
inline constexpr uint16_t KOLVEX_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t KOLVEX_IMPORTERROR = 11309;
inline constexpr uint16_t KOLVEX_EXPORTERROR = 11310;
inline constexpr uint16_t KOLVEX_LOADSTREAMERROR = 11312;
inline constexpr uint16_t KOLVEX_SAVESTREAMERROR = 11313;
inline constexpr uint16_t KOLVEX_TRIGGERERROR = 11314;
inline constexpr uint16_t KOLVEX_SQLPARSE = 11949;
inline constexpr uint16_t KOLVEX_SQLEXEC = 11950;
inline constexpr uint16_t KOLVEX_OLDVERSION = 12035;
inline constexpr uint16_t KOLVEX_BADSIGNATURE = 12036;
inline constexpr uint16_t KOLVEX_SEARCHCOLREQD = 12292;
inline constexpr uint16_t KOLVEX_TABLEEXISTS = 13060;
inline constexpr uint16_t KOLVEX_COMPRESS = 15001;
inline constexpr uint16_t KOLVEX_UNCOMPRESS = 15002;
// The list up to here is in ascending order, so a duplicate shows up between neighbours. The
// constants below start again at lower numbers and have to be checked separately.
inline constexpr uint16_t KOLVEX_CANNOTLOADLDDRV = 15878;

// Codes that have a message but no symbolic name of their own: their
// TranslateErrorConstant text is empty.
inline constexpr uint16_t kErrorSessionLock = 10243;
// Carries on the triples that end at KOLVEX_REMOTEDUPDBUSER: 11299 to 11301 for procedures, 11302
// to 11304 for procedure users, 11305 to 11307 for events.
inline constexpr uint16_t kErrorRemoteInvalidProcedure = 11299;
inline constexpr uint16_t kErrorRemoteNoProcedure = 11300;
inline constexpr uint16_t kErrorRemoteDuplicateProcedure = 11301;
inline constexpr uint16_t kErrorRemoteInvalidProcedureUser = 11302;
inline constexpr uint16_t kErrorRemoteNoProcedureUser = 11303;
inline constexpr uint16_t kErrorRemoteDuplicateProcedureUser = 11304;
inline constexpr uint16_t kErrorRemoteInvalidEvent = 11305;
inline constexpr uint16_t kErrorRemoteNoEvent = 11306;
inline constexpr uint16_t kErrorRemoteDuplicateEvent = 11307;
// One above KOLVEX_TRIGGERERROR but a separate code, so a test for 11314 alone does not match it.
inline constexpr uint16_t kErrorTransactionTrigger = 11315;

}  // namespace kolvex
