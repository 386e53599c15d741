// The engine's replaceable hooks. Each hook is a plain routine with the client
// object its installer gave, passed back unchanged as the first argument; the
// Boolean every routine returns is ignored. Without an installed routine the
// engine's default runs: Blowfish CBC for the cipher, zlib for compression,
// the built-in word splitter, no custom functions and no triggers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kolvex {

struct TFieldDefinition;
class TDataSession;
class TDataDirectory;
class TDataCursor;

// A cipher context made by the crypto-init hook. It is released with
// std::free, so an installed crypto-init routine allocates it with std::malloc.
struct TCryptoContextDeleter {
  void operator()(void* Data) const { std::free(Data); }
};
using TCryptoContext = std::unique_ptr<void, TCryptoContextDeleter>;

// One custom function as the get-custom-functions hook describes it.
struct TFunctionDefinition {
  static constexpr std::size_t kMaxNameLength = 128;
  static constexpr std::size_t kMaxParams = 64;

  std::string FunctionName;  // at most kMaxNameLength characters
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;  // at most kMaxParams
  // Data type and subtype of parameter k.
  std::array<std::array<uint8_t, 2>, kMaxParams> ParamDefinitions{};
};

inline constexpr std::size_t kMaxFunctionDefinitions = 1024;

using pCryptoInitCallback = bool(void* ClientData, const void* Key, int32_t KeyLen,
                                 TCryptoContext& OutData, int32_t& OutDataBytes);
using pEncryptBlockCallback = bool(void* ClientData, void* Data, void* BlockBuffer);
using pDecryptBlockCallback = bool(void* ClientData, void* Data, void* BlockBuffer);
using pCryptoResetCallback = bool(void* ClientData, void* Data);
using pCompressCallback = bool(void* ClientData, const void* InBuffer, int32_t InBytes,
                               uint8_t Level, std::vector<uint8_t>& OutBuffer);
using pDecompressCallback = bool(void* ClientData, const void* InBuffer, int32_t InBytes,
                                 std::vector<uint8_t>& OutBuffer);
using pTextIndexFilterCallback = bool(void* ClientData, const std::string& TableName,
                                      const std::string& FieldName, std::string& TextToIndex);
using pTextIndexTokenFilterCallback = bool(void* ClientData, const std::string& TableName,
                                           const std::string& FieldName,
                                           const std::string& TextIndexToken, bool& Include);
// Leaves ResultBuffer empty for "no result".
using pFunctionCallback = bool(void* ClientData, const std::string& FunctionName,
                               uint16_t InParamCount, const TFieldDefinition* InParamDefinitions,
                               const void* InRecordBuffer, uint8_t ResultDataType,
                               uint8_t ResultSubType,
                               std::optional<std::vector<uint8_t>>& ResultBuffer);
// Fills at most kMaxFunctionDefinitions definitions.
using pGetFunctionsCallback = bool(void* ClientData,
                                   std::vector<TFunctionDefinition>& FunctionDefinitions);
// TriggerType: 0/1 before/after insert, 2/3 before/after update, 4/5 before/after delete.
using pTriggerCallback = bool(void* ClientData, uint8_t TriggerType, TDataSession* DataSession,
                              TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                              int32_t RecordNumber, void* RecordBuffer,
                              const void* OldRecordBuffer);
// ErrorType: 0 insert, 1 update, 3 delete. Response: 0 fail, 1 abort, 2 retry.
using pErrorCallback = bool(void* ClientData, uint8_t ErrorType, TDataSession* DataSession,
                            TDataDirectory* DataDirectory, TDataCursor* DataCursor,
                            int32_t RecordNumber, void* RecordBuffer, const std::exception& E,
                            uint8_t& Response);
// TriggerType: 0 start, 1 commit, 2 rollback. Tables is null for a whole-database
// transaction.
using pTransactionTriggerCallback = bool(void* ClientData, uint8_t TriggerType,
                                         TDataSession* DataSession,
                                         TDataDirectory* DataDirectory,
                                         const std::vector<std::string>* Tables);
using pSQLTriggerCallback = bool(void* ClientData, TDataSession* DataSession,
                                 TDataDirectory* DataDirectory, uint8_t StatementType,
                                 const std::string& SQL, double ExecutionTime,
                                 int32_t RowsAffected);

// An installed routine with its client object; empty when none is installed.
template <typename Routine>
struct THook {
  void* ClientData = nullptr;
  Routine* Callback = nullptr;

  explicit operator bool() const { return Callback != nullptr; }
};

}  // namespace kolvex
