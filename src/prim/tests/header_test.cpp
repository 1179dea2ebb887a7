// Image headers, aligned allocation, release and the error layer: layouts, creation and
// allocation refusals, every validator status with its exact text, the report rules, and
// statuses left by an earlier call that must not decide a later one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prim_test_kit.h"

using imp::impAllocateImage;
using imp::impCreateImageHeader;
using imp::ownDefaultErrorHandler;
using imp::ownFreeAligned;
using imp::ownGetErrorContext;
using imp::ownGetErrorMode;
using imp::ownGetErrorStatus;
using imp::ownGetStatusText;
using imp::ownMallocAligned;
using imp::ownNewRoi;
using imp::ownReleaseImage;
using imp::ownReportError;
using imp::ownSetBorder;
using imp::ownSetErrorStatus;
using imp::ownSetRoiRect;
using imp::ownValidateImageHeader;

namespace {

using primtest::Image;
using primtest::PrimTest;

// The fixture comes from PrimTest, and the tests read its recorded reports through seen() and
// lastContext(). Headers is empty, so every test here gets exactly that setup.
class Headers : public PrimTest {};

// Only the channel count, depth, size, data order, alignment, alpha, mask and colour model vary.
// The channel sequence is always "BGR", the origin 0, and there is no region or tile record.
// Passing a null model is how the "no texts" refusal is reached.
ImpImageHeader *create(int32_t nCh, uint32_t depth, int32_t w, int32_t h, int32_t order = 0,
                       int32_t align = 4, int32_t alpha = 0, ImpImageHeader *mask = nullptr,
                       const char *model = "RGB") {
  // The arguments go in this order: channels, alpha, depth, the two texts, data order, origin 0,
  // alignment, width, height, a null region, the mask, then two null pointers.
  return impCreateImageHeader(nCh, alpha, depth, model, "BGR", order, 0, align, w, h, nullptr, mask,
                              nullptr, nullptr);
}

TEST_F(Headers, LayoutRule) {
  struct Case {
    // step and size are the expected widthStep and dataSize for this layout.
    int32_t nCh, w, h, order, align;
    uint32_t depth;
    int32_t step, size;
  } cases[] = {
      {3, 5, 2, 0, 8, IMP_DEPTH_8U, 16, 32},     // 15 bytes to a multiple of 8
      {1, 33, 1, 0, 4, IMP_DEPTH_1U, 8, 8},      // 33 bits to 8 bytes
      {2, 10, 3, 1, 4, IMP_DEPTH_16U, 20, 120},  // planar: 20 bytes a row, two planes
      {1, 1, 1, 0, 32, IMP_DEPTH_32S, 32, 32},
  };
  // Worked planar case: 2 channels of 16 bits, 10 pixels wide, give 20 bytes a plane row. That is
  // already a multiple of 4, and 20 bytes x 3 rows x 2 planes = 120. The 32S case rounds its 4
  // bytes up to the 32-byte alignment.
  for (const Case &c : cases) {
    ImpImageHeader *h = create(c.nCh, c.depth, c.w, c.h, c.order, c.align);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->widthStep, c.step);
    EXPECT_EQ(h->dataSize, c.size);
    EXPECT_EQ(h->headerSize, int32_t(sizeof(ImpImageHeader)));
    // Creation lays out the header only, so no pixels exist yet.
    EXPECT_EQ(h->imageData, nullptr);
    // The header itself must sit on a 32-byte boundary, whatever alignment was asked for the rows.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 32, 0u);
    // The header flag alone is enough here, because no data was allocated.
    ownReleaseImage(h, IMP_RELEASE_HEADER);
  }
}

// "G" is shorter than the four-byte field, so the bytes after its end must read as zeros. "Gray"
// fills the field exactly, with no terminator.
TEST_F(Headers, ShortTextsAreCopiedUpToTheirEndAndZeroFilled) {
  ImpImageHeader *h = impCreateImageHeader(1, 0, IMP_DEPTH_8U, "G", "Gray", 0, 0, 4, 2, 2, nullptr,
                                           nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::memcmp(h->colorModel, "G\0\0\0", 4), 0);
  EXPECT_EQ(std::memcmp(h->channelSeq, "Gray", 4), 0);
  ownReleaseImage(h, IMP_RELEASE_HEADER);
}

