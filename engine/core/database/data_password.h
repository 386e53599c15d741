// One password of a session: its text, the MD5 digest of the text, and a
// cipher context keyed with the 16 digest bytes. Tables encrypted under the
// password read and write through the context.
//
// A shared table holds a copy of the session's entry (Copy): the copy uses
// the context without owning it, which is why a session keeps every entry it
// ever made alive until the session itself goes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/process/engine_hooks.h"
#include "engine/core/base/md5.h"

namespace kolvex {

class TDataSession;

class TDataPassword {
 public:
  explicit TDataPassword(TDataSession& Owner);
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Takes Password as the text, its digest, and a new owned cipher context
  // keyed with the digest (the engine's crypto-init hook).
  void Initialize(const std::string& Password);
  // Whether Value, decrypted with this entry's context, is this entry's
  // digest. An encrypted table stores its password's digest encrypted with
  // the password's own key, so this tells whether the entry opens the table.
  bool CompareDigest(const TMD5Digest& Value) const;
  // Exact, case-sensitive equality of the texts.
  bool ComparePassword(const std::string& Value) const { return FPassword == Value; }
  // Takes over Value's text, digest and context, without owning the context.
  void Copy(const TDataPassword& Value);

  TDataSession& DataSession() const { return FDataSession; }
  const std::string& Password() const { return FPassword; }
  const TMD5Digest& Digest() const { return FDigest; }
  // The cipher context; null before Initialize or Copy.
  void* Data() const { return FData; }
  // Size of the context in bytes; 0 when this entry does not own it.
  int32_t DataSize() const { return FDataSize; }

 private:
  TDataSession& FDataSession;
  std::string FPassword;
  TMD5Digest FDigest{};
  void* FData = nullptr;
  int32_t FDataSize = 0;
  TCryptoContext FOwnedData;  // holds FData when this entry made it
};

}  // namespace kolvex
