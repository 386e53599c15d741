/*
 * Keeps the engine's process-wide state: size limits, signature, random numbers, clock source and
 * last error. Initialize derives the limits from FLargeFileSupport, so that setting has to be made
 * before it runs. For a failed system call, OSError parks the system's number and returns an
 * engine code; the next RaiseError moves the parked number into the last error and throws a copy
 * of it.
 */
#include "engine/core/process/data_engine.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

namespace kolvex {

namespace {

// Largest table file, with and without large-file support.
constexpr int64_t kMaxFileSize32 = 4'000'000'000LL;
constexpr int64_t kMaxFileSize64 = 128'000'000'000LL;

// Files signed with this text open under any signature.
constexpr std::string_view kDefaultSignature = "KOLVEX_SIG";

}  // namespace

TDataEngine::TDataEngine()
    // Seeded from the system's entropy and the clock, so that processes
    // started together draw different GUIDs.
    : FSystemClockRandomSource(std::make_unique<TSystemClockRandomSource>(
          (static_cast<uint64_t>(std::random_device{}()) << 32) ^
          static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()))) {
  // Assigns the signature to itself to compute its digest, so the two agree from the start.
  AssignSignature(FSignature);
}

TClockRandomSource& TDataEngine::ClockRandomSource() const {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // swaps the source. Only the pointer is stored; an installed source has to outlive its use.
  TClockRandomSource* installed = FClockRandomSource.load();
  return installed != nullptr ? *installed : *FSystemClockRandomSource;
}

void TDataEngine::SetClockRandomSource(TClockRandomSource* Source) {
  FClockRandomSource.store(Source);
}

TDataEngine::~TDataEngine() {
  Reset();
}

void TDataEngine::Initialize(const std::string& LockFile) {
  {
    std::lock_guard lock(FRandomSection);
    FRandomGenerator.seed(std::random_device{}());
  }
  FLocales = std::make_unique<TLocaleTable>();
  FLockFileName = LockFile;
  FMaximumFileSize = FLargeFileSupport ? kMaxFileSize64 : kMaxFileSize32;
  FMaximumNumRecords = MaximumNumRecordsFor(FLargeFileSupport);
  LoadFunctionDefinitions();
  FInitialized = true;
}

void TDataEngine::Reset() {
  // Open objects are closed while the function definitions and locales still exist. The destructor
  // also comes here, so the list may be null.
  if (FOpenedObjects != nullptr) FOpenedObjects->CloseAll();
  ClearFunctionDefinitions();
  FLocales.reset();
  FInitialized = false;
}

void TDataEngine::AssignSignature(const std::string& Value) {
  FSignature = Value;
  FSignatureDigest = MD5DigestOfStr(FSignature);
}

uint32_t TDataEngine::RandomNumber(uint32_t Range) {
  std::lock_guard lock(FRandomSection);
  // Both bounds are inclusive: Range 6 gives 0 to 5. Range 0 wraps the upper bound to
  // 4,294,967,295, the full 32-bit span.
  return std::uniform_int_distribution<uint32_t>(0, Range - 1)(FRandomGenerator);
}

void TDataEngine::PauseBeforeLockRetry(uint32_t WaitTime) {
  if (FLockRetryPause)
    FLockRetryPause(WaitTime);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitTime));
}

bool TDataEngine::ValidVersion(uint8_t VersionByte) {
  return VersionByte <= kTableFileVersion;
}

bool TDataEngine::AcceptsSignature(const TMD5Digest& Signature) const {
  static const TMD5Digest kDefaultDigest = MD5DigestOfStr(kDefaultSignature);
  return SameMD5Digest(Signature, FSignatureDigest) || SameMD5Digest(Signature, kDefaultDigest);
}

uint16_t TDataEngine::TableFileHeaderError(uint8_t VersionNum, const TMD5Digest& Signature) const {
  // The version is judged first, so an older file reports KOLVEX_OLDVERSION whatever its
  // signature; a version above the current one counts as a bad signature.
  if (VersionNum != kTableFileVersion)
    return ValidVersion(VersionNum) ? KOLVEX_OLDVERSION : KOLVEX_BADSIGNATURE;
  return AcceptsSignature(Signature) ? 0 : KOLVEX_BADSIGNATURE;
}

std::string TDataEngine::VersionToStr(uint8_t VersionByte) {
  static constexpr const char* kVersionTexts[] = {"1.00", "1.02", "1.04", "1.08",
                                                  "2.00", "3.00", "4.00"};
  // The byte is the index, so 3 gives "1.08". The table needs a text for every version
  // ValidVersion accepts.
  return ValidVersion(VersionByte) ? kVersionTexts[VersionByte] : "";
}

void TDataEngine::ClearLastError() {
  FLastErrorNumber = 0;
  FLastOSErrorNumber = 0;
  FLastSocketErrorNumber = 0;
  FLastError = {};
}

void TDataEngine::SetLastError(uint16_t ErrorCode, const TErrorContext& Context) {
  FLastErrorNumber = ErrorCode;
  // Exchanging with 0 reports a parked number once; a later error without a system cause does not
  // inherit it.
  FLastOSErrorNumber = FOSErrorNumber.exchange(0);
  FLastSocketErrorNumber = FSocketErrorNumber.exchange(0);
  FLastError = Context;
}

void TDataEngine::RaiseError(uint16_t ErrorCode, const TErrorContext& Context) {
  // Held until the exception has copied the context; released as it propagates.
  std::lock_guard lock(FErrorSection);
  ClearLastError();
  SetLastError(ErrorCode, Context);
  throw EKolvexEngineError(ErrorCode, FLastError, FLastOSErrorNumber, FLastSocketErrorNumber);
}

uint16_t TDataEngine::OSError() {
  // Has to follow the failed call directly, before another call overwrites errno.
  return OSError(errno);
}

uint16_t TDataEngine::OSError(int Errno) {
  FOSErrorNumber = Errno;
  return OSErrorToEngineCode(Errno);
}

std::string TDataEngine::GetErrorString(uint16_t ErrorCode) const {
  std::lock_guard lock(FErrorSection);
  return FormatErrorMessage(ErrorCode, FLastError, FLastOSErrorNumber);
}

}  // namespace kolvex