TEST_F(Headers, CreationRefusals) {
  Image mask8(1, IMP_DEPTH_8U, 4, 4);
  Image badMask(1, IMP_DEPTH_1U, 4, 4);
  // A 1-bit mask with width 0 drives the -110 case. Its width is put back to 4 once the loop ends,
  // so the Image sees a whole header again when it is destroyed.
  badMask->width = 0;
  struct Case {
    const char *what;
    // The factories take the two masks as parameters because captureless lambdas, which convert to
    // function pointers, cannot capture mask8 or badMask.
    ImpImageHeader *(*make)(ImpImageHeader *, ImpImageHeader *);
    int32_t status;
  } cases[] = {
      {"width 0", [](ImpImageHeader *, ImpImageHeader *) { return create(1, 8, 0, 1); }, -10},
      {"height -1", [](ImpImageHeader *, ImpImageHeader *) { return create(1, 8, 1, -1); }, -10},
      {"3 channels of 1 bit", [](ImpImageHeader *, ImpImageHeader *) { return create(3, 1, 2, 2); },
       -16},
      {"no texts",
       [](ImpImageHeader *, ImpImageHeader *) {
         // A null colour model is refused with status -14.
         return create(1, 8, 2, 2, 0, 4, 0, nullptr, nullptr);
       },
       -14},
      {"depth 12", [](ImpImageHeader *, ImpImageHeader *) { return create(1, 12, 2, 2); }, -17},
      {"alpha 2 of 3",
       [](ImpImageHeader *, ImpImageHeader *) { return create(3, 8, 2, 2, 0, 4, 2); }, -18},
      {"alignment 2", [](ImpImageHeader *, ImpImageHeader *) { return create(1, 8, 2, 2, 0, 2); },
       -21},
      {"8-bit mask",
       [](ImpImageHeader *m8, ImpImageHeader *) { return create(1, 8, 2, 2, 0, 4, 0, m8); }, -117},
      {"mask of width 0",
       [](ImpImageHeader *, ImpImageHeader *bad) { return create(1, 8, 2, 2, 0, 4, 0, bad); },
       -110},
      {"step past 32 bits",
       [](ImpImageHeader *, ImpImageHeader *) { return create(4, IMP_DEPTH_32S, 0x10000000, 1); },
       -10},
      {"size past 32 bits",
       [](ImpImageHeader *, ImpImageHeader *) { return create(1, 8, 0x10000, 0x10000); }, -10},
  };
  // The 32-bit limit cases: 4 channels x 4 bytes x 0x10000000 pixels and 0x10000 x 0x10000 bytes
  // both reach 0x100000000. That is one past what 32 bits hold, so both give -10 instead of
  // wrapping.
  for (const Case &c : cases) {
    // The reports are cleared per case, so exactly one report must come from each refused
    // creation.
    primtest::reports().clear();
    // The two Image objects convert to their header pointers at the call.
    EXPECT_EQ(c.make(mask8, badMask), nullptr) << c.what;
    ASSERT_EQ(seen().size(), 1u) << c.what;
    EXPECT_EQ(seen()[0].status, c.status) << c.what;
    EXPECT_EQ(seen()[0].func, "impCreateImageHeader");
    // Every refusal in creation carries the same context text; only the status tells the cases
    // apart.
    EXPECT_EQ(seen()[0].context, "Incorrect data-ins");
    // The refusal is also left as the stored status, not only passed to the handler.
    EXPECT_EQ(ownGetErrorStatus(), c.status) << c.what;
  }
  badMask->width = 4;
}

