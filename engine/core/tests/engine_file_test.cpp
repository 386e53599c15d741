/*
 * Tests TEngineFile, the layer that table files use for reading, writing, sharing, locking and
 * copying, on physical and in-memory files alike. Each EngineFileTest case runs twice, and the
 * parameter decides both the form of the name and the SetInMemory flag, which go together.
 * MakeFile leaves a file closed, so a test opens it before use and starts at position zero.
 * TTableFile gives errors a fixed name, which lets most RaisedError results be compared without
 * regard to the path.
 */
#include "engine/core/file/engine_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::ReadFileText;
using testing::TempDirectory;
using testing::TRaisedError;

// Reports errors under a table's name, as the table file classes do.
class TTableFile : public TEngineFile {
 public:
  explicit TTableFile(const std::string& Name) { SetFileName(Name); }
  std::string ProperFileName() const override { return "parts"; }
};

// Both kinds of file behave alike from here up.
class EngineFileTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string Name(const std::string& File) const {
    return GetParam() ? "Memory\\" + dir_.path() + "\\" + File : dir_ / File;
  }
  // A created file, closed again, and an engine file on it.
  std::unique_ptr<TTableFile> MakeFile(const std::string& File, const std::string& Content) {
    auto file = std::make_unique<TTableFile>(Name(File));
    file->SetInMemory(GetParam());
    file->CreateFile();
    file->Write(Content.data(), static_cast<int32_t>(Content.size()));
    // Without this, a second engine file on the same name would be refused with KOLVEX_OSEACCES.
    file->CloseFile();
    return file;
  }
  // Runs after the test's own engine files are destroyed and so closed, which matters because an
  // open file cannot be deleted. Names that a test did not create are tried as well.
  void TearDown() override {
    for (const char* file : {"a.dat", "b.dat", "c.dat"})
      GetFileRegistry().DeleteFile(Name(file), GetParam());
  }

  TempDirectory dir_;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, EngineFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Physical"; });

