// The administration requests of a remote session against a scripted
// server: every request's code and blocks in order with its reply unpacked,
// an older server leaving out a user's maximum of connections, an unknown
// server session answering false, a refusal raised with the server's code,
// and a local session that sends nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/database/remote_administration.h"
#include "engine/core/tests/raised_error.h"
#include "engine/remote/tests/remote_session_fixture.h"

namespace kolvex {
namespace {

using testing::TRemoteSessionTest;

using TSide = testing::TScriptPeer::TSide;
using TNames = std::vector<std::string>;


// Reads one string block for each entry of Expected, so the order of that list is the order
// required in the frame. The reader is left on the block after the last string, which lets a
// caller go on to read the flags and numbers that follow.
void ExpectAdminStrings(TFrameReader& Request, const TNames& Expected) {
  for (const std::string& value : Expected) EXPECT_EQ(Request.UnpackString(), value);
}

// Builds the event that is both sent and replied in the event cases. Start and end values differ,
// so swapped blocks show up as mismatches, and the fractions 0.125 and 0.25 are exact in binary,
// so the doubles can be compared with EXPECT_EQ. LastRun is not set here because only the reply to
// a get carries it.
TRemoteEvent NightlyEvent() {
  TRemoteEvent event;
  event.Description = "nightly backup";
  event.RunType = 4;
  event.StartDate = 46000;
  event.EndDate = 46365;
  event.StartTime = 0.125;
  event.EndTime = 0.25;
  event.Interval = 15;
  event.Days = {true, false, false, false, false, false, true};
  event.DayOfMonth = 36;
  event.DayOfWeek = 7;
  // Alternating flags make direction matter: the first month is true and the twelfth false, so a
  // reversed or shifted block would fail.
  event.Months = {true, false, true, false, true, false, true, false, true, false, true, false};
  return event;
}

// The blocks of an event as both sides pack them, without its last run.
void ExpectAdminEvent(TFrameReader& R, const TRemoteEvent& Event) {
  EXPECT_EQ(R.UnpackString(), Event.Description);
  EXPECT_EQ(R.UnpackByte(), Event.RunType);
  EXPECT_EQ(R.UnpackDouble(), Event.StartDate);
  EXPECT_EQ(R.UnpackDouble(), Event.EndDate);
  EXPECT_EQ(R.UnpackDouble(), Event.StartTime);
  EXPECT_EQ(R.UnpackDouble(), Event.EndTime);
  EXPECT_EQ(R.UnpackWord(), Event.Interval);
  // The seven day flags travel as one block of seven bytes, not as seven blocks. The size returned
  // by Unpack is checked as well, so a block of another length is noticed.
  std::array<uint8_t, 7> days{};
  EXPECT_EQ(R.Unpack(days), 7);
  // Compared as zero or nonzero, so a byte need not be exactly 1 to count as true. The index is
  // streamed to show which day failed.
  for (size_t i = 0; i < days.size(); ++i) EXPECT_EQ(days[i] != 0, Event.Days[i]) << i;
  EXPECT_EQ(R.UnpackByte(), Event.DayOfMonth);
  EXPECT_EQ(R.UnpackByte(), Event.DayOfWeek);
  std::array<uint8_t, 12> months{};
  EXPECT_EQ(R.Unpack(months), 12);
  for (size_t i = 0; i < months.size(); ++i) EXPECT_EQ(months[i] != 0, Event.Months[i]) << i;
}

// Plays the server's side of a get. It must keep the block order that ExpectAdminEvent reads, so a
// change to one needs the same change in the other; the single difference is LastRun, added as a
// last double.
void WriteAdminEvent(TFrameWriter& W, const TRemoteEvent& Event) {
  W.PackString(Event.Description);
  W.PackByte(Event.RunType);
  W.PackDouble(Event.StartDate);
  W.PackDouble(Event.EndDate);
  W.PackDouble(Event.StartTime);
  W.PackDouble(Event.EndTime);
  W.PackWord(Event.Interval);
  std::array<uint8_t, 7> days{};
  // Each flag is widened to a byte of 1 or 0 first, because Pack takes the address of raw bytes
  // and a length.
  for (size_t i = 0; i < days.size(); ++i) days[i] = Event.Days[i] ? 1 : 0;
  W.Pack(days.data(), 7);
  W.PackByte(Event.DayOfMonth);
  W.PackByte(Event.DayOfWeek);
  std::array<uint8_t, 12> months{};
  for (size_t i = 0; i < months.size(); ++i) months[i] = Event.Months[i] ? 1 : 0;
  W.Pack(months.data(), 12);
  W.PackDouble(Event.LastRun);
}

class RemoteAdministrationTest : public TRemoteSessionTest {
 protected:
  // Makes a new wrapper around the current Session at each call, so a test may replace Session and
  // the next call uses the new one. Session has to be set beforehand, as it is dereferenced here.
  TRemoteAdministration Admin() const { return TRemoteAdministration(*Session); }
};

// Each case gives a label, the request code, a reader that checks the request's blocks, a writer
// for the reply, and the client call with its own expectations. Empty braces stand where a request
// or reply has no blocks to check or write.
TEST_F(RemoteAdministrationTest, UsersDatabasesAndProceduresPackTheirBlocksInOrder) {
  const TNames names = {"ada", "grace"};
  // The names are captured by copy, so these two helpers can be shared by several cases without
  // relying on the local list.
  const auto replyNames = [names](TFrameWriter& W) { W.PackStrings(names); };
  const auto expectNames = [names](const TNames& Got) { EXPECT_EQ(Got, names); };
  RunCases({
      {"user names", REQUEST_GETUSERNAMES, {}, replyNames,
       [&] {
         // The old entry proves that the call replaces the list: if it appended, the result would
         // be stale, ada, grace and the comparison would fail.
         TNames got = {"stale"};
         Admin().GetRemoteUserNames(got);
         expectNames(got);
       }},
      {"get user", REQUEST_GETUSER, [](TFrameReader& R) { ExpectAdminStrings(R, {"ada"}); },
       [](TFrameWriter& W) {
         // The reply holds password, description, administrator flag and maximum of connections,
         // in that order. The user's name is not repeated, since the caller supplied it.
         W.PackString("pw");
         W.PackString("first");
         W.PackBoolean(true);
         W.PackWord(12);
       },
       [&] {
         TRemoteUser user;
         Admin().GetRemoteUser("ada", user);
         EXPECT_EQ(user.Password, "pw");
         EXPECT_EQ(user.Description, "first");
         EXPECT_TRUE(user.IsAdministrator);
         EXPECT_EQ(user.MaxConnections, 12);
       }},
      {"add user", REQUEST_ADDUSER,
       [](TFrameReader& R) {
         // The name comes first, then the fields of the user record in the order of the braces in
         // the call: password, description, flag, and the maximum as a word.
         ExpectAdminStrings(R, {"grace", "cobol", "second"});
         EXPECT_FALSE(R.UnpackBoolean());
         EXPECT_EQ(R.UnpackWord(), 3);
       },
       {}, [&] { Admin().AddRemoteUser("grace", {"cobol", "second", false, 3}); }},
      {"modify user", REQUEST_MODIFYUSER,
       [](TFrameReader& R) {
         // A modification sends the whole record, including the password, and not just the fields
         // that changed.
         ExpectAdminStrings(R, {"grace", "cobol", "admin now"});
         EXPECT_TRUE(R.UnpackBoolean());
         EXPECT_EQ(R.UnpackWord(), 4);
       },
       {}, [&] { Admin().ModifyRemoteUser("grace", {"cobol", "admin now", true, 4}); }},
      {"user password", REQUEST_CHANGEUSERPASSWORD,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"grace", "new"}); }, {},
       [&] { Admin().ModifyRemoteUserPassword("grace", "new"); }},
      {"delete user", REQUEST_DELETEUSER, [](TFrameReader& R) { ExpectAdminStrings(R, {"grace"}); },
       {}, [&] { Admin().DeleteRemoteUser("grace"); }},
      {"database names", REQUEST_GETDBNAMES, {}, replyNames,
       [&] {
         TNames got;
         Admin().GetRemoteDatabaseNames(got);
         expectNames(got);
       }},
      {"get database", REQUEST_GETDB, [](TFrameReader& R) { ExpectAdminStrings(R, {"Parts"}); },
       [](TFrameWriter& W) {
         W.PackString("parts list");
         W.PackString("/srv/parts");
       },
       [&] {
         // Description and path are both strings, so only their order tells them apart. The
         // different texts would expose output arguments filled the wrong way round.
         std::string description;
         std::string path;
         Admin().GetRemoteDatabase("Parts", description, path);
         EXPECT_EQ(description, "parts list");
         EXPECT_EQ(path, "/srv/parts");
       }},
      {"add database", REQUEST_ADDDB,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Parts", "parts list", "/srv/parts"}); }, {},
       [&] { Admin().AddRemoteDatabase("Parts", "parts list", "/srv/parts"); }},
      {"modify database", REQUEST_MODIFYDB,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Parts", "moved", "/srv/p2"}); }, {},
       [&] { Admin().ModifyRemoteDatabase("Parts", "moved", "/srv/p2"); }},
      {"delete database", REQUEST_DELETEDB,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Parts"}); }, {},
       [&] { Admin().DeleteRemoteDatabase("Parts"); }},
      {"database users", REQUEST_GETDBUSERNAMES,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Parts"}); }, replyNames,
       [&] {
         TNames got = {"stale"};
         Admin().GetRemoteDatabaseUserNames("Parts", got);
         expectNames(got);
       }},
      {"get database user", REQUEST_GETDBUSER,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Parts", "ada"}); },
       [](TFrameWriter& W) { W.PackInteger(0x601); },
       [&] {
         // Starting from 0 shows that the value came from the reply. 0x601 needs more than one
         // byte: if only the low byte survived, the result would be 1.
         int32_t rights = 0;
         Admin().GetRemoteDatabaseUser("Parts", "ada", rights);
         EXPECT_EQ(rights, 0x601);
       }},
      {"add database user", REQUEST_ADDDBUSER,
       [](TFrameReader& R) {
         ExpectAdminStrings(R, {"Parts", "ada"});
         // The rights follow the two names as one integer. 0x7FF has its low eleven bits set, so
         // the loss of any of them would change the value.
         EXPECT_EQ(R.UnpackInteger(), 0x7FF);
       },
       {}, [&] { Admin().AddRemoteDatabaseUser("Parts", "ada", 0x7FF); }},
      {"modify database user", REQUEST_MODIFYDBUSER,
       [](TFrameReader& R) {
         ExpectAdminStrings(R, {"Parts", "ada"});
         EXPECT_EQ(R.UnpackInteger(), 1);
       },
       {}, [&] { Admin().ModifyRemoteDatabaseUser("Parts", "ada", 1); }},
      {"delete database user", REQUEST_DELETEDBUSER,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Parts", "ada"}); }, {},
       [&] { Admin().DeleteRemoteDatabaseUser("Parts", "ada"); }},
      {"procedure names", REQUEST_GETPROCNAMES, {}, replyNames,
       [&] {
         TNames got;
         Admin().GetRemoteProcedureNames(got);
         expectNames(got);
       }},
      {"get procedure", REQUEST_GETPROC, [](TFrameReader& R) { ExpectAdminStrings(R, {"Reindex"}); },
       [](TFrameWriter& W) { W.PackString("rebuilds indexes"); },
       [&] {
         std::string description;
         Admin().GetRemoteProcedure("Reindex", description);
         EXPECT_EQ(description, "rebuilds indexes");
       }},
      {"add procedure", REQUEST_ADDPROC,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Reindex", "rebuilds"}); }, {},
       [&] { Admin().AddRemoteProcedure("Reindex", "rebuilds"); }},
      {"modify procedure", REQUEST_MODIFYPROC,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Reindex", "again"}); }, {},
       [&] { Admin().ModifyRemoteProcedure("Reindex", "again"); }},
      {"delete procedure", REQUEST_DELETEPROC,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Reindex"}); }, {},
       [&] { Admin().DeleteRemoteProcedure("Reindex"); }},
      {"procedure users", REQUEST_GETPROCUSERNAMES,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Reindex"}); }, replyNames,
       [&] {
         TNames got;
         Admin().GetRemoteProcedureUserNames("Reindex", got);
         expectNames(got);
       }},
      {"get procedure user", REQUEST_GETPROCUSER,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Reindex", "ada"}); },
       [](TFrameWriter& W) { W.PackInteger(1); },
       [&] {
         int32_t rights = 0;
         Admin().GetRemoteProcedureUser("Reindex", "ada", rights);
         EXPECT_EQ(rights, 1);
       }},
      {"add procedure user", REQUEST_ADDPROCUSER,
       [](TFrameReader& R) {
         ExpectAdminStrings(R, {"Reindex", "ada"});
         EXPECT_EQ(R.UnpackInteger(), 1);
       },
       {}, [&] { Admin().AddRemoteProcedureUser("Reindex", "ada", 1); }},
      {"modify procedure user", REQUEST_MODIFYPROCUSER,
       [](TFrameReader& R) {
         ExpectAdminStrings(R, {"Reindex", "ada"});
         // Rights of 0 are still sent as a block and not left out as an empty value.
         EXPECT_EQ(R.UnpackInteger(), 0);
       },
       {}, [&] { Admin().ModifyRemoteProcedureUser("Reindex", "ada", 0); }},
      {"delete procedure user", REQUEST_DELETEPROCUSER,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Reindex", "ada"}); }, {},
       [&] { Admin().DeleteRemoteProcedureUser("Reindex", "ada"); }},
  });
}

