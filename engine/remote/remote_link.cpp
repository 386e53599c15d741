/*
 * Carries a client's conversation with a server over one socket: requests are built in FRequest,
 * replies are read into FReply, and Exchange shows the whole path between them. Socket failures
 * close the connection and surface as engine errors, which SendReceive answers by reconnecting and
 * sending the frame in FRequest once more. Connect has to come before Login, because it creates
 * the cipher context that the credentials need. Login starts the keep-alive timer and thread,
 * which share the socket and buffers with ordinary requests through FSessionLock.
 */
#include "engine/remote/remote_link.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <utility>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {
using TRemoteClock = std::chrono::steady_clock;

constexpr std::size_t kMaxCredentialLength = 255;
constexpr int kLoginAttempts = 3;
constexpr double kUnixEpochInDays = 25569.0;  // 1970-01-01 counted from 1899-12-30
constexpr double kSecondsPerDay = 86400.0;

// Uses the steady clock, so changes to the system time do not distort the result. The 32-bit count
// wraps after about 49.7 days.
uint32_t MillisecondsSince(TRemoteClock::time_point Start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(TRemoteClock::now() - Start);
  return static_cast<uint32_t>(elapsed.count());
}

double LocalDateTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Day count with the time as a fraction, shifted to local time by tm_gmtoff. At UTC, 129600
  // seconds after the epoch is 1.5 days, which gives 25570.5, noon on 1970-01-02.
  return kUnixEpochInDays + (static_cast<double>(now) + static_cast<double>(local.tm_gmtoff)) /
                                kSecondsPerDay;
}

std::string ShortString(const std::string& Text) { return Text.substr(0, 255); }

std::string LocalComputerName() {
  std::array<char, 256> name{};
  // The last byte of the zeroed array is kept out of the call, so the name is terminated even when
  // it is truncated. A failure gives an empty name.
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

uint32_t CallingThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
}  // namespace

TRemoteLink::TRemoteLink() = default;

TRemoteLink::~TRemoteLink() {
  // The ping thread is joined before the socket closes; otherwise a late ping could open the
  // connection again.
  StopPing();
  Disconnect();
}

std::string TRemoteLink::GetRemoteLocation() const {
  return Settings.Host.empty() ? Settings.Address : Settings.Host;
}

void TRemoteLink::RaiseRemote(uint16_t Code) {
  RaiseEngineError(Code, {.RemoteName = GetRemoteLocation()});
}

TFrameOptions TRemoteLink::FrameOptions() const {
  // The connect and reconnect handshakes travel in plain frames even in an encrypted session.
  // ReceiveReply applies the same test, so both directions agree.
  const bool encipher = Settings.IsEncrypted && !FInitializingConnection;
  return {.Signature = GetDataEngine().FSignatureDigest,
          .SessionLevel = Settings.Compression,
          .ServerVersion = FRemoteEngineVersion,
          .CipherData = encipher ? FEncryptData.get() : nullptr};
}

// ---- Trace and progress ----

void TRemoteLink::Trace(TTraceEventType EventType, uint32_t ElapsedTime) {
  if (!Settings.Tracing || !Callbacks.Trace || FPingSending) return;
  TDataTraceRecord record;
  record.DateTime = LocalDateTimeNow();
  record.EventType = EventType;
  record.ElapsedTime = ElapsedTime;
  record.RemoteEncryption = Settings.IsEncrypted;
  record.RemoteCompression = Settings.Compression;
  record.RemoteHost = ShortString(Settings.Host);
  record.RemoteAddress = ShortString(Settings.Address);
  record.RemotePort = static_cast<int32_t>(Settings.Port);
  record.RemoteService = ShortString(Settings.Service);
  record.RemoteUser = ShortString(Settings.UserName);
  if (EventType == TTraceEventType::teRequest) {
    // The request fields come from FLastRequestHeader, so SendFrame has to store the header before
    // it traces.
    record.RemoteRequestID = FLastRequestHeader.Code;
    record.RemoteRequestName = TranslateRequestConstant(FLastRequestHeader.Code);
    record.RemoteRequestSize = FLastRequestHeader.TotalSize;
  } else if (EventType == TTraceEventType::teReply) {
    record.RemoteReplyResultID = FReply.Code();
    record.RemoteReplyResultName = TranslateErrorConstant(FReply.Code());
    record.RemoteReplySize = static_cast<int32_t>(FReply.Buffer().size());
  }
  Callbacks.Trace(record);
}

