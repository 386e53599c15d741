#include "engine/core/base/handle_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolvex {
namespace {

// Counts its destruction; when given a table, removes itself from it on the way out, as the
// engine's objects do, and with it the object it depends on, if any.
class TTrackedObject : public THandleObject {
 public:
  explicit TTrackedObject(int& Destroyed, THandleObjects* Table = nullptr,
                          THandleObject* Dependent = nullptr)
      : FDestroyed(Destroyed), FTable(Table), FDependent(Dependent) {}
  ~TTrackedObject() override {
    if (FTable != nullptr) FTable->RemoveObject(*this, true);
    if (FDependent != nullptr) FTable->RemoveObject(*FDependent, true);
    ++FDestroyed;
  }

 private:
  int& FDestroyed;
  THandleObjects* FTable;
  THandleObject* FDependent;
};

// A table that does not own what the test adds: each test object lives in Objects.
struct THandleTableFixture {
  explicit THandleTableFixture(int32_t MaximumSize, bool Lockable = false)
      : Table(MaximumSize, Lockable) {}
  ~THandleTableFixture() { Table.ClearObjects(); }

  THandleObject& Add(bool AcquireLock = false) {
    Objects.push_back(std::make_unique<THandleObject>());
    Table.AddObject(*Objects.back(), AcquireLock);
    return *Objects.back();
  }

