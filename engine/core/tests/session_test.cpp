// Sessions: settings, passwords and their cipher contexts, open databases.
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/base/number_routines.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/database/data_session_list.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TempDirectory;

// Every test works on a new session from the engine's global list, so settings, passwords and
// callbacks do not carry over from one test to the next.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine is initialized before the session is started, and again for each test, so
    // repeated calls have to be accepted.
    GetDataEngine().Initialize("kolvex.lck");
    session = GetDataSessions().StartDataSession();
  }
  // Some tests end with databases still open, and their TempDirectory objects are already
  // destroyed at this point. Closing the session has to cope with both.
  void TearDown() override { GetDataSessions().CloseDataSession(session); }

  TDataSession* session = nullptr;
};

// ---- Settings ----

TEST_F(SessionTest, NewSessionHasTheDocumentedSettings) {
  EXPECT_EQ(session->Progress(), 20);
  // This follows from the progress setting above: 100 / 20 = 5.
  EXPECT_EQ(session->ProgressPercent(), 5);
  EXPECT_FALSE(session->ForceBufferFlush());
  EXPECT_FALSE(session->StrictChangeDetection());
  EXPECT_EQ(session->LockRetries(), 15);
  EXPECT_EQ(session->LockWait(), 100);
  EXPECT_EQ(session->LockProtocol(), 0);
  EXPECT_FALSE(session->IsRemote());
  EXPECT_FALSE(session->InsideEngine());
  EXPECT_FALSE(session->HasOpenDirectories());
  // No value is range-checked.
  session->SetLockRetries(0);
  EXPECT_EQ(session->LockRetries(), 0);
}

TEST_F(SessionTest, ProgressPercentIsTheStepBetweenReports) {
  const struct {
    uint16_t Progress;
    uint16_t Percent;
  } cases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {100, 1}, {101, 0}};
  // The step is 100 / Progress in whole numbers, so 3 gives 33 and 101 gives 0. Progress 0 cannot
  // be divided by and yields 100, the same as 1.
  for (const auto& c : cases) {
    session->SetProgress(c.Progress);
    EXPECT_EQ(session->ProgressPercent(), c.Percent) << c.Progress;
  }
}

TEST_F(SessionTest, PrivateDirectoryDefaultsToTheTempDirectoryThenTheCurrentOne) {
  EXPECT_EQ(session->PrivateDirectory(), GetTempDirectory());
  // Surrounding blanks are dropped and a closing backslash is added, while the forward slashes
  // inside the path stay as they are.
  session->SetPrivateDirectory("  /var/data  ");
  EXPECT_EQ(session->PrivateDirectory(), "/var/data\\");
  // Setting an empty name does not bring back the temp directory a new session starts with. It
  // selects the current directory instead.
  session->SetPrivateDirectory("");
  EXPECT_EQ(session->PrivateDirectory(), GetCurrentDirectoryName() + "\\");
}

TEST_F(SessionTest, RemoteSessionIsRefusedWithOneClearError) {
  try {
    session->SetIsRemote(true);
    FAIL() << "a remote session was accepted";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_REMOTECONNECT);
    EXPECT_EQ(e.ErrorRemoteName, "remote sessions are not available");
  }
  // Only true is refused. Setting false is accepted, and the refused attempt has left the session
  // local.
  session->SetIsRemote(false);
  EXPECT_FALSE(session->IsRemote());
}

// ---- Passwords ----

TEST_F(SessionTest, PasswordsAreKeptOnceAndComeBackWithTheirCipherContext) {
  session->AddPassword("secret");
  // The repeated text must not create a second entry. If it did, the single
  // DeletePassword("secret") further down would leave one in force.
  session->AddPassword("secret");
  session->AddPassword("");
  TDataPassword* entry = session->GetDataPassword("secret");
  ASSERT_NE(entry, nullptr);
  // The context's address is kept so that the end of the test can show the same context returning,
  // not an equal one built anew.
  void* context = entry->Data();
  EXPECT_GT(entry->DataSize(), 0);
  EXPECT_TRUE(SameMD5Digest(entry->Digest(), MD5DigestOfStr("secret")));

  // Texts differing in case are different passwords; deleting one that is
  // not in force changes nothing.
  EXPECT_FALSE(session->CheckForPassword("Secret"));
  session->DeletePassword("Secret");
  EXPECT_TRUE(session->CheckForPassword("secret"));

  // A deleted entry stays alive (shared tables may still use its context)
  // and is the one that comes back.
  session->DeletePassword("secret");
  // The entry is out of force but not destroyed, so both lookups must pass over it even though the
  // session still holds it.
  EXPECT_FALSE(session->CheckForPassword("secret"));
  EXPECT_EQ(session->GetDataPassword("secret"), nullptr);
  session->AddPassword("secret");
  // Comparing pointers, not texts, proves that the old entry was revived. A table that still
  // points to its context therefore stays valid.
  EXPECT_EQ(session->GetDataPassword("secret"), entry);
  EXPECT_EQ(entry->Data(), context);

  session->AddPassword("other");
  session->DeleteAllPasswords();
  EXPECT_FALSE(session->CheckForPassword("secret"));
  EXPECT_FALSE(session->CheckForPassword("other"));
  // Deleting all passwords follows the same rule as deleting one: a text can be put in force again
  // afterwards.
  session->AddPassword("other");
  EXPECT_TRUE(session->CheckForPassword("other"));
}

