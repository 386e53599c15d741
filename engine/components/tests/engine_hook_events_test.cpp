/*
 * Checks that events assigned on the engine component reach the engine's hooks, and that the
 * component's function list, locale and word-list calls lead to the engine underneath. A table of
 * cases pairs each hook event with a way to assign it, clear it and provoke the hook; one test
 * walks it event by event, another assigns all of them and lets SetDefaults clear them. Each
 * handler gives an answer that the engine's own routine would not give for the same input, so a
 * case's Result shows which of the two ran. The component and the instance share the same slots,
 * so what is set through Engine is observed through Instance.
 */
#include "engine/components/session/engine_hook_events.h"

#include <gtest/gtest.h>

#include <string_view>

#include "engine/components/params/kolvex_params.h"
#include "engine/components/session/engine_component.h"
#include "engine/components/session/kolvex_functions.h"
#include "engine/core/base/data_types.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/core/text/string_routines.h"
#include "platform/dataset/string_list.h"

namespace kolvex {
namespace {

class EngineHookEventsTest : public ::testing::Test {
 protected:
  // A test may leave hook handlers that refer to its locals; SetDefaults drops them and puts the
  // settings back for the next test.
  void TearDown() override {
    GetEngineInstance().SetActive(false);
    GetEngineInstance().SetDefaults();
  }
  TKolvexEngineInstance& Instance = GetEngineInstance();
  TKolvexEngine Engine{nullptr};
};

// What each hook event is assigned and how the engine is made to call the
// hook; Result tells whether the event's answer came back (true) or the
// engine's own routine ran (false).
struct THookEventCase {
  const char* Name;
  // The handler keeps a reference to the Sender variable and writes to it on every call, so that
  // variable must live until the event is cleared.
  std::function<void(TKolvexEngine&, void*& Sender)> Assign;
  std::function<void(TKolvexEngine&)> Clear;
  std::function<bool(TDataEngine&)> Result;
};

// 64 equal bytes, which the engine's own compression and decompression give back unchanged.
std::vector<uint8_t> ZlibRoundTripInput() { return std::vector<uint8_t>(64, 'z'); }

const THookEventCase kHookEventCases[] = {
    {"OnCryptoInit",
     [](TKolvexEngine& E, void*& Sender) {
       // The handler leaves the context alone and only reports 7 data bytes, a size the engine's
       // own routine is expected not to report for this key.
       E.SetOnCryptoInit([&Sender](void* S, const void*, int32_t, TCryptoContext&, int32_t& OutDataBytes) {
         Sender = S;
         OutDataBytes = 7;
       });
     },
     [](TKolvexEngine& E) { E.SetOnCryptoInit(nullptr); },
     [](TDataEngine& D) {
       int32_t bytes = 0;
       auto context = D.CryptoInit("key", 3, bytes);
       return bytes == 7;
     }},
    {"OnEncryptBlock",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnEncryptBlock([&Sender](void* S, void*, void* Block) {
         Sender = S;
         static_cast<uint8_t*>(Block)[0] = 0xEE;
       });
     },
     [](TKolvexEngine& E) { E.SetOnEncryptBlock(nullptr); },
     [](TDataEngine& D) {
       int32_t bytes = 0;
       auto context = D.CryptoInit("key", 3, bytes);
       uint8_t block[8]{};
       D.EncryptBlock(context.get(), block);
       // The handler changes only the first byte of a zeroed block, giving EE 00 and so on. The
       // zero in the second byte shows that the engine's cipher did not run over the block as
       // well.
       return block[0] == 0xEE && block[1] == 0;
     }},
    {"OnDecryptBlock",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnDecryptBlock([&Sender](void* S, void*, void* Block) {
         Sender = S;
         static_cast<uint8_t*>(Block)[0] = 0xDD;
       });
     },
     [](TKolvexEngine& E) { E.SetOnDecryptBlock(nullptr); },
     [](TDataEngine& D) {
       int32_t bytes = 0;
       auto context = D.CryptoInit("key", 3, bytes);
       uint8_t block[8]{};
       D.DecryptBlock(context.get(), block);
       return block[0] == 0xDD && block[1] == 0;
     }},
    {"OnCryptoReset",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnCryptoReset([&Sender](void* S, void* Data) {
         Sender = S;
         // Flipping every bit changes the byte whatever it held, for example 3C to C3, so the case
         // needs no knowledge of the context's content.
         static_cast<uint8_t*>(Data)[0] ^= 0xFF;
       });
     },
     [](TKolvexEngine& E) { E.SetOnCryptoReset(nullptr); },
     [](TDataEngine& D) {
       int32_t bytes = 0;
       auto context = D.CryptoInit("key", 3, bytes);
       // With the event cleared, the engine's own reset directly after CryptoInit is expected to
       // leave this byte as it was, which makes Result false.
       const uint8_t before = static_cast<uint8_t*>(context.get())[0];
       D.CryptoReset(context.get());
       return static_cast<uint8_t*>(context.get())[0] != before;
     }},
    {"OnCompress",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnCompress([&Sender](void* S, const void*, int32_t, uint8_t Level, std::vector<uint8_t>& Out) {
         Sender = S;
         // Returning the level as the whole output shows that the caller's 6 reached the handler.
         Out = {Level};
       });
     },
     [](TKolvexEngine& E) { E.SetOnCompress(nullptr); },
     [](TDataEngine& D) {
       const auto input = ZlibRoundTripInput();
       return D.Compress(input.data(), 64, 6) == std::vector<uint8_t>{6};
     }},
    {"OnDecompress",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnDecompress([&Sender](void* S, const void*, int32_t InBytes, std::vector<uint8_t>& Out) {
         Sender = S;
         Out.assign(static_cast<std::size_t>(InBytes), 'd');
       });
     },
     [](TKolvexEngine& E) { E.SetOnDecompress(nullptr); },
     [](TDataEngine& D) {
       const auto input = ZlibRoundTripInput();
       // Only OnDecompress is assigned in this case, so the packing is the engine's own. The
       // handler then answers with one 'd' per packed byte, which can never equal the input of 'z'
       // bytes; once it is cleared, the round trip restores the input and Result is false.
       const auto packed = D.Compress(input.data(), 64, 6);
       const auto unpacked = D.Decompress(packed.data(), static_cast<int32_t>(packed.size()));
       return unpacked != input;
     }},
    {"OnTextIndexFilter",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnTextIndexFilter([&Sender](void* S, const std::string& Table, const std::string& Field,
                                        std::string& Text) {
         Sender = S;
         // Text is both input and output; building the answer from all three arguments proves that
         // each arrived in its place.
         Text = Table + "." + Field + ":" + Text;
       });
     },
     [](TKolvexEngine& E) { E.SetOnTextIndexFilter(nullptr); },
     [](TDataEngine& D) { return D.TextIndexFilter("Parts", "Notes", "low noise") == "Parts.Notes:low noise"; }},
    {"OnTextIndexTokenFilter",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnTextIndexTokenFilter([&Sender](void* S, const std::string&, const std::string&,
                                             const std::string& Token, bool& Include) {
         Sender = S;
         // Only "the" is refused. The engine's own filter lets that word through, so the negated
         // call in Result is true just while the handler is assigned.
         Include = Token != "the";
       });
     },
     [](TKolvexEngine& E) { E.SetOnTextIndexTokenFilter(nullptr); },
     [](TDataEngine& D) { return !D.TextIndexTokenFilter("Parts", "Notes", "the"); }},
    {"OnCustomFunction",
     [](TKolvexEngine& E, void*& Sender) {
       E.SetOnCustomFunction([&Sender](void* S, const std::string&, TKolvexParams&, Variant& Result) {
         Sender = S;
         Result = Variant(int32_t{7});
       });
     },
     [](TKolvexEngine& E) { E.SetOnCustomFunction(nullptr); },
     [](TDataEngine& D) {
       const auto result = D.CustomFunction("GAIN", 0, nullptr, nullptr, kDataTypeInteger, 0);
       // The Variant comes back as the four-byte image of an integer; 7 is stored low byte first,
       // as 07 00 00 00, so the first byte is enough to recognise it.
       return result.has_value() && result->size() == 4 && (*result)[0] == 7;
     }},
};