TEST_F(Headers, AllocationFillsByDepthAndRefusesBadRequests) {
  struct Fill {
    uint32_t depth;
    int32_t value;
    // The expected bytes repeat every four bytes through the whole block, padding included.
    uint8_t bytes[4];
  } fills[] = {
      {IMP_DEPTH_8U, 0x1FF, {0xFF, 0xFF, 0xFF, 0xFF}},
      {IMP_DEPTH_1U, 2, {0, 0, 0, 0}},
      {IMP_DEPTH_1U, 3, {0xFF, 0xFF, 0xFF, 0xFF}},
      {IMP_DEPTH_16U, 0x12345, {0x45, 0x23, 0x45, 0x23}},
      {IMP_DEPTH_32S, 0x01020304, {4, 3, 2, 1}},
  };
  for (const Fill &f : fills) {
    // Each fill case uses alignment 16, a width of 9 and 3 rows, so rows are padded past their
    // pixels.
    ImpImageHeader *h = impCreateImageHeader(1, 0, f.depth, "Gray", "G", 0, 0, 16, 9, 3, nullptr,
                                             nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Worked fills: 8U keeps the low byte of 0x1FF, giving 0xFF. 1U turns on only the low bit, so
    // 2 clears and 3 sets every byte. 16U writes 0x2345 low byte first.
    impAllocateImage(h, 1, f.value);
    ASSERT_NE(h->imageData, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->imageData) % 16, 0u);
    // Every byte up to dataSize is checked, so the padding must carry the fill too.
    for (int32_t i = 0; i < h->dataSize; ++i) ASSERT_EQ(h->imageData[i], f.bytes[i % 4]) << i;
    uint8_t *data = h->imageData;
    // A header that already has data is refused with -5. The old block stays in place, its
    // contents untouched.
    impAllocateImage(h, 1, 0);  // already has data
    EXPECT_EQ(ownGetErrorStatus(), -5);
    EXPECT_EQ(lastContext(), "( image->imageData != ((void *)0) )");
    EXPECT_EQ(h->imageData, data);
    EXPECT_EQ(h->imageData[0], f.bytes[0]);
    ownReleaseImage(h, IMP_RELEASE_ALL);
  }
  // With a null header, the refusal's context names the null check.
  impAllocateImage(nullptr, 0, 0);
  EXPECT_EQ(lastContext(), "( image == ((void *)0) )");
  ImpImageHeader *f32 = create(1, IMP_DEPTH_32F, 4, 4);
  // A 32F header is refused by this allocator and keeps a null data pointer, which the full
  // release then accepts.
  impAllocateImage(f32, 0, 0);
  EXPECT_EQ(lastContext(), "( image->depth == 32 )");
  EXPECT_EQ(f32->imageData, nullptr);
  ownReleaseImage(f32, IMP_RELEASE_ALL);
}

