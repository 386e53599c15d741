/*
 * Checks the rules by which the registry hands out file objects: which names mean one file, who
 * may hold it beside whom, how long an object and its content last, and how temporary names are
 * drawn. A caller gets an object pointer and a positive handle from CreateFile or OpenFile and
 * gives both back to CloseFile; close, rename and delete return 0, and refusals are negated engine
 * codes. The fixture runs its tests once for files on disk and once for memory files, and further
 * tests cover what holds for one kind alone.
 */
#include "engine/core/file/file_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/base_file.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::RunInChildProcess;
using testing::TempDirectory;
using testing::WriteFileText;

constexpr int32_t kAccessDenied = -KOLVEX_OSEACCES;
constexpr int32_t kNotFound = -KOLVEX_OSENOENT;

// Asks the system for this exact spelling, without the engine's matching of case. For a memory
// file it shows that nothing was written to disk.
bool OnDisk(const std::string& Name) {
  return access(Name.c_str(), F_OK) == 0;
}

// Each test gets a registry of its own, and a directory for both kinds of
// file: memory-file names are only names, so the same text serves.
class RegistryTest : public ::testing::TestWithParam<bool> {
 protected:
  bool IsMemory() const { return GetParam(); }
  std::string Name(const std::string& File) const { return dir_ / File; }

  // An existing file that nothing holds: on disk, or registered in memory.
  void MakeIdleFile(const std::string& File) {
    // A failed ASSERT here ends this helper and not the calling test. The four bytes written are
    // what the rename test reads back.
    TBaseFile* file = nullptr;
    const int32_t handle = registry_.CreateFile(Name(File), IsMemory(), file, false, false);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(file->Write(handle, "data", 4), 4);
    ASSERT_EQ(registry_.CloseFile(file, IsMemory(), handle), 0);
  }

  // Exclusive comes before ReadOnly here, the reverse of the registry's order. The registry writes
  // the granted read-only state back into its argument, and taking ReadOnly by value keeps that
  // from the caller.
  int32_t Open(const std::string& Value, TBaseFile*& File, bool Exclusive, bool ReadOnly = false) {
    bool marked = false;
    return registry_.OpenFile(Value, IsMemory(), File, marked, ReadOnly, Exclusive, false, false);
  }

  TempDirectory dir_;
  TFileRegistry registry_{GetDataEngine()};
};