// Each hook event assigned through the engine component answers the engine's
// hook with the instance as Sender; cleared, the engine's own routine runs.
TEST_F(EngineHookEventsTest, AssignedEventsAnswerTheEngineAndClearedOnesGiveItBack) {
  for (const THookEventCase& c : kHookEventCases) {
    void* sender = nullptr;
    c.Assign(Engine, sender);
    EXPECT_TRUE(c.Result(Instance.Handle())) << c.Name;
    EXPECT_EQ(sender, &Instance) << c.Name;
    c.Clear(Engine);
    // Without this reset the pointer left by the first call would hide whether the cleared handler
    // was called again.
    sender = nullptr;
    EXPECT_FALSE(c.Result(Instance.Handle())) << c.Name;
    EXPECT_EQ(sender, nullptr) << c.Name;
  }
}

// SetDefaults clears every hook event (the engine's own routines run again),
// the row triggers and record-error events, and the function list; it keeps
// the transaction, SQL and startup events.
TEST_F(EngineHookEventsTest, SetDefaultsClearsHookAndRecordEventsAndKeepsTheOthers) {
  // Sized once and never grown, because each handler keeps a reference to its element.
  std::vector<void*> senders(std::size(kHookEventCases));
  for (std::size_t i = 0; i < std::size(kHookEventCases); ++i) kHookEventCases[i].Assign(Engine, senders[i]);
  // A generic lambda that takes any arguments, so one empty handler fits the differing signatures
  // of the trigger, error, commit, SQL and startup events.
  const auto assigned = [](auto&&...) {};
  // Pointers to the slots themselves, so the loops after SetDefaults look at the same events that
  // were filled here.
  TTriggerEvent* const triggers[] = {&Engine.BeforeInsertTrigger(), &Engine.AfterInsertTrigger(),
                                     &Engine.BeforeUpdateTrigger(), &Engine.AfterUpdateTrigger(),
                                     &Engine.BeforeDeleteTrigger(), &Engine.AfterDeleteTrigger()};
  TErrorEvent* const errorEvents[] = {&Engine.OnInsertError(), &Engine.OnUpdateError(),
                                      &Engine.OnDeleteError()};
  for (TTriggerEvent* event : triggers) *event = assigned;
  for (TErrorEvent* event : errorEvents) *event = assigned;
  Engine.Functions().CreateFunction(ftFloat, "Gain");
  Engine.CommitTrigger() = assigned;
  Engine.SQLTrigger() = assigned;
  Engine.OnStartup() = assigned;

  Instance.SetDefaults();
  for (const THookEventCase& c : kHookEventCases) {
    EXPECT_FALSE(c.Result(Instance.Handle())) << c.Name;
  }
  for (const TTriggerEvent* event : triggers) EXPECT_FALSE(static_cast<bool>(*event));
  for (const TErrorEvent* event : errorEvents) EXPECT_FALSE(static_cast<bool>(*event));
  EXPECT_EQ(Engine.Functions().Count(), 0);
  EXPECT_TRUE(static_cast<bool>(Engine.CommitTrigger()));
  EXPECT_TRUE(static_cast<bool>(Engine.SQLTrigger()));
  EXPECT_TRUE(static_cast<bool>(Engine.OnStartup()));
  // SetDefaults keeps these three, so the call in TearDown would not remove them and they would
  // stay on the shared instance for later tests.
  Engine.CommitTrigger() = nullptr;
  Engine.SQLTrigger() = nullptr;
  Engine.OnStartup() = nullptr;
}

