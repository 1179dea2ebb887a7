// The generic tile walker and the tile-access list: blocks cut at every tiled image's grid,
// views straight into one tile or gathered from several, write-back of exactly the written
// blocks, balanced fetches and give-backs, and failing call-backs.
#include <gtest/gtest.h>

#include <random>

#include "imp_tiles.h"
#include "prim_test_kit.h"

using imp::ownAddTileAccessImage;
using imp::ownCreateTileAccess;
using imp::ownDestroyTileAccess;
using imp::ownGetTileAccessStatus;
using imp::ownGetTileAccessView;
using imp::ownInitRowAccess;
using imp::ownReleaseTileAccessViews;
using imp::ownSetTileAccessRect;
using imp::ownWalkTiles;

namespace {

using primtest::Image;
using primtest::TiledImage;

// Adds 1 to every sample of the view's region (all channels): a stand-in for an operation.
void bumpRegion(const ImpImageHeader &v) {
  for (int32_t c = 0; c < v.nChannels; ++c)
    for (int32_t y = 0; y < v.roi->height; ++y)
      for (int32_t x = 0; x < v.roi->width; ++x) {
        const int64_t px = v.roi->xOffset + x, py = v.roi->yOffset + y;
        primtest::set(v, px, py, c, primtest::get(v, px, py, c) + 1);
      }
}

TEST(TileWalk, TiledRunsEqualUntiledAndTouchOnlyTheRegion) {
  // A fixed seed makes the random pixels, and so any failure, repeat from run to run.
  std::mt19937 rng(3);
  // Runs the whole check twice, with 0 and then 1 as the last image argument; the row-access test
  // below builds its planar image with 1.
  for (int32_t order = 0; order < 2; ++order) {
    Image plain(3, IMP_DEPTH_8U, 37, 29, order);
    primtest::randomise(*plain.h, rng);
    Image expect(3, IMP_DEPTH_8U, 37, 29, order);
    // expect starts as an exact copy of plain and is processed untiled, so it is the reference the
    // tiled run must match.
    std::copy(plain->imageData, plain->imageData + plain->dataSize, expect->imageData);
    // The destination uses 16 x 8 tiles and the source 8 x 16, so the two grids disagree and
    // blocks must be cut at both.
    TiledImage tiled(*plain.h, 16, 8);
    Image source(1, IMP_DEPTH_8U, 30, 30);
    TiledImage tiledSource(*source.h, 8, 16);
    // Fields are coi, x, y, width, height: both regions are 20 x 17, the size handed to the
    // walker, but they sit at different places in their images.
    ImpRoiRecord roi{0, 5, 3, 20, 17}, srcRoi{0, 2, 9, 20, 17};
    expect->roi = &roi;
    tiled.header()->roi = &roi;
    tiledSource.header()->roi = &srcRoi;
    int blocks = 0;
    auto run = [&](ImpImageHeader *dst, ImpImageHeader *src) {
      // The source comes first, so the callback's v[0] is the read view and v[1] the write view.
      const ImpWalkImage images[] = {{src, IMP_TILE_READ}, {dst, IMP_TILE_WRITE}};
      // Would receive the position in images of an image whose tile could not be fetched.
      int32_t failed = -1;
      return ownWalkTiles(
          images, 2, 20, 17,
          [&](ImpImageHeader *const *v) {
            // Views are always untiled headers, even for tiled images, so the operation needs no
            // tile logic.
            EXPECT_EQ(v[0]->tileInfo, nullptr);
            EXPECT_EQ(v[0]->roi->width, v[1]->roi->width);
            bumpRegion(*v[1]);
            ++blocks;
            return 0;
          },
          &failed);
    };
    // Untiled images are handled as one block covering the whole 20 x 17 region.
    ASSERT_EQ(run(expect, source), 0);
    EXPECT_EQ(blocks, 1);
    ASSERT_EQ(run(tiled, tiledSource), 0);
    // blocks is not reset, so this requires at least four tiled blocks on top of the single
    // untiled one.
    EXPECT_GT(blocks, 4);
    Image got(3, IMP_DEPTH_8U, 37, 29, order);
    tiled.copyTo(*got.h);
    // Cleared so expect no longer carries the block region when it is compared with got.
    expect->roi = nullptr;
    EXPECT_TRUE(primtest::samePixels(*got.h, *expect.h));
    // Balanced means every tile fetched from the image was given back.
    EXPECT_TRUE(tiled.balanced());
    EXPECT_TRUE(tiledSource.balanced());
    // An image walked for reading only must get no tiles written back.
    EXPECT_TRUE(tiledSource.written.empty());
    // Region x 5..24, y 3..19 with 16 x 8 tiles: tile columns 0 and 1, rows 0 to 2.
    EXPECT_EQ(tiled.written.size(), 6u);
  }
}

TEST(TileWalk, AFailingTileStopsTheWalkAndNamesTheImage) {
  Image a(1, IMP_DEPTH_8U, 32, 32), b(1, IMP_DEPTH_8U, 32, 32);
  TiledImage ta(*a.h, 8, 8), tb(*b.h, 8, 8);
  // Tile column 1, row 1 of the write image will fail to load.
  tb.failing.insert({1, 1});
  const ImpWalkImage images[] = {{ta, IMP_TILE_READ}, {tb, IMP_TILE_WRITE}};
  int32_t failed = -1;
  EXPECT_EQ(ownWalkTiles(
                images, 2, 32, 32, [](ImpImageHeader *const *) { return 0; }, &failed),
            IMP_STS_NO_TILE);
  // failed holds tb's position in images, not a tile index.
  EXPECT_EQ(failed, 1);
  // Tiles of ta fetched before the failure were still given back.
  EXPECT_TRUE(ta.balanced());
  EXPECT_TRUE(tb.balanced());
}

TEST(TileAccess, MultiTileWriteViewsReachTheTilesOnReleaseOnly) {
  std::mt19937 rng(5);
  Image plain(2, IMP_DEPTH_16U, 40, 33);
  primtest::randomise(*plain.h, rng);
  TiledImage dst(*plain.h, 16, 8), src(*plain.h, 8, 8);
  // Room for four images, blocks of at most 16 x 16.
  ImpTileAccessList *list = ownCreateTileAccess(4, 16, 16);
  ASSERT_NE(list, nullptr);
  const int32_t d = ownAddTileAccessImage(list, dst, IMP_TILE_WRITE);
  const int32_t s = ownAddTileAccessImage(list, src, IMP_TILE_READ);
  // Indexes count from 1 in the order images are added; 0 answers a null image.
  EXPECT_EQ(d, 1);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(ownAddTileAccessImage(list, dst, IMP_TILE_READ), 1);  // same image, same index
  EXPECT_EQ(ownAddTileAccessImage(list, nullptr, IMP_TILE_READ), 0);

  // The 16 x 16 block at (10, 5) covers dst tile columns 0 to 1 and rows 0 to 2, and src columns 1
  // to 3 and rows 0 to 2, so both views are gathered block images.
  ownSetTileAccessRect(list, 10, 5, 16, 16);  // spans tiles of both grids
  ImpImageHeader *dv = ownGetTileAccessView(list, d);
  ImpImageHeader *sv = ownGetTileAccessView(list, s);
  ASSERT_NE(dv, nullptr);
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(ownGetTileAccessView(list, d), dv);  // a second get returns the same view
  // Each source sample must equal plain at the block's image position; 7 goes into the write view
  // and 9 into the read view.
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        ASSERT_EQ(primtest::get(*sv, sv->roi->xOffset + x, sv->roi->yOffset + y, c),
                  primtest::get(*plain.h, 10 + x, 5 + y, c));
        primtest::set(*dv, dv->roi->xOffset + x, dv->roi->yOffset + y, c, 7);
        primtest::set(*sv, sv->roi->xOffset + x, sv->roi->yOffset + y, c, 9);
      }
  Image before(2, IMP_DEPTH_16U, 40, 33);
  dst.copyTo(*before.h);
  // Writes into a gathered view stay in the view's own buffer until release.
  EXPECT_TRUE(primtest::samePixels(*before.h, *plain.h));  // nothing written yet
  // Release scatters dst's view into its six tiles and gives back all fifteen fetched tiles; src's
  // view is not copied back.
  ownReleaseTileAccessViews(list);
  EXPECT_EQ(ownGetTileAccessStatus(list), 0);

