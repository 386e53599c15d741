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
#include <utility>
#include <vector>

namespace kolvex {

class TKeptImages {
 public:
  // A bound on the memory kept: the pages one change of a table with a
  // few indexes touches, each a root-to-leaf path and a split or two.
  static constexpr int32_t kMaxImages = 128;
  // The tag of an image its keeper has taken as the file's bytes (Take),
  // and of one void, which no lookup finds. Content stamps are neither.
  static constexpr uint64_t kTaken = 0;
  static constexpr uint64_t kVoid = ~uint64_t{0};

  bool Keeping() const { return FKeeping; }
  int32_t ImageSize() const { return static_cast<int32_t>(FImageSize); }
  // Keeps images of ImageSize bytes from now on, none yet.
  void Start(int32_t ImageSize) {
    Forget();
    FImageSize = static_cast<std::size_t>(ImageSize);
    FKeeping = true;
  }
  // Keeps images from now on, starting with those Renderings held, under
  // their tags; Renderings is left with none, not keeping, and this
  // store's arena, so that neither allocates once warm.
  void TakeOver(TKeptImages& Renderings) {
    std::swap(FNumbers, Renderings.FNumbers);
    std::swap(FTags, Renderings.FTags);
    std::swap(FBytes, Renderings.FBytes);
    FImageSize = Renderings.FImageSize;
    FKeeping = true;
    Renderings.Stop();
  }
  void Stop() {
    Forget();
    FKeeping = false;
  }
  void Forget() {
    FNumbers.clear();
    FTags.clear();
  }

  // Room for block Number's image under Tag, to be filled at once (or made
  // void with Drop); empty while not keeping, when the block has an image
  // under kTaken already, or when kMaxImages are kept and none is void or
  // under another tag than kTaken. An image of the block under another tag
  // gives its room.
  std::span<uint8_t> Add(int32_t Number, uint64_t Tag = kTaken) {
    if (!FKeeping) return {};
    std::size_t slot = Slot(Number);
    if (slot < FNumbers.size() && FTags[slot] == kTaken) return {};
    if (slot == FNumbers.size() && FNumbers.size() >= kMaxImages) {
      slot = static_cast<std::size_t>(
          std::find_if(FTags.begin(), FTags.end(), [](uint64_t T) { return T != kTaken; }) -
          FTags.begin());
      if (slot == FNumbers.size()) return {};
    }
    if (slot == FNumbers.size()) {
      if (FBytes.size() < (slot + 1) * FImageSize) FBytes.resize((slot + 1) * FImageSize);
      FNumbers.push_back(Number);
      FTags.push_back(Tag);
    } else {
      FNumbers[slot] = Number;
      FTags[slot] = Tag;
    }
    return {FBytes.data() + slot * FImageSize, static_cast<std::size_t>(FImageSize)};
  }
  // Makes block Number's image void.
  void Drop(int32_t Number) {
    if (const std::size_t slot = Slot(Number); slot < FNumbers.size()) FTags[slot] = kVoid;
  }
  // The image of block Number held under Tag, when there is one, is taken
  // (its tag becomes kTaken); true when it was.
  bool Take(int32_t Number, uint64_t Tag) {
    const std::size_t slot = Slot(Number);
    if (Tag == kVoid || slot == FNumbers.size() || FTags[slot] != Tag) return false;
    FTags[slot] = kTaken;
    return true;
  }
  // The image of block Number kept under Tag, or null.
  const uint8_t* Find(int32_t Number, uint64_t Tag) const {
    const std::size_t slot = Slot(Number);
    if (Tag == kVoid || slot == FNumbers.size() || FTags[slot] != Tag) return nullptr;
    return FBytes.data() + slot * FImageSize;
  }
  // Whether block Number has an image that is not void.
  bool Holds(int32_t Number) const {
    const std::size_t slot = Slot(Number);
    return slot < FNumbers.size() && FTags[slot] != kVoid;
  }

 private:
  // The slot of block Number's image; FNumbers.size() when it has none.
  std::size_t Slot(int32_t Number) const {
    return static_cast<std::size_t>(std::find(FNumbers.begin(), FNumbers.end(), Number) -
                                    FNumbers.begin());
  }

  bool FKeeping = false;
  std::size_t FImageSize = 0;
  std::vector<int32_t> FNumbers;  // of the images, in the arena's order
  std::vector<uint64_t> FTags;    // of the images, in the same order
  std::vector<uint8_t> FBytes;    // the arena
};

}  // namespace kolvex