  THandleObjects Table;
  std::vector<std::unique_ptr<THandleObject>> Objects;
};

std::vector<int32_t> HandlesInUse(const THandleObjects& Table) {
  std::vector<int32_t> Handles;
  int32_t Handle = 0;
  THandleObject* Object = nullptr;
  while (Table.NextObject(Handle, Object)) {
    EXPECT_EQ(Object, Table.FindObject(Handle));
    EXPECT_EQ(Object->FHandle, Handle);
    Handles.push_back(Handle);
  }
  EXPECT_EQ(Object, nullptr);
  return Handles;
}

void ExpectCapacityError(THandleObjects& Table, THandleObject& Value, const std::string& Message) {
  try {
    Table.AddObject(Value, false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& Error) {
    EXPECT_EQ(std::string(Error.what()), Message);
  }
}

TEST(HandleObjectsTest, AddGivesTheLowestFreeHandleUpToTheCapacity) {
  THandleTableFixture Fixture(64);
  for (int32_t Expected = 1; Expected <= 64; ++Expected) {
    EXPECT_EQ(Fixture.Add().FHandle, Expected);
  }
  THandleObject Extra;
  ExpectCapacityError(Fixture.Table, Extra, "Handle objects container capacity (64) exceeded");
  EXPECT_EQ(Extra.FHandle, 0);

  // Freed handles come back lowest first, wherever they lie.
  for (const int32_t Handle : {40, 2, 64}) {
    EXPECT_TRUE(Fixture.Table.RemoveObject(*Fixture.Table.FindObject(Handle), false));
  }
  EXPECT_EQ(Fixture.Add().FHandle, 2);
  EXPECT_EQ(Fixture.Add().FHandle, 40);
  EXPECT_EQ(Fixture.Add().FHandle, 64);
  ExpectCapacityError(Fixture.Table, Extra, "Handle objects container capacity (64) exceeded");
}

TEST(HandleObjectsTest, ArraysGrowInSixteenthsOfTheTable) {
  struct TCase {
    int32_t MaximumSize;
    int32_t HandlesAdded;
    int32_t Capacity;
  };
  const TCase Cases[] = {
      {4096, 0, 0},       {4096, 1, 256}, {4096, 255, 256}, {4096, 256, 512},
      {4096, 4096, 4352}, {64, 4, 8},     {64, 64, 68},     {8, 3, 4},  // step of at least 1
  };
  for (const TCase& Case : Cases) {
    THandleTableFixture Fixture(Case.MaximumSize);
    for (int32_t i = 0; i < Case.HandlesAdded; ++i) Fixture.Add();
    EXPECT_EQ(Fixture.Table.ObjectCapacity(), Case.Capacity)
        << Case.MaximumSize << " " << Case.HandlesAdded;
  }
}

TEST(HandleObjectsTest, LookupsTreatInvalidAndFreeHandlesAsNone) {
  THandleTableFixture Fixture(64);
  for (int i = 0; i < 5; ++i) Fixture.Add();
  THandleObject& Third = *Fixture.Table.FindObject(3);
  EXPECT_TRUE(Fixture.Table.RemoveObject(Third, false));
  EXPECT_EQ(Third.FHandle, 0);
  EXPECT_FALSE(Fixture.Table.RemoveObject(Third, false));

  for (const int32_t Handle : {-1, 0, 3, 6, 64, 65}) {
    EXPECT_FALSE(Fixture.Table.ObjectExists(Handle)) << Handle;
    EXPECT_EQ(Fixture.Table.FindObject(Handle), nullptr) << Handle;
  }
  EXPECT_EQ(HandlesInUse(Fixture.Table), (std::vector<int32_t>{1, 2, 4, 5}));

  int32_t Handle = 5;
  THandleObject* Object = &Third;
  EXPECT_FALSE(Fixture.Table.NextObject(Handle, Object));
  EXPECT_EQ(Handle, 5);
  EXPECT_EQ(Object, nullptr);
}

TEST(HandleObjectsTest, SetClearAndRemoveTouchOnlyTheObjectRegisteredUnderTheHandle) {
  THandleTableFixture Fixture(64);
  THandleObject Remote;
  Remote.FHandle = 40;  // a number given by a server
  Fixture.Table.SetObject(Remote);
  EXPECT_EQ(Fixture.Table.FindObject(40), &Remote);
  EXPECT_EQ(Fixture.Table.ObjectCapacity(), 44);
  EXPECT_EQ(Fixture.Add().FHandle, 1);

  for (const int32_t Invalid : {0, -7, 65}) {
    THandleObject Outside;
    Outside.FHandle = Invalid;
    Fixture.Table.SetObject(Outside);
    Fixture.Table.ClearObject(Outside);
    EXPECT_FALSE(Fixture.Table.RemoveObject(Outside, true));
  }
  EXPECT_EQ(HandlesInUse(Fixture.Table), (std::vector<int32_t>{1, 40}));
  EXPECT_EQ(Fixture.Table.ObjectCapacity(), 44);

  // A cleared object keeps its number; once another object holds it, the stale one can neither
  // clear nor remove the new one.
  THandleObject& First = *Fixture.Table.FindObject(1);
  Fixture.Table.ClearObject(First);
  EXPECT_EQ(First.FHandle, 1);
  EXPECT_FALSE(Fixture.Table.ObjectExists(1));
  THandleObject& Successor = Fixture.Add();
  ASSERT_EQ(Successor.FHandle, 1);
  Fixture.Table.ClearObject(First);
  EXPECT_FALSE(Fixture.Table.RemoveObject(First, false));
  EXPECT_EQ(First.FHandle, 0);
  EXPECT_EQ(Fixture.Table.FindObject(1), &Successor);

  Fixture.Table.ClearObjects();
  EXPECT_TRUE(HandlesInUse(Fixture.Table).empty());
  EXPECT_EQ(Successor.FHandle, 1);
  EXPECT_EQ(Remote.FHandle, 40);
}

TEST(HandleObjectsTest, FreeingDeletesTheObjectsStillInTheTable) {
  int Destroyed = 0;
  {
    THandleObjects Table(16, true);
    // Half of the objects remove themselves in their destructors, as a cursor's filters do.
    for (int i = 0; i < 6; ++i) {
      Table.AddObject(*new TTrackedObject(Destroyed, i % 2 == 0 ? &Table : nullptr), true);
    }
    auto Removed = std::make_unique<TTrackedObject>(Destroyed, &Table);
    Table.AddObject(*Removed, false);
    EXPECT_TRUE(Table.RemoveObject(*Removed, false));
    // Handle 8, removed by the destructor of handle 7 while the table is being freed.
    auto Dependent = std::make_unique<TTrackedObject>(Destroyed);
    Table.AddObject(*new TTrackedObject(Destroyed, &Table, Dependent.get()), true);
    Table.AddObject(*Dependent, true);
    ASSERT_EQ(Dependent->FHandle, 8);

    Table.FreeObjects();
    EXPECT_EQ(Destroyed, 7);
    EXPECT_EQ(Dependent->FHandle, 0);
    EXPECT_TRUE(HandlesInUse(Table).empty());
    // FreeObjects released no lock: the words of handles 1..8 are still held.
    TTrackedObject Probe(Destroyed);
    for (const int32_t Handle : {1, 2, 7, 8}) {
      Probe.FHandle = Handle;
      EXPECT_FALSE(Table.LockObject(Probe, 1, 0)) << Handle;
    }

    // What remains at destruction is freed then.
    Table.AddObject(*new TTrackedObject(Destroyed, &Table), false);
    Table.AddObject(*new TTrackedObject(Destroyed), false);
    Probe.FHandle = 0;
  }
  EXPECT_EQ(Destroyed, 7 + 2 + 1 + 1 + 1);  // freed, at destruction, Probe, Dependent, Removed
}

TEST(HandleObjectsTest, LockableTablesKeepALockWordPerHandle) {
  THandleTableFixture Fixture(64, true);
  THandleObject& First = Fixture.Add(true);
  EXPECT_FALSE(Fixture.Table.LockObject(First, 2, 0));
  EXPECT_TRUE(Fixture.Table.UnlockObject(First));
  EXPECT_FALSE(Fixture.Table.UnlockObject(First));
  EXPECT_TRUE(Fixture.Table.LockObject(First, 1, 0));

  // Lock words survive the arrays' growth.
  while (Fixture.Table.ObjectCapacity() < 20) Fixture.Add();
  EXPECT_TRUE(Fixture.Table.UnlockObject(First));

  // Removing with release frees the word for the next object under that handle.
  EXPECT_TRUE(Fixture.Table.LockObject(First, 1, 0));
  EXPECT_TRUE(Fixture.Table.RemoveObject(First, true));
  THandleObject& Second = Fixture.Add(true);
  ASSERT_EQ(Second.FHandle, 1);

  // Removing without release leaves the word held: a new object cannot take it, and is then not
  // registered at all.
  EXPECT_TRUE(Fixture.Table.RemoveObject(Second, false));
  THandleObject Third;
  try {
    Fixture.Table.AddObject(Third, true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& Error) {
    EXPECT_EQ(std::string(Error.what()), "Cannot lock new handle object (1)");
  }
  EXPECT_EQ(Third.FHandle, 0);
  EXPECT_FALSE(Fixture.Table.ObjectExists(1));

  // Handles beyond the used length (18 lies within the allocation, 30 beyond it), or with no
  // table to lock in, have no lock word.
  ASSERT_EQ(Fixture.Table.ObjectCapacity(), 20);
  THandleObject Beyond;
  for (const int32_t Handle : {0, 18, 30, 65}) {
    Beyond.FHandle = Handle;
    EXPECT_FALSE(Fixture.Table.LockObject(Beyond, 1, 0)) << Handle;
    EXPECT_FALSE(Fixture.Table.UnlockObject(Beyond)) << Handle;
  }
  THandleTableFixture Plain(64, false);
  THandleObject& Unlockable = Plain.Add(true);
  EXPECT_FALSE(Plain.Table.LockObject(Unlockable, 1, 0));
  EXPECT_FALSE(Plain.Table.UnlockObject(Unlockable));
}

}  // namespace
}  // namespace kolvex