// The engine reads the instance's function list each time it starts.
TEST_F(EngineHookEventsTest, FunctionListReachesTheEngineWhenItStarts) {
  TKolvexFunction& slewRate = *Engine.Functions().CreateFunction(ftFloat, "SlewRate");
  slewRate.Params().CreateFunctionParam(ftFloat);
  slewRate.Params().CreateFunctionParam(ftInteger);
  Engine.SetActive(true);
  ASSERT_EQ(Instance.Handle().FunctionCount(), 1);
  // Registered as SlewRate and found as slewrate: the lookup ignores case.
  const TFunctionDefinition* found = Instance.Handle().GetFunctionDefinitionByName("slewrate");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ParamCount, 2);
  Engine.SetActive(false);
  // The list is replaced while the engine is stopped; the engine's own count drops to 0 with the
  // start that follows.
  Engine.SetFunctions(TKolvexFunctions(nullptr));
  Engine.SetActive(true);
  EXPECT_EQ(Instance.Handle().FunctionCount(), 0);
}

// Locale 0 and the name "ANSI Standard" are converted both ways, and the name is also accepted in
// lower case.
TEST_F(EngineHookEventsTest, LocaleCallsAreTheEngines) {
  Engine.SetActive(true);
  TStringList names;
  // An entry that must be gone afterwards: the call replaces the list's content instead of adding
  // to it, so the count equals the engine's own.
  names.Add("stale");
  Engine.GetLocaleNames(names);
  // An assertion that ends the test, since the next line reads the first entry.
  ASSERT_GT(names.Count(), 0);
  EXPECT_EQ(names.Strings(0), "ANSI Standard");
  EXPECT_EQ(static_cast<std::size_t>(names.Count()), Instance.Handle().GetLocaleNames().size());
  EXPECT_TRUE(Engine.IsValidLocale(0));
  EXPECT_TRUE(Engine.IsValidLocaleConstant("ansi standard"));
  EXPECT_EQ(Engine.ConvertIDToLocaleConstant(0), "ANSI Standard");
  EXPECT_EQ(Engine.ConvertLocaleConstantToID("ANSI Standard"), 0);
}

