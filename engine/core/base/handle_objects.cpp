/*
 * Hands out integer handles for objects and finds an object again by its handle. The bit set
 * FHandles records which handles are taken, FObjects holds the pointers, and a lockable table
 * keeps a parallel array of atomic lock words. AddObject picks a clear bit, makes room for the
 * slot, takes the lock if asked and only then stores the pointer; lookups test the bit before
 * reading the pointer. An FHandle of 0 marks an object without a handle. Objects still registered
 * when the table is destroyed are deleted with it.
 */
#include "engine/core/base/handle_objects.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/core/base/lock_word.h"
#include "engine/core/base/number_routines.h"

namespace kolvex {

namespace {

// The arrays reach a full table in this many growth steps (tables under 16 handles grow by 1).
constexpr int32_t kGrowthStepsPerTable = 16;

}  // namespace

THandleObjects::THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable),
      FObjectExpandCount(std::max(MaximumSize / kGrowthStepsPerTable, 1)) {
  FHandles.SetBitCount(MaximumSize);
}

THandleObjects::~THandleObjects() {
  FreeObjects();
}

bool THandleObjects::Registered(const THandleObject& Value) const {
  return FindObject(Value.FHandle) == &Value;
}

// Grows the arrays only when Handle lies beyond their capacity. With a MaximumSize of 4096 the
// step is 4096 / 16 = 256, so handle 256 needs 257 slots and the capacity goes from 256 to 512.
void THandleObjects::EnsureSlot(int32_t Handle) {
  const int32_t NewNumObjects = std::max(FNumObjects, Handle + 1);
  if (NewNumObjects > FObjectCapacity) {
    // Both arrays are allocated before anything changes, so that a failed
    // allocation leaves the counters and arrays as they were.
    const auto NewCapacity =
        static_cast<int32_t>(RoundUpToMultiple(NewNumObjects, FObjectExpandCount));
    std::unique_ptr<std::atomic<int32_t>[]> NewLocks;
    if (FLockableObjects) {
      NewLocks = std::make_unique<std::atomic<int32_t>[]>(NewCapacity);
      // Atomics cannot be moved, so the lock states are carried over one by one; the added words
      // start at zero.
      for (int32_t i = 0; i < FObjectCapacity; ++i) NewLocks[i].store(FObjectLocks[i].load());
    }
    FObjects.resize(NewCapacity, nullptr);
    if (FLockableObjects) FObjectLocks = std::move(NewLocks);
    FObjectCapacity = NewCapacity;
  }
  FNumObjects = NewNumObjects;
}

void THandleObjects::StoreObject(int32_t Handle, THandleObject& Value) {
  EnsureSlot(Handle);
  // The bit is set only once the slot exists, so FindObject can index FObjects whenever the bit is
  // set.
  FHandles.SetBit(Handle);
  FObjects[Handle] = &Value;
}

void THandleObjects::ReleaseHandle(int32_t Handle) {
  FHandles.ClearBit(Handle);
  FObjects[Handle] = nullptr;
}

// A null result makes LockObject and UnlockObject return false. The pointer holds only until
// EnsureSlot next replaces the array.
std::atomic<int32_t>* THandleObjects::LockWordOf(int32_t Handle) {
  if (!FLockableObjects || !ValidHandle(Handle) || Handle >= FNumObjects) return nullptr;
  return &FObjectLocks[Handle];
}

void THandleObjects::AddObject(THandleObject& Value, bool AcquireLock) {
  int32_t Handle = 0;
  if (!FHandles.NextBitClear(Handle)) {
    throw std::runtime_error("Handle objects container capacity (" + std::to_string(MaximumSize()) +
                             ") exceeded");
  }
  // The lock is tried before anything is registered, so that a failure leaves the table as it was.
  EnsureSlot(Handle);
  if (AcquireLock && FLockableObjects && !BeginWriteLockWord(FObjectLocks[Handle], 1, 0)) {
    throw std::runtime_error("Cannot lock new handle object (" + std::to_string(Handle) + ")");
  }
  StoreObject(Handle, Value);
  Value.FHandle = Handle;
}

void THandleObjects::SetObject(THandleObject& Value) {
  if (ValidHandle(Value.FHandle)) StoreObject(Value.FHandle, Value);
}

// Leaves FHandle and the lock word alone, so SetObject can put the object back under the same
// handle; RemoveObject resets FHandle to 0.
void THandleObjects::ClearObject(THandleObject& Value) {
  if (Registered(Value)) ReleaseHandle(Value.FHandle);
}

bool THandleObjects::RemoveObject(THandleObject& Value, bool ReleaseLock) {
  const int32_t Handle = Value.FHandle;
  const bool WasRegistered = Handle != 0 && Registered(Value);
  if (WasRegistered) {
    ReleaseHandle(Handle);
    if (ReleaseLock && FLockableObjects && !FFreeing) EndWriteLockWord(FObjectLocks[Handle]);
  }
  Value.FHandle = 0;
  return WasRegistered;
}

bool THandleObjects::ObjectExists(int32_t Handle) const {
  return FHandles.BitSet(Handle);
}

THandleObject* THandleObjects::FindObject(int32_t Handle) const {
  return ObjectExists(Handle) ? FObjects[Handle] : nullptr;
}

bool THandleObjects::NextObject(int32_t& Handle, THandleObject*& HandleObject) const {
  const bool Found = FHandles.NextBitSet(Handle);
  HandleObject = Found ? FObjects[Handle] : nullptr;
  return Found;
}

bool THandleObjects::LockObject(const THandleObject& Value, uint32_t WaitCount, uint32_t WaitTime) {
  std::atomic<int32_t>* Word = LockWordOf(Value.FHandle);
  return Word != nullptr && BeginWriteLockWord(*Word, WaitCount, WaitTime);
}

bool THandleObjects::UnlockObject(const THandleObject& Value) {
  std::atomic<int32_t>* Word = LockWordOf(Value.FHandle);
  return Word != nullptr && EndWriteLockWord(*Word);
}

// Unlike FreeObjects, this deletes nothing: the objects live on and keep their FHandle values.
void THandleObjects::ClearObjects() {
  int32_t Handle = 0;
  while (FHandles.NextBitSet(Handle)) ReleaseHandle(Handle);
}

void THandleObjects::FreeObjects() {
  struct TFreeingScope {
    bool& Freeing;
    explicit TFreeingScope(bool& Flag) : Freeing(Flag) { Freeing = true; }
    ~TFreeingScope() { Freeing = false; }
  } Scope(FFreeing);
  // Rescanning from the current handle copes with destructors that remove later objects.
  int32_t Handle = 0;
  while (FHandles.NextBitSet(Handle)) {
    THandleObject* Object = FObjects[Handle];
    // Released before the delete, so a destructor that calls RemoveObject on its own object finds
    // it unregistered and leaves the slot alone.
    ReleaseHandle(Handle);
    delete Object;
  }
}

}  // namespace kolvex
