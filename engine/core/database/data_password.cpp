/*
 * Turns a password's text into its MD5 digest and a cipher context keyed with that digest, then
 * uses the context to test whether a stored, encrypted digest belongs to the same password.
 */
#include "engine/core/database/data_password.h"

#include <array>

#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_session.h"

namespace kolvex {

TDataPassword::TDataPassword(TDataSession& Owner) : FDataSession(Owner) {}

void TDataPassword::Initialize(const std::string& Password) {
  TDataEngine& engine = FDataSession.DataEngine();
  const TMD5Digest digest = MD5DigestOfStr(Password);
  const std::array<uint8_t, kMD5DigestSize> key = MD5DigestBytes(digest);
  int32_t size = 0;
  TCryptoContext context = engine.CryptoInit(key.data(), static_cast<int32_t>(key.size()), size);
  // The members change only once the context exists, so a raising CryptoInit leaves the entry as
  // it was.
  FPassword = Password;
  FDigest = digest;
  FOwnedData = std::move(context);
  FData = FOwnedData.get();
  FDataSize = size;
}

bool TDataPassword::CompareDigest(const TMD5Digest& Value) const {
  if (FData == nullptr) return false;
  std::array<uint8_t, kMD5DigestSize> bytes = MD5DigestBytes(Value);
  FDataSession.DataEngine().Decrypt(FData, bytes.data(), static_cast<int32_t>(bytes.size()));
  return SameMD5Digest(MD5DigestFromBytes(bytes.data()), FDigest);
}

void TDataPassword::Copy(const TDataPassword& Value) {
  if (&Value == this) return;
  FPassword = Value.FPassword;
  FDigest = Value.FDigest;
  // Frees a context this entry made itself; the one taken next belongs to Value's owner and must
  // outlive this copy.
  FOwnedData.reset();
  FData = Value.FData;
  FDataSize = 0;
}

}  // namespace kolvex
