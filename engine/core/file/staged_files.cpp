#include "engine/core/file/staged_files.h"

#include <memory>
#include <utility>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

TStagedFiles::TStagedFiles(std::string Directory, bool InMemory)
    : FDirectory(std::move(Directory)), FInMemory(InMemory) {}

TStagedFiles::~TStagedFiles() {
  for (const TStagedFile& file : FFiles) {
    try {
      TEngineFile staged;
      staged.SetFileName(file.TemporaryName);
      staged.SetInMemory(FInMemory);
      staged.DeleteFile();
    } catch (const EKolvexEngineError&) {
    }
  }
}

std::string TStagedFiles::Stage(const std::string& TargetName) {
  TDataEngine& engine = GetDataEngine();
  std::string name = GetFileRegistry().GetTempFileName(FDirectory, std::string(kTempFileExtension),
                                                       FInMemory, false);
  if (name.empty()) engine.RaiseError(KOLVEX_OSEACCES, {.TableName = TargetName});
  // Listed at once: a physical name is reserved on disk already.
  FFiles.push_back({name, TargetName});
  return name;
}

void TStagedFiles::MoveIntoPlace() {
  std::vector<std::unique_ptr<TEngineFile>> oldFiles;
  for (const TStagedFile& file : FFiles) {
    auto oldFile = std::make_unique<TEngineFile>();
    oldFile->SetFileName(file.TargetName);
    oldFile->SetInMemory(FInMemory);
    oldFile->SetExclusive(true);
    if (oldFile->Exists()) oldFile->OpenFile();
    oldFiles.push_back(std::move(oldFile));
  }
  for (std::size_t i = 1; i < FFiles.size(); ++i)
    ReplaceFile(FFiles[i].TemporaryName, *oldFiles[i]);
  if (!FFiles.empty()) ReplaceFile(FFiles.front().TemporaryName, *oldFiles.front());
  FFiles.clear();
}

void TStagedFiles::ReplaceFile(const std::string& TemporaryName, TEngineFile& OldFile) const {
  if (FInMemory) {
    // No other process sees the in-memory database.
    OldFile.CloseFile();
    if (OldFile.Exists()) OldFile.DeleteFile();
    TEngineFile staged;
    staged.SetFileName(TemporaryName);
    staged.SetInMemory(true);
    staged.RenameFile(OldFile.FileName());
    return;
  }
  // The system's rename replaces the old file in one step: an opener finds
  // either the old file, held exclusively, or the new one.
  if (!PhysicalReplaceFile(TemporaryName, OldFile.FileName())) {
    TDataEngine& engine = GetDataEngine();
    engine.RaiseError(engine.OSError(), {.TableName = OldFile.FileName()});
  }
  OldFile.CloseFile();
}

}  // namespace kolvex
