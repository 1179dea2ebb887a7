// Image headers, aligned allocation and release (source unit "impalloc").
//
// The aligned allocator takes size + 32 + a pointer's size from the C heap and returns the
// first multiple of 32 after room for one pointer; the heap block's address is kept in the
// pointer-sized slot just before the returned address.
//
// Release frees only what the primitives allocated for the header: its pixel block is the one
// impAllocateImage (or an untiled copy) recorded as ownedData, never a block a caller hung on
// the header itself (a header over the caller's pixels, or a mask over them released with its
// image), so releasing with the data or mask flags cannot free the caller's memory. Likewise the
// region, tile and mask flags free a record only when the aligned allocator made it (it keeps
// the set of its live blocks): a region record, tile record or mask header of the caller's own
// is only unhooked from the header.
//
// Layout rule: bits = width x bit count; pixel order rows hold bits x nChannels, planar rows
// bits; a row is rounded up to the alignment; dataSize = height x widthStep (x nChannels in
// planar order). All layout arithmetic is 64-bit, and an untiled layout whose step or size
// does not fit a signed 32-bit field is refused with -10.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "imp_internal.h"

namespace imp {

namespace {

constexpr Source kCreate{"impCreateImageHeader", "impalloc"};
constexpr Source kAllocate{"impAllocateImage", "impalloc"};

// widthStep and dataSize by the layout rule, in 64 bits.
struct Layout {
  int64_t widthStep, dataSize;
};

Layout layoutOf(int32_t dataOrder, uint32_t depth, int32_t alignment, int32_t nChannels,
                int32_t width, int32_t height) {
  const int64_t unit = 8 * int64_t{alignment};
  const int64_t perRow = dataOrder == IMP_DATA_ORDER_PLANE ? 1 : nChannels;
  const int64_t bits = int64_t{width} * bitsOf(depth) * perRow;
  const int64_t step = (bits + unit - 1) / unit * unit / 8;
  const int64_t planes = dataOrder == IMP_DATA_ORDER_PLANE ? nChannels : 1;
  return {step, step * height * planes};
}

bool fitsInt32(const Layout &l) {
  return l.widthStep <= INT32_MAX && l.dataSize <= INT32_MAX;
}

// Copies up to four characters of a text and zero-fills the rest.
void copyTag(char (&field)[4], const char *text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; i < sizeof field && text[i] != '\0'; ++i) field[i] = text[i];
}

// The checks shared by creation and allocation, in the order creation makes them (the texts
// are checked only at creation). Returns 0 or the status.
int32_t checkFields(int32_t nChannels, int32_t alphaChannel, uint32_t depth, int32_t dataOrder,
                    int32_t origin, int32_t alignment, int32_t width, int32_t height,
                    const ImpImageHeader *maskROI, const char *colorModel, const char *channelSeq,
                    bool checkTexts) {
  if (width <= 0 || height <= 0) return IMP_STS_BAD_SIZE;
  if (nChannels <= 0) return IMP_STS_BAD_CHANNELS;
  if (nChannels != 1 && depth == IMP_DEPTH_1U) return IMP_STS_BAD_1U_CHANNELS;
  if (checkTexts && (colorModel == nullptr || channelSeq == nullptr)) return IMP_STS_BAD_MODEL;
  if (!isKnownDepth(depth)) return IMP_STS_BAD_DEPTH;
  if (alphaChannel != 0 && alphaChannel != nChannels) return IMP_STS_BAD_ALPHA;
  if (dataOrder != 0 && dataOrder != 1) return IMP_STS_BAD_ORDER;
  if (origin != 0 && origin != 1) return IMP_STS_BAD_ORIGIN;
  if (alignment != 4 && alignment != 8 && alignment != 16 && alignment != 32)
    return IMP_STS_BAD_ALIGNMENT;
  if (maskROI != nullptr) {
    if (maskROI->depth != IMP_DEPTH_1U) return IMP_STS_BAD_DEPTH + IMP_STS_MASK;
    if (maskROI->tileInfo != nullptr) return IMP_STS_TILED_MASK;
    const int32_t st = ownValidateImageHeader(maskROI);
    if (st != 0) return st + IMP_STS_MASK;
  }
  return 0;
}

// The live blocks of the aligned allocator (every thread's), so that the record flags of a
// release free only records the primitives handed out: an open-addressing set of addresses
// (linear probing, deletion by shifting the probe run back), its table from the C heap like the
// blocks themselves, at most half full. One lock serves every thread; the table is never
// freed (it outlives every static image).
class AlignedBlocks {
 public:
  static bool add(void *block) {
    std::lock_guard<std::mutex> hold(lock());
    Table &t = table();
    if ((t.count + 1) * 2 > t.capacity && !grow(t)) return false;
    t.slots[find(t, block)] = block;
    ++t.count;
    return true;
  }
  static void remove(void *block) {
    std::lock_guard<std::mutex> hold(lock());
    Table &t = table();
    if (t.capacity == 0) return;
    size_t hole = find(t, block);
    if (t.slots[hole] == nullptr) return;
    t.slots[hole] = nullptr;
    --t.count;
    const size_t mask = t.capacity - 1;
    for (size_t j = (hole + 1) & mask; t.slots[j] != nullptr; j = (j + 1) & mask) {
      // An entry whose home lies cyclically outside (hole, j] moves back into the hole.
      const size_t home = slotOf(t.slots[j], mask);
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        t.slots[hole] = t.slots[j];
        t.slots[j] = nullptr;
        hole = j;
      }
    }
  }
  static bool holds(const void *block) {
    std::lock_guard<std::mutex> hold(lock());
    const Table &t = table();
    return t.capacity != 0 && t.slots[find(t, block)] != nullptr;
  }

