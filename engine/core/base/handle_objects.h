// Handle tables: engine objects that callers refer to by number (a session's open databases, a
// cursor's filters and open BLOB values). A handle is a small positive number, the lowest one not
// in use when the object is added; numbers are reused once their object is removed.
//
// The table holds its objects by pointer and owns those still in it when FreeObjects runs (and so
// when it is destroyed): objects given to AddObject and SetObject must come from new. RemoveObject,
// ClearObject and ClearObjects never free.
//
// A table has no lock of its own: its owner serialises access, or wraps the table in a
// TReadWriteSection when threads share it. A lockable table also keeps a lock word per handle,
// taken and released by compare-and-swap, so that a thread can hold one object exclusively.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/base/data_bitmap.h"

namespace kolvex {

// Base of every object that can live in a handle table.
class THandleObject {
 public:
  THandleObject() = default;
  virtual ~THandleObject() = default;
  THandleObject(const THandleObject&) = delete;
  THandleObject& operator=(const THandleObject&) = delete;

  // The object's handle, 1-based; 0 while the object is in no table. A remote object may be given
  // its server's number here before SetObject registers it under that number.
  int32_t FHandle = 0;
};

class THandleObjects {
 public:
  // A table of handles 1..MaximumSize. Its arrays grow in steps of MaximumSize / 16 slots (at
  // least 1), so small tables stay small and large ones do not reallocate on every addition.
  THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  // Frees every object still in the table (FreeObjects).
  ~THandleObjects();
  THandleObjects(const THandleObjects&) = delete;
  THandleObjects& operator=(const THandleObjects&) = delete;

  // Registers Value under the lowest free handle and sets Value.FHandle. With AcquireLock on a
  // lockable table the new handle's lock is taken at once without waiting. Throws
  // std::runtime_error when every handle is in use, or when the lock is held (a lock left behind
  // by an object removed without releasing it); Value is then not registered.
  void AddObject(THandleObject& Value, bool AcquireLock);
  // Registers Value under the handle it already carries, when that handle is valid; an object
  // registered there before is dropped from the table without being freed.
  void SetObject(THandleObject& Value);
  // Drops Value from the table when it is registered under its handle. Value keeps its FHandle
  // and is not freed; the lock word is left as it is.
  void ClearObject(THandleObject& Value);
  // Drops Value from the table when it is registered under its handle, releasing its lock when
  // ReleaseLock is set (never while FreeObjects runs). Value.FHandle becomes 0 in any case.
  // Returns whether Value was registered.
  bool RemoveObject(THandleObject& Value, bool ReleaseLock);

  bool ObjectExists(int32_t Handle) const;
  // The object registered under Handle, or nullptr when the handle is invalid or free.
  THandleObject* FindObject(int32_t Handle) const;
  // Advances Handle to the next handle in use after it (start with 0) and gives its object; false,
  // with Handle unchanged and HandleObject nullptr, when none follows.
  bool NextObject(int32_t& Handle, THandleObject*& HandleObject) const;

  // Takes Value's lock word exclusively with up to WaitCount attempts, WaitTime ms apart. False
  // when the table is not lockable, Value's handle has no slot, or the lock was not had.
  bool LockObject(const THandleObject& Value, uint32_t WaitCount, uint32_t WaitTime);
  // Releases Value's exclusive lock; false when the table is not lockable, Value's handle has no
  // slot or the word was not held exclusively.
  bool UnlockObject(const THandleObject& Value);

  // Drops every object from the table without freeing any.
  void ClearObjects();
  // Drops and frees every object, in handle order. An object's destructor may call RemoveObject
  // on this table; its handle is already free then and no lock is released.
  void FreeObjects();

  int32_t MaximumSize() const { return FHandles.BitCount(); }
  // Allocated length of the object and lock arrays: always a multiple of the growth step.
  int32_t ObjectCapacity() const { return FObjectCapacity; }

 private:
  bool ValidHandle(int32_t Handle) const { return Handle >= 1 && Handle <= MaximumSize(); }
  // Whether Value is the object registered under its handle.
  bool Registered(const THandleObject& Value) const;
  // Grows the arrays so that Handle (valid) has a slot; new slots are empty with free lock words.
  void EnsureSlot(int32_t Handle);
  // Marks Handle (valid) used and stores Value there.
  void StoreObject(int32_t Handle, THandleObject& Value);
  // Marks Handle free and empties its slot.
  void ReleaseHandle(int32_t Handle);
  // The lock word of Handle, or nullptr when the table is not lockable or Handle has no slot.
  std::atomic<int32_t>* LockWordOf(int32_t Handle);

  TDataBitmap FHandles;  // bit h set: handle h in use
  bool FLockableObjects;
  bool FFreeing = false;  // while FreeObjects runs
  // Indexed directly by handle (slot 0 unused); FObjectCapacity slots each.
  std::vector<THandleObject*> FObjects;
  std::unique_ptr<std::atomic<int32_t>[]> FObjectLocks;  // lockable tables only
  int32_t FNumObjects = 0;  // one more than the highest handle ever stored
  int32_t FObjectExpandCount;
  int32_t FObjectCapacity = 0;
};

}  // namespace kolvex