  Image after(2, IMP_DEPTH_16U, 40, 33), srcAfter(2, IMP_DEPTH_16U, 40, 33);
  dst.copyTo(*after.h);
  src.copyTo(*srcAfter.h);
  EXPECT_TRUE(primtest::samePixels(*srcAfter.h, *plain.h));  // read views are not written back
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t y = 0; y < 33; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // Only the 16 x 16 block at (10, 5) may have changed.
        const bool inside = x >= 10 && x < 26 && y >= 5 && y < 21;
        ASSERT_EQ(primtest::get(*after.h, x, y, c), inside ? 7u : primtest::get(*plain.h, x, y, c));
      }
  EXPECT_TRUE(dst.balanced());
  EXPECT_TRUE(src.balanced());
  ownDestroyTileAccess(list);
}

TEST(TileAccess, SingleTileAndUntiledViewsShareTheImageMemory) {
  Image plain(1, IMP_DEPTH_8U, 32, 32);
  TiledImage tiled(*plain.h, 16, 16);
  ImpTileAccessList *list = ownCreateTileAccess(2, 8, 8);
  const int32_t t = ownAddTileAccessImage(list, tiled, IMP_TILE_WRITE);
  const int32_t u = ownAddTileAccessImage(list, plain, IMP_TILE_READ);
  // The 8 x 8 block at (16, 8) lies wholly in tile column 1, row 0 of the 16 x 16 grid, so the
  // tile itself is served.
  ownSetTileAccessRect(list, 16, 8, 8, 8);
  ImpImageHeader *tv = ownGetTileAccessView(list, t);
  ImpImageHeader *uv = ownGetTileAccessView(list, u);
  ASSERT_NE(tv, nullptr);
  ASSERT_NE(uv, nullptr);
  // The tile view's region is the block's place inside the tile: 16 % 16 = 0 and 8 % 16 = 8.
  EXPECT_EQ(tv->roi->xOffset, 0);
  EXPECT_EQ(tv->roi->yOffset, 8);
  // The untiled view shares plain's pixels and marks the block with its region.
  EXPECT_EQ(uv->imageData, plain->imageData);
  EXPECT_EQ(uv->roi->xOffset, 16);
  // Tile pixel (3, 9) is image pixel (16 + 3, 0 + 9) = (19, 9), and it shows in the tiles before
  // any release.
  primtest::set(*tv, 3, 9, 0, 200);  // written straight into the tile
  Image now(1, IMP_DEPTH_8U, 32, 32);
  tiled.copyTo(*now.h);
  EXPECT_EQ(primtest::get(*now.h, 19, 9), 200u);
  ownReleaseTileAccessViews(list);
  EXPECT_TRUE(tiled.balanced());
  ownDestroyTileAccess(list);
}