 private:
  struct Table {
    void **slots;
    size_t capacity;  // a power of two, or 0 before the first block
    size_t count;
  };
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static Table &table() {
    static Table t{};
    return t;
  }
  static size_t slotOf(const void *block, size_t mask) {
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(block)) >> 5) * 0x9E3779B97F4A7C15u >> 32) &
           mask;
  }
  // The block's slot, or the empty slot where it would go.
  static size_t find(const Table &t, const void *block) {
    const size_t mask = t.capacity - 1;
    size_t i = slotOf(block, mask);
    while (t.slots[i] != nullptr && t.slots[i] != block) i = (i + 1) & mask;
    return i;
  }
  static bool grow(Table &t) {
    const size_t capacity = t.capacity == 0 ? 1024 : t.capacity * 2;
    void **slots = static_cast<void **>(std::calloc(capacity, sizeof(void *)));
    if (slots == nullptr) return false;
    Table bigger{slots, capacity, t.count};
    for (size_t k = 0; k < t.capacity; ++k)
      if (t.slots[k] != nullptr) bigger.slots[find(bigger, t.slots[k])] = t.slots[k];
    std::free(t.slots);
    t = bigger;
    return true;
  }
};

// Frees a record hung on a header when the aligned allocator made it; a caller's own record
// stays the caller's.
void freeOwnRecord(void *record) {
  if (record != nullptr && AlignedBlocks::holds(record)) ownFreeAligned(record);
}

}  // namespace

void *ownMallocAligned(int64_t size) {
  constexpr int64_t kSlot = sizeof(void *);
  if (size <= 0 || size > INT64_MAX - 32 - kSlot) return nullptr;
  void *block = std::malloc(static_cast<size_t>(size + 32 + kSlot));
  if (block == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) + kSlot;
  const uintptr_t aligned = (start + 31) & ~uintptr_t{31};
  reinterpret_cast<void **>(aligned)[-1] = block;
  void *result = reinterpret_cast<void *>(aligned);
  if (!AlignedBlocks::add(result)) {
    std::free(block);
    return nullptr;
  }
  return result;
}

void ownFreeAligned(void *block) {
  if (block == nullptr) return;
  AlignedBlocks::remove(block);
  std::free(static_cast<void **>(block)[-1]);
}

ImpImageHeader *impCreateImageHeader(int32_t nChannels, int32_t alphaChannel, uint32_t depth,
                                     const char *colorModel, const char *channelSeq,
                                     int32_t dataOrder, int32_t origin, int32_t alignment,
                                     int32_t width, int32_t height, ImpRoiRecord *roi,
                                     ImpImageHeader *maskROI, void *ownerId,
                                     ImpTileInfoRecord *tileInfo) {
  ownSetErrorStatus(0);
  int32_t st = checkFields(nChannels, alphaChannel, depth, dataOrder, origin, alignment, width,
                           height, maskROI, colorModel, channelSeq, true);
  const Layout layout =
      st == 0 ? layoutOf(dataOrder, depth, alignment, nChannels, width, height) : Layout{};
  if (st == 0 && tileInfo == nullptr && !fitsInt32(layout)) st = IMP_STS_BAD_SIZE;
  if (st != 0) {
    kCreate.report(st, "Incorrect data-ins", __LINE__);
    return nullptr;
  }
  auto *h = static_cast<ImpImageHeader *>(ownMallocAligned(sizeof(ImpImageHeader)));
  if (h == nullptr) return nullptr;
  std::memset(h, 0, sizeof *h);
  h->headerSize = sizeof(ImpImageHeader);
  h->nChannels = nChannels;
  h->alphaChannel = alphaChannel;
  h->depth = depth;
  copyTag(h->colorModel, colorModel);
  copyTag(h->channelSeq, channelSeq);
  h->dataOrder = dataOrder;
  h->origin = origin;
  h->alignment = alignment;
  h->width = width;
  h->height = height;
  h->roi = roi;
  h->maskROI = maskROI;
  h->ownerId = ownerId;
  h->tileInfo = tileInfo;
  if (fitsInt32(layout)) {
    h->widthStep = static_cast<int32_t>(layout.widthStep);
    h->dataSize = static_cast<int32_t>(layout.dataSize);
  }
  ownSetBorder(h, IMP_BORDER_CONSTANT, IMP_SIDE_ALL, 0);
  return h;
}

