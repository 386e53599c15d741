// The fixed header at the start of every record image (data_file.h): the
// status byte, the slot number (or, in a deleted slot, the free-chain link),
// the RecordID and the record hash.
#include <algorithm>
#include <array>
#include <span>

#include "engine/core/base/byte_order.h"
#include "engine/core/table_file/data_file.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

std::span<const uint8_t> HeaderOf(const uint8_t* RecordBuffer) {
  return {RecordBuffer, kRecordHeaderSize};
}

std::span<uint8_t> HeaderOf(uint8_t* RecordBuffer) {
  return {RecordBuffer, kRecordHeaderSize};
}

}  // namespace

uint8_t TCursorCore::GetRecordStatus(const uint8_t* RecordBuffer) {
  return RecordBuffer[kRecordStatusAt];
}

void TCursorCore::PutRecordStatus(uint8_t* RecordBuffer, uint8_t Value) {
  RecordBuffer[kRecordStatusAt] = Value;
}

int32_t TCursorCore::GetRecordNo(const uint8_t* RecordBuffer) {
  return GetLittleEndian<int32_t>(HeaderOf(RecordBuffer), kRecordNoAt);
}

void TCursorCore::PutRecordNo(uint8_t* RecordBuffer, int32_t Value) {
  PutLittleEndian(HeaderOf(RecordBuffer), kRecordNoAt, Value);
}

int32_t TCursorCore::GetRecordID(const uint8_t* RecordBuffer) {
  return GetLittleEndian<int32_t>(HeaderOf(RecordBuffer), kRecordIDAt);
}

void TCursorCore::PutRecordID(uint8_t* RecordBuffer, int32_t Value) {
  PutLittleEndian(HeaderOf(RecordBuffer), kRecordIDAt, Value);
}

TMD5Digest TCursorCore::GetRecordHash(const uint8_t* RecordBuffer) {
  return MD5DigestFromBytes(RecordBuffer + kRecordHashAt);
}

void TCursorCore::PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value) {
  const std::array<uint8_t, kMD5DigestSize> bytes = MD5DigestBytes(Value);
  std::copy(bytes.begin(), bytes.end(), RecordBuffer + kRecordHashAt);
}

}  // namespace kolvex