void TRemoteLink::ReportProgress(bool IsSend, std::size_t Bytes, std::size_t Total) {
  // A keep-alive ping stays quiet, and so does a request that runs while one
  // is pending.
  if (FPinging || !Callbacks.SendReceive) return;
  // Rounds down: 50,000 of 120,000 bytes reports 41. A zero total reports 0 instead of dividing by
  // it.
  const auto percent = Total == 0 ? 0 : static_cast<int32_t>(Bytes * 100 / Total);
  Callbacks.SendReceive(IsSend, static_cast<int32_t>(Bytes), percent);
}

// ---- Connection ----

void TRemoteLink::OpenSocket(TTraceEventType EventType) {
  const auto start = TRemoteClock::now();
  try {
    FSocket.Open(GetRemoteLocation(), Settings.Port, Settings.Service);
  } catch (const ESocketError&) {
    Disconnect();
    RaiseRemote(KOLVEX_REMOTECONNECT);
  }
  Trace(EventType, MillisecondsSince(start));
}

void TRemoteLink::Connect() {
  if (Connected()) return;
  FReconnectStopAsking = false;
  FRemoteID = 0;
  OpenSocket(TTraceEventType::teConnect);
  try {
    FEncryptData.reset();
    // The context is created whatever Settings.IsEncrypted says, because PackCredentials enciphers
    // the login block with it either way. Its key is the digest of EncryptPassword, and Reconnect
    // goes on using the same context.
    const auto key = MD5DigestBytes(MD5DigestOfStr(Settings.EncryptPassword));
    int32_t contextSize = 0;
    FEncryptData =
        GetDataEngine().CryptoInit(key.data(), static_cast<int32_t>(key.size()), contextSize);
  } catch (const std::exception&) {
    Disconnect();
    RaiseRemote(KOLVEX_REMOTECONNECT);
  }
  FInitializingConnection = true;
  try {
    SendConnectParams();
  } catch (...) {
    // The flag must be cleared on failure as well, or later frames of an encrypted session would
    // go out plain.
    FInitializingConnection = false;
    throw;
  }
  FInitializingConnection = false;
}

void TRemoteLink::PackClientIdentity(TFrameWriter& Writer) const {
  // Name and process ID are joined without a separator: computer "alpha" and process 812 give
  // "alpha812".
  Writer.PackString(LocalComputerName() + std::to_string(getpid()));
  Writer.PackCardinal(CallingThreadId());
}

void TRemoteLink::SendConnectParams() {
  const TRemoteRequestScope scope(*this);
  SetRequestCode(REQUEST_CONNECTPARAMS);
  BeginPack();
  FRequest.PackInt64(kClientEngineVersion);
  FRequest.PackBoolean(Settings.IsEncrypted);
  PackClientIdentity(FRequest);
  EndPack();
  Send();
  uint16_t callbackType = 0;
  Receive(callbackType);
  // A refused handshake closes the socket before raising, so Connected() is already false when the
  // caller sees the error.
  if (const uint16_t code = GetResultCode(); code != 0) {
    Disconnect();
    RaiseRemote(code);
  }
  // The results are read in the order the server packed them. FRemoteID is what
  // SendReconnectParams later presents to resume this session.
  FRemoteID = FReply.UnpackCardinal();
  FRemoteEngineVersion = FReply.UnpackInt64();
  // Servers below kBuildNumberVersion are not asked for a build number; reading one would run past
  // what is expected of their reply.
  FRemoteEngineBuildNumber =
      FRemoteEngineVersion >= kBuildNumberVersion ? FReply.UnpackCardinal() : 0;
  FReply.SkipUnpack();
}

// Unlike Connect, this keeps FRemoteID and the cipher context, and no login follows: the session
// is resumed by its ID.
void TRemoteLink::Reconnect() {
  if (Connected()) return;
  OpenSocket(TTraceEventType::teReconnect);
  FInitializingConnection = true;
  try {
    SendReconnectParams();
  } catch (...) {
    FInitializingConnection = false;
    throw;
  }
  FInitializingConnection = false;
}