// The lambdas below take the event, the log record and the configuration by reference, so these
// locals are declared before RunCases and must not be changed while it runs.
TEST_F(RemoteAdministrationTest, EventsConfigurationLogAndServerStatePackTheirBlocksInOrder) {
  TRemoteEvent nightly = NightlyEvent();
  // Set only for the get, which returns it. The add and modify cases pass the same event, but
  // ExpectAdminEvent does not look for a last run among their blocks.
  nightly.LastRun = 46001.5;
  TDataLogRecord logRecord{};
  // Gives neighbouring bytes different values, so a shifted or reordered record is detected. The
  // sequence starts 1, 8, 15 and wraps at 256: index 37 would give 260, stored as 4. As 7 is odd,
  // no value repeats within 256 bytes.
  for (size_t i = 0; i < logRecord.size(); ++i) logRecord[i] = static_cast<uint8_t>(i * 7 + 1);
  TRemoteConfig config;
  config.DenyLogins = true;
  // The five numbers are all different, so two words in the wrong order cannot pass unnoticed. 600
  // also does not fit in one byte, where it would become 88.
  config.MaxConnections = 64;
  config.ConnectTimeout = 30;
  config.DeadSessionInterval = 120;
  config.DeadSessionExpires = 600;
  config.MaxDeadSessions = 8;
  config.TempDirectory = "/tmp/kv";
  config.AuthorizedAddresses = {"10.0.0.*"};
  config.BlockedAddresses = {"10.0.0.9", "10.0.0.10"};
  // Packs the reply from the same object the checks use: the flag, five words, the temporary
  // directory, then the authorized list before the blocked one.
  const auto writeConfig = [&config](TFrameWriter& W) {
    W.PackBoolean(config.DenyLogins);
    // The order of this list is the order of the blocks. A braced list in a range-for needs one
    // common element type, so a field of another type has to be packed separately.
    for (uint16_t value : {config.MaxConnections, config.ConnectTimeout,
                           config.DeadSessionInterval, config.DeadSessionExpires,
                           config.MaxDeadSessions})
      W.PackWord(value);
    W.PackString(config.TempDirectory);
    W.PackStrings(config.AuthorizedAddresses);
    W.PackStrings(config.BlockedAddresses);
  };
  RunCases({
      {"event names", REQUEST_GETEVENTNAMES, {},
       [](TFrameWriter& W) { W.PackStrings(TNames{"Nightly"}); },
       [&] {
         TNames got = {"stale"};
         Admin().GetRemoteEventNames(got);
         EXPECT_EQ(got, TNames{"Nightly"});
       }},
      {"get event", REQUEST_GETEVENT, [](TFrameReader& R) { ExpectAdminStrings(R, {"Nightly"}); },
       [&](TFrameWriter& W) { WriteAdminEvent(W, nightly); },
       [&] {
         // Starts from a default event, so the nightly values compared below have to come from the
         // reply.
         TRemoteEvent got;
         Admin().GetRemoteEvent("Nightly", got);
         EXPECT_EQ(got.Description, nightly.Description);
         EXPECT_EQ(got.RunType, nightly.RunType);
         EXPECT_EQ(got.StartDate, nightly.StartDate);
         EXPECT_EQ(got.EndTime, nightly.EndTime);
         EXPECT_EQ(got.Interval, nightly.Interval);
         EXPECT_EQ(got.Days, nightly.Days);
         EXPECT_EQ(got.DayOfMonth, nightly.DayOfMonth);
         EXPECT_EQ(got.DayOfWeek, nightly.DayOfWeek);
         EXPECT_EQ(got.Months, nightly.Months);
         EXPECT_EQ(got.LastRun, nightly.LastRun);
       }},
      {"add event", REQUEST_ADDEVENT,
       [&](TFrameReader& R) {
         // The event's name is a block of its own ahead of the description, as it is not a field
         // of TRemoteEvent.
         EXPECT_EQ(R.UnpackString(), "Nightly");
         ExpectAdminEvent(R, nightly);
       },
       {}, [&] { Admin().AddRemoteEvent("Nightly", nightly); }},
      {"modify event", REQUEST_MODIFYEVENT,
       [&](TFrameReader& R) {
         EXPECT_EQ(R.UnpackString(), "Nightly");
         ExpectAdminEvent(R, nightly);
       },
       {}, [&] { Admin().ModifyRemoteEvent("Nightly", nightly); }},
      {"delete event", REQUEST_DELETEEVENT,
       [](TFrameReader& R) { ExpectAdminStrings(R, {"Nightly"}); }, {},
       [&] { Admin().DeleteRemoteEvent("Nightly"); }},
      {"get configuration appends the addresses", REQUEST_GETCONFIG, {}, writeConfig,
       [&] {
         TRemoteConfig got;
         // Unlike the name lists, the address lists are added to. The one entry already here stays
         // first and the server's follows, giving kept, 10.0.0.*. A caller that reuses a
         // configuration object therefore collects entries from each call.
         got.AuthorizedAddresses = {"kept"};
         Admin().GetRemoteConfig(got);
         EXPECT_TRUE(got.DenyLogins);
         EXPECT_EQ(got.MaxConnections, 64);
         EXPECT_EQ(got.ConnectTimeout, 30);
         EXPECT_EQ(got.DeadSessionInterval, 120);
         EXPECT_EQ(got.DeadSessionExpires, 600);
         EXPECT_EQ(got.MaxDeadSessions, 8);
         EXPECT_EQ(got.TempDirectory, "/tmp/kv");
         EXPECT_EQ(got.AuthorizedAddresses, (TNames{"kept", "10.0.0.*"}));
         // This list was empty before the call, so appending to it gives exactly the server's
         // list.
         EXPECT_EQ(got.BlockedAddresses, config.BlockedAddresses);
       }},
      {"modify configuration", REQUEST_MODIFYCONFIG,
       [&](TFrameReader& R) {
         EXPECT_TRUE(R.UnpackBoolean());
         // The numbers are written out instead of taken from config, so a change to the values set
         // above has to be repeated here, in the same order.
         for (uint16_t value : {64, 30, 120, 600, 8}) EXPECT_EQ(R.UnpackWord(), value);
         EXPECT_EQ(R.UnpackString(), "/tmp/kv");
         EXPECT_EQ(R.UnpackStrings(), config.AuthorizedAddresses);
         EXPECT_EQ(R.UnpackStrings(), config.BlockedAddresses);
       },
       {}, [&] { Admin().ModifyRemoteConfig(config); }},
      {"log count", REQUEST_GETLOGCOUNT, {}, [](TFrameWriter& W) { W.PackInteger(42); },
       [&] { EXPECT_EQ(Admin().GetRemoteLogCount(), 42); }},
      {"log record byte for byte", REQUEST_GETLOGRECORD,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), 41); },
       [&](TFrameWriter& W) { W.Pack(logRecord.data(), kDataLogRecordSize); },
       [&] { EXPECT_EQ(Admin().GetRemoteLogRecord(41), logRecord); }},
      {"start server", REQUEST_STARTSERVER, {}, {}, [&] { Admin().StartRemoteServer(); }},
      {"stop server", REQUEST_STOPSERVER, {}, {}, [&] { Admin().StopRemoteServer(); }},
      {"server name", REQUEST_GETSERVERNAME, {}, [](TFrameWriter& W) { W.PackString("kv1"); },
       [&] { EXPECT_EQ(Admin().GetRemoteServerName(), "kv1"); }},
      {"server description", REQUEST_GETSERVERDESC, {},
       [](TFrameWriter& W) { W.PackString("lab"); },
       [&] { EXPECT_EQ(Admin().GetRemoteServerDescription(), "lab"); }},
      {"main address", REQUEST_GETMAINADDRESS, {},
       [](TFrameWriter& W) { W.PackString("10.0.0.1"); },
       [&] { EXPECT_EQ(Admin().GetRemoteMainAddress(), "10.0.0.1"); }},
      {"main port", REQUEST_GETMAINPORT, {}, [](TFrameWriter& W) { W.PackInteger(12005); },
       [&] { EXPECT_EQ(Admin().GetRemoteMainPort(), 12005); }},
      {"main thread cache", REQUEST_GETMAINTHREADCACHESIZE, {},
       [](TFrameWriter& W) { W.PackInteger(10); },
       [&] { EXPECT_EQ(Admin().GetRemoteMainThreadCacheSize(), 10); }},
      {"admin address", REQUEST_GETADMINADDRESS, {},
       [](TFrameWriter& W) { W.PackString("10.0.0.2"); },
       [&] { EXPECT_EQ(Admin().GetRemoteAdminAddress(), "10.0.0.2"); }},
      {"admin port", REQUEST_GETADMINPORT, {}, [](TFrameWriter& W) { W.PackInteger(12006); },
       [&] { EXPECT_EQ(Admin().GetRemoteAdminPort(), 12006); }},
      {"admin thread cache", REQUEST_GETADMINTHREADCACHESIZE, {},
       [](TFrameWriter& W) { W.PackInteger(2); },
       [&] { EXPECT_EQ(Admin().GetRemoteAdminThreadCacheSize(), 2); }},
      {"up time of a stopped server", REQUEST_GETUPTIME, {},
       [](TFrameWriter& W) { W.PackInt64(-1); },
       [&] { EXPECT_EQ(Admin().GetRemoteUpTime(), -1); }},
      {"memory usage", REQUEST_GETMEMORYUSAGE, {}, [](TFrameWriter& W) { W.PackDouble(12.5); },
       [&] { EXPECT_EQ(Admin().GetRemoteMemoryUsage(), 12.5); }},
      {"local time", REQUEST_GETDATETIME, {}, [](TFrameWriter& W) { W.PackDouble(46000.5); },
       [&] { EXPECT_EQ(Admin().GetRemoteDateTime(), 46000.5); }},
      {"UTC time", REQUEST_GETUTCDATETIME, {}, [](TFrameWriter& W) { W.PackDouble(46000.25); },
       [&] { EXPECT_EQ(Admin().GetRemoteUTCDateTime(), 46000.25); }},
      {"sessions", REQUEST_GETSESSIONS, {}, [](TFrameWriter& W) { W.PackInteger(5); },
       [&] { EXPECT_EQ(Admin().GetRemoteSessionCount(), 5); }},
      {"connected sessions", REQUEST_GETCONNECTEDSESSIONS, {},
       [](TFrameWriter& W) { W.PackInteger(3); },
       [&] { EXPECT_EQ(Admin().GetRemoteConnectedSessionCount(), 3); }},
      {"session info", REQUEST_GETSESSIONINFO,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), 2); },
       [](TFrameWriter& W) {
         // The first flag says whether the session was found. Only when it is true do the seven
         // blocks of details follow.
         W.PackBoolean(true);
         W.PackInteger(77);
         W.PackDouble(46000.0);
         W.PackDouble(46000.5);
         W.PackString("ada");
         W.PackString("10.0.0.5");
         W.PackBoolean(true);
         W.PackString("10.0.0.6");
       },
       [&] {
         TRemoteSessionInfo info;
         // A fatal check, because the comparisons below mean nothing if the record was not filled.
         // The expected ID is 77 although the call passes 2, so it must come from the reply and
         // not from the argument.
         ASSERT_TRUE(Admin().GetRemoteSessionInfo(2, info));
         EXPECT_EQ(info.SessionID, 77);
         EXPECT_EQ(info.CreatedOn, 46000.0);
         EXPECT_EQ(info.LastConnectedOn, 46000.5);
         EXPECT_EQ(info.UserName, "ada");
         EXPECT_EQ(info.UserAddress, "10.0.0.5");
         EXPECT_TRUE(info.IsEncryptedSession);
         EXPECT_EQ(info.LastAddress, "10.0.0.6");
       }},
      {"unknown session info", REQUEST_GETSESSIONINFO,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), 99); },
       [](TFrameWriter& W) { W.PackBoolean(false); },
       [&] {
         TRemoteSessionInfo info;
         // The reply is a lone false, so the client must stop reading after it. These seeded
         // values show that the record is left as it was.
         info.SessionID = -5;
         info.UserName = "unchanged";
         EXPECT_FALSE(Admin().GetRemoteSessionInfo(99, info));
         EXPECT_EQ(info.SessionID, -5);
         EXPECT_EQ(info.UserName, "unchanged");
       }},
      {"disconnect session", REQUEST_DISCONNECTSESSION,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), 77); },
       [](TFrameWriter& W) { W.PackBoolean(true); },
       [&] { EXPECT_TRUE(Admin().DisconnectRemoteSession(77)); }},
      {"remove unknown session", REQUEST_REMOVESESSION,
       [](TFrameReader& R) { EXPECT_EQ(R.UnpackInteger(), 78); },
       [](TFrameWriter& W) { W.PackBoolean(false); },
       [&] { EXPECT_FALSE(Admin().RemoveRemoteSession(78)); }},
  });
}

