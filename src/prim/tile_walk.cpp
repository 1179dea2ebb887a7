// The generic tile walker. Block edges are the union of the tile grids of every tiled image
// (each grid taken at that image's region offset), so each block lies in one tile of every
// tiled image and its view header can point straight into the tile: no pixel is copied.
// Untiled images take part through a header copy whose region is moved to the block.
#include <algorithm>

#include "imp_internal.h"
#include "imp_tiles.h"

namespace imp {

namespace {

struct Walker {
  ImpImageHeader *image = nullptr;
  int32_t mode = IMP_TILE_READ;
  int32_t owner = 0;  // index of the first listing of the same image
  int64_t x0 = 0, y0 = 0;
  int32_t coi = 0;
  int32_t tileStep = 0;
  ImpImageHeader view{};
  ImpRoiRecord roi{};
  ImpImageHeader maskView{};
  ImpRoiRecord maskRoi{};
  int64_t mx0 = 0, my0 = 0;
  uint8_t *tile = nullptr;
  int32_t tileColumn = 0, tileRow = 0;
};

int64_t offsetOf(int32_t v) {
  return v > 0 ? v : 0;
}

// Distance from position p to the next multiple of `size`.
int64_t toEdge(int64_t p, int64_t size) {
  return size - p % size;
}

// One walker per listing: region and mask offsets, the tile row step; an image listed again
// points at its first listing, which takes the strongest of the listings' modes.
void setUpWalkers(const ImpWalkImage *images, int32_t n, Walker *w) {
  for (int32_t i = 0; i < n; ++i) {
    Walker &e = w[i];
    e.image = images[i].image;
    e.mode = images[i].mode;
    e.owner = i;
    for (int32_t j = 0; j < i; ++j)
      if (images[j].image == e.image) {
        e.owner = j;
        w[j].mode = std::max(w[j].mode, e.mode);
        break;
      }
    if (e.image->roi != nullptr) {
      e.x0 = offsetOf(e.image->roi->xOffset);
      e.y0 = offsetOf(e.image->roi->yOffset);
      e.coi = e.image->roi->coi;
    }
    if (const ImpImageHeader *m = e.image->maskROI; m != nullptr && m->roi != nullptr) {
      e.mx0 = offsetOf(m->roi->xOffset);
      e.my0 = offsetOf(m->roi->yOffset);
    }
    if (e.image->tileInfo != nullptr) e.tileStep = ownGetTileWidthStep(e.image);
  }
}

// Gives back the tiles the first `upTo` walkers hold, last taken first.
void releaseTiles(Walker *w, int32_t upTo) {
  for (int32_t i = upTo - 1; i >= 0; --i) {
    Walker &e = w[i];
    if (e.owner != i || e.tile == nullptr) continue;
    e.image->tileInfo->tileData = e.tile;
    e.image->tileInfo->callBack(e.image, e.tileColumn, e.tileRow, IMP_TILE_RELEASE);
    e.tile = nullptr;
  }
}

// The block's extent along one axis from position c (of `size` in all): up to the nearest tile
// edge of any tiled image on that axis (origin: the walker's region offset; tileSize: the tile's
// width or height).
int64_t blockExtentAt(const Walker *w, int32_t n, int64_t c, int64_t size, int64_t Walker::*origin,
                      int32_t ImpTileInfoRecord::*tileSize) {
  int64_t extent = size - c;
  for (int32_t i = 0; i < n; ++i)
    if (w[i].image->tileInfo != nullptr)
      extent = std::min(extent, toEdge(w[i].*origin + c, w[i].image->tileInfo->*tileSize));
  return extent;
}

// Points a tiled image's view at the tile holding image position (x, y), taken from the
// image's callback in the walker's mode, with the block's region inside that tile. False when
// the callback gives no tile.
bool viewTile(Walker &e, int64_t x, int64_t y, int64_t bw, int64_t bh) {
  ImpImageHeader &v = e.view;
  const ImpTileInfoRecord &t = *e.image->tileInfo;
  e.tileColumn = static_cast<int32_t>(x / t.width);
  e.tileRow = static_cast<int32_t>(y / t.height);
  e.image->tileInfo->tileData = nullptr;
  t.callBack(e.image, e.tileColumn, e.tileRow, e.mode);
  e.tile = e.image->tileInfo->tileData;
  if (e.tile == nullptr) return false;
  v.tileInfo = nullptr;
  v.imageData = e.tile;
  v.dataOrigin = nullptr;
  v.width = t.width;
  v.height = t.height;
  v.widthStep = e.tileStep;
  v.dataSize = static_cast<int32_t>(int64_t{e.tileStep} * t.height * rectPlanes(v));
  e.roi = ImpRoiRecord{e.coi, static_cast<int32_t>(x % t.width), static_cast<int32_t>(y % t.height),
                       static_cast<int32_t>(bw), static_cast<int32_t>(bh)};
  return true;
}

// The walker's view of the block at (cx, cy) of size bw x bh: a tile view or a header copy
// with its region moved to the block, its mask view moved alike. False when a tile is missing.
bool viewBlock(Walker &e, int64_t cx, int64_t cy, int64_t bw, int64_t bh) {
  const int64_t x = e.x0 + cx, y = e.y0 + cy;
  ImpImageHeader &v = e.view;
  v = *e.image;
  if (e.image->tileInfo != nullptr) {
    if (!viewTile(e, x, y, bw, bh)) return false;
  } else {
    e.roi = ImpRoiRecord{e.coi, static_cast<int32_t>(x), static_cast<int32_t>(y),
                         static_cast<int32_t>(bw), static_cast<int32_t>(bh)};
  }
  v.roi = &e.roi;
  if (e.image->maskROI != nullptr) {
    e.maskView = *e.image->maskROI;
    e.maskRoi = ImpRoiRecord{0, static_cast<int32_t>(e.mx0 + cx), static_cast<int32_t>(e.my0 + cy),
                             static_cast<int32_t>(bw), static_cast<int32_t>(bh)};
    e.maskView.roi = &e.maskRoi;
    e.maskView.maskROI = nullptr;
    v.maskROI = &e.maskView;
  }
  return true;
}

}  // namespace

bool ownAnyTiled(const ImpImageHeader *const *images, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (images[i] != nullptr && images[i]->tileInfo != nullptr) return true;
  return false;
}

int32_t ownWalkTiles(const ImpWalkImage *images, int32_t n, int32_t width, int32_t height,
                     ImpBlockFn block, void *context, int32_t *failed) {
  if (n <= 0 || n > kImpMaxWalkImages) return IMP_STS_BAD_STATE;
  Walker w[kImpMaxWalkImages];
  ImpImageHeader *views[kImpMaxWalkImages] = {};
  setUpWalkers(images, n, w);
  for (int64_t cy = 0; cy < height;) {
    const int64_t bh = blockExtentAt(w, n, cy, height, &Walker::y0, &ImpTileInfoRecord::height);
    for (int64_t cx = 0; cx < width;) {
      const int64_t bw = blockExtentAt(w, n, cx, width, &Walker::x0, &ImpTileInfoRecord::width);
      for (int32_t i = 0; i < n; ++i) {
        Walker &e = w[i];
        if (e.owner != i) {  // the same image listed again shares the first listing's view
          views[i] = views[e.owner];
          continue;
        }
        if (!viewBlock(e, cx, cy, bw, bh)) {
          releaseTiles(w, i);
          if (failed != nullptr) *failed = i;
          return IMP_STS_NO_TILE;
        }
        views[i] = &e.view;
      }
      const int32_t st = block(context, views);
      releaseTiles(w, n);
      if (st != 0) return st;
      cx += bw;
    }
    cy += bh;
  }
  return 0;
}

}  // namespace imp