void TRemoteLink::SendReconnectParams() {
  // Built apart, so that the interrupted request stays in the send buffer
  // for its resend.
  TFrameWriter writer;
  writer.SetCode(REQUEST_RECONNECT);
  writer.PackInt64(kClientEngineVersion);
  writer.PackCardinal(FRemoteID);
  writer.PackBoolean(Settings.IsEncrypted);
  PackClientIdentity(writer);
  writer.EndPack(FrameOptions());
  SendFrame(writer);
  uint16_t callbackType = 0;
  Receive(callbackType);
  if (const uint16_t code = GetResultCode(); code != 0) {
    Disconnect();
    RaiseRemote(code);
  }
}

void TRemoteLink::Disconnect() {
  // Makes repeated calls harmless and traces one disconnect per open connection. FLoggedIn is not
  // touched, so a dropped session can still be resumed.
  if (!Connected()) return;
  FSocket.Close();
  Trace(TTraceEventType::teDisconnect, 0);
}

void TRemoteLink::HandleReconnect() {
  // Set when the user declined earlier and asked not to be asked again. Later calls then abort at
  // once, until Connect clears the flag.
  if (FReconnectStopAsking) throw EKolvexAbort();
  bool continueReconnect = true;
  if (Callbacks.Reconnect) Callbacks.Reconnect(continueReconnect, FReconnectStopAsking);
  if (!continueReconnect) throw EKolvexAbort();
  // The wish to stop asking counts only together with a refusal; after an agreement it is dropped.
  // Without a callback the reconnect simply goes ahead.
  FReconnectStopAsking = false;
  Reconnect();
}

void TRemoteLink::CheckForConnection(bool Interactive) {
  if (Connected()) return;
  if (Interactive)
    HandleReconnect();
  else
    Reconnect();
}

// ---- Login, logout, session settings ----

void TRemoteLink::PackCredentials() {
  const std::string& user = Settings.UserName;
  const std::string& password = Settings.Password;
  // Two length bytes plus both texts, rounded up to a multiple of 8. A 5-byte name and a 6-byte
  // password need 13 bytes and get 16; the remainder stays zero.
  const std::size_t size = (user.size() + password.size() + 2 + 7) / 8 * 8;
  std::vector<uint8_t> block(size, 0);
  // Layout: name length, name, password length, password. Login has already limited both lengths
  // to 255, so they fit their bytes.
  block[0] = static_cast<uint8_t>(user.size());
  std::copy(user.begin(), user.end(), block.begin() + 1);
  block[1 + user.size()] = static_cast<uint8_t>(password.size());
  std::copy(password.begin(), password.end(), block.begin() + 2 + static_cast<std::ptrdiff_t>(user.size()));
  GetDataEngine().Encrypt(FEncryptData.get(), block.data(), static_cast<int32_t>(size));
  // The size goes out as an Integer block of its own, in addition to the length that Pack writes
  // before the enciphered bytes.
  FRequest.PackInteger(static_cast<int32_t>(size));
  FRequest.Pack(block.data(), static_cast<int32_t>(size));
}

void TRemoteLink::Login() {
  if (!Connected() || !FEncryptData) RaiseRemote(KOLVEX_REMOTECOMMLOST);
  // Closes the connection before raising, so each refused login needs a new Connect.
  auto refuse = [this](uint16_t Code, const std::string& UserName) {
    Disconnect();
    RaiseEngineError(Code, {.RemoteName = GetRemoteLocation(), .UserName = UserName});
  };
  for (int attempts = 0;;) {
    // The callback is asked only when a field is empty, and it fills Settings directly. Clearing
    // both fields after a refusal is what leads back here.
    if (Settings.UserName.empty() || Settings.Password.empty()) {
      const bool supplied =
          Callbacks.Login && Callbacks.Login(Settings.UserName, Settings.Password);
      if (!supplied) refuse(KOLVEX_REMOTEINVLOGIN, Settings.UserName);
    }
    // The credentials carry each length in one byte: a longer name or
    // password cannot be sent as it is.
    if (Settings.UserName.size() > kMaxCredentialLength ||
        Settings.Password.size() > kMaxCredentialLength)
      refuse(KOLVEX_REMOTEINVLOGIN, ShortString(Settings.UserName));
    SetRequestCode(REQUEST_LOGIN);
    BeginPack();
    PackCredentials();
    EndPack();
    Send();
    uint16_t callbackType = 0;
    Receive(callbackType);
    const uint16_t code = GetResultCode();
    if (code == 0) {
      // Must precede StartPing, which does nothing while FLoggedIn is false.
      FLoggedIn = true;
      StartPing();
      return;
    }
    // Copied before the fields are cleared, so that the error can still name the user.
    const std::string refusedUser = Settings.UserName;
    // Only a wrong name or password is worth another try; other codes end the login at once.
    if (code != KOLVEX_REMOTEINVLOGIN) refuse(code, refusedUser);
    Settings.UserName.clear();
    Settings.Password.clear();
    // The first and second refusals loop back for new credentials, and the third raises.
    if (++attempts >= kLoginAttempts) refuse(KOLVEX_REMOTEINVLOGIN, refusedUser);
  }
}