// What an encrypted table stores: its password's digest encrypted with the
// password's own key.
TMD5Digest StoredDigest(const TDataPassword& Password) {
  // Encrypt works in place, so the digest is first turned into a separate byte buffer and the
  // password's own digest stays plain.
  auto bytes = MD5DigestBytes(Password.Digest());
  GetDataEngine().Encrypt(Password.Data(), bytes.data(), static_cast<int32_t>(bytes.size()));
  return MD5DigestFromBytes(bytes.data());
}

TEST_F(SessionTest, StoredDigestFindsItsPasswordAmongThoseInForce) {
  session->AddPassword("alpha");
  session->AddPassword("beta");
  // "beta" was added second, so finding it means trying more than the first password. The value is
  // computed now because the entry cannot be looked up once it has been deleted.
  const TMD5Digest stored = StoredDigest(*session->GetDataPassword("beta"));

  EXPECT_EQ(session->FindPasswordForDigest(stored), session->GetDataPassword("beta"));
  EXPECT_FALSE(session->GetDataPassword("alpha")->CompareDigest(stored));
  // The plain digest is not what a table stores.
  EXPECT_EQ(session->FindPasswordForDigest(MD5DigestOfStr("beta")), nullptr);
  // The stored digest is unchanged, but the search covers only passwords in force, so the same
  // call now finds nothing.
  session->DeletePassword("beta");
  EXPECT_EQ(session->FindPasswordForDigest(stored), nullptr);
}

TEST_F(SessionTest, CopiedPasswordUsesTheContextWithoutOwningIt) {
  session->AddPassword("secret");
  const TDataPassword& entry = *session->GetDataPassword("secret");
  {
    // The inner block ends the copy's life before the original is used again, which is the point
    // of the test.
    TDataPassword copy(*session);
    copy.Copy(entry);
    EXPECT_EQ(copy.Password(), "secret");
    EXPECT_EQ(copy.Data(), entry.Data());
    // A size of 0 sets the copy apart from the entry that owns the context, whose size is greater
    // than 0. The context pointer itself is the same in both.
    EXPECT_EQ(copy.DataSize(), 0);
    EXPECT_TRUE(copy.CompareDigest(StoredDigest(entry)));
  }
  // The copy went without freeing the context (AddressSanitizer would
  // report the use after free here).
  EXPECT_TRUE(entry.CompareDigest(StoredDigest(entry)));
}

// ---- The password callback ----

struct TPasswordAsker {
  TDataSession* Session = nullptr;
  // SupplyPassword appends the call count to this text, so the first answer is "supplied1" and the
  // second "supplied2".
  std::string Supplies = "supplied";
  int Calls = 0;
};

// Each call puts a new text in force. AskForPassword looks for that effect and does not rely on
// the returned true alone.
bool SupplyPassword(void* ClientData) {
  auto& asker = *static_cast<TPasswordAsker*>(ClientData);
  ++asker.Calls;
  asker.Session->AddPassword(asker.Supplies + std::to_string(asker.Calls));
  return true;
}

// This answers true without adding anything, the case in which a caller that kept trying would
// never come to an end.
bool ClaimWithoutSupplying(void* ClientData) {
  ++static_cast<TPasswordAsker*>(ClientData)->Calls;
  return true;
}

