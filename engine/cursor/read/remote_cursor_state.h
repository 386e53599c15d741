// What a cursor of a remote session keeps of the server's cursor behind it.
// The server navigates; the cursor mirrors the state each reply carries
// (UnpackCursorInfo): the position's sequence and record numbers, BOF and
// EOF in TCursorPosition as a local cursor keeps them, and here the
// server's record count and the position's bookmark. Records read in
// blocks wait here until they are taken one by one; while any waits, the
// server's cursor stands past the client's, so every request carries the
// client's bookmark, BOF and EOF for the server to start from.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/cursor/key/index_key_description.h"

namespace kolvex {

// The cursor state one reply carries (the table's values, which come with
// it, go straight to the table), and for a record read its result and its
// record: also one step of a record block as a single read would have
// answered it.
struct TRemoteCursorStep {
  uint16_t FResult = 0;
  int32_t FSequenceNumber = 0;
  int32_t FCurRecordNumber = 0;
  int32_t FRecordCount = 0;
  std::vector<uint8_t> FBookmark;
  bool FBOF = false;
  bool FEOF = false;
  std::vector<uint8_t> FRecord;
};

// A BLOB value a reply hands over with a record: the field's position, the
// server's handle of the value it keeps open, and the value's bytes.
struct TRemoteBlobValue {
  uint16_t FFieldPos = 0;
  int32_t FServerHandle = 0;
  std::vector<uint8_t> FBytes;
};

struct TRemoteCursorState {
  // The server's count of the visible records (range and filters applied).
  int32_t FRecordCount = 0;
  // The bookmark of the position, FBookmarkLength bytes: the server's key
  // of the current entry, or in physical order its record number.
  std::array<uint8_t, kKeyBufferSize> FBookmarkBuffer{};
  int32_t FBookmarkLength = 0;
  // The request whose block FKeptRecords holds (0: none), and its records
  // not taken yet, in the order they are taken.
  uint16_t FKeptRequest = 0;
  std::deque<TRemoteCursorStep> FKeptRecords;
};

}  // namespace kolvex