void TRemoteLink::Logout() noexcept {
  if (!FLoggedIn) return;
  // Joins the ping thread first, so that no ping uses the socket or FRequest during the logout.
  StopPing();
  try {
    CheckForConnection(true);
    SetRequestCode(REQUEST_LOGOUT);
    BeginPack();
    EndPack();
    // The logout request gets one resend after a reconnect, and no reply is awaited.
    try {
      Send();
    } catch (const EKolvexEngineError&) {
      HandleReconnect();
      Send();
    }
    FLoggedIn = false;
  } catch (...) {
    // A session that ends cannot report a failed goodbye.
  }
  // Closing also calls the trace callback, which may throw, and an exception leaving this noexcept
  // method would end the process.
  try {
    Disconnect();
  } catch (...) {
  }
}

void TRemoteLink::SetSessionParams(const TRemoteSessionParams& Params) {
  const TRemoteRequestScope scope(*this);
  CheckForConnection(true);
  SetRequestCode(REQUEST_SESSIONPARAMS);
  BeginPack();
  // The blocks carry no names or types, so their order and widths are the protocol: two booleans,
  // byte, word, byte, word.
  FRequest.PackBoolean(Params.ForceBufferFlush);
  FRequest.PackBoolean(Params.StrictChangeDetection);
  FRequest.PackByte(Params.LockRetries);
  FRequest.PackWord(Params.LockWait);
  FRequest.PackByte(Params.LockProtocol);
  FRequest.PackWord(Params.Progress);
  EndPack();
  SendReceive();
  CheckForException();
}

void TRemoteLink::RemoveAllRemoteMemoryTables() {
  // For an older server this returns without sending anything or raising an error.
  if (FRemoteEngineVersion < kMemoryTablesVersion) return;
  const TRemoteRequestScope scope(*this);
  CheckForConnection(true);
  SetRequestCode(REQUEST_DELALLMEMTABLES);
  BeginPack();
  FRequest.PackString(LocalComputerName());
  EndPack();
  SendReceive();
  CheckForException();
}

void TRemoteLink::CheckProcedureParameterCount(const std::string& ProcedureName,
                                               const TParameterList& Params) const {
  // The two counts are tested separately: 1024 of each passes, while 1025 of either raises.
  if (Params.Definitions.size() <= kMaxProcedureParameters &&
      Params.BlobBuffers.size() <= kMaxProcedureParameters)
    return;
  GetDataEngine().RaiseError(
      KOLVEX_INTERNALLIMIT,
      {.RemoteName = GetRemoteLocation(),
       .Message = "more than 1024 parameters or BLOB values for a server procedure",
       .ProcedureName = ProcedureName});
}

TParameterList TRemoteLink::CallRemoteProcedure(const std::string& ProcedureName,
                                                const TParameterList& InParams) {
  CheckProcedureParameterCount(ProcedureName, InParams);
  TParameterList out;
  {
    const TRemoteRequestScope scope(*this);
    CheckForConnection(true);
    SetRequestCode(REQUEST_PROCEDURE);
    BeginPack();
    FRequest.PackString(ProcedureName);
    PackParameters(FRequest, InParams);
    EndPack();
    SendReceive();
    CheckForException();
    // Has to happen inside the scope, because leaving it shrinks FReply and lets another request
    // overwrite it.
    out = UnpackParameters(FReply);
  }
  // Runs after the lock is released and the reply is fully read, so raising here leaves the
  // connection usable.
  CheckProcedureParameterCount(ProcedureName, out);
  return out;
}

// ---- One request ----

void TRemoteLink::StartRemoteRequest() {
  FSessionLock.lock();
  // Changed only while the lock is held, so a plain int is enough.
  ++FRequestDepth;
}