TEST(TileAccess, FailuresAreHeldInTheStatus) {
  Image plain(1, IMP_DEPTH_1U, 32, 32);
  TiledImage tiled(*plain.h, 8, 8);
  tiled.failing.insert({1, 0});
  // One slot only, so adding a second image must fail.
  ImpTileAccessList *list = ownCreateTileAccess(1, 16, 8);
  const int32_t t = ownAddTileAccessImage(list, tiled, IMP_TILE_WRITE);
  Image other(1, IMP_DEPTH_1U, 8, 8);
  EXPECT_EQ(ownAddTileAccessImage(list, other, IMP_TILE_READ), -1);  // the list is full
  // The block spans tile columns 0 and 1 of row 0: column 0 is fetched, then column 1 fails.
  ownSetTileAccessRect(list, 0, 0, 16, 8);
  EXPECT_EQ(ownGetTileAccessView(list, t), nullptr);
  // The failure is kept in the list rather than returned by the get.
  EXPECT_EQ(ownGetTileAccessStatus(list), IMP_STS_NO_TILE);
  EXPECT_EQ(ownGetTileAccessView(list, t), nullptr);  // refused once the status is set
  // A set status also refuses new images, whatever room is left.
  EXPECT_EQ(ownAddTileAccessImage(list, other, IMP_TILE_READ), -1);
  // Release still hands back tile (0, 0), which was fetched for writing before the failure.
  ownReleaseTileAccessViews(list);
  EXPECT_TRUE(tiled.balanced());
  EXPECT_TRUE(tiled.written.count({0, 0}));
  ownDestroyTileAccess(list);
  // A capacity of zero yields no list.
  EXPECT_EQ(ownCreateTileAccess(0, 8, 8), nullptr);
}

TEST(RowAccess, StepsBySampleKind) {
  Image bits(1, IMP_DEPTH_1U, 40, 4), planar(3, IMP_DEPTH_16U, 5, 4, 1),
      pixel(3, IMP_DEPTH_8U, 5, 4);
  ImpRowAccessRecord r{};
  // Region at x 2, y 1.
  ImpRoiRecord roi{0, 2, 1, 1, 1};
  ownInitRowAccess(&r, bits, 1, &roi);
  // One-bit rows are counted in bits: widthStep bytes times 8.
  EXPECT_EQ(r.rowStep, bits->widthStep * 8);
  // Channel 1 adds no plane offset: one row plus two one-sample pixels.
  EXPECT_EQ(r.start, bits->widthStep * 8 + 2);
  ownInitRowAccess(&r, planar, 2, &roi);
  // 16-bit rows are counted in samples, half the byte step.
  EXPECT_EQ(r.rowStep, planar->widthStep / 2);
  EXPECT_EQ(r.planeStep, 4 * r.rowStep);
  // Channel 2 skips one plane of 4 rows, then one row, then two pixels of step 1.
  EXPECT_EQ(r.start, r.planeStep + r.rowStep + 2);
  ownInitRowAccess(&r, pixel, 3, nullptr);
  // In pixel order the samples of a pixel are adjacent, so the pixel step is the channel count.
  EXPECT_EQ(r.pixelStep, 3);
  // With no region, channel 3 is only two samples into the first pixel.
  EXPECT_EQ(r.start, 2);
}

}  // namespace