TEST_F(SessionTest, AskForPasswordCallsTheOwnerAndHooksCannotReplaceTheCallback) {
  // With no callback set there is nobody to ask, so the answer is false.
  EXPECT_FALSE(session->AskForPassword());
  TPasswordAsker asker{session};
  session->SetPasswordCallback(&asker, SupplyPassword);
  EXPECT_TRUE(session->AskForPassword());
  EXPECT_TRUE(session->CheckForPassword("supplied1"));

  // A hook that installs a callback of its own while inside the engine
  // leaves the owner's in place afterwards.
  session->SetInsideEngine(true);
  // Inside the engine this clears only the pair in use. The owner's pair was saved when the mark
  // was set and returns when the mark is cleared, which is why the next question goes unanswered
  // and the one after it succeeds.
  session->SetPasswordCallback(nullptr, nullptr);
  EXPECT_FALSE(session->AskForPassword());
  session->SetInsideEngine(false);
  EXPECT_TRUE(session->AskForPassword());
  EXPECT_EQ(asker.Calls, 2);

  // Re-pointing the client object reaches the saved pair inside the engine.
  TPasswordAsker other{session, "other"};
  session->SetInsideEngine(true);
  // Only the client object changes; the function stays SupplyPassword. After the mark is cleared
  // the call is counted on other, while asker stays at 2.
  session->CheckCallbacks(&other);
  session->SetInsideEngine(false);
  EXPECT_TRUE(session->AskForPassword());
  EXPECT_EQ(other.Calls, 1);
  EXPECT_EQ(asker.Calls, 2);
}

TEST_F(SessionTest, AnAnswerThatPutsNoPasswordInForceStopsTheAsking) {
  TPasswordAsker asker{session};
  session->SetPasswordCallback(&asker, ClaimWithoutSupplying);
  EXPECT_FALSE(session->AskForPassword());
  // A single call shows that the callback was not asked again after an answer without effect.
  EXPECT_EQ(asker.Calls, 1);
}

// ---- Server mode: paths and rights ----

struct TServerOwner {
  std::string Path = "/srv/parts";
  // Rights is a bit mask in which the right's number is the bit position, so this value grants
  // drRead alone.
  int32_t Rights = 1 << drRead;
  // MapPath and GiveRights both append here, so one list shows the names they received and their
  // order.
  std::vector<std::string> Asked;
};

bool MapPath(void* ClientData, const std::string& DataDirectoryName, std::string& Path) {
  auto& owner = *static_cast<TServerOwner*>(ClientData);
  owner.Asked.push_back(DataDirectoryName);
  Path = owner.Path;
  return true;
}

bool GiveRights(void* ClientData, const std::string& DataDirectoryName, int32_t& Rights) {
  auto& owner = *static_cast<TServerOwner*>(ClientData);
  owner.Asked.push_back(DataDirectoryName);
  Rights = owner.Rights;
  return true;
}

// A missing right is reported by raising, not by returning false, so the error passes through
// DoCheckRights to the caller.
bool RefuseMissingRight(void* ClientData, TDataDirectory& DataDirectory, uint8_t RightToCheck) {
  const auto& owner = *static_cast<TServerOwner*>(ClientData);
  if (!TestBit(static_cast<uint32_t>(owner.Rights), RightToCheck))
    RaiseEngineError(KOLVEX_REMOTENOTAUTH, {.DatabaseName = DataDirectory.Name()});
  return true;
}

TEST_F(SessionTest, ServerCallbacksMapNamesAndRefuseMissingRights) {
  // The rights check needs an open database, and "Memory" provides one without a folder on disk.
  TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false, false);

  // Without callbacks nothing changes and every right passes.
  std::string path = "unchanged";
  // Both variables hold values that no callback would supply, so any change made without a
  // callback would show.
  int32_t rights = 7;
  session->DoGetPath("Parts", path);
  session->DoGetRights("Parts", rights);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(rights, 7);
  EXPECT_NO_THROW(session->DoCheckRights(memory, drRestore));

  TServerOwner owner;
  session->SetGetPathCallback(&owner, MapPath);
  session->SetGetRightsCallback(&owner, GiveRights);
  session->SetCheckRightsCallback(&owner, RefuseMissingRight);
  session->DoGetPath("Parts", path);
  // A different name from the one given to DoGetPath lets the Asked list tell the two calls apart.
  session->DoGetRights("Makers", rights);
  EXPECT_EQ(path, "/srv/parts");
  EXPECT_EQ(rights, 1 << drRead);
  EXPECT_EQ(owner.Asked, (std::vector<std::string>{"Parts", "Makers"}));

  // This only stores the mask in the database. RefuseMissingRight reads owner.Rights instead,
  // which holds the same value here.
  memory.SetServerRights(rights);
  EXPECT_EQ(memory.ServerRights(), 1 << drRead);
  EXPECT_NO_THROW(session->DoCheckRights(memory, drRead));
  try {
    session->DoCheckRights(memory, drMaintain);
    FAIL() << "a missing right passed";
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorCode, KOLVEX_REMOTENOTAUTH);
  }
  session->CloseDataDirectory(memory);
}

