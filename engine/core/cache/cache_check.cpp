// The walk of a buffered file's cache structures (CheckCache in
// buffered_file.h). It trusts no link: a pointer is followed only after the
// block map showed it to be one of the file's buffers, so that a broken list
// is reported rather than walked into freed memory or round a loop forever.
#include <string>
#include <unordered_set>

#include "engine/core/cache/buffered_file.h"

namespace kolvex {

namespace {

std::string Block(const TBuffer& Buffer) {
  return "block " + std::to_string(Buffer.Number());
}

}  // namespace

// Returns a description of the first broken rule found, or an empty string when every check
// passes. The order of the passes matters: the block map is checked first and fills the set that
// the list walks compare against, and the sets those walks build then let the loops over the map
// look for buffers missing from a list.
std::string TBufferedFile::CheckCache() const {
  std::unordered_set<const TBuffer*> mapped;
  for (const auto& [number, buffer] : FBuffers) {
    // Later loops over the map dereference its entries without a null test, so an empty entry has
    // to end the check here.
    if (buffer == nullptr) return "the block map holds no buffer under " + std::to_string(number);
    if (buffer->Number() != number)
      return "the block map holds " + Block(*buffer) + " under " + std::to_string(number);
    if (&buffer->BufferedFile() != this) return Block(*buffer) + " belongs to another file";
    mapped.insert(buffer.get());
  }

  std::unordered_set<const TBuffer*> listed;
  const TBuffer* previous = nullptr;
  for (const TBuffer* buffer = FFirstBuffer; buffer != nullptr; buffer = buffer->NextBuffer()) {
    if (!mapped.contains(buffer))
      return "the most-recently-used list reaches a buffer the block map does not hold";
    // A repeated buffer means the links form a loop, and returning here is what ends the walk.
    if (!listed.insert(buffer).second)
      return "the most-recently-used list passes " + Block(*buffer) + " twice";
    if (buffer->PrevBuffer() != previous)
      return "the most-recently-used list's back link of " + Block(*buffer) +
             " does not name the buffer before it";
    previous = buffer;
  }
  // With an empty list, previous is still null, so the tail must be null too.
  if (FLastBuffer != previous) return "the most-recently-used list does not end at its tail";
  // Each listed buffer is mapped and counted once, so equal sizes prove that both sets match. With
  // three mapped and two listed, one cached block cannot be reached.
  if (listed.size() != mapped.size())
    return "the most-recently-used list reaches " + std::to_string(listed.size()) + " of the " +
           std::to_string(mapped.size()) + " cached blocks";

  std::unordered_set<const TBuffer*> waiting;
  for (const TBuffer* buffer : FWriteBuffers) {
    if (!mapped.contains(buffer))
      return "the write list holds a buffer the block map does not hold";
    if (!waiting.insert(buffer).second) return "the write list holds " + Block(*buffer) + " twice";
    if (!buffer->WriteFlag())
      return Block(*buffer) + " is on the write list without its write flag";
  }
  for (const auto& [number, owned] : FBuffers) {
    const TBuffer* buffer = owned.get();
    if (buffer->WriteFlag() && !buffer->IsDirty())
      return Block(*buffer) + " has its write flag but is clean";
    // A dirty block still in use may lack the write flag; the flag is required once its use count
    // is zero.
    if (buffer->IsDirty() && buffer->UseCount() == 0 && !buffer->WriteFlag())
      return Block(*buffer) + " is dirty and released but not waiting to be written";
    // In exclusive mode a flagged block may be absent from the write list, so membership is
    // required only otherwise.
    if (buffer->WriteFlag() && !Exclusive() && !waiting.contains(buffer))
      return Block(*buffer) + " has its write flag but is not on the write list";
  }

  std::unordered_set<const TBuffer*> reusable;
  const TBuffer* lastWarm = nullptr;
  previous = nullptr;
  for (const TBuffer* buffer = FFirstReusable; buffer != nullptr; buffer = buffer->NextReusable()) {
    if (IsWarm(*buffer)) lastWarm = buffer;
    if (!mapped.contains(buffer))
      return "the reusable list reaches a buffer the block map does not hold";
    if (!reusable.insert(buffer).second)
      return "the reusable list passes " + Block(*buffer) + " twice";
    if (buffer->PrevReusable() != previous)
      return "the reusable list's back link of " + Block(*buffer) +
             " does not name the buffer before it";
    if (!buffer->Reusable()) return Block(*buffer) + " is on the reusable list unmarked";
    if (buffer->UseCount() > 0 || buffer->IsDirty() || buffer->WriteFlag())
      return Block(*buffer) + " is on the reusable list but in use, dirty or waiting";
    // Last-use values must fall strictly from head to tail, so ties fail as well: 9, 7, 7 is
    // reported at the third buffer.
    if (previous != nullptr && previous->LastUse() <= buffer->LastUse())
      return "the reusable list puts " + Block(*buffer) + " after a less recently used one";
    previous = buffer;
  }
  if (FLastReusable != previous) return "the reusable list does not end at its tail";
  // When no listed buffer is warm, lastWarm stays null and the kept pointer must be null too.
  if (FLastWarmReusable != lastWarm)
    return "the reusable list's last warm buffer is not the one kept as its last";

  int32_t warm = 0;
  for (const auto& [number, owned] : FBuffers) {
    const TBuffer* buffer = owned.get();
    // Counts warm buffers across the whole map, including those in use or dirty, not just the
    // reusable ones.
    if (IsWarm(*buffer)) ++warm;
    // The converse of the test in the walk above: a buffer that is unused, clean and unflagged
    // must be on the list.
    if (buffer->UseCount() == 0 && !buffer->IsDirty() && !buffer->WriteFlag() &&
        !reusable.contains(buffer))
      return Block(*buffer) + " may be reused but is not on the reusable list";
    if (buffer->Reusable() && !reusable.contains(buffer))
      return Block(*buffer) + " is marked reusable but not on the reusable list";
  }
  if (warm != FWarmBuffers)
    return std::to_string(warm) + " buffers rank warm, counted " + std::to_string(FWarmBuffers);
  return {};
}

}  // namespace kolvex
