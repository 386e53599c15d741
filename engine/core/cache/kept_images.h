// Disk images of a file's blocks, set aside by its cache: while they are
// what the file holds (see TBufferedFile::StartKeepingImages), a flush takes
// the rollback journal's before-images from here instead of reading them
// back; and the images a flush is about to write (TBufferedFile::
// WaitingChanges), rendered once for both the journal and the write.
//
// At most kMaxImages images, all ImageSize() bytes, each with its block
// number and a tag its keeper chooses (the content stamp of the buffer an
// image was rendered from); the bytes of image i lie at i * ImageSize() of
// one arena, which keeps its capacity from one writer's lock to the next, so that keeping
// allocates nothing once warm. The store knows nothing of what the images
// mean: its owner forgets them whenever the file may have changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace kolvex {

class TKeptImages {
 public:
  // A bound on the memory kept: the pages one change of a table with a
  // few indexes touches, each a root-to-leaf path and a split or two.
  static constexpr int32_t kMaxImages = 128;

  bool Keeping() const { return FKeeping; }
  int32_t ImageSize() const { return FImageSize; }
  // Keeps images of ImageSize bytes from now on, none yet.
  void Start(int32_t ImageSize) {
    Forget();
    FImageSize = ImageSize;
    FKeeping = true;
  }
  void Stop() {
    Forget();
    FKeeping = false;
  }
  void Forget() {
    FNumbers.clear();
    FTags.clear();
  }

  // Room for block Number's image under Tag, to be filled at once (or taken
  // back with DropLast); empty while not keeping, when the block's image is
  // kept already, or when kMaxImages are.
  std::span<uint8_t> Add(int32_t Number, uint64_t Tag = 0) {
    if (!FKeeping || FNumbers.size() >= kMaxImages || Find(Number) != nullptr) return {};
    const std::size_t start = FNumbers.size() * static_cast<std::size_t>(FImageSize);
    if (FBytes.size() < start + FImageSize) FBytes.resize(start + FImageSize);
    FNumbers.push_back(Number);
    FTags.push_back(Tag);
    return {FBytes.data() + start, static_cast<std::size_t>(FImageSize)};
  }
  void DropLast() {
    FNumbers.pop_back();
    FTags.pop_back();
  }
  // The image of block Number, or null.
  const uint8_t* Find(int32_t Number) const {
    const auto found = std::find(FNumbers.begin(), FNumbers.end(), Number);
    if (found == FNumbers.end()) return nullptr;
    return FBytes.data() + (found - FNumbers.begin()) * static_cast<std::size_t>(FImageSize);
  }
  // The image of block Number kept under Tag, or null.
  const uint8_t* Find(int32_t Number, uint64_t Tag) const {
    const auto found = std::find(FNumbers.begin(), FNumbers.end(), Number);
    if (found == FNumbers.end() || FTags[found - FNumbers.begin()] != Tag) return nullptr;
    return FBytes.data() + (found - FNumbers.begin()) * static_cast<std::size_t>(FImageSize);
  }

 private:
  bool FKeeping = false;
  int32_t FImageSize = 0;
  std::vector<int32_t> FNumbers;  // of the images, in the arena's order
  std::vector<uint64_t> FTags;    // of the images, in the same order
  std::vector<uint8_t> FBytes;    // the arena
};

}  // namespace kolvex