void TRemoteLink::EndRemoteRequest() {
  // A nested request (made by a callback handler) leaves the buffers to the
  // request it runs inside.
  if (--FRequestDepth == 0) {
    FRequest.Shrink();
    FReply.Shrink();
  }
  FSessionLock.unlock();
}

void TRemoteLink::EndPack() {
  FRequest.EndPack(FrameOptions());
  FLastRequestHeader = FRequest.Header();
}

void TRemoteLink::SendFrame(const TFrameWriter& Writer) {
  const auto start = TRemoteClock::now();
  const std::size_t total = Writer.Frame().size();
  ReportProgress(/*IsSend=*/true, 0, total);
  try {
    FSocket.SendAll(Writer.Frame(),
                    [&](std::size_t Sent) { ReportProgress(/*IsSend=*/true, Sent, total); });
  } catch (const ESocketError&) {
    // After a partial send the server cannot tell where the next frame starts, so the connection
    // is given up.
    Disconnect();
    RaiseRemote(KOLVEX_REMOTECOMMLOST);
  }
  // Taken from Writer, not FRequest, because a reconnect sends a frame of its own. It must be set
  // before Trace reads it.
  FLastRequestHeader = Writer.Header();
  Trace(TTraceEventType::teRequest, MillisecondsSince(start));
}

void TRemoteLink::Send() { SendFrame(FRequest); }

bool TRemoteLink::AskToKeepWaiting() {
  if (!Callbacks.Timeout) return false;
  bool stayConnected = false;
  Callbacks.Timeout(stayConnected);
  // Separates a user's refusal from having no callback. Receive turns the refusal into
  // EKolvexAbort, which SendReceive does not retry, and the other case into a communication error,
  // which it does.
  FTimeoutDeclined = !stayConnected;
  return stayConnected;
}

TRemoteLink::TReplyResult TRemoteLink::ReceiveReply() {
  const auto start = TRemoteClock::now();
  const int32_t timeout = int32_t{Settings.TimeOut} * 1000;
  const auto keepWaiting = [this] { return AskToKeepWaiting(); };
  FTimeoutDeclined = false;
  try {
    // Reads just the start of the frame, enough to check the signature and the total size before
    // accepting more.
    std::vector<uint8_t> frame(kFrameStartSize);
    TReadResult read = FSocket.ReadExactly(frame, timeout, keepWaiting);
    if (read != TReadResult::Complete)
      return read == TReadResult::TimedOut ? TReplyResult::TimedOut : TReplyResult::Failed;
    if (!GetDataEngine().AcceptsSignature(MD5DigestFromBytes(frame.data())))
      return TReplyResult::Failed;
    const int32_t total = GetLittleEndian<int32_t>(std::span<const uint8_t>(frame), kTotalSizeOffset);
    if (!IsAcceptableFrameSize(total)) return TReplyResult::Failed;
    const auto totalSize = static_cast<std::size_t>(total);
    ReportProgress(/*IsSend=*/false, 0, totalSize);
    // The buffer grows with the bytes that actually arrive, never on the
    // word of the size field alone.
    while (frame.size() < totalSize) {
      const std::size_t have = frame.size();
      // Each piece is at least kBufferStep and otherwise as large as what has arrived, so the
      // buffer about doubles. Holding 200,000 of 1,000,000 bytes, it grows to 400,000, then
      // 800,000, and the last piece is cut to 200,000.
      const std::size_t piece = std::min(totalSize - have, std::max(kBufferStep, have));
      frame.resize(have + piece);
      read = FSocket.ReadExactly(std::span<uint8_t>(frame.data() + have, piece), timeout,
                                 keepWaiting, [&](std::size_t Received) {
                                   // Received counts within the current piece, so the bytes
                                   // already held are added.
                                   ReportProgress(/*IsSend=*/false, have + Received, totalSize);
                                 });
      if (read != TReadResult::Complete)
        return read == TReadResult::TimedOut ? TReplyResult::TimedOut : TReplyResult::Failed;
    }
    const bool decipher = Settings.IsEncrypted && !FInitializingConnection;
    FReply.SetRemoteName(GetRemoteLocation());
    FReply.BeginUnpack(std::move(frame), decipher ? FEncryptData.get() : nullptr);
  } catch (const EKolvexAbort&) {
    // Passed on unchanged; the handler below would otherwise turn it into a plain failure.
    throw;
  } catch (const std::exception&) {
    // Covers socket errors, lack of memory and frames that cannot be unpacked alike, and leaves
    // closing the connection to Receive.
    return TReplyResult::Failed;
  }
  Trace(TTraceEventType::teReply, MillisecondsSince(start));
  return TReplyResult::Complete;
}