void impAllocateImage(ImpImageHeader *image, int32_t fillFlag, int32_t fillValue) {
  ownSetErrorStatus(0);
  if (image == nullptr) {
    kAllocate.report(IMP_STS_BAD_ARG, "( image == ((void *)0) )", __LINE__);
    return;
  }
  if (image->imageData != nullptr) {
    kAllocate.report(IMP_STS_BAD_ARG, "( image->imageData != ((void *)0) )", __LINE__);
    return;
  }
  if (image->tileInfo != nullptr) {
    kAllocate.report(IMP_STS_BAD_ARG, "( image->tileInfo != ((void *)0) )", __LINE__);
    return;
  }
  if (image->depth == IMP_DEPTH_32F) {
    kAllocate.report(IMP_STS_BAD_ARG, "( image->depth == 32 )", __LINE__);
    return;
  }
  int32_t st = checkFields(image->nChannels, image->alphaChannel, image->depth, image->dataOrder,
                           image->origin, image->alignment, image->width, image->height,
                           image->maskROI, nullptr, nullptr, false);
  const Layout layout = st == 0 ? layoutOf(image->dataOrder, image->depth, image->alignment,
                                           image->nChannels, image->width, image->height)
                                : Layout{};
  if (st == 0 && !fitsInt32(layout)) st = IMP_STS_BAD_SIZE;
  if (st != 0) {
    kAllocate.report(st, "Incorrect data-ins", __LINE__);
    return;
  }
  image->widthStep = static_cast<int32_t>(layout.widthStep);
  image->dataSize = static_cast<int32_t>(layout.dataSize);
  if (!ownAllocateImageData(image)) {
    kAllocate.report(IMP_STS_NO_MEMORY, "for allocate image data", __LINE__);
    return;
  }
  if (fillFlag != 0) {
    const uint32_t word = fillPattern(image->depth, fillValue);
    for (int64_t i = 0; i < layout.dataSize; i += 4) std::memcpy(image->imageData + i, &word, 4);
  }
}

bool ownAllocateImageData(ImpImageHeader *image) {
  auto *origin = static_cast<uint8_t *>(
      std::malloc(static_cast<size_t>(int64_t{image->dataSize} + image->alignment - 1)));
  if (origin == nullptr) return false;
  const uintptr_t a = static_cast<uintptr_t>(image->alignment);
  image->dataOrigin = image->ownedData = origin;
  image->imageData =
      reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(origin) + a - 1) & ~(a - 1));
  return true;
}

void ownReleaseImage(ImpImageHeader *image, int32_t flags) {
  if (image == nullptr) return;
  if ((flags & IMP_RELEASE_ROI) && image->roi != nullptr) {
    freeOwnRecord(image->roi);
    image->roi = nullptr;
  }
  if ((flags & IMP_RELEASE_MASK) && image->maskROI != nullptr) {
    // A mask header of the caller's own (a view it made) is left whole, records and all.
    if (AlignedBlocks::holds(image->maskROI))
      ownReleaseImage(image->maskROI, IMP_RELEASE_ALL & ~IMP_RELEASE_MASK);
    image->maskROI = nullptr;
  }
  if ((flags & IMP_RELEASE_TILE) && image->tileInfo != nullptr) {
    freeOwnRecord(image->tileInfo);
    image->tileInfo = nullptr;
  }
  if ((flags & IMP_RELEASE_DATA) && (image->dataOrigin != nullptr || image->ownedData != nullptr))
    ownReleaseImageData(image);
  if (flags & IMP_RELEASE_HEADER) ownFreeAligned(image);
}

void ownReleaseImageHeader(ImpImageHeader *image) {
  ownReleaseImage(image, IMP_RELEASE_HEADER);
}

void ownReleaseImageData(ImpImageHeader *image) {
  if (image == nullptr) return;
  std::free(image->ownedData);
  image->ownedData = nullptr;
  image->dataOrigin = nullptr;
  image->imageData = nullptr;
}

ImpRoiRecord *ownNewRoi(int32_t coi, int32_t xOffset, int32_t yOffset, int32_t width,
                        int32_t height) {
  auto *roi = static_cast<ImpRoiRecord *>(ownMallocAligned(sizeof(ImpRoiRecord)));
  return ownSetRoiRect(roi, coi, xOffset, yOffset, width, height);
}

ImpRoiRecord *ownSetRoiRect(ImpRoiRecord *roi, int32_t coi, int32_t xOffset, int32_t yOffset,
                            int32_t width, int32_t height) {
  if (roi != nullptr) *roi = ImpRoiRecord{coi, xOffset, yOffset, width, height};
  return roi;
}

}  // namespace imp
