// The engine's cipher for a table password, as tables encrypted under it use.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"

namespace kolvex::testing {

// The key is the password's MD5 digest, all 16 bytes of it.
inline TCryptoContext CipherFor(const std::string& Password) {
  const auto key = MD5DigestBytes(MD5DigestOfStr(Password));
  int32_t bytes = 0;
  return GetDataEngine().CryptoInit(key.data(), 16, bytes);
}

}  // namespace kolvex::testing