// The character strings become the engine's sets: only letters make words
// here, so digits and the comma split like blanks.
TEST_F(EngineHookEventsTest, WordListsTakeCharacterSetsAsStrings) {
  TLocaleStringList words;
  Engine.BuildWordList("Parts", "Notes", "rail to rail, 5V", words, " ,",
                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", /*Occurrences=*/true,
                       /*PartialWords=*/false);
  std::vector<std::string> found;
  // With Occurrences set, the object stored beside each word is its count: "rail" appears twice,
  // and "5V" leaves only "V" because the digit is not among the include characters.
  for (int32_t i = 0; i < words.Count(); ++i) found.push_back(words[i] + "=" + std::to_string(words.Objects(i)));
  // Sorting makes the comparison independent of the list's own order; by character value the
  // capital V comes before the lower-case words.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"V=1", "rail=2", "to=1"}));

  TLocaleStringList stopWords;
  // The starting "x" shows that the call overwrites the string rather than appending to it.
  std::string spaceChars = "x";
  std::string includeChars;
  Engine.GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  EXPECT_EQ(stopWords.Count(), 22);
  EXPECT_EQ(spaceChars, CharSetToStr(TDataEngine::GetDefaultTextIndexSpaceChars()));
  EXPECT_EQ(includeChars, CharSetToStr(TDataEngine::GetDefaultTextIndexIncludeChars()));
  ASSERT_FALSE(includeChars.empty());
  // Compared as unsigned bytes, because where char is signed a character such as E9 would count as
  // negative and sort before the letters.
  EXPECT_TRUE(std::is_sorted(includeChars.begin(), includeChars.end(),
                             [](char A, char B) { return uint8_t(A) < uint8_t(B); }));
  // The string form of the set must not contain the NUL character, which would end the text early
  // for code that reads it as a C string.
  EXPECT_EQ(spaceChars.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace kolvex