void TRemoteLink::AnswerCallback(bool Answer) {
  SetRequestCode(REQUEST_CALLBACKRESPONSE);
  BeginPack();
  FRequest.PackBoolean(Answer);
  EndPack();
  Send();
}

void TRemoteLink::Receive(uint16_t& CallbackType) {
  for (;;) {
    switch (ReceiveReply()) {
      case TReplyResult::Failed:
        // After a failed or incomplete read the position in the stream is unknown, so the socket
        // cannot be reused.
        Disconnect();
        RaiseRemote(KOLVEX_REMOTECOMMLOST);
      case TReplyResult::TimedOut:
        Disconnect();
        if (FTimeoutDeclined) throw EKolvexAbort();
        RaiseRemote(KOLVEX_REMOTECOMMLOST);
      case TReplyResult::Complete:
        break;
    }
    // A final reply returns with CallbackType unchanged, so callers must look at the result code
    // first.
    if (GetResultCode() != KOLVEX_REMOTECALLBACK) return;
    CallbackType = FReply.UnpackWord();
    if (CallbackType == kCallbackPassword) {
      // Without a password callback the answer is false, so the server is not left waiting.
      AnswerCallback(Callbacks.Password && Callbacks.Password());
    } else if (CallbackType == kCallbackProcedureProgress) {
      const std::string status = FReply.UnpackString();
      const uint16_t percentDone = FReply.UnpackWord();
      // Starts from the value the server sent, which is also the answer when no handler is
      // installed.
      bool abort = FReply.UnpackBoolean();
      if (Callbacks.ProcedureProgress) Callbacks.ProcedureProgress(status, percentDone, abort);
      AnswerCallback(abort);
    } else {
      // The type word is already consumed, so the caller's handler reads on from the callback's
      // own data.
      return;
    }
  }
}

void TRemoteLink::ReceiveServing(const TRemoteCallbackHandler& OnCallback) {
  uint16_t callbackType = 0;
  Receive(callbackType);
  while (GetResultCode() == KOLVEX_REMOTECALLBACK) {
    // A separate writer for each callback, so a handler can make nested requests through FRequest
    // while it builds its answer.
    TFrameWriter answer;
    bool answered = false;
    try {
      answered = OnCallback && OnCallback(callbackType, FReply, answer);
      // An unanswered notification is fine, and the loop just reads the next frame. For other
      // types the server expects an answer, so having none is an error.
      if (!answered && !IsNotificationCallback(callbackType)) RaiseRemote(KOLVEX_REMOTECALLBACKERR);
    } catch (...) {
      // The server waits for an answer that will not come: the connection
      // is of no further use, and sending the request again would not help.
      FCallbackFailed = true;
      Disconnect();
      throw;
    }
    if (answered) {
      // The answer becomes the frame in the send buffer, the one a
      // reconnect sends again.
      answer.SetCode(REQUEST_CALLBACKRESPONSE);
      // The code is set before the swap because it travels with the writer; EndPack and Send then
      // work on FRequest. The earlier request is dropped with the local.
      std::swap(FRequest, answer);
      EndPack();
      Send();
    }
    Receive(callbackType);
  }
}

void TRemoteLink::SendReceive(const TRemoteCallbackHandler& OnCallback) {
  FCallbackFailed = false;
  // At most two rounds: a failure in the first leads to a reconnect and a resend, and a failure in
  // the second is thrown.
  for (bool retried = false;; retried = true) {
    try {
      Send();
      ReceiveServing(OnCallback);
      return;
    } catch (const EKolvexAbort&) {
      // The user chose to stop, so there is no retry; the caller sees a lost connection.
      RaiseRemote(KOLVEX_REMOTECOMMLOST);
    } catch (const EKolvexEngineError&) {
      if (retried || FCallbackFailed) throw;
    }
    // Outside the try block, so a declined or failed reconnect reaches the caller as it is.
    HandleReconnect();
  }
}

void TRemoteLink::CheckForException() {
  FReply.CheckForException(FRemoteEngineVersion);
}