// Writes out the connection and login itself, because the server must announce an older version.
// What is then checked is that the client neither waits for the maximum in a reply nor sends it in
// a request.
TEST_F(RemoteAdministrationTest, OlderServerNeitherSendsNorTakesMaxConnections) {
  Peer.Run([](TSide& Side) {
    Side.Accept();
    // 40800 is the version the client bases its behaviour on, and the one shown as 4.08 at the end
    // of the test.
    Side.AcceptConnect(7, 40800);
    Side.ExpectRequest(REQUEST_LOGIN);
    Side.Reply(0);
    TFrameReader get = Side.ExpectRequest(REQUEST_GETUSER);
    EXPECT_EQ(get.UnpackString(), "ada");
    // The reply ends after the administrator flag. Reading one more word, as with a newer server,
    // would run past its blocks.
    Side.Reply(0, [](TFrameWriter& W) {
      W.PackString("pw");
      W.PackString("old");
      W.PackBoolean(false);
    });
    TFrameReader add = Side.ExpectRequest(REQUEST_ADDUSER);
    ExpectAdminStrings(add, {"grace", "cobol", ""});
    EXPECT_TRUE(add.UnpackBoolean());
    // Nothing may remain after the flag, which proves that the maximum of 5 given in the call was
    // left out.
    EXPECT_EQ(add.RemainingReplySize(), 0);
    Side.Reply(0);
  });
  StartSession();
  TRemoteUser user;
  // Seeded to show that a missing maximum is replaced by the default and does not keep the value
  // the record held before.
  user.MaxConnections = 7;
  Admin().GetRemoteUser("ada", user);
  EXPECT_EQ(user.Description, "old");
  EXPECT_EQ(user.MaxConnections, kDefaultUserMaxConnections);
  // The maximum is dropped without an error, so a caller gets no sign that this server did not
  // receive it.
  Admin().AddRemoteUser("grace", {"cobol", "", true, 5});
  // The script ends with the add request, so the version text has to come from what the session
  // already knows.
  EXPECT_EQ(Admin().GetRemoteEngineVersion(), "4.08 Build 0");
  Peer.Finish();
}

