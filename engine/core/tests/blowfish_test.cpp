/*
 * Checks the Blowfish functions from the inside out: the block function and key schedule against
 * known answers, then the chaining step, then the buffer functions. The block functions only read
 * the keyed context, while chaining also uses its InitialVector and CurrentVector, so the order of
 * chaining calls matters. Buffer calls are expected to leave both vectors equal, but single
 * chaining steps carry state on until BlowfishResetIV. The fixture rebuilds chaining from the
 * block function, which the known answers cover separately, and compares the buffer functions with
 * that.
 */
#include "engine/core/base/blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/md5.h"

namespace kolvex {
namespace {

using TBytes = std::vector<uint8_t>;

// Takes two digits at a time, so "4EF9" gives the bytes 0x4E and 0xF9. Testing K + 1 against the
// size keeps the empty string from underflowing, and an odd last digit is dropped. std::stoi
// throws if a pair does not start with a number.
TBytes FromHex(std::string_view Hex) {
  TBytes Bytes;
  for (std::size_t K = 0; K + 1 < Hex.size(); K += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(Hex.substr(K, 2)), nullptr, 16)));
  }
  return Bytes;
}

// No vector is passed, which suits callers that use the block function alone.
TBlowfishContext KeyedContext(const TBytes& Key) {
  TBlowfishContext Context;
  BlowfishInitKey(Context, Key.data(), Key.size());
  return Context;
}

// All three are hex text. Plain and Cipher must hold 16 digits, because the block functions
// rewrite 8 bytes in place; Key may be longer or shorter. The pointers are not owned, so the text
// must outlive the case.
struct TKnownAnswer {
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

void ExpectKnownAnswer(const TKnownAnswer& Case) {
  const TBlowfishContext Context = KeyedContext(FromHex(Case.Key));
  TBytes Block = FromHex(Case.Plain);
  BlowfishEncryptBlock(Context, Block.data());
  EXPECT_EQ(Block, FromHex(Case.Cipher)) << "key " << Case.Key << " plain " << Case.Plain;
  // Decrypts the block just computed, not the listed cipher, so this half tests the round trip.
  // EXPECT rather than ASSERT lets it run even after a mismatch above.
  BlowfishDecryptBlock(Context, Block.data());
  EXPECT_EQ(Block, FromHex(Case.Plain)) << "key " << Case.Key << " cipher " << Case.Cipher;
}

// The published electronic-codebook test set of 8-byte keys.
TEST(Blowfish, BlockFunctionMatchesPublishedVectors) {
  const TKnownAnswer Cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const auto& Case : Cases) ExpectKnownAnswer(Case);
}

// The published variable-key set: the first 1 to 24 bytes of one key, so keys
// shorter and longer than the 4-byte word are repeated cyclically.
TEST(Blowfish, KeyScheduleMatchesPublishedVariableKeyVectors) {
  // 48 digits, hence 24 bytes: one key length for each entry of Ciphers.
  const std::string_view FullKey = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  const char* Ciphers[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  for (std::size_t Length = 1; Length <= std::size(Ciphers); ++Length) {
    // Two digits make a byte: Length 3 takes "F0E1D2" and pairs it with Ciphers[2]. The named
    // string keeps c_str() valid during the call.
    const std::string Key(FullKey.substr(0, 2 * Length));
    ExpectKnownAnswer({Key.c_str(), "FEDCBA9876543210", Ciphers[Length - 1]});
  }
}

// The published chaining-mode vector: 32 bytes under a 16-byte key and an
// initial vector, chained unit by unit.
TEST(Blowfish, ChainingWithAnInitialVectorMatchesPublishedVector) {
  const TBytes Key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const TBytes IV = FromHex("FEDCBA9876543210");
  TBlowfishContext Context;
  BlowfishInitKey(Context, Key.data(), Key.size(),
                  TBlowfishBlock{IV[0], IV[1], IV[2], IV[3], IV[4], IV[5], IV[6], IV[7]});
  // The text is 28 characters long, so four zero bytes remain to fill the fourth 8-byte unit and
  // no tail is left over.
  TBytes Data(32, 0);
  const std::string_view Text = "7654321 Now is the time for ";
  std::copy(Text.begin(), Text.end(), Data.begin());
  const TBytes Plain = Data;
  const TBytes Expected =
      FromHex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

  BlowfishEncryptBuffer(Context, Data.data(), Data.size());
  EXPECT_EQ(Data, Expected);
  // No reset is needed before this call, since a buffer call starts its chain from the initial
  // vector.
  BlowfishDecryptBuffer(Context, Data.data(), Data.size());
  EXPECT_EQ(Data, Plain);

  // Unit by unit through the chaining step gives the same stream.
  for (std::size_t Offset = 0; Offset < Data.size(); Offset += kBlowfishBlockSize) {
    // Data is plain text again here, and the buffer call above has left the current vector at its
    // initial value, so these steps start the same chain.
    BlowfishEncryptCBC(Context, Data.data() + Offset);
  }
  EXPECT_EQ(Data, Expected);
  // The encrypting steps left the last cipher unit as the current vector. Without the reset the
  // first 8 bytes would decrypt wrongly.
  BlowfishResetIV(Context);
  for (std::size_t Offset = 0; Offset < Data.size(); Offset += kBlowfishBlockSize) {
    BlowfishDecryptCBC(Context, Data.data() + Offset);
  }
  EXPECT_EQ(Data, Plain);
}

// A context keyed as for a password: the MD5 digest of its text, no vector.
class BlowfishBuffer : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so chaining state never passes from one test to
  // another.
  void SetUp() override {
    const auto Key = MD5DigestBytes(MD5DigestOfStr("Kestrova"));
    BlowfishInitKey(Context, Key.data(), Key.size());
  }

  static TBytes Pattern(std::size_t Size) {
    TBytes Bytes(Size);
    // The cast wraps modulo 256: 11, 48, 85, and 14 at K = 7. As 37 is odd, values repeat only
    // after 256 bytes, so nearby units differ.
    for (std::size_t K = 0; K < Size; ++K) Bytes[K] = static_cast<uint8_t>(K * 37 + 11);
    return Bytes;
  }

  // Chaining built here from the block function alone, from a zero vector.
  TBytes ExpectedCipher(TBytes Bytes) const {
    TBlowfishBlock Chain{};
    // Rounds down to whole units: 4099 gives 4096, and 7 gives 0, so the loop is skipped and the
    // bytes return unchanged.
    const std::size_t Whole = Bytes.size() - Bytes.size() % kBlowfishBlockSize;
    for (std::size_t Offset = 0; Offset < Whole; Offset += kBlowfishBlockSize) {
      uint8_t* Unit = Bytes.data() + Offset;
      XorBytes(Unit, Chain.data(), Unit, kBlowfishBlockSize);
      BlowfishEncryptBlock(Context, Unit);
      // The cipher unit, not the plain one, is mixed into the next unit.
      std::copy(Unit, Unit + kBlowfishBlockSize, Chain.begin());
    }
    return Bytes;
  }

  TBlowfishContext Context;
};