TEST_F(Headers, AlignedAllocatorAndRelease) {
  // Zero and negative sizes give null rather than a block.
  EXPECT_EQ(ownMallocAligned(0), nullptr);
  EXPECT_EQ(ownMallocAligned(-3), nullptr);
  for (int64_t size : {1, 7, 32, 33, 1000}) {
    void *p = ownMallocAligned(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    // Writing every byte lets AddressSanitizer catch a block shorter than asked.
    std::memset(p, 0xAB, size_t(size));
    ownFreeAligned(p);
  }
  // Both the aligned free and the release accept null and do nothing.
  ownFreeAligned(nullptr);
  ownReleaseImage(nullptr, IMP_RELEASE_ALL);

  // Flag 1 leaves caller memory alone; flag 2 without data frees nothing.
  uint8_t caller[64] = {};
  ImpImageHeader *h = create(1, IMP_DEPTH_8U, 8, 8);
  // The pixels are the test's own stack buffer. The header flag frees only the header and must
  // never touch that buffer.
  h->imageData = h->dataOrigin = caller;
  ownReleaseImage(h, IMP_RELEASE_HEADER);
  ImpImageHeader *empty = create(1, IMP_DEPTH_8U, 8, 8);
  // The data flag on a header without data frees nothing and leaves the header alive, which is why
  // empty is reused below.
  ownReleaseImage(empty, IMP_RELEASE_DATA);
  EXPECT_EQ(empty->imageData, nullptr);

  // Flags 31 release the region, the mask (with its data) and the tile record too.
  ImpImageHeader *mask = create(1, IMP_DEPTH_1U, 8, 8);
  // The mask gets data of its own, so the full release must free the mask and its block.
  impAllocateImage(mask, 0, 0);
  empty->maskROI = mask;
  // The arguments follow ImpRoiRecord's order, the channel of interest first, so the offsets are x
  // 2 and y 3, with a size of 4 x 5.
  empty->roi = ownNewRoi(1, 2, 3, 4, 5);
  ASSERT_NE(empty->roi, nullptr);
  EXPECT_EQ(empty->roi->yOffset, 3);
  ownReleaseImage(empty, IMP_RELEASE_ALL);
  // Setting a region rectangle on a null header gives null.
  EXPECT_EQ(ownSetRoiRect(nullptr, 0, 0, 0, 1, 1), nullptr);
}

// Releasing with the data flag, or with the mask flag over a mask, frees only pixel blocks the
// primitives allocated: pixels a caller hung on a header (as a view over its own bitmap does,
// through imageData and dataOrigin) stay the caller's and usable, whatever the flags.
TEST_F(Headers, ReleaseNeverFreesTheCallersPixels) {
  struct Case {
    const char *name;
    bool asMask;  // the caller's pixels are those of a mask released with its image
    int32_t flags;
  } cases[] = {
      {"data flag on a header over the caller's pixels", false, IMP_RELEASE_DATA},
      {"all flags on a header over the caller's pixels", false, IMP_RELEASE_ALL},
      {"mask flag over a mask on the caller's pixels", true,
       IMP_RELEASE_MASK | IMP_RELEASE_DATA | IMP_RELEASE_HEADER},
      {"all flags over a mask on the caller's pixels", true, IMP_RELEASE_ALL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The pixels live in a vector that the test owns. 64 bytes covers an 8x8 image of 8 bits.
    std::vector<uint8_t> pixels(64, 0x5A);
    // The mask case needs 1-bit depth, since an 8-bit mask is refused with -117.
    ImpImageHeader *over = create(1, c.asMask ? IMP_DEPTH_1U : IMP_DEPTH_8U, 8, 8);
    ASSERT_NE(over, nullptr);
    over->imageData = over->dataOrigin = pixels.data();
    if (c.asMask) {
      // An image with pixels of its own, which the release must free (the leak check sees it).
      ImpImageHeader *image = create(1, IMP_DEPTH_8U, 8, 8, 0, 4, 0, over);
      ASSERT_NE(image, nullptr);
      // The fill value 7 is arbitrary; the check only needs a block that the primitives allocated.
      impAllocateImage(image, 1, 7);
      ASSERT_EQ(ownGetErrorStatus(), 0);
      ownReleaseImage(image, c.flags);  // the mask's header goes with it
    } else {
      ownReleaseImage(over, c.flags);
      // Without the header flag the header survives with its data pointer cleared, and it is then
      // freed on its own.
      if (!(c.flags & IMP_RELEASE_HEADER)) {
        EXPECT_EQ(over->imageData, nullptr);
        ownReleaseImage(over, IMP_RELEASE_HEADER);
      }
    }
    // Writing the last byte lets AddressSanitizer report a release that freed the vector's
    // storage.
    pixels[63] ^= 0xFF;  // still the caller's, writable and freed only by its owner
    EXPECT_EQ(pixels[0], 0x5A);
  }
}

// The region, tile and mask flags free only records the primitives' allocator handed out: a
// caller's own region record, tile record or mask header hung on a header stays the caller's
// (freeing it through the aligned allocator would free a block that allocator never made),
// while records the primitives made are freed (the leak check sees any left).
TEST_F(Headers, RecordFlagsFreeOnlyThePrimitivesRecords) {
  struct Case {
    const char *name;
    bool primitivesRecords;
    int32_t flags;
  } cases[] = {
      {"caller's records, every flag", false, IMP_RELEASE_ALL},
      {"caller's records, record flags alone", false,
       IMP_RELEASE_ROI | IMP_RELEASE_TILE | IMP_RELEASE_MASK},
      {"primitives' records, every flag", true, IMP_RELEASE_ALL},
      {"primitives' records, record flags, then the header", true,
       IMP_RELEASE_ROI | IMP_RELEASE_TILE | IMP_RELEASE_MASK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The caller's records live in its own heap blocks (ASan reports a free of any of them).
    auto roi = std::make_unique<ImpRoiRecord>(ImpRoiRecord{0, 1, 1, 2, 2});
    auto tile =
        std::make_unique<ImpTileInfoRecord>(ImpTileInfoRecord{nullptr, nullptr, nullptr, 4, 4});
    // A plain heap header that receives a copy of the mask, standing for a view the caller built.
    auto maskCopy = std::make_unique<ImpImageHeader>();
    ImpImageHeader *mask = create(1, IMP_DEPTH_1U, 8, 8);
    ASSERT_NE(mask, nullptr);
    impAllocateImage(mask, 0, 0);
    ImpImageHeader *h = create(1, IMP_DEPTH_8U, 8, 8);
    ASSERT_NE(h, nullptr);
    if (c.primitivesRecords) {
      h->roi = ownNewRoi(0, 1, 1, 2, 2);
      // This tile record comes from the aligned allocator, so the tile flag must free it.
      h->tileInfo = static_cast<ImpTileInfoRecord *>(ownMallocAligned(sizeof(ImpTileInfoRecord)));
      ASSERT_NE(h->tileInfo, nullptr);
      *h->tileInfo = *tile;
      // The real mask, with its data, is handed over here and must go with the image.
      h->maskROI = mask;
    } else {
      *maskCopy = *mask;  // a view the caller made of the mask, over the mask's pixels
      // With ownedData cleared, the copy holds the mask's pixels without owning their block. The
      // mask is released separately below.
      maskCopy->ownedData = nullptr;
      h->roi = roi.get();
      h->tileInfo = tile.get();
      h->maskROI = maskCopy.get();
    }
    ownReleaseImage(h, c.flags);
    // When the header survives, each record pointer the flags covered must be cleared, whoever
    // owned the record.
    if (!(c.flags & IMP_RELEASE_HEADER)) {
      EXPECT_EQ(h->roi, nullptr);
      EXPECT_EQ(h->tileInfo, nullptr);
      EXPECT_EQ(h->maskROI, nullptr);
      ownReleaseImage(h, IMP_RELEASE_HEADER);
    }
    if (!c.primitivesRecords) {
      // Still the caller's: readable, and the mask's pixels still the mask's.
      EXPECT_EQ(roi->width, 2);
      EXPECT_EQ(tile->height, 4);
      // The view still points at the mask's pixels, so the mask's block was not freed through it.
      EXPECT_EQ(maskCopy->imageData, mask->imageData);
      // Only in the caller's case is the mask still alive here, so only that case releases it.
      ownReleaseImage(mask, IMP_RELEASE_ALL);
    }
  }
}

// Worked limits: 8U maps 300 to 255 and -4 to 0, 1U maps 7 to 1, 8S maps -200 to -128 and 16S maps
// 40000 to 32767. 32S keeps -70000 as it is.
TEST_F(Headers, BorderConstantsAreLimitedToTheDepth) {
  struct Case {
    uint32_t depth;
    int32_t in, out;
  } cases[] = {{IMP_DEPTH_8U, 300, 255},       {IMP_DEPTH_8U, -4, 0},
               {IMP_DEPTH_1U, 7, 1},           {IMP_DEPTH_16U, 70000, 65535},
               {IMP_DEPTH_8S, -200, -128},     {IMP_DEPTH_16S, 40000, 32767},
               {IMP_DEPTH_32S, -70000, -70000}};
  for (const Case &c : cases) {
    ImpImageHeader *h = create(1, c.depth, 2, 2);
    // A new header starts with all border modes at 0.
    EXPECT_EQ(h->borderModes[2], 0);
    // Left and bottom map to indexes 1 and 2 of the border arrays, so indexes 0 and 3 must stay
    // untouched.
    ownSetBorder(h, IMP_BORDER_WRAP, IMP_SIDE_LEFT | IMP_SIDE_BOTTOM, c.in);
    EXPECT_EQ(h->borderConsts[2], c.out);
    EXPECT_EQ(h->borderConsts[1], c.out);
    EXPECT_EQ(h->borderModes[1], IMP_BORDER_WRAP);
    EXPECT_EQ(h->borderConsts[0], 0);
    EXPECT_EQ(h->borderModes[3], 0);
    ownReleaseImage(h, IMP_RELEASE_HEADER);
  }
}

// Each case breaks one field of a valid header and names the status and its exact text.
TEST_F(Headers, EveryValidatorStatusWithItsText) {
  // This is static so the captureless case lambdas can reach a null callback without capturing it.
  static void (*noCallBack)(ImpImageHeader *, int32_t, int32_t, int32_t) = nullptr;
  // A non-null callback that does nothing, so the default tile record passes the callback check.
  auto cb = [](ImpImageHeader *, int32_t, int32_t, int32_t) {};
  struct Case {
    int32_t status;
    const char *text;
    // Each breaker edits copies through references, and the generic lambdas convert to this
    // pointer type.
    void (*breakIt)(ImpImageHeader &, ImpImageHeader &mask, ImpTileInfoRecord &, ImpRoiRecord &);
  } cases[] = {
      {-12, "Image must be tiled or must have nonzero data pointer",
       [](auto &h, auto &, auto &, auto &) { h.imageData = nullptr; }},
      {-10, "Incorrect image size", [](auto &h, auto &, auto &, auto &) { h.dataSize = 0; }},
      {-13, "Incorrect widthStep of the image",
       [](auto &h, auto &, auto &, auto &) { h.widthStep = 0; }},
      {-10, "Incorrect image size", [](auto &h, auto &, auto &, auto &) { h.height = 0; }},
      {-15, "Incorrect number of channels in the image",
       [](auto &h, auto &, auto &, auto &) { h.nChannels = 0; }},
      {-16, "Number of channels for 1U depth image must be one",
       [](auto &h, auto &, auto &, auto &) { h.depth = 1; }},
      {-17, "Incorrect depth value in the image header",
       [](auto &h, auto &, auto &, auto &) { h.depth = 24; }},
      {-18, "Incorrect alpha channel number in the image header",
       [](auto &h, auto &, auto &, auto &) { h.alphaChannel = 1; }},
      {-19, "Incorrect data order value in the image header",
       [](auto &h, auto &, auto &, auto &) { h.dataOrder = 2; }},
      {-20, "Incorrect data origin value in the image header",
       [](auto &h, auto &, auto &, auto &) { h.origin = -1; }},
      {-21, "Incorrect data alignment value in the image header",
       [](auto &h, auto &, auto &, auto &) { h.alignment = 2; }},
      {-32, "Row step of the image shorter than its row of pixels",
       [](auto &h, auto &, auto &, auto &) { h.widthStep = 8; }},
      {-117, "Mask. Incorrect depth value in the image header",
       [](auto &h, auto &m, auto &, auto &) {
         m.depth = 8;
         h.maskROI = &m;
       }},
      {-26, "Mask image is tiled",
       [](auto &h, auto &m, auto &t, auto &) {
         m.tileInfo = &t;
         h.maskROI = &m;
       }},
      {-110, "Mask. Incorrect image size",
       [](auto &h, auto &m, auto &, auto &) {
         m.width = 0;
         h.maskROI = &m;
       }},
      {-112, "Mask. Image must be tiled or must have nonzero data pointer",
       [](auto &h, auto &m, auto &, auto &) {
         m.imageData = nullptr;
         h.maskROI = &m;
       }},
      {-22, "Null pointer to callback function",
       [](auto &h, auto &, auto &t, auto &) {
         // The data pointer is cleared so the header depends on its tile record, where the null
         // callback is found.
         h.imageData = nullptr;
         t.callBack = noCallBack;
         h.tileInfo = &t;
       }},
      {-23, "Incorrect size of the tile",
       [](auto &h, auto &, auto &t, auto &) {
         h.imageData = nullptr;
         // A tile width of 12 is refused where the default 16 is accepted.
         t.width = 12;
         h.tileInfo = &t;
       }},
      {-24, "Incorrect COI of the image",
       [](auto &h, auto &, auto &, auto &r) {
         // A channel of interest of 4 goes past the image's 3 channels.
         r.coi = 4;
         h.roi = &r;
       }},
      {-25, "Incorrect size of ROI in the image header",
       [](auto &h, auto &, auto &, auto &r) {
         r.height = 0;
         h.roi = &r;
       }},
      {-11, "Incorrect offset of ROI of the image",
       [](auto &h, auto &, auto &, auto &r) {
         r.xOffset = -1;
         h.roi = &r;
       }},
  };
  // The mask matches the image's 5x4 size, so only the field each case breaks can fail.
  Image good(3, IMP_DEPTH_8U, 5, 4);  // row payload 15 bytes, step 16
  Image mask(1, IMP_DEPTH_1U, 5, 4);
  for (const Case &c : cases) {
    // Shallow copies let each case break fields without touching good or mask.
    ImpImageHeader h = *good.h, m = *mask.h;
    // A valid tile record of 16x16 with a callback, used only by cases that hang it on a header.
    ImpTileInfoRecord t{cb, nullptr, nullptr, 16, 16};
    ImpRoiRecord r{0, 0, 0, 2, 2};
    c.breakIt(h, m, t, r);
    // The stored status is reset to 0, so the next check proves the validator itself stored the
    // status.
    ownSetErrorStatus(0);
    EXPECT_EQ(ownValidateImageHeader(&h), c.status) << c.text;
    EXPECT_EQ(ownGetErrorStatus(), c.status) << c.text;
    EXPECT_STREQ(ownGetStatusText(c.status), c.text);
  }
  EXPECT_EQ(ownValidateImageHeader(nullptr), -9);
  EXPECT_STREQ(ownGetStatusText(-9), "Null pointer to an image header");
  // A valid header leaves the stored status as it was.
  ownSetErrorStatus(-7);
  // A valid header returns 0 but does not overwrite the -7 set before.
  EXPECT_EQ(ownValidateImageHeader(good), 0);
  EXPECT_EQ(ownGetErrorStatus(), -7);
  // A view inside a larger image: data size above rows x step is legal, and so is below.
  ImpImageHeader view = *good.h;
  // Worked view: 4 rows x 64 bytes is 256, well above the copied dataSize of 64, and the header
  // still validates.
  view.widthStep = 64;
  EXPECT_EQ(ownValidateImageHeader(&view), 0);
}

// Texts for statuses the validator never returns here. -122 and positive 5 fall back to the
// unknown text, while -125 and -116 have mask texts.
TEST_F(Headers, StatusTexts) {
  struct Case {
    int32_t status;
    const char *text;
  } cases[] = {{0, "No Error"},
               {-1, "Backtrace"},
               {-2, "Unknown error or status code"},
               {-3, "Internal error (bad state)"},
               {-4, "Insufficient memory"},
               {-5, "Bad argument"},
               {-6, "Unsupported function"},
               {-7, "Iteration convergence failed"},
               {-8, "Autotrace call"},
               {-14, "Incorrect Color model or channel sequence of the image"},
               {-27, "Null pointer"},
               {-28, "Incorrect vector length"},
               {-29, "Incorrect filter structure content"},
               {-30, "Incorrect transform kernel content"},
               {-31, "Incorrect filter offset value"},
               {-125, "Mask. Incorrect size of ROI in the image header"},
               {-116, "Mask. Number of channels for 1U depth image must be one"},
               {-122, "Unknown error or status code"},
               {-200, "Unknown error or status code"},
               {5, "Unknown error or status code"}};
  // The status is streamed with each failure, so a wrong text names its code.
  for (const Case &c : cases) EXPECT_STREQ(ownGetStatusText(c.status), c.text) << c.status;
}

TEST_F(Headers, ReportRules) {
  ownSetErrorStatus(-9);
  // Reporting 0 clears the stored -9 and reaches no handler, so nothing is recorded.
  EXPECT_EQ(ownReportError(0, "f", "c", "u", 1), 0);
  EXPECT_EQ(ownGetErrorStatus(), 0);
  EXPECT_TRUE(seen().empty());
  // -1 and -8 reach the handler and are returned, but they leave the stored status alone.
  EXPECT_EQ(ownReportError(-1, "f", "", "u", 2), -1);
  EXPECT_EQ(ownReportError(-8, "f", "", "u", 3), -8);
  EXPECT_EQ(ownGetErrorStatus(), 0);  // -1 and -8 are not stored
  EXPECT_EQ(seen().size(), 2u);
  // An ordinary error status is returned, stored and recorded alike.
  EXPECT_EQ(ownReportError(-5, "f", "c", "u", 4), -5);
  EXPECT_EQ(ownGetErrorStatus(), -5);
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_EQ(ownGetErrorMode(), 0);
  // With the default handler installed, a report of -6 still returns and the test goes on running.
  ownGetErrorContext()->handler = ownDefaultErrorHandler;
  EXPECT_EQ(ownReportError(-6, "f", "c", "u", 5), -6);  // the process goes on
}

TEST_F(Headers, AStaleStatusDoesNotStopTheNextCall) {
  // Zero channels fail with -15, and that status is left stored.
  EXPECT_EQ(create(0, 8, 1, 1), nullptr);
  EXPECT_EQ(ownGetErrorStatus(), -15);
  ImpImageHeader *h = create(1, 8, 3, 3);
  ASSERT_NE(h, nullptr);
  // The stale -15 must not stop this call, which succeeds, resets the status to 0 and fills the
  // pixels with 9.
  impAllocateImage(h, 1, 9);
  EXPECT_EQ(ownGetErrorStatus(), 0);
  ASSERT_NE(h->imageData, nullptr);
  EXPECT_EQ(h->imageData[0], 9);
  ownReleaseImage(h, IMP_RELEASE_ALL);
}

}  // namespace
