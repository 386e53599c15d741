/*
 * Checks how the engine behaves around its callbacks: whether an installed hook is called in place
 * of the built-in work, what clearing it with null brings back, and what is left when a hook
 * throws. Each hook function stands just above the test that installs it, and hooks that report
 * something do so through the ClientData pointer given at installation. Exceptions from cipher and
 * trigger hooks reach the caller, while those from the text index hooks are swallowed. Most tests
 * build their own engine; the last two work on the shared GetDataEngine() and GetDataSessions(),
 * so they initialize that engine again after resetting it.
 */
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/base/blowfish.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/session_hooks.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/base/md5.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

// The same Size and Seed give the same bytes on every run, so a test can call this again to get
// its original plaintext back instead of keeping a copy.
std::vector<uint8_t> RandomBytes(std::size_t Size, uint32_t Seed) {
  std::mt19937 random(Seed);
  std::vector<uint8_t> bytes(Size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The key is the 16-byte MD5 digest of the password, so passwords of any length fit. The reported
// size must equal sizeof(TBlowfishContext), because CountingEncryptBlock casts the context data to
// that type.
TCryptoContext PasswordContext(TDataEngine& Engine, const std::string& Password) {
  const auto key = MD5DigestBytes(MD5DigestOfStr(Password));
  int32_t bytes = 0;
  TCryptoContext context = Engine.CryptoInit(key.data(), 16, bytes);
  EXPECT_EQ(bytes, static_cast<int32_t>(sizeof(TBlowfishContext)));
  return context;
}

TEST(EngineHooksTest, DefaultCipherWorksInWholeUnitsAndChainsEachBufferAlone) {
  TDataEngine engine;
  TCryptoContext context = PasswordContext(engine, "secret");
  // The sizes cover an empty buffer, less than one 8-byte unit, exactly one unit, units with a
  // remainder, and many units.
  for (std::size_t size : {0u, 7u, 8u, 17u, 20u, 4096u}) {
    SCOPED_TRACE(size);
    const auto plain = RandomBytes(size, static_cast<uint32_t>(size));
    auto buffer = plain;
    engine.Encrypt(context.get(), buffer.data(), static_cast<int32_t>(size));
    // Integer division drops the remainder: for 20 bytes this is 20 / 8 * 8 = 16, so the last 4
    // bytes must stay as they were. For 7 bytes it is 0 and the whole buffer stays plain.
    const std::size_t whole = size / 8 * 8;
    // Comparing zero bytes with memcmp gives 0, which would fail the expectation for the sizes 0
    // and 7.
    if (whole > 0) {
      EXPECT_NE(std::memcmp(buffer.data(), plain.data(), whole), 0);
    }
    EXPECT_TRUE(std::equal(buffer.begin() + whole, buffer.end(), plain.begin() + whole));
    engine.Decrypt(context.get(), buffer.data(), static_cast<int32_t>(size));
    EXPECT_EQ(buffer, plain);
  }
  // The chaining starts afresh for every buffer.
  uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t second[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Both calls use one context on equal input. If the first call's last cipher block were carried
  // into the second, the two results would differ.
  engine.Encrypt(context.get(), first, 8);
  engine.Encrypt(context.get(), second, 8);
  EXPECT_EQ(std::memcmp(first, second, 8), 0);
}

// Called once for each 8-byte unit. It does the same Blowfish CBC step as the default cipher, so
// the output can be compared byte for byte while ClientData counts the calls.
bool CountingEncryptBlock(void* ClientData, void* Data, void* BlockBuffer) {
  ++*static_cast<int*>(ClientData);
  BlowfishEncryptCBC(*static_cast<TBlowfishContext*>(Data), BlockBuffer);
  return true;
}

bool FailingDecryptBlock(void*, void*, void*) { throw std::runtime_error("cipher failed"); }

TEST(EngineHooksTest, AnInstalledCipherHookIsCalledAndTheChainIsResetAfterAFailure) {
  TDataEngine engine;
  TCryptoContext context = PasswordContext(engine, "secret");
  auto with_hook = RandomBytes(24, 1);
  auto without_hook = with_hook;
  int encrypted_units = 0;
  engine.SetEncryptBlockCallback(&encrypted_units, CountingEncryptBlock);
  engine.Encrypt(context.get(), with_hook.data(), 24);
  // 24 bytes are three units of 8, hence three calls.
  EXPECT_EQ(encrypted_units, 3);
  // A null callback puts the default cipher back. The count staying at 3 shows that the hook is no
  // longer reached, and the equal buffers show that both ways give the same ciphertext.
  engine.SetEncryptBlockCallback(nullptr, nullptr);
  engine.Encrypt(context.get(), without_hook.data(), 24);
  EXPECT_EQ(encrypted_units, 3);
  EXPECT_EQ(with_hook, without_hook);

  // The failing call gets with_hook, so without_hook still holds undamaged ciphertext for the
  // decryption that follows.
  engine.SetDecryptBlockCallback(nullptr, FailingDecryptBlock);
  EXPECT_THROW(engine.Decrypt(context.get(), with_hook.data(), 24), std::runtime_error);
  engine.SetDecryptBlockCallback(nullptr, nullptr);
  // A failure in the middle left no chaining state behind.
  engine.Decrypt(context.get(), without_hook.data(), 24);
  EXPECT_EQ(without_hook, RandomBytes(24, 1));
}

// Ignores the level and hands back the input reversed, a result that cannot be mistaken for the
// built-in compressor's.
bool ReversingCompress(void*, const void* In, int32_t InBytes, uint8_t,
                       std::vector<uint8_t>& Out) {
  const auto* bytes = static_cast<const uint8_t*>(In);
  Out.assign(bytes, bytes + InBytes);
  std::reverse(Out.begin(), Out.end());
  return true;
}

TEST(EngineHooksTest, CompressionHooksAndTheirErrors) {
  TDataEngine engine;
  const auto data = RandomBytes(70'000, 2);
  const auto packed = engine.Compress(data.data(), static_cast<int32_t>(data.size()), 6);
  EXPECT_EQ(engine.Decompress(packed.data(), static_cast<int32_t>(packed.size())), data);

  const auto garbage = RandomBytes(100, 3);
  // Two kinds of damage: bytes that never were compressed data, and a good stream that lacks its
  // last 10 bytes. Both must end in the same error.
  for (const auto& input : {garbage, std::vector<uint8_t>(packed.begin(), packed.end() - 10)}) {
    try {
      engine.Decompress(input.data(), static_cast<int32_t>(input.size()));
      // Reached only if no exception came. A plain try block is used because the handler looks at
      // the error's code and message, not just its type.
      ADD_FAILURE() << "damaged input decompressed";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_UNCOMPRESS);
      EXPECT_STREQ(e.what(), "Kolvex Engine Error # 15002 Error uncompressing data");
    }
  }
  try {
    // The input is good, so the level alone causes the error.
    engine.Compress(data.data(), 10, 42);
    ADD_FAILURE() << "level 42 accepted";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_COMPRESS);
  }

  engine.SetCompressCallback(nullptr, ReversingCompress);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(engine.Compress(abc, 3, 1), (std::vector<uint8_t>{'c', 'b', 'a'}));
  engine.SetCompressCallback(nullptr, nullptr);
  // With the hook cleared the output must again be something Decompress can read, which the round
  // trip to the original three bytes proves.
  const auto restored = engine.Compress(abc, 3, 1);
  EXPECT_EQ(engine.Decompress(restored.data(), static_cast<int32_t>(restored.size())),
            (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// Keeps tokens of three or more characters: "ab" is dropped and "abc" stays. For "boom" it throws
// before writing Include, so the caller is left with the value it passed in.
bool DropShortWords(void*, const std::string&, const std::string&, const std::string& Token,
                    bool& Include) {
  if (Token == "boom") throw std::runtime_error("filter failed");
  Include = Token.size() > 2;
  return true;
}

// Changes Text in place, and throws for "boom" before touching it. The cast to unsigned char is
// needed because toupper is undefined for negative values other than EOF, which a signed char
// above 127 would give.
bool UpperFilter(void*, const std::string&, const std::string&, std::string& Text) {
  if (Text == "boom") throw std::runtime_error("filter failed");
  for (auto& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

// Without hooks the text comes back unchanged and even a one-letter token is included. A hook that
// throws has to lead to the same outcome, so "boom" comes back in lower case and counts as
// included.
TEST(EngineHooksTest, TextIndexHooksSwallowTheirExceptions) {
  TDataEngine engine;
  EXPECT_EQ(engine.TextIndexFilter("t", "f", "abc"), "abc");
  EXPECT_TRUE(engine.TextIndexTokenFilter("t", "f", "a"));
  engine.SetTextIndexFilterCallback(nullptr, UpperFilter);
  engine.SetTextIndexTokenFilterCallback(nullptr, DropShortWords);
  EXPECT_EQ(engine.TextIndexFilter("t", "f", "abc"), "ABC");
  EXPECT_EQ(engine.TextIndexFilter("t", "f", "boom"), "boom");
  EXPECT_FALSE(engine.TextIndexTokenFilter("t", "f", "ab"));
  EXPECT_TRUE(engine.TextIndexTokenFilter("t", "f", "abc"));
  EXPECT_TRUE(engine.TextIndexTokenFilter("t", "f", "boom"));
}

bool TwoFunctions(void*, std::vector<TFunctionDefinition>& Definitions) {
  Definitions.resize(2);
  Definitions[0].FunctionName = "MyFunc";
  Definitions[1].FunctionName = "Other";
  return true;
}

// Both the 300-character name and the 200 parameters go over the limits, so one definition tests
// both cuts.
bool OversizedFunction(void*, std::vector<TFunctionDefinition>& Definitions) {
  Definitions.resize(1);
  Definitions[0].FunctionName = std::string(300, 'f');
  Definitions[0].ParamCount = 200;
  return true;
}

TEST(EngineHooksTest, DefinitionsBeyondTheirLimitsAreCut) {
  TDataEngine engine;
  // The callback has to be set before Initialize, which is when the definitions are fetched.
  engine.SetGetCustomFunctionsCallback(nullptr, OversizedFunction);
  engine.Initialize("kolvex.lck");
  const TFunctionDefinition* definition = engine.GetFunctionDefinitionByPos(1);
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->FunctionName.size(), TFunctionDefinition::kMaxNameLength);
  EXPECT_EQ(definition->ParamCount, TFunctionDefinition::kMaxParams);
}

// Setting the callback loads nothing by itself: the count is 0 until Initialize, then 2, and 0
// again after Reset.
TEST(EngineHooksTest, CustomFunctionDefinitionsAreLoadedPerInitialize) {
  TDataEngine engine;
  engine.SetGetCustomFunctionsCallback(nullptr, TwoFunctions);
  EXPECT_EQ(engine.FunctionCount(), 0);
  engine.Initialize("kolvex.lck");
  EXPECT_EQ(engine.FunctionCount(), 2);
  // The name look-up ignores case and returns the same object as the look-up by position, not an
  // equal copy.
  EXPECT_EQ(engine.GetFunctionDefinitionByName("myfunc"), engine.GetFunctionDefinitionByPos(1));
  EXPECT_EQ(engine.GetFunctionDefinitionByPos(2)->FunctionName, "Other");
  // Positions count from 1, so with two definitions 0 and 3 are the nearest values outside the
  // range, and both give null.
  EXPECT_EQ(engine.GetFunctionDefinitionByPos(0), nullptr);
  EXPECT_EQ(engine.GetFunctionDefinitionByPos(3), nullptr);
  EXPECT_EQ(engine.GetFunctionDefinitionByName("none"), nullptr);
  // Only the definitions were supplied and no callback to run them, so the call yields an empty
  // optional even though the name is known.
  EXPECT_FALSE(engine.CustomFunction("MyFunc", 0, nullptr, nullptr, 6, 0).has_value());
  engine.Reset();
  EXPECT_EQ(engine.FunctionCount(), 0);
}

struct TTriggerLog {
  std::vector<bool> InsideEngine;
};

// Logs the flag before it may throw, so the refused call of type 5 leaves an entry too and the log
// ends up with two.
bool RecordTrigger(void* ClientData, uint8_t TriggerType, TDataSession* Session, TDataDirectory*,
                   TDataCursor*, int32_t, void*, const void*) {
  static_cast<TTriggerLog*>(ClientData)->InsideEngine.push_back(Session->InsideEngine());
  if (TriggerType == 5) throw std::runtime_error("refused");
  return true;
}

TEST(EngineHooksTest, TriggersRunWithTheSessionInsideTheEngine) {
  TDataEngine engine;
  TDataSessionList sessions(engine);
  TDataSession* session = sessions.StartDataSession();
  TTriggerLog log;
  engine.SetTriggerCallback(&log, RecordTrigger);
  FireTrigger(engine, 0, session, nullptr, nullptr, 1, nullptr, nullptr);
  // Unlike the text index hooks, a trigger's exception passes through to the caller. The session's
  // flag must still be put back, which the check for false below confirms.
  EXPECT_THROW(FireTrigger(engine, 5, session, nullptr, nullptr, 1, nullptr, nullptr),
               std::runtime_error);
  EXPECT_EQ(log.InsideEngine, (std::vector<bool>{true, true}));
  EXPECT_FALSE(session->InsideEngine());

  // A session already inside stays inside.
  session->SetInsideEngine(true);
  // The flag returns to its earlier value instead of simply being cleared, so a nested trigger
  // does not end the outer call's stay in the engine.
  FireTrigger(engine, 1, session, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(session->InsideEngine());
}

// Asks the session list for its count from within the callback, and stores it for trigger type 2
// only, so other transaction triggers do not overwrite the result.
bool CountSessionsOnRollback(void* ClientData, uint8_t TriggerType, TDataSession*,
                             TDataDirectory*, const std::vector<std::string>*) {
  if (TriggerType == 2) *static_cast<std::size_t*>(ClientData) = GetDataSessions().SessionCount();
  return true;
}

TEST(EngineHooksTest, FreeingTheSessionsMayCallBackIntoTheSessionList) {
  // Reset frees a session whose transaction is open; the rollback's trigger
  // asks for the session list, whose section must not be held meanwhile.
  testing::TempDirectory folder;
  TDataEngine& engine = GetDataEngine();
  engine.Initialize("kolvex.lck");
  // 99 is a value the hook would not store here, so a final 0 proves that the hook ran and found
  // the list already empty.
  std::size_t seen = 99;
  engine.SetTransactionTriggerCallback(&seen, CountSessionsOnRollback);
  TDataSession* session = GetDataSessions().StartDataSession();
  // The transaction is left open on purpose, so that Reset has something to roll back.
  session->OpenDataDirectory("Hooks", folder.path() + "/", false, false).StartTransaction(nullptr);
  engine.Reset();
  // The shared engine outlives this test, and the callback holds a pointer to the local variable
  // seen, so it must be removed before the function returns.
  engine.SetTransactionTriggerCallback(nullptr, nullptr);
  engine.Initialize("kolvex.lck");
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetDataSessions().SessionCount(), 0u);
}

// The exact counts hold only if the shared list is empty at the start, so a test that uses it has
// to leave no session behind.
TEST(EngineHooksTest, SessionsAreClosedOnceAndAllGoWithReset) {
  TDataEngine& engine = GetDataEngine();
  TDataSessionList& sessions = GetDataSessions();
  TDataSession* first = sessions.StartDataSession();
  sessions.StartDataSession();
  EXPECT_EQ(sessions.SessionCount(), 2u);
  sessions.CloseDataSession(first);
  sessions.CloseDataSession(first);  // no longer the list's: left alone
  EXPECT_EQ(sessions.SessionCount(), 1u);
  engine.Reset();
  EXPECT_EQ(sessions.SessionCount(), 0u);
  engine.Initialize("kolvex.lck");
}

}  // namespace
}  // namespace kolvex
