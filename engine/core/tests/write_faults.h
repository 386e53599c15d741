// Writes that fail where a full disk would fail them, or a process that dies
// between two of them: the engine's write-fault hook set for a scope,
// counting the writes and cuts of the files it watches.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/process/data_engine.h"

namespace kolvex::testing {

// The suffixes of a table's three files and of its rollback journal.
inline const std::vector<std::string> kTableFileSuffixes = {".dat", ".idx", ".blb", ".rbj"};

class TWriteFaults {
 public:
  // Counts the writes and cuts of the files whose names end with one of
  // Suffixes; the FailAt-th of them (from 1; 0 none) runs AtFault, once,
  // and fails with the errno it returns (by default ENOSPC, a full disk).
  explicit TWriteFaults(
      int32_t FailAt, std::vector<std::string> Suffixes = kTableFileSuffixes,
      std::function<int()> AtFault = [] { return ENOSPC; })
      : FFailAt(FailAt), FSuffixes(std::move(Suffixes)), FAtFault(std::move(AtFault)) {
    GetDataEngine().FWriteFault = [this](const std::string& FileName) {
      if (!Watched(FileName)) return 0;
      ++FCount;
      if (FCount != FFailAt) return 0;
      FFailed = true;
      return FAtFault();
    };
  }
  ~TWriteFaults() { GetDataEngine().FWriteFault = nullptr; }
  TWriteFaults(const TWriteFaults&) = delete;
  TWriteFaults& operator=(const TWriteFaults&) = delete;

  // The watched writes and cuts asked for so far, the failed one included.
  int32_t Count() const { return FCount; }
  bool Failed() const { return FFailed; }

 private:
  bool Watched(const std::string& FileName) const {
    for (const std::string& suffix : FSuffixes)
      if (FileName.ends_with(suffix)) return true;
    return false;
  }

  int32_t FFailAt;
  std::vector<std::string> FSuffixes;
  std::function<int()> FAtFault;
  int32_t FCount = 0;
  bool FFailed = false;
};

}  // namespace kolvex::testing