void TRemoteLink::Exchange(uint16_t Code, const TRemotePackBlocks& PackBlocks,
                           const TRemoteUnpackBlocks& UnpackBlocks,
                           const TRemoteCallbackHandler& OnCallback) {
  const TRemoteRequestScope scope(*this);
  CheckForConnection(true);
  SetRequestCode(Code);
  BeginPack();
  if (PackBlocks) PackBlocks(FRequest);
  EndPack();
  SendReceive(OnCallback);
  CheckForException();
  // Unpacked while the scope still holds the lock and FReply is intact. UnpackBlocks must
  // therefore copy whatever it wants to keep.
  if (UnpackBlocks) UnpackBlocks(FReply);
}

// ---- Pinging ----

void TRemoteLink::ApplyLiveSettings(const TRemoteSettings& Value) {
  {
    // A ping builds its frame from the settings under the session lock.
    const std::lock_guard<std::recursive_mutex> lock(FSessionLock);
    // Only these four values are taken over; host, credentials and encryption in Settings stay as
    // they were.
    Settings.Compression = Value.Compression;
    Settings.Tracing = Value.Tracing;
    Settings.Ping = Value.Ping;
    Settings.PingInterval = Value.PingInterval;
  }
  // The interval goes first so that enabling pings starts them once with the new value. Going from
  // off at 60 to on at 30, the other order would start at 60 and then restart.
  SetPingInterval(Value.PingInterval);
  SetPing(Value.Ping);
}

void TRemoteLink::SetPing(bool Value) {
  if (Value == FPing) return;
  FPing = Value;
  if (FPing)
    StartPing();
  else
    StopPing();
}

void TRemoteLink::SetPingInterval(uint16_t Seconds) {
  if (Seconds == FPingInterval) return;
  FPingInterval = Seconds;
  // The timer gets its interval in StartPing, so running pings are restarted to pick up the
  // change.
  if (FPingThread) {
    StopPing();
    StartPing();
  }
}

void TRemoteLink::StartPing() {
  // Callable in any state: SetPing(true) before login just records the wish, and Login calls this
  // again.
  if (!FLoggedIn || !FPing || FPingThread) return;
  // The thread must exist before the timer is enabled, because the timer event uses FPingThread
  // without a null check.
  FPingThread = std::make_unique<TPingThread>([this] { SendPing(); });
  FPingTimer.SetOnTimer([this](TThreadTimer&) { PingTimerEvent(); });
  FPingTimer.SetInterval(uint32_t{FPingInterval} * 1000);
  FPingTimer.SetEnabled(true);
}

void TRemoteLink::StopPing() {
  // The timer's handler only wakes the ping thread, and the ping never
  // waits for the session lock: neither stop can wait on the caller.
  FPingTimer.SetEnabled(false);
  FPingThread.reset();
  // A ping that was flagged but dropped at termination would leave this true, and PingTimerEvent
  // would not wake the next thread.
  FPinging = false;
}

void TRemoteLink::PingTimerEvent() {
  // The exchange lets one ping be outstanding at a time: further ticks do nothing until SendPing
  // clears the flag.
  if (!FPinging.exchange(true)) FPingThread->Ping();
}

void TRemoteLink::SendPing() noexcept {
  // A request in flight keeps the connection alive by itself: skip the ping
  // rather than queue behind it.
  std::unique_lock<std::recursive_mutex> lock(FSessionLock, std::try_to_lock);
  if (!lock.owns_lock()) {
    FPinging = false;
    return;
  }
  FPingSending = true;
  // Counts as a request by hand, because TRemoteRequestScope would wait for the lock instead of
  // trying it.
  ++FRequestDepth;
  try {
    // Not interactive, so the reconnect callback is not called from the ping thread.
    CheckForConnection(/*Interactive=*/false);
    SetRequestCode(REQUEST_PING);
    BeginPack();
    EndPack();
    try {
      Send();
    } catch (const EKolvexEngineError&) {
      // The handshake uses its own writer, so FRequest still holds the ping for the second Send.
      Reconnect();
      Send();
    }
  } catch (...) {
    // A failed ping is noticed by the next request.
  }
  if (--FRequestDepth == 0) {
    FRequest.Shrink();
    FReply.Shrink();
  }
  // Cleared while the lock is still held, so the next request on another thread is traced again.
  FPingSending = false;
  FPinging = false;
}

}  // namespace kolvex