// A reply with a nonzero result code may still carry blocks. The client must raise the code and
// not unpack them as the answer it asked for.
TEST_F(RemoteAdministrationTest, RefusalRaisesTheServersCodeAndLeavesOutputsAlone) {
  StartServer([](TSide& Side) {
    Side.ExpectRequest(REQUEST_GETUSER);
    Side.Reply(KOLVEX_REMOTENOTADMIN, [](TFrameWriter& W) {
      // Eight strings and two integers accompany the refusal. Taken for a user record, the first
      // would put ada in the password and the second would empty the description, which the check
      // on Description below would catch.
      for (const char* text : {"ada", "", "", "", "", "", "", ""}) W.PackString(text);
      W.PackInteger(0);
      W.PackInteger(0);
    });
  });
  StartSession();
  TRemoteUser user;
  user.Description = "untouched";
  EXPECT_EQ(testing::ErrorOf([&] { Admin().GetRemoteUser("bob", user); }),
            KOLVEX_REMOTENOTADMIN);
  EXPECT_EQ(user.Description, "untouched");
  // Works after the refusal and without another scripted request, so the error has not cost the
  // session its knowledge of the server.
  EXPECT_EQ(Admin().GetRemoteEngineVersion(), "4.36 Build 1234");
  Peer.Finish();
}