INSTANTIATE_TEST_SUITE_P(BothKinds, RegistryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Physical"; });

// The registry owns the file object; the engine file holds a bare pointer that dangles after the
// reset. Closing must therefore look the pointer up by value before following it, and the second
// Initialize gives it a running engine to search.
TEST(RegistryResetTest, AnEngineFileClosedAfterAResetTouchesNothingFreed) {
  TempDirectory dir;
  GetDataEngine().Initialize("kolvex.lck");
  auto file = std::make_unique<TEngineFile>();
  file->SetFileName(dir / "orphan.dat");
  file->CreateFile();
  GetDataEngine().Reset();  // frees the file object the engine file points to
  GetDataEngine().Initialize("kolvex.lck");
  file.reset();  // closing finds nothing registered under that pointer
}

TEST_P(RegistryTest, NamesDifferingInCaseOrSurroundingBlanksAreOneFile) {
  MakeIdleFile("orders.dat");
  TBaseFile* first = nullptr;
  ASSERT_GT(Open(Name("orders.dat"), first, false), 0);
  for (const std::string& variant :
       {Name("ORDERS.DAT"), "  " + Name("Orders.Dat") + " ", "\t" + Name("orders.dat")}) {
    SCOPED_TRACE(variant);
    EXPECT_TRUE(registry_.FileExists(variant, IsMemory(), false));
    TBaseFile* again = nullptr;
    const int32_t handle = Open(variant, again, false);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(again, first);
    registry_.CloseFile(again, IsMemory(), handle);
  }
  EXPECT_EQ(first->UseCount(), 1);
  EXPECT_FALSE(registry_.FileExists(Name("orders.dat2"), IsMemory(), false));
  EXPECT_FALSE(registry_.FileExists(Name("order.dat"), IsMemory(), false));
}

// What holds the file before the request. Created stands apart from ExclusiveOpen because its
// handle comes from CreateFile, though the table refuses the same requests for both.
enum class THeld { Nothing, SharedOpen, ExclusiveOpen, Created };
enum class TRequest { Create, OpenShared, OpenExclusive, Rename, RenameOnto, Delete };

struct TConflictCase {
  THeld Held;
  TRequest Request;
  bool Granted;  // else refused with KOLVEX_OSEACCES
};

// The sharing rules as one table; requests name the file in another case.
TEST_P(RegistryTest, SharingConflicts) {
  using enum THeld;
  using enum TRequest;
  // Once something holds the file, a shared open beside a shared open is the one request granted.
  // With nothing holding it, only RenameOnto is refused, because the target name exists.
  const TConflictCase cases[] = {
      {Nothing, Create, true},
      {Nothing, OpenShared, true},
      {Nothing, OpenExclusive, true},
      {Nothing, Rename, true},
      {Nothing, RenameOnto, false},
      {Nothing, Delete, true},
      {SharedOpen, Create, false},
      {SharedOpen, OpenShared, true},
      {SharedOpen, OpenExclusive, false},
      {SharedOpen, Rename, false},
      {SharedOpen, RenameOnto, false},
      {SharedOpen, Delete, false},
      {ExclusiveOpen, Create, false},
      {ExclusiveOpen, OpenShared, false},
      {ExclusiveOpen, OpenExclusive, false},
      {ExclusiveOpen, Rename, false},
      {ExclusiveOpen, RenameOnto, false},
      {ExclusiveOpen, Delete, false},
      {Created, Create, false},
      {Created, OpenShared, false},
      {Created, OpenExclusive, false},
      {Created, Rename, false},
      {Created, RenameOnto, false},
      {Created, Delete, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "held " << static_cast<int>(c.Held) << ", request "
                                      << static_cast<int>(c.Request));
    const std::string file = Name("conflict.dat"), other = Name("other.dat");
    // Both files are made afresh for each row and the names deleted at its end, so no row depends
    // on the one before.
    MakeIdleFile("conflict.dat");
    MakeIdleFile("other.dat");
    TBaseFile* held = nullptr;
    int32_t held_handle = 0;
    if (c.Held == Created)
      held_handle = registry_.CreateFile(file, IsMemory(), held, false, false);
    else if (c.Held != Nothing)
      held_handle = Open(file, held, c.Held == ExclusiveOpen);
    ASSERT_GE(held_handle, 0);

    const std::string request = Name("CONFLICT.dat");
    TBaseFile* got = nullptr;
    int32_t result = 0;
    switch (c.Request) {
      case Create:
        result = registry_.CreateFile(request, IsMemory(), got, false, false);
        break;
      case OpenShared:
        result = Open(request, got, false);
        break;
      case OpenExclusive:
        result = Open(request, got, true);
        break;
      case Rename:
        result = registry_.RenameFile(request, IsMemory(), Name("new.dat"));
        break;
      case RenameOnto:
        result = registry_.RenameFile(other, IsMemory(), request);
        break;
      case Delete:
        result = registry_.DeleteFile(request, IsMemory());
        break;
    }
    // An open or create gives a positive handle, a rename or delete gives 0, so granted means not
    // negative.
    if (c.Granted)
      EXPECT_GE(result, 0);
    else
      EXPECT_EQ(result, kAccessDenied);

    if (result > 0) registry_.CloseFile(got, IsMemory(), result);
    if (held_handle > 0) registry_.CloseFile(held, IsMemory(), held_handle);
    // Some of these names are gone by now, as conflict.dat is after a granted rename; deleting a
    // missing name returns not-found, which is ignored.
    for (const char* leftover : {"conflict.dat", "other.dat", "new.dat"})
      registry_.DeleteFile(Name(leftover), IsMemory());
  }
}

TEST_P(RegistryTest, TemporaryFilesVanishAtTheirLastClose) {
  const std::string name = Name("sort.tmp");
  TBaseFile* file = nullptr;
  const int32_t created = registry_.CreateFile(name, IsMemory(), file, true, false);
  ASSERT_GT(created, 0);
  ASSERT_EQ(registry_.CloseFile(file, IsMemory(), created), 0);
  EXPECT_FALSE(registry_.FileExists(name, IsMemory(), false));
  EXPECT_FALSE(OnDisk(name));

  // Opened as temporary, it lasts until its last handle is closed.
  MakeIdleFile("sort.tmp");
  bool marked = false, read_only = false;
  const int32_t first =
      registry_.OpenFile(name, IsMemory(), file, marked, read_only, false, true, false);
  TBaseFile* same = nullptr;
  // This open does not ask for a temporary file. The mark sits on the file and not on the handle:
  // closing the handle that asked for it leaves the file, and closing this one, the last, removes
  // it.
  const int32_t second = Open(name, same, false);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_EQ(registry_.CloseFile(file, IsMemory(), first), 0);
  EXPECT_TRUE(registry_.FileExists(name, IsMemory(), false));
  ASSERT_EQ(registry_.CloseFile(same, IsMemory(), second), 0);
  EXPECT_FALSE(registry_.FileExists(name, IsMemory(), false));
}

TEST_P(RegistryTest, RenameMovesTheFileToItsNewName) {
  MakeIdleFile("b.dat");
  MakeIdleFile("c.dat");
  // The entry has to move as well as change its name: c.dat sorts behind b.dat and a.dat before
  // it, so an index kept in name order would otherwise miss later lookups.
  EXPECT_EQ(registry_.RenameFile(Name("C.DAT"), IsMemory(), Name("a.dat")), 0);
  EXPECT_FALSE(registry_.FileExists(Name("c.dat"), IsMemory(), false));
  TBaseFile* file = nullptr;
  const int32_t handle = Open(Name("A.dat"), file, false);
  ASSERT_GT(handle, 0);
  char data[4] = {};
  EXPECT_EQ(file->Read(handle, data, 4), 4);
  EXPECT_EQ(std::string(data, 4), "data");
  registry_.CloseFile(file, IsMemory(), handle);
  if (IsMemory()) {
    EXPECT_EQ(registry_.GetFileNames(true, Name("*"), false, true),
              (std::vector<std::string>{"a.dat", "b.dat"}));
  }
  EXPECT_EQ(registry_.DeleteFile(Name("a.dat"), IsMemory()), 0);
  EXPECT_FALSE(registry_.FileExists(Name("a.dat"), IsMemory(), false));
}

TEST_P(RegistryTest, UnknownFilesAndUnusedHandles) {
  TBaseFile* file = nullptr;
  const int32_t missing_open = Open(Name("missing.dat"), file, false);
  EXPECT_EQ(missing_open, kNotFound);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(registry_.DeleteFile(Name("missing.dat"), IsMemory()), kNotFound);
  EXPECT_EQ(registry_.RenameFile(Name("missing.dat"), IsMemory(), Name("x.dat")), kNotFound);
  EXPECT_EQ(registry_.CloseFile(nullptr, IsMemory(), 1), kNotFound);

  // Opened without the registry, this object has a valid handle, yet closing it is refused because
  // the registry has no entry for the pointer.
  TMemoryFile stranger(GetDataEngine());
  stranger.SetFileName(Name("stranger.dat"));
  const int32_t handle = stranger.Open();
  EXPECT_EQ(registry_.CloseFile(&stranger, IsMemory(), handle), kNotFound);
}

TEST(RegistryMemoryTest, AClosedMemoryFileKeepsItsContentUntilDeleted) {
  TFileRegistry registry(GetDataEngine());
  TBaseFile* file = nullptr;
  const int32_t created = registry.CreateFile("Memory\\kept.dat", true, file, false, false);
  ASSERT_EQ(file->Write(created, "kept", 4), 4);
  ASSERT_EQ(registry.CloseFile(file, true, created), 0);
  EXPECT_EQ(registry.CloseFile(file, true, created), kNotFound);  // no longer in use

  bool marked = false, read_only = false;
  TBaseFile* again = nullptr;
  // The exclusive open is granted since the close left no holder; the same object comes back with
  // its four bytes, found in another case.
  const int32_t handle =
      registry.OpenFile("memory\\KEPT.dat", true, again, marked, read_only, true, false, false);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(again, file);
  EXPECT_EQ(again->FileSize(), 4);
  registry.CloseFile(again, true, handle);
  EXPECT_EQ(registry.DeleteFile("Memory\\kept.dat", true), 0);
  EXPECT_FALSE(registry.FileExists("Memory\\kept.dat", true, false));
}

TEST(RegistryMemoryTest, FileNamesInEachForm) {
  TFileRegistry registry(GetDataEngine());
  // parts.idx fails the pattern by its extension and the last name by its folder. The two left
  // come back sorted, although parts.dat was created first.
  for (const char* name :
       {"Memory\\parts.dat", "Memory\\parts.idx", "Memory\\docs.dat", "Other\\parts.dat"}) {
    TBaseFile* file = nullptr;
    const int32_t handle = registry.CreateFile(name, true, file, false, false);
    registry.CloseFile(file, true, handle);
  }
  struct TCase {
    bool IncludePath, IncludeExtensions;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {
      {true, true, {"Memory\\docs.dat", "Memory\\parts.dat"}},
      {false, true, {"docs.dat", "parts.dat"}},
      {true, false, {"Memory\\docs", "Memory\\parts"}},
      {false, false, {"docs", "parts"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registry.GetFileNames(true, "memory\\*.DAT", c.IncludePath, c.IncludeExtensions),
              c.Names);
}

TEST(RegistryPhysicalTest, AnOpenKeepsTheFlagsOfTheFirstOpen) {
  TempDirectory dir;
  TFileRegistry registry(GetDataEngine());
  const std::string name = dir / "flags.dat";
  WriteFileText(name, "x");
  // SecondGranted is the read-only state the second caller is told, not whether the open succeeds:
  // both opens succeed in each row. It is true if either open asked for read-only.
  struct TCase {
    bool FirstReadOnly, SecondReadOnly, SecondGranted;
  };
  for (const TCase c :
       {TCase{true, false, true}, TCase{false, true, true}, TCase{false, false, false}}) {
    bool marked = false, first_ro = c.FirstReadOnly, second_ro = c.SecondReadOnly;
    TBaseFile *first = nullptr, *second = nullptr;
    const int32_t h1 = registry.OpenFile(name, false, first, marked, first_ro, false, false, false);
    const int32_t h2 =
        registry.OpenFile(name, false, second, marked, second_ro, false, false, false);
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(second_ro, c.SecondGranted);
    EXPECT_FALSE(marked);
    registry.CloseFile(second, false, h2);
    registry.CloseFile(first, false, h1);
  }

  // Without write permission in the mode, a request for writing is still granted, but as
  // read-only, and marked tells the caller why.
  chmod(name.c_str(), 0444);
  bool marked = false, read_only = false;
  TBaseFile* file = nullptr;
  const int32_t handle =
      registry.OpenFile(name, false, file, marked, read_only, false, false, false);
  ASSERT_GT(handle, 0);
  EXPECT_TRUE(marked);
  EXPECT_TRUE(read_only);
  registry.CloseFile(file, false, handle);
}

TEST(RegistryPhysicalTest, FreeAllReleasesEveryFile) {
  TempDirectory dir;
  auto registry = std::make_unique<TFileRegistry>(GetDataEngine());
  TBaseFile* file = nullptr;
  // Both handles are still open when FreeAll runs, so it has to release files in use. For the
  // memory file the content goes as well, unlike at an ordinary close.
  ASSERT_GT(registry->CreateFile(dir / "held.dat", false, file, false, false), 0);
  ASSERT_GT(registry->CreateFile("Memory\\held.dat", true, file, false, false), 0);
  registry->FreeAll();
  EXPECT_FALSE(registry->FileExists("Memory\\held.dat", true, false));

  // The descriptor is gone too: another registry may hold the file exclusively.
  TFileRegistry other(GetDataEngine());
  bool marked = false, read_only = false;
  EXPECT_GT(other.OpenFile(dir / "held.dat", false, file, marked, read_only, true, false, false),
            0);
}

// Threads opening and closing one name at once share one object and leave
// nothing behind: the last close frees it and releases its descriptor.
TEST(RegistryPhysicalTest, ConcurrentOpensAndClosesShareOneObject) {
  TempDirectory dir;
  WriteFileText(dir / "shared.dat", "0123456789");
  TFileRegistry registry(GetDataEngine());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads use capitals, so both spellings must lead to one entry while other threads add
      // and remove it.
      const std::string name = t % 2 ? dir / "SHARED.DAT" : dir / "shared.dat";
      for (int i = 0; i < 200; ++i) {
        bool marked = false, read_only = false;
        TBaseFile* file = nullptr;
        const int32_t handle =
            registry.OpenFile(name, false, file, marked, read_only, false, false, false);
        char byte = 0;
        // The order matters: the file is touched only with a valid handle, and read before the
        // close, after which the object may be freed. A new handle starts at position 0, so each
        // read gives '0'.
        if (handle <= 0 || file->Read(handle, &byte, 1) != 1 || byte != '0' ||
            registry.CloseFile(file, false, handle) != 0)
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  TFileRegistry other(GetDataEngine());
  bool marked = false, read_only = false;
  TBaseFile* file = nullptr;
  EXPECT_GT(other.OpenFile(dir / "shared.dat", false, file, marked, read_only, true, false, false),
            0);
}

TEST(TempFileNameTest, NamesAreReservedOnDiskAndCountUp) {
  TempDirectory dir;
  TFileRegistry registry(GetDataEngine());
  // The name is made of process id, thread id and a counter, so threads and processes draw from
  // separate series.
  const std::string prefix =
      dir.path() + "\\" + std::to_string(getpid()) + "-" + std::to_string(CurrentThreadID()) + "-";
  EXPECT_EQ(registry.GetTempFileName(dir.path(), ".tmp", false, false), prefix + "0.tmp");
  EXPECT_EQ(registry.GetTempFileName(dir.path(), ".tmp", false, false), prefix + "1.tmp");
  // Number 2 is taken on disk without the registry's knowledge, so the next draw has to notice and
  // go on to 3.
  WriteFileText(NativeFileName(prefix + "2.tmp"), "");
  const std::string third = registry.GetTempFileName(dir.path() + "/", ".tmp", false, false);
  EXPECT_EQ(third, dir.path() + "/" + std::to_string(getpid()) + "-" +
                       std::to_string(CurrentThreadID()) + "-3.tmp");
  EXPECT_TRUE(PhysicalFileExists(third));

  // The caller then creates the reserved name, as a temporary file.
  TBaseFile* file = nullptr;
  // The reservation leaves a file on disk, and CreateFile must accept that existing name. As a
  // temporary file it is removed by the close.
  const int32_t handle = registry.CreateFile(third, false, file, true, false);
  ASSERT_GT(handle, 0);
  registry.CloseFile(file, false, handle);
  EXPECT_FALSE(PhysicalFileExists(third));

  // Another process never draws a name this one drew.
  const std::string mine = registry.GetTempFileName(dir.path(), ".tmp", false, false);
  EXPECT_EQ(RunInChildProcess([&] {
              // The child uses a registry of its own and answers 0 when its name differs from the
              // parent's and is reserved on disk.
              TFileRegistry child(GetDataEngine());
              const std::string theirs = child.GetTempFileName(dir.path(), ".tmp", false, false);
              return theirs != mine && PhysicalFileExists(theirs) ? 0 : 1;
            }),
            0);
}

TEST(TempFileNameTest, MemoryNamesSkipRegisteredFilesAndTouchNoDisk) {
  TFileRegistry registry(GetDataEngine());
  const std::string first = registry.GetTempFileName("Memory", ".tmp", true, false);
  // Drawing a memory name reserves nothing, so the same one comes back until a file is registered
  // under it.
  EXPECT_EQ(first, registry.GetTempFileName("Memory", ".tmp", true, false));
  TBaseFile* file = nullptr;
  ASSERT_GT(registry.CreateFile(first, true, file, true, false), 0);
  const std::string second = registry.GetTempFileName("Memory", ".tmp", true, false);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.substr(second.size() - 5), "1.tmp");
  EXPECT_FALSE(PhysicalFileExists(NativeFileName(first)));
}

}  // namespace
}  // namespace kolvex