TEST_F(BlowfishBuffer, EncryptsWholeUnitsLeavesTheTailAndRoundTrips) {
  // Covers an empty buffer, whose data() may be null, less than a unit, exactly one, two with a
  // 1-byte tail, and 512 units without and with a 3-byte tail.
  for (std::size_t Size : {0, 7, 8, 17, 4096, 4099}) {
    const TBytes Plain = Pattern(Size);
    TBytes Data = Plain;
    BlowfishEncryptBuffer(Context, Data.data(), Data.size());
    EXPECT_EQ(Data, ExpectedCipher(Plain)) << Size << " bytes";
    const std::size_t Whole = Size - Size % kBlowfishBlockSize;
    EXPECT_TRUE(std::equal(Data.begin() + Whole, Data.end(), Plain.begin() + Whole))
        << "tail of " << Size << " bytes";
    // A vector left at the last cipher unit would spoil the decryption below and the next size.
    EXPECT_EQ(Context.CurrentVector, Context.InitialVector) << Size << " bytes";

    BlowfishDecryptBuffer(Context, Data.data(), Data.size());
    EXPECT_EQ(Data, Plain) << Size << " bytes";
    EXPECT_EQ(Context.CurrentVector, Context.InitialVector) << Size << " bytes";
  }
}

TEST_F(BlowfishBuffer, EveryBufferIsChainedOnItsOwn) {
  const TBytes Unit = Pattern(kBlowfishBlockSize);
  TBytes First = Unit, Second = Unit;
  BlowfishEncryptBuffer(Context, First.data(), First.size());
  BlowfishEncryptBuffer(Context, Second.data(), Second.size());
  EXPECT_EQ(First, Second);

  TBytes Both = Unit;
  Both.insert(Both.end(), Unit.begin(), Unit.end());
  BlowfishEncryptBuffer(Context, Both.data(), Both.size());
  EXPECT_TRUE(std::equal(First.begin(), First.end(), Both.begin()));
  // The second unit is mixed with the first one's cipher before encryption, so equal plain units
  // give different results unless that cipher is all zeros.
  EXPECT_FALSE(std::equal(First.begin(), First.end(), Both.begin() + kBlowfishBlockSize));
}

TEST(Blowfish, KeyLengthLimits) {
  TBlowfishContext Context;
  // A real byte to point at, so that the zero length alone is what gets refused.
  const uint8_t Byte = 0;
  EXPECT_THROW(BlowfishInitKey(Context, &Byte, 0), std::invalid_argument);

  // Only the first 72 key bytes reach the 18-word P-array.
  TBytes Long(80, 0x5A), Other = Long;
  // Index 72 is the first byte past 18 words of 4 bytes, so this change must not affect the
  // cipher.
  Other[72] ^= 0xFF;
  TBytes Block(kBlowfishBlockSize, 0), OtherBlock = Block;
  BlowfishEncryptBlock(KeyedContext(Long), Block.data());
  BlowfishEncryptBlock(KeyedContext(Other), OtherBlock.data());
  EXPECT_EQ(Block, OtherBlock);
  // Index 71 is the last byte used. The change at 72 stays in place but has no effect, so the
  // difference comes from this byte.
  Other[71] ^= 0xFF;
  // The block was encrypted in place, so it must be zeroed again to compare the same plain text.
  OtherBlock.assign(kBlowfishBlockSize, 0);
  BlowfishEncryptBlock(KeyedContext(Other), OtherBlock.data());
  EXPECT_NE(Block, OtherBlock);
}

}  // namespace
}  // namespace kolvex
