// The log a killed writer leaves of its changes, and the check of what it
// left: each change is written once as begun and once as returned (or
// failed), so that after a kill the log names every change whose call
// returned and the one in flight, if any.
//
// TChange is a trivially copyable record with a Phase (kBegun, kReturned,
// kFailed) and ApplyTo(TRows&), which makes its change to a model of the
// rows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/tests/file_bytes.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

inline constexpr int32_t kChangeBegun = 1;
inline constexpr int32_t kChangeReturned = 2;
inline constexpr int32_t kChangeFailed = 3;

// The writer's side: appends each record with one write (a kill cannot
// leave half of one in the file).
class TChangeLogWriter {
 public:
  explicit TChangeLogWriter(const std::string& Name)
      : FFile(open(Name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
  ~TChangeLogWriter() { close(FFile); }
  TChangeLogWriter(const TChangeLogWriter&) = delete;
  TChangeLogWriter& operator=(const TChangeLogWriter&) = delete;

  template <class TChange>
  void Write(const TChange& Change) {
    if (::write(FFile, &Change, sizeof Change) != sizeof Change) std::abort();
  }

 private:
  int FFile;
};

// The checker's side, round after round: the rows the log's returned changes
// make of the rows before them, and whether the table found holds those
// rows, or those with the change in flight made whole.
template <class TChange, class TRows>
class TChangeLogReplay {
 public:
  TChangeLogReplay(std::string Name, TRows Rows) : FName(std::move(Name)), FRows(std::move(Rows)) {}

  // Reads what the log gained since the last round and checks Found against
  // it; Found is the next round's starting point.
  void CheckRound(const TRows& Found) {
    ++FRound;
    TRows expected = FRows;
    std::optional<TChange> inFlight;
    const TFileBytes bytes = ReadFileBytes(FName);
    for (std::size_t at = FRead; at + sizeof(TChange) <= bytes.size(); at += sizeof(TChange)) {
      TChange change;
      std::memcpy(&change, bytes.data() + at, sizeof change);
      ASSERT_NE(change.Phase, kChangeFailed) << "round " << FRound << ": a change failed";
      if (change.Phase == kChangeBegun) {
        inFlight = change;
      } else {
        change.ApplyTo(expected);
        inFlight.reset();
      }
    }
    FRead = bytes.size();
    TRows withInFlight = expected;
    if (inFlight) inFlight->ApplyTo(withInFlight);
    if (inFlight && Found == withInFlight && Found != expected) ++FInFlightApplied;
    ASSERT_TRUE(Found == expected || Found == withInFlight)
        << "round " << FRound << ": " << Found.size() << " rows, " << expected.size()
        << " expected";
    FRows = Found;
  }

  int32_t Round() const { return FRound; }
  const TRows& Rows() const { return FRows; }
  // Rounds whose change in flight was found made whole.
  int32_t InFlightApplied() const { return FInFlightApplied; }

 private:
  std::string FName;
  TRows FRows;
  std::size_t FRead = 0;
  int32_t FRound = 0;
  int32_t FInFlightApplied = 0;
};

}  // namespace kolvex::testing