// ---- Databases ----

TEST_F(SessionTest, OpeningADirectoryTwiceSharesOneDatabaseUntilTheLastClose) {
  TempDirectory folder;
  TDataDirectory& first = session->OpenDataDirectory("Parts", folder.path(), false, false);
  TDataDirectory& second =
      session->OpenDataDirectory("Other", " " + folder.path() + "/", true, false);
  // The extra blank and the closing slash are ignored when paths are compared, and the last
  // argument is false, so the differing name does not count either. The first open decides what is
  // kept: the name stays "Parts" and KeepTablesOpen stays false.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.UseCount(), 2);
  EXPECT_EQ(first.Name(), "Parts");
  EXPECT_EQ(first.Directory(), folder.path() + "\\");
  EXPECT_EQ(first.ProperDataDirectoryName(), folder.path());
  EXPECT_FALSE(first.KeepTablesOpen());

  session->CloseDataDirectory(first);
  EXPECT_TRUE(session->HasOpenDirectories());
  // The reference is still usable because one use remains. After the next close, the last one, it
  // must not be touched.
  EXPECT_EQ(first.UseCount(), 1);
  session->CloseDataDirectory(first);
  EXPECT_FALSE(session->HasOpenDirectories());
}

TEST_F(SessionTest, DatabasesAreFoundByPathAndWithCompareNamesByNameToo) {
  TempDirectory folder;
  TDataDirectory& parts = session->OpenDataDirectory("Parts", folder.path(), false, true);
  TDataDirectory& makers = session->OpenDataDirectory("Makers", folder.path(), false, true);
  EXPECT_NE(&parts, &makers);
  // With names compared, blanks around the name and its case are ignored, so this is a second use
  // of "Parts" and not a third database.
  EXPECT_EQ(&session->OpenDataDirectory(" PARTS ", folder.path(), false, true), &parts);
  EXPECT_EQ(parts.UseCount(), 2);

  // An empty path is the current directory; "Memory" without one has none.
  const std::string working = GetCurrentDirectoryName();
  // The working directory belongs to the whole process. It is changed only around the one open
  // that needs it and restored before anything is checked, so a failed expectation cannot leave
  // later tests in the wrong folder.
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  TDataDirectory& current = session->OpenDataDirectory("Here", "", false, false);
  ASSERT_EQ(chdir(working.c_str()), 0);
  // "Parts" and "Makers" both use this folder. When only the path counts, the one opened first is
  // returned.
  EXPECT_EQ(&current, &parts);
  TDataDirectory& memory = session->OpenDataDirectory("memory", "", false, false);
  EXPECT_EQ(memory.Directory(), "");
  EXPECT_TRUE(memory.InMemory());
  EXPECT_FALSE(parts.InMemory());
}

TEST_F(SessionTest, The513thDatabaseExceedsTheHandleTable) {
  // One directory under 513 names: each name is a database of its own.
  TempDirectory folder;
  // Handles start at 1 and are given out in order, so the loop fills the table exactly, with 512
  // as the last handle.
  for (int i = 1; i <= TDataSession::kMaxDataDirectories; ++i)
    EXPECT_EQ(
        session->OpenDataDirectory("DB" + std::to_string(i), folder.path(), false, true).FHandle,
        i);
  try {
    // All 512 handles are taken and the name is new, so this open cannot fall back on an existing
    // database.
    session->OpenDataDirectory("DB513", folder.path(), false, true);
    FAIL() << "a 513th database was opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (512) exceeded");
  }
  // The refused database left nothing behind: closing one makes room.
  TDataDirectory& seventh = session->OpenDataDirectory("DB7", folder.path(), false, true);
  // Opening "DB7" again found the existing database and raised its use count to 2, which a full
  // table still allows. Both uses have to be closed before the handle is free.
  session->CloseDataDirectory(seventh);
  session->CloseDataDirectory(seventh);
  // The new database takes the freed handle 7, so a handle identifies a database only as long as
  // that database is open.
  EXPECT_EQ(session->OpenDataDirectory("DB513", folder.path(), false, true).FHandle, 7);
}

}  // namespace
}  // namespace kolvex
