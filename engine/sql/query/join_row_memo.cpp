#include "engine/sql/query/join_row_memo.h"

#include <functional>
#include <string_view>
#include <utility>

namespace kolvex {

std::size_t TJoinRowMemo::TKeyHash::operator()(const std::vector<uint8_t>& Key) const {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(Key.data()), Key.size()));
}

const TJoinRowMemo::TRecords* TJoinRowMemo::Find(const std::vector<uint8_t>& Key) const {
  const auto Found = FSets.find(Key);
  return Found == FSets.end() ? nullptr : &Found->second;
}

const TJoinRowMemo::TRecords* TJoinRowMemo::Keep(std::vector<uint8_t> Key, TRecords Records) {
  std::size_t Bytes = Key.size();
  for (const std::vector<uint8_t>& Record : Records) Bytes += Record.size();
  if (Bytes > Room()) {
    Close();
    return nullptr;
  }
  FBytes += Bytes;
  return &FSets.insert_or_assign(std::move(Key), std::move(Records)).first->second;
}

void TJoinRowMemo::Clear() {
  FSets.clear();
  FBytes = 0;
  FClosed = false;
}

}  // namespace kolvex