TEST_P(EngineFileTest, ExactReadsAndWrites) {
  auto file = MakeFile("a.dat", "0123456789abcdef");
  file->OpenFile();
  EXPECT_EQ(file->GetSize(), 16);

  char buffer[10] = {};
  // Only 4 of the 10 bytes exist from offset 12 of 16, which is an error unless the last argument
  // allows a short read.
  EXPECT_EQ(RaisedError([&] { file->ReadAt(12, buffer, 10); }),
            (TRaisedError{KOLVEX_READERR, "parts"}));
  EXPECT_EQ(file->ReadAt(12, buffer, 10, true), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");

  // GetSize and the transfers at an offset leave the position where it was.
  EXPECT_EQ(file->Read(buffer, 5), 5);
  EXPECT_EQ(file->GetSize(), 16);
  EXPECT_EQ(file->GetPos(), 5);
  // Overwrites offsets 5 and 6, so offsets 4 to 7 then read "4XY7".
  file->Write("XY", 2);
  EXPECT_EQ(file->GetPos(), 7);
  EXPECT_EQ(file->ReadAt(4, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "4XY7");
  file->WriteAt(0, "AB", 2);
  EXPECT_EQ(file->GetPos(), 7);
  EXPECT_EQ(file->Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");

  // Writing no bytes cuts the file here.
  file->Write(nullptr, 0);
  // The position stood at 10 after three bytes were read from offset 7, and that becomes the size.
  EXPECT_EQ(file->GetSize(), 10);

  // A write past the end extends the file; the gap and a size set beyond
  // the end read as zeros, also where the file was cut before.
  file->WriteAt(12, "Z", 1);
  EXPECT_EQ(file->GetSize(), 13);
  file->SetSize(15);
  EXPECT_EQ(file->ReadAt(0, buffer, 10, true), 10);
  EXPECT_EQ(std::string(buffer, 10), "AB234XY789");
  EXPECT_EQ(file->ReadAt(10, buffer, 10, true), 5);
  // Offsets 10 and 11 held "ab" before the cut and must read as zeros now. The explicit length
  // keeps the zero bytes in the expected string.
  EXPECT_EQ(std::string(buffer, 5), std::string("\0\0Z\0\0", 5));
  file->SetSize(2);
  EXPECT_EQ(file->GetSize(), 2);
  file->CloseFile();
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(file->Handle(), 0);
  EXPECT_EQ(file->BaseFile(), nullptr);
}

TEST_P(EngineFileTest, ShortStrings) {
  auto file = MakeFile("a.dat", "");
  file->OpenFile();
  const std::string long_text(300, 'L');
  file->WriteString("abc");
  // A string is stored as a length byte and its text, so 300 characters are cut to 255.
  file->WriteString(long_text);
  file->WriteString("");
  file->WriteString("end");
  EXPECT_EQ(file->GetSize(), 1 + 3 + 1 + 255 + 1 + 1 + 3);

  uint8_t length = 0;
  // Offset 4 is the second string's length byte, after 1 + 3 bytes for "abc".
  file->ReadAt(4, &length, 1);
  EXPECT_EQ(length, 255);

  // Opened again, the file is read from its start.
  file->CloseFile();
  file->OpenFile();
  std::string text;
  EXPECT_EQ(file->ReadString(text), 3);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(file->ReadString(text), 255);
  EXPECT_EQ(text, long_text.substr(0, 255));
  EXPECT_EQ(file->ReadString(text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(file->ReadString(text), 3);
  EXPECT_EQ(text, "end");

  // An empty string written over the start leaves the rest of the file.
  file->CloseFile();
  file->OpenFile();
  // Writes just the length byte 0. Passing the empty text on to Write would cut the file at offset
  // 1, as a write of no bytes does.
  file->WriteString("");
  EXPECT_EQ(file->GetSize(), 1 + 3 + 1 + 255 + 1 + 1 + 3);

  // A string cut short by the end of the file.
  auto cut = MakeFile("b.dat", "\x05x");
  cut->OpenFile();
  EXPECT_EQ(RaisedError([&] { cut->ReadString(text); }), (TRaisedError{KOLVEX_READERR, "parts"}));
  cut->CloseFile();
  cut->OpenFile();
  EXPECT_EQ(cut->ReadString(text, true), 1);
  EXPECT_EQ(text, "x");
  // At the end not even the length byte can be read, which is an error although short reads are
  // allowed.
  EXPECT_EQ(RaisedError([&] { cut->ReadString(text, true); }),
            (TRaisedError{KOLVEX_READERR, "parts"}));
}

TEST_P(EngineFileTest, OpenSharingAndNaming) {
  TTableFile missing(Name("missing.dat"));
  missing.SetInMemory(GetParam());
  EXPECT_EQ(RaisedError([&] { missing.OpenFile(); }), (TRaisedError{KOLVEX_OSENOENT, "parts"}));
  EXPECT_FALSE(missing.IsOpen());

  auto creator = std::make_unique<TTableFile>(Name("a.dat"));
  creator->SetInMemory(GetParam());
  creator->CreateFile();
  // The name differs in case only and must lead to the same file, for both kinds.
  TTableFile other(Name("A.DAT"));
  other.SetInMemory(GetParam());
  // A created file is exclusive until closed.
  EXPECT_EQ(RaisedError([&] { other.OpenFile(); }), (TRaisedError{KOLVEX_OSEACCES, "parts"}));
  EXPECT_EQ(other.BaseFile(), nullptr);
  creator->CloseFile();

  other.OpenFile();
  creator->OpenFile();
  EXPECT_EQ(creator->BaseFile(), other.BaseFile());
  EXPECT_NE(creator->Handle(), other.Handle());
  TTableFile exclusive(Name("a.dat"));
  exclusive.SetInMemory(GetParam());
  exclusive.SetExclusive(true);
  EXPECT_EQ(RaisedError([&] { exclusive.OpenFile(); }), (TRaisedError{KOLVEX_OSEACCES, "parts"}));
  // creator and other both have the file open, and deletion is refused while that is so.
  EXPECT_EQ(RaisedError([&] { creator->DeleteFile(); }), (TRaisedError{KOLVEX_OSEACCES, "parts"}));
  creator.reset();  // closes
  other.CloseFile();

  TTableFile renamed(Name("a.dat"));
  renamed.SetInMemory(GetParam());
  renamed.RenameFile(Name("b.dat"));
  EXPECT_EQ(renamed.FileName(), Name("b.dat"));
  EXPECT_TRUE(renamed.Exists());
  renamed.DeleteFile();
  EXPECT_FALSE(renamed.Exists());
}

TEST_P(EngineFileTest, TemporaryFileGoesWhenItsEngineFileDoes) {
  {
    TTableFile scratch(Name("a.dat"));
    scratch.SetInMemory(GetParam());
    scratch.SetTemporary(true);
    scratch.CreateFile();
    EXPECT_TRUE(scratch.Exists());
  }
  TTableFile probe(Name("a.dat"));
  probe.SetInMemory(GetParam());
  EXPECT_FALSE(probe.Exists());
}

TEST_P(EngineFileTest, ClosedFiles) {
  TTableFile file(Name("a.dat"));
  file.SetInMemory(GetParam());
  char byte = 0;
  const TRaisedError readError{KOLVEX_READERR, "parts"};
  const TRaisedError writeError{KOLVEX_WRITEERR, "parts"};
  // On a closed file, transfers and SetSize raise an error, while the queries give 0 and a lock
  // attempt gives false.
  EXPECT_EQ(RaisedError([&] { file.Read(&byte, 1); }), readError);
  EXPECT_EQ(RaisedError([&] { file.ReadAt(0, &byte, 1); }), readError);
  EXPECT_EQ(RaisedError([&] { file.Write(&byte, 1); }), writeError);
  EXPECT_EQ(RaisedError([&] { file.WriteAt(0, &byte, 1); }), writeError);
  EXPECT_EQ(RaisedError([&] { file.SetSize(0); }), writeError);
  EXPECT_EQ(file.GetPos(), 0);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_FALSE(file.LockRegion(0, 10, true));
}

TEST_P(EngineFileTest, RegionLocksConflictBetweenEngineFiles) {
  auto first = MakeFile("a.dat", "data");
  TTableFile second(Name("a.dat"));
  second.SetInMemory(GetParam());
  first->OpenFile();
  second.OpenFile();
  EXPECT_TRUE(first->LockRegion(100, 10, true));
  // first holds 100 to 109, so 105 to 114 overlaps it, while 110 to 119 only touches it and is
  // granted.
  EXPECT_FALSE(second.LockRegion(105, 10, true));
  EXPECT_TRUE(second.LockRegion(110, 10, true));
  EXPECT_TRUE(first->LockRegion(100, 10, false));
  EXPECT_TRUE(second.LockRegion(105, 5, true));
  // The region was released above, and releasing it again reports false.
  EXPECT_FALSE(first->LockRegion(100, 10, false));
}

// Two tables backed up into one file, back to back, and the second restored
// by skipping the first.
TEST_P(EngineFileTest, StreamsBetweenEngineFiles) {
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  for (const uint8_t level : {uint8_t{0}, uint8_t{3}}) {
    SCOPED_TRACE(int{level});
    auto first = MakeFile("a.dat", big);
    auto second = MakeFile("b.dat", "second table");
    auto backup = MakeFile("c.dat", "");
    first->OpenFile();
    second->OpenFile();
    backup->OpenFile();
    first->CopyTo(*backup, level, nullptr, nullptr, 0);
    // Continues at the position that the first copy left in backup; the string written next marks
    // where the second stream ends.
    second->CopyTo(*backup, level, nullptr, nullptr, 0);
    backup->WriteString("tail");

    backup->CloseFile();
    backup->OpenFile();  // read from the start
    // Neither this nor CopyFrom is given the level, so the stream itself must show how it was
    // stored. The size is that of the original content, 200000 bytes.
    first->SkipFrom(*backup, static_cast<int64_t>(big.size()));
    // Twenty bytes are more than the 12 restored, so the restore has to shorten the file too.
    second->Write("garbage that must go", 20);
    second->CopyFrom(*backup, 12, nullptr, nullptr, 0);
    std::string text;
    // Gives "tail" only if the skip and the restore consumed exactly the bytes that the copies
    // wrote.
    backup->ReadString(text);
    EXPECT_EQ(text, "tail");
    EXPECT_EQ(second->GetSize(), 12);
    char content[12];
    second->ReadAt(0, content, 12);
    EXPECT_EQ(std::string(content, 12), "second table");

    // Whole-file copies, named by this file.
    first->CopyToFile(Name("copy.bak"), level, nullptr, nullptr, 0);
    second->CopyFromFile(Name("copy.bak"), nullptr, nullptr, 0);
    EXPECT_EQ(second->GetSize(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(RaisedError([&] { second->CopyFromFile(Name("none.bak"), nullptr, nullptr, 0); }),
              (TRaisedError{KOLVEX_OSENOENT, Name("b.dat")}));
    // second still has b.dat open, so the copy cannot replace it.
    EXPECT_EQ(RaisedError([&] { first->CopyToFile(Name("B.DAT"), level, nullptr, nullptr, 0); }),
              (TRaisedError{KOLVEX_OSEACCES, "parts"}));
    GetFileRegistry().DeleteFile(Name("copy.bak"), GetParam());
  }
}

TEST(EngineFilePhysicalTest, AReadOnlyFileOpensReadOnly) {
  TempDirectory dir;
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the mode changes.
  std::ofstream(dir / "ro.dat") << "fixed";
  chmod((dir / "ro.dat").c_str(), 0444);
  TEngineFile file;
  file.SetFileName(dir / "ro.dat");
  // Opening does not fail for lack of write permission; the file becomes read-only, and the writes
  // raise instead.
  file.OpenFile();
  EXPECT_TRUE(file.ReadOnly());
  EXPECT_TRUE(file.MarkedReadOnly());
  EXPECT_EQ(RaisedError([&] { file.Write("x", 1); }),
            (TRaisedError{KOLVEX_WRITEERR, dir / "ro.dat"}));
  // Even an empty string has a length byte to write, so it is refused as well.
  EXPECT_EQ(RaisedError([&] { file.WriteString(""); }),
            (TRaisedError{KOLVEX_WRITEERR, dir / "ro.dat"}));
  EXPECT_EQ(RaisedError([&] { file.WriteAt(0, "x", 1); }),
            (TRaisedError{KOLVEX_WRITEERR, dir / "ro.dat"}));
  EXPECT_EQ(RaisedError([&] { file.SetSize(0); }), (TRaisedError{KOLVEX_WRITEERR, dir / "ro.dat"}));
  file.CloseFile();
  EXPECT_EQ(ReadFileText(dir / "ro.dat"), "fixed");
}

}  // namespace
}  // namespace kolvex