// No server script is started here, so each call has to return by itself with an empty result.
TEST_F(RemoteAdministrationTest, LocalSessionSendsNothingAndAnswersEmpty) {
  // Must come before the first Admin() call, which wraps whatever Session points to at that
  // moment.
  Session = GetDataSessions().StartDataSession();
  TNames names = {"stale"};
  Admin().GetRemoteUserNames(names);
  // A list is cleared even though nothing was asked of a server, whereas the user record below
  // keeps its contents. Callers cannot tell from the record alone that no user was read.
  EXPECT_TRUE(names.empty());
  TRemoteUser user;
  user.Password = "kept";
  Admin().GetRemoteUser("ada", user);
  EXPECT_EQ(user.Password, "kept");
  // A request without a result returns quietly on a local session and does not raise an error.
  Admin().DeleteRemoteUser("ada");
  EXPECT_EQ(Admin().GetRemoteLogCount(), 0);
  // The record comes back by value, with every byte zero.
  EXPECT_EQ(Admin().GetRemoteLogRecord(1), TDataLogRecord{});
  EXPECT_EQ(Admin().GetRemoteServerName(), "");
  TRemoteSessionInfo info;
  // The same answer as for a session the server does not know, so false alone does not tell the
  // two cases apart.
  EXPECT_FALSE(Admin().GetRemoteSessionInfo(1, info));
  EXPECT_EQ(Admin().GetRemoteEngineVersion(), "");
}

// The last four digits of the version hold the minor number and two digits that are not shown:
// 43600 is 4, 36 and 00, while 123456 is 12, 34 and 56, printed as 12.34.
TEST(EngineVersionTextTest, MajorPointTwoDigitsOfMinorThenBuild) {
  const struct {
    // The rows cover a minor number of zero, one that needs a leading zero (40900 gives 4.09, not
    // 4.9), one that ends in zero (41000 gives 4.10) and a major number of two digits.
    int64_t Version;
    uint32_t Build;
    const char* Text;
  } cases[] = {
      {43600, 1, "4.36 Build 1"},
      {40000, 7, "4.00 Build 7"},
      {40900, 0, "4.09 Build 0"},
      {41000, 1234, "4.10 Build 1234"},
      {123456, 2, "12.34 Build 2"},
  };
  // The version is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(FormatEngineVersion(c.Version, c.Build), c.Text) << c.Version;
}

}  // namespace
}  // namespace kolvex
