/*
 * Answers one client connection of the test server, from its connect request to its logout or a
 * failure. Serve reads frames in a loop, checks their signature and passes them to ServeRequest,
 * which handles session requests itself and gives the rest to Administer. Administer looks the
 * code up in a table of small handlers that turn request blocks into a call of the front or server
 * object and pack the result. The session id, the encryption flag and the client's version, set by
 * Connect or Reconnect, steer the later steps: how frames are read, who may administer and how
 * replies are built.
 */
#include "engine/remote/tests/test_server/test_server_connection.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>

#include "engine/core/database/remote_administration.h"
#include "engine/core/process/data_engine.h"
#include "engine/remote/request_codes.h"

namespace kolvex::testing {
namespace {

// Sent to the client in the answer to connect. Replies are not laid out by it: ReplyOptions uses
// the client's own version.
constexpr int64_t kTestServerVersion = 43600;
constexpr uint32_t kTestServerBuild = 1;

// One administration request: its blocks in, the front, the answer's
// blocks out.
struct TAdminCall {
  // The handler takes its arguments from here block by block, so it must read them in the order in
  // which the client packed them.
  TFrameReader& In;
  TServerFront& Front;
  TTestServerObject& Server;
  // The layout of a user's blocks depends on it, so PackRemoteUser and UnpackRemoteUser both take
  // it.
  int64_t ClientVersion;
  // Points at a writer local to Administer, so a handler must not keep it. A handler that packs
  // nothing still gets an answer, a frame with code 0 and no blocks.
  TFrameWriter* Out;
};
using TAdminHandler = void (*)(TAdminCall& Call);

// Each handler reads its arguments from Call.In, calls the front and packs
// its answer into Call.Out; a refusal of the front leaves Call.Out unsent.
void AnswerNames(TAdminCall& C, const TServerNames& Names) { C.Out->PackStrings(Names); }

// Each call consumes the next string block of the request. C++ leaves the order of evaluating a
// call's arguments open, so the handlers never put two reads into one argument list: earlier
// values go into locals first, and only the last read may stand inside the call.
std::string Arg(TAdminCall& C) { return C.In.UnpackString(); }

// The table is built once, on the first call, and shared by later connections. Its lambdas capture
// nothing, which lets them convert to TAdminHandler; whatever a handler needs must therefore come
// through TAdminCall. A code missing from the table is answered with KOLVEX_REMOTEINVREQUEST.
const std::map<uint16_t, TAdminHandler>& AdminHandlers() {
  static const std::map<uint16_t, TAdminHandler> handlers = {
      // Users.
      {REQUEST_GETUSERNAMES, [](TAdminCall& C) {
         TServerNames names;
         C.Front.GetServerUserNames(names);
         AnswerNames(C, names);
       }},
      {REQUEST_GETUSER, [](TAdminCall& C) {
         TRemoteUser user;
         // The front is asked before anything is packed, so an unknown name that it refuses by
         // raising leads to an error reply.
         C.Front.GetServerUser(Arg(C), user);
         PackRemoteUser(*C.Out, user, C.ClientVersion);
       }},
      {REQUEST_ADDUSER, [](TAdminCall& C) {
         const std::string name = Arg(C);
         TRemoteUser user;
         // The name comes ahead of the user's blocks and has to be taken off first, or the user
         // would be unpacked from the wrong block.
         UnpackRemoteUser(C.In, user, C.ClientVersion);
         C.Front.AddServerUser(name, user);
       }},
      {REQUEST_MODIFYUSER, [](TAdminCall& C) {
         const std::string name = Arg(C);
         TRemoteUser user;
         UnpackRemoteUser(C.In, user, C.ClientVersion);
         C.Front.ModifyServerUser(name, user);
       }},
      {REQUEST_CHANGEUSERPASSWORD, [](TAdminCall& C) {
         const std::string name = Arg(C);
         C.Front.ModifyServerUserPassword(name, Arg(C));
       }},
      {REQUEST_DELETEUSER, [](TAdminCall& C) { C.Front.DeleteServerUser(Arg(C)); }},
      // Databases and their users.
      {REQUEST_GETDBNAMES, [](TAdminCall& C) {
         TServerNames names;
         C.Front.GetServerDatabaseNames(names);
         AnswerNames(C, names);
       }},
      {REQUEST_GETDB, [](TAdminCall& C) {
         std::string description, path;
         C.Front.GetServerDatabase(Arg(C), description, path);
         C.Out->PackString(description);
         C.Out->PackString(path);
       }},
      {REQUEST_ADDDB, [](TAdminCall& C) {
         // Declarators in one declaration are evaluated from left to right, so name takes the
         // first string and description the second; the path is the third, read inside the call.
         const std::string name = Arg(C), description = Arg(C);
         C.Front.AddServerDatabase(name, description, Arg(C));
       }},
      {REQUEST_MODIFYDB, [](TAdminCall& C) {
         const std::string name = Arg(C), description = Arg(C);
         C.Front.ModifyServerDatabase(name, description, Arg(C));
       }},
      {REQUEST_DELETEDB, [](TAdminCall& C) { C.Front.DeleteServerDatabase(Arg(C)); }},
      {REQUEST_GETDBUSERNAMES, [](TAdminCall& C) {
         TServerNames names;
         C.Front.GetServerDatabaseUserNames(Arg(C), names);
         AnswerNames(C, names);
       }},
      {REQUEST_GETDBUSER, [](TAdminCall& C) {
         const std::string database = Arg(C);
         int32_t rights = 0;
         C.Front.GetServerDatabaseUser(database, Arg(C), rights);
         C.Out->PackInteger(rights);
       }},
      {REQUEST_ADDDBUSER, [](TAdminCall& C) {
         const std::string database = Arg(C), user = Arg(C);
         // The rights are an integer block after the two names, and the only read left for the
         // argument list.
         C.Front.AddServerDatabaseUser(database, user, C.In.UnpackInteger());
       }},
      {REQUEST_MODIFYDBUSER, [](TAdminCall& C) {
         const std::string database = Arg(C), user = Arg(C);
         C.Front.ModifyServerDatabaseUser(database, user, C.In.UnpackInteger());
       }},
      {REQUEST_DELETEDBUSER, [](TAdminCall& C) {
         const std::string database = Arg(C);
         C.Front.DeleteServerDatabaseUser(database, Arg(C));
       }},
      // Procedures and their users.
      {REQUEST_GETPROCNAMES, [](TAdminCall& C) {
         TServerNames names;
         C.Front.GetServerProcedureNames(names);
         AnswerNames(C, names);
       }},
      {REQUEST_GETPROC, [](TAdminCall& C) {
         std::string description;
         C.Front.GetServerProcedure(Arg(C), description);
         C.Out->PackString(description);
       }},
      {REQUEST_ADDPROC, [](TAdminCall& C) {
         const std::string name = Arg(C);
         C.Front.AddServerProcedure(name, Arg(C));
       }},
      {REQUEST_MODIFYPROC, [](TAdminCall& C) {
         const std::string name = Arg(C);
         C.Front.ModifyServerProcedure(name, Arg(C));
       }},
      {REQUEST_DELETEPROC, [](TAdminCall& C) { C.Front.DeleteServerProcedure(Arg(C)); }},
      {REQUEST_GETPROCUSERNAMES, [](TAdminCall& C) {
         TServerNames names;
         C.Front.GetServerProcedureUserNames(Arg(C), names);
         AnswerNames(C, names);
       }},
      {REQUEST_GETPROCUSER, [](TAdminCall& C) {
         const std::string procedure = Arg(C);
         int32_t rights = 0;
         C.Front.GetServerProcedureUser(procedure, Arg(C), rights);
         C.Out->PackInteger(rights);
       }},
      {REQUEST_ADDPROCUSER, [](TAdminCall& C) {
         const std::string procedure = Arg(C), user = Arg(C);
         C.Front.AddServerProcedureUser(procedure, user, C.In.UnpackInteger());
       }},
      {REQUEST_MODIFYPROCUSER, [](TAdminCall& C) {
         const std::string procedure = Arg(C), user = Arg(C);
         C.Front.ModifyServerProcedureUser(procedure, user, C.In.UnpackInteger());
       }},
      {REQUEST_DELETEPROCUSER, [](TAdminCall& C) {
         const std::string procedure = Arg(C);
         C.Front.DeleteServerProcedureUser(procedure, Arg(C));
       }},
      // Scheduled events.
      {REQUEST_GETEVENTNAMES, [](TAdminCall& C) {
         TServerNames names;
         C.Front.GetServerEventNames(names);
         AnswerNames(C, names);
       }},
      {REQUEST_GETEVENT, [](TAdminCall& C) {
         TRemoteEvent event;
         C.Front.GetServerEvent(Arg(C), event);
         // The last run goes out only in this answer. The add and modify handlers unpack an event
         // without it, and the flag has to match the blocks the client sends or expects.
         PackRemoteEvent(*C.Out, event, /*WithLastRun=*/true);
       }},
      {REQUEST_ADDEVENT, [](TAdminCall& C) {
         const std::string name = Arg(C);
         TRemoteEvent event;
         UnpackRemoteEvent(C.In, event, /*WithLastRun=*/false);
         C.Front.AddServerEvent(name, event);
       }},
      {REQUEST_MODIFYEVENT, [](TAdminCall& C) {
         const std::string name = Arg(C);
         TRemoteEvent event;
         UnpackRemoteEvent(C.In, event, /*WithLastRun=*/false);
         C.Front.ModifyServerEvent(name, event);
       }},
      {REQUEST_DELETEEVENT, [](TAdminCall& C) { C.Front.DeleteServerEvent(Arg(C)); }},
      // Configuration, log and control.
      {REQUEST_GETCONFIG, [](TAdminCall& C) {
         TRemoteConfig config;
         C.Front.GetServerConfig(config);
         PackRemoteConfig(*C.Out, config);
       }},
      {REQUEST_MODIFYCONFIG, [](TAdminCall& C) {
         TRemoteConfig config;
         UnpackRemoteConfig(C.In, config);
         C.Front.ModifyServerConfig(config);
       }},
      {REQUEST_GETLOGCOUNT, [](TAdminCall& C) { C.Out->PackInteger(C.Front.GetServerLogCount()); }},
      {REQUEST_GETLOGRECORD, [](TAdminCall& C) {
         // The record number is the client's own and is passed on unchecked by this handler. The
         // answer is a single block of kDataLogRecordSize bytes rather than separate fields.
         const TDataLogRecord record = C.Front.GetServerLogRecord(C.In.UnpackInteger());
         C.Out->Pack(record.data(), kDataLogRecordSize);
       }},
      {REQUEST_STARTSERVER, [](TAdminCall& C) { C.Front.StartMainServer(); }},
      {REQUEST_STOPSERVER, [](TAdminCall& C) { C.Front.StopMainServer(); }},
      // Server information and sessions.
      {REQUEST_GETSERVERNAME, [](TAdminCall& C) { C.Out->PackString(C.Server.Name()); }},
      {REQUEST_GETSERVERDESC, [](TAdminCall& C) { C.Out->PackString(C.Server.Description()); }},
      {REQUEST_GETMAINADDRESS, [](TAdminCall& C) { C.Out->PackString(C.Server.MainAddress()); }},
      {REQUEST_GETMAINPORT, [](TAdminCall& C) { C.Out->PackInteger(C.Server.MainPort()); }},
      {REQUEST_GETMAINTHREADCACHESIZE,
       [](TAdminCall& C) { C.Out->PackInteger(C.Server.ThreadCacheSize()); }},
      {REQUEST_GETADMINADDRESS, [](TAdminCall& C) { C.Out->PackString(C.Server.AdminAddress()); }},
      {REQUEST_GETADMINPORT, [](TAdminCall& C) { C.Out->PackInteger(C.Server.AdminPort()); }},
      {REQUEST_GETADMINTHREADCACHESIZE,
       [](TAdminCall& C) { C.Out->PackInteger(C.Server.ThreadCacheSize()); }},
      {REQUEST_GETUPTIME, [](TAdminCall& C) { C.Out->PackInt64(C.Front.GetServerUpTime()); }},
      {REQUEST_GETMEMORYUSAGE,
       [](TAdminCall& C) { C.Out->PackDouble(C.Front.GetServerMemoryUsage()); }},
      // The test server keeps UTC as its local time.
      {REQUEST_GETDATETIME,
       [](TAdminCall& C) { C.Out->PackDouble(C.Front.GetServerUTCDateTime()); }},
      {REQUEST_GETUTCDATETIME,
       [](TAdminCall& C) { C.Out->PackDouble(C.Front.GetServerUTCDateTime()); }},
      {REQUEST_GETSESSIONS, [](TAdminCall& C) { C.Out->PackInteger(C.Front.GetServerSessionCount()); }},
      {REQUEST_GETCONNECTEDSESSIONS,
       [](TAdminCall& C) { C.Out->PackInteger(C.Front.GetServerConnectedSessionCount()); }},
      {REQUEST_GETSESSIONINFO, [](TAdminCall& C) {
         TRemoteSessionInfo info;
         // The boolean goes first and tells the client whether session blocks follow. A session
         // that is not found is thus a normal answer with code 0, not an error reply.
         const bool found = C.Front.GetServerSessionInfo(C.In.UnpackInteger(), info);
         C.Out->PackBoolean(found);
         if (found) PackRemoteSessionInfo(*C.Out, info);
       }},
      {REQUEST_DISCONNECTSESSION, [](TAdminCall& C) {
         // The front's result travels as a block, so false still arrives under result code 0.
         C.Out->PackBoolean(C.Front.DisconnectServerSession(C.In.UnpackInteger()));
       }},
      {REQUEST_REMOVESESSION, [](TAdminCall& C) {
         C.Out->PackBoolean(C.Front.RemoveServerSession(C.In.UnpackInteger()));
       }},
  };
  return handlers;
}

}  // namespace

// RunTestServer makes a new object for each accepted connection and calls Serve on it at once, so
// the session id and encryption flag belong to that connection alone. A StallOnRequest of 0 means
// that no request stalls the server.
TTestServerConnection::TTestServerConnection(TScriptPeer::TSide& Side, TServerFront& Front,
                                             TTestServerObject& Server, uint16_t StallOnRequest)
    : FSide(Side), FFront(Front), FServer(Server), FStallOnRequest(StallOnRequest) {}

// Returns normally only after a logout. Any other end is an exception, which RunTestServer prints
// before it accepts the next client.
void TTestServerConnection::Serve() {
  try {
    for (;;) {
      // Connect and reconnect arrive plain; later frames as the client asked.
      TFrameReader request = FSide.ReadRequest(FEncrypted && FSessionID != 0);
      // A frame with another signature gets no reply: the exception leaves the loop and ends the
      // service of this connection.
      if (!GetDataEngine().AcceptsSignature(request.Header().Signature))
        throw std::runtime_error("request with a foreign signature");
      if (!ServeRequest(request)) break;
    }
  } catch (...) {
    // The session is detached, not removed, so that a client that lost its connection can name the
    // same id in a reconnect request. An id of 0 means there is no session to detach.
    if (FSessionID != 0) FServer.DetachSession(FSessionID);
    // Rethrown unchanged, so the accept loop in RunTestServer can report it and go on.
    throw;
  }
}

// Returns false only for a logout, which ends the loop in Serve. A refused request returns true,
// so the client can send another on the same connection.
bool TTestServerConnection::ServeRequest(TFrameReader& Request) {
  const uint16_t code = Request.Code();
  if (FStallOnRequest != 0 && code == FStallOnRequest) {
    // Whatever kills the server now, a client's reconnect finds nobody,
    // not a listening socket that the dying process has yet to close.
    FSide.StopListening();
    // A test waits for this line to know the request has arrived. Without the flush it could sit
    // in the buffer when stdout is a pipe, since this process never gets to a normal exit.
    std::printf("stalled\n");
    std::fflush(stdout);
    // pause returns after a signal handler has run, hence the loop. The current connection stays
    // open and unanswered until the process is killed.
    for (;;) pause();
  }
  switch (code) {
    case REQUEST_CONNECTPARAMS: Connect(Request); return true;
    case REQUEST_RECONNECT: Reconnect(Request); return true;
    case REQUEST_LOGIN: Login(Request); return true;
    case REQUEST_PING: return true;  // no answer
    case REQUEST_LOGOUT:             // no answer
      FServer.RemoveServerSession(static_cast<int32_t>(FSessionID));
      // The session is already removed, so the id must no longer name it.
      FSessionID = 0;
      return false;
    case REQUEST_SESSIONPARAMS:
    case REQUEST_DELALLMEMTABLES:
      // The request's blocks are not read; the answer is success whatever they hold.
      Reply(0);
      return true;
    default: Administer(Request); return true;
  }
}

// The answers to connect and reconnect go plain; encryption starts after.
void TTestServerConnection::Connect(TFrameReader& Request) {
  FClientVersion = Request.UnpackInt64();
  const bool encrypted = Request.UnpackBoolean();
  FSessionID = FServer.OpenSession("127.0.0.1", encrypted);
  Reply(0, [this](TFrameWriter& W) {
    W.PackCardinal(FSessionID);
    W.PackInt64(kTestServerVersion);
    W.PackCardinal(kTestServerBuild);
    W.PackString("Kolvex test server");
  });
  // ReplyOptions reads this flag, so setting it before Reply would encipher the very answer that
  // must go plain.
  FEncrypted = encrypted;
}

void TTestServerConnection::Reconnect(TFrameReader& Request) {
  FClientVersion = Request.UnpackInt64();
  // The id is the one Connect handed out on an earlier connection, and it becomes this
  // connection's session in place of a new one.
  FSessionID = Request.UnpackCardinal();
  const bool encrypted = Request.UnpackBoolean();
  FServer.ReattachSession(FSessionID, "127.0.0.1", encrypted);
  Reply(0);
  FEncrypted = encrypted;
}

// The login block is enciphered on its own with the peer's password, whether or not the
// connection's frames are. For a user name of 5 bytes and a password of 6, the contents take 1 + 5
// + 1 + 6 = 13 bytes, so a block of 16 holds them: block[0] is 5, block[6] is 6 and the password
// fills bytes 7 to 12.
void TTestServerConnection::Login(TFrameReader& Request) {
  const int32_t size = Request.UnpackInteger();
  // The size is checked before it is used: a negative one would become a huge allocation in the
  // cast below, and one that differs from the next block's length would not match the buffer. The
  // multiple of 8 keeps to whole cipher blocks.
  if (size < 8 || size > 520 || size % 8 != 0 || Request.NextBlockLength() != size)
    return ReplyError(KOLVEX_REMOTEINVLOGIN, {});
  std::vector<uint8_t> block(static_cast<std::size_t>(size));
  Request.Unpack(block);
  GetDataEngine().Decrypt(FSide.Cipher(), block.data(), size);
  // Length byte, user name, length byte, password, each inside the block.
  const std::size_t userLength = block[0];
  // Makes sure the password's length byte lies inside the block. With 8 bytes, a user length of 7
  // would put it at index 8, past the end, and is refused; a length of 6 puts it at index 7, which
  // leaves room for an empty password only.
  if (1 + userLength >= block.size()) return ReplyError(KOLVEX_REMOTEINVLOGIN, {});
  const std::size_t passwordLength = block[1 + userLength];
  // Ending exactly at the block's end is allowed; bytes after the password are ignored.
  if (2 + userLength + passwordLength > block.size())
    return ReplyError(KOLVEX_REMOTEINVLOGIN, {});
  const std::string userName(block.begin() + 1, block.begin() + 1 + static_cast<long>(userLength));
  const std::string password(block.begin() + 2 + static_cast<long>(userLength),
                             block.begin() + 2 + static_cast<long>(userLength + passwordLength));
  TRemoteUser user;
  // An unknown user and a wrong password get the same code and the same context, so the reply does
  // not tell them apart.
  if (!FServer.Configuration().GetUser(userName, user) || user.Password != password)
    return ReplyError(KOLVEX_REMOTEINVLOGIN, {.UserName = userName});
  FServer.LoginSession(FSessionID, userName);
  Reply(0);
}

// Sends exactly one reply, either the handler's answer or an error. Only engine errors become
// replies; other exceptions pass to Serve and end the connection.
void TTestServerConnection::Administer(TFrameReader& Request) {
  const auto& handlers = AdminHandlers();
  const auto handler = handlers.find(Request.Code());
  // The code is looked up before the rights, so an unknown request is reported as invalid even to
  // a user who is no administrator.
  if (handler == handlers.end()) return ReplyError(KOLVEX_REMOTEINVREQUEST, {});
  if (!FServer.MayAdminister(FSessionID)) return ReplyError(KOLVEX_REMOTENOTADMIN, {});
  TFrameWriter answer;
  TAdminCall call{Request, FFront, FServer, FClientVersion, &answer};
  try {
    handler->second(call);
  } catch (const EKolvexEngineError& error) {
    // Whatever the handler had packed is dropped with the local writer; the error goes out in a
    // fresh frame that carries the names and position the exception holds.
    return ReplyError(error.ErrorCode, {.UserName = error.ErrorUserName,
                                        .DatabaseName = error.ErrorDatabaseName,
                                        .TableName = error.ErrorTableName,
                                        .FieldName = error.ErrorFieldName,
                                        .IndexName = error.ErrorIndexName,
                                        .Message = error.ErrorMessage,
                                        .ProcedureName = error.ErrorProcedureName,
                                        .EventName = error.ErrorEventName,
                                        .Line = error.ErrorLine,
                                        .Column = error.ErrorColumn});
  }
  // The code is set only now, once the handler has returned without an error, and EndPack must
  // complete the frame before Frame is sent.
  answer.SetCode(0);
  answer.EndPack(ReplyOptions());
  FSide.SendRaw(answer.Frame());
}

TFrameOptions TTestServerConnection::ReplyOptions() const {
  // Reads the connection's state at each call, so a change of FEncrypted takes effect with the
  // next reply. A null CipherData leaves the frame plain.
  return {.Signature = GetDataEngine().FSignatureDigest,
          .ServerVersion = FClientVersion,
          .CipherData = FEncrypted ? FSide.Cipher() : nullptr};
}

void TTestServerConnection::Reply(uint16_t ResultCode,
                                  const std::function<void(TFrameWriter&)>& Blocks) {
  FSide.SendRaw(BuildFrame(ResultCode, Blocks, ReplyOptions()));
}

void TTestServerConnection::ReplyError(uint16_t ResultCode, const TErrorContext& Context) {
  // Capturing Context by reference is enough, because Reply runs the function while building the
  // frame, before ReplyError returns.
  Reply(ResultCode, [&Context](TFrameWriter& W) { W.PackErrorContext(Context); });
}

}  // namespace kolvex::testing
