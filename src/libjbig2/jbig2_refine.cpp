// Generic refinement region segments (types 40, 42, 43; ITU-T T.88 7.4.7): parsing, refining
// an intermediate region or the page under the region, and the procedure over caller bitmaps.
#include <cstring>
#include <utility>

#include "jbig2_refine.h"
#include "jbig2_report.h"
#include "qtz_blat.h"
#include "qtz_image_owner_internal.h"

namespace jbig2 {

using mq::mqDecInit;

// Template 0 uses a 13-bit context (8192 entries) and template 1 a 10-bit one (1024); this count
// sizes the context array.
int32_t refinementContextCount(int32_t tmpl) {
  return tmpl == 0 ? 8192 : 1024;
}

// Only templates 0 and 1 are accepted. Template 0's first adaptive pixel must lie before the
// current pixel in raster order, either on a row above or to the left on the same row: (ratx,
// raty) = (-1, 0) passes and (1, 0) fails. Template 1 has no adaptive pixels, so all four offsets
// must be 0.
int32_t checkRatPixels(const Jbig2RefineTemplate &t, QtzState *state) {
  if (t.tmpl > 1) return jbReport(state, kJbParam, "bad RAT params");
  if (t.tmpl == 0) {
    if (!(t.raty[0] < 0 || (t.raty[0] == 0 && t.ratx[0] < 0)))
      return jbReport(state, kJbParam, "bad RAT params");
  } else if (t.ratx[0] != 0 || t.ratx[1] != 0 || t.raty[0] != 0 || t.raty[1] != 0) {
    return jbReport(state, kJbParam, "bad RAT params");
  }
  return 0;
}

// Template 0 reads four bytes, the x then y of each of the two adaptive pixels; template 1 reads
// none. When bytes is given, it grows by the count read. The offsets are checked either way.
int32_t readRatPixels(DataSource *src, Jbig2RefineTemplate *t, size_t *bytes, QtzState *state) {
  if (t->tmpl == 0) {
    uint8_t v[4];
    size_t got = 0;
    srcRead(src, 4, v, &got);
    if (got != 4) return qtz::report(state, kJbEndOfData);
    // Each byte is cast to signed, so 0xFF becomes -1.
    t->ratx[0] = static_cast<int8_t>(v[0]);
    t->raty[0] = static_cast<int8_t>(v[1]);
    t->ratx[1] = static_cast<int8_t>(v[2]);
    t->raty[1] = static_cast<int8_t>(v[3]);
    if (bytes != nullptr) *bytes += 4;
  }
  return checkRatPixels(*t, state);
}

// When cx is null, a context array of the template's size is allocated for this call alone and
// freed on return; callers pass their own cx to share contexts. dx and dy offset the reference
// against the target.
int32_t decodeRefinementBitmap(uint32_t *rows, int32_t width, int32_t height, int32_t wordsPerRow,
                               const uint32_t *refRows, int32_t refWidth, int32_t refHeight,
                               int32_t refWordsPerRow, int32_t dx, int32_t dy,
                               const Jbig2RefineTemplate *t, uint8_t *cx, MqDecoder *dec,
                               QtzState *state) {
  qtz::OwnedBlock<uint8_t> own(state);
  if (cx == nullptr) {
    own.reset(jbAllocArray<uint8_t>(state, refinementContextCount(t->tmpl)));
    if (!own) return qtz::report(state, kJbNoMemory);
    cx = own.get();
  }
  decodeRefinementWords({rows, width, height, wordsPerRow},
                        {const_cast<uint32_t *>(refRows), refWidth, refHeight, refWordsPerRow}, dx,
                        dy, *t, cx, dec);
  return 0;
}

// An intermediate refinement must refer to exactly one segment and an immediate one to at most
// one. A referred segment must be an intermediate region with the same size, position and
// operator.
int32_t parseRefinementRegion(Jb2File *stream, DataSource *src, Jbig2Segment *seg,
                              Jbig2Segment **referred) {
  QtzState *state = stream->state;
  Jbig2RefineData &r = seg->u.refine;
  if (seg->type == kSegRefineIntermediate && seg->refCount != 1)
    return jbReport(state, kJbBadData, "intermediate refinement refers to != 1 segments");
  if (seg->type != kSegRefineIntermediate && seg->refCount > 1)
    return jbReport(state, kJbBadData, "immediate refinement refers to != (0,1) segments");
  // start marks where the header begins, so header counts the region info, flags and RAT bytes;
  // the rest of dataLength is the coded data.
  const size_t start = src->pos;
  int32_t status = parseRegionInfo(stream, src, &seg->region);
  if (status != 0) return status;
  if (seg->refCount == 1) {
    Jbig2Segment *refined = referred[0];
    if (!isRegionType(refined->type) || isImmediateRegion(refined->type))
      return jbReport(state, kJbBadData, "refinement refers to non-intermediate region segment");
    const Jbig2RegionInfo &a = refined->region, &b = seg->region;
    if (a.width != b.width || a.height != b.height || a.x != b.x || a.y != b.y || a.op != b.op)
      return jbReport(state, kJbBadData, "refinement segment doesn't match segment it's refining");
    r.refined = refined;
  }
  uint8_t flags = 0;
  if ((status = srcReadU8(src, &flags)) != 0) return status;
  // Bit 0 selects the template and bit 1 typical prediction. The template is set before the RAT
  // bytes are read because only template 0 has them.
  r.t.tmpl = flags & 1;
  r.t.tpgron = (flags >> 1) & 1;
  if ((status = readRatPixels(src, &r.t, nullptr, state)) != 0) return status;
  const size_t header = src->pos - start;
  // A header longer than dataLength would make the data length wrap, so this fails as end of data.
  if (header > seg->dataLength) return qtz::report(state, kJbEndOfData);
  r.length = seg->dataLength - header;
  // The coded bytes are copied into the segment, so later decoding no longer needs the source.
  r.data = jbAllocArray<uint8_t>(state, r.length);
  if (r.data == nullptr) return qtz::report(state, kJbNoMemory);
  size_t got = 0;
  srcRead(src, r.length, r.data, &got);
  if (got != r.length) return qtz::report(state, kJbEndOfData);
  return 0;
}

void releaseRefinementRegion(Jbig2Segment *seg, QtzState *state) {
  jbFree(state, seg->u.refine.data);
  seg->u.refine.data = nullptr;
}

namespace {

// Refines reference into a new image of the region's size.
int32_t refineInto(Jb2File *stream, Jbig2Segment *seg, QtzImage *reference, qtz::OwnedImage *out) {
  QtzState *state = stream->state;
  const Jbig2RefineData &r = seg->u.refine;
  // The size is checked before the charge and the allocation, both of which are computed from it.
  // The charge is kJbRefineCost per region bit.
  if (!jbSizeOk(seg->region.width, seg->region.height))
    return jbReport(state, kJbBadData, "refinement region size %dx%d out of range",
                    seg->region.width, seg->region.height);
  int32_t status =
      jb2Charge(stream, jbImageBits(seg->region.width, seg->region.height) * kJbRefineCost);
  if (status != 0) return status;
  qtz::OwnedImage image;
  status =
      QtzImage_new(state, QTZ_IMAGE_PACKED, seg->region.width, seg->region.height, image.put());
  if (status != 0) return status;
  MqDecoder dec;
  // A new decoder over the segment's whole data is started for each refinement, so refining again
  // reads the same bits from the beginning.
  mqDecInit(&dec, r.data, r.length, nullptr, nullptr, state);
  const Jbig2Bitmap target = bitmapOf(image.get()), from = bitmapOf(reference);
  // Offsets 0, 0 align the reference with the target's top left, and a null cx gives a fresh
  // context array.
  status = decodeRefinementBitmap(target.words, target.width, target.height, target.wordsPerRow,
                                  from.words, from.width, from.height, from.wordsPerRow, 0, 0, &r.t,
                                  nullptr, &dec, state);
  if (status != 0) return status;
  *out = std::move(image);
  return 0;
}

}  // namespace

// An existing image is returned as is, so decoding happens once. Otherwise the referred region is
// decoded first, then refined into a new image that the segment owns.
int32_t decodeRefinementRegionImage(Jb2File *stream, Jbig2Segment *seg) {
  if (seg->image != nullptr) return 0;
  Jbig2Segment *refined = seg->u.refine.refined;
  // With no intermediate region to refine, the assert code is returned without a report.
  if (refined == nullptr || !isRegionType(refined->type) || isImmediateRegion(refined->type))
    return kJbAssert;
  int32_t status = decodeRegionImage(stream, refined);
  if (status != 0) return status;
  qtz::OwnedImage image;
  if ((status = refineInto(stream, seg, refined->image, &image)) != 0) return status;
  seg->image = image.release();
  seg->imageOwned = 1;
  return 0;
}

// With a referred region, its refined image is drawn with the region's operator. Without one, the
// page pixels under the region serve as the reference and the result replaces them.
int32_t decodeRefinementRegionOntoPage(Jb2File *stream, Jbig2Segment *seg, QtzImage *page) {
  QtzState *state = stream->state;
  int32_t status = regionInsidePage(seg, page, state);
  if (status != 0) return status;
  // An intermediate refinement is not drawn on the page here; the assert code is returned instead.
  if (seg->type == kSegRefineIntermediate) return kJbAssert;
  if (seg->u.refine.refined != nullptr) {
    if ((status = decodeRefinementRegionImage(stream, seg)) != 0) return status;
    return QtzBlat_blitImage(page, seg->image, seg->region.x, seg->region.y,
                             blitOpOf(seg->region.op));
  }
  // Only REPLACE is accepted when the page's own pixels are the reference.
  if (seg->region.op != kOpReplace)
    return jbReport(state, kJbBadData, "refinement segment applying to page needs REPLACE");
  if (!jbSizeOk(seg->region.width, seg->region.height))
    return jbReport(state, kJbBadData, "refinement region size out of range");
  // The page under the region, copied to refine it: an image of its own.
  qtz::OwnedImage reference;
  if ((status = jb2Charge(stream, jbImageBits(seg->region.width, seg->region.height))) != 0 ||
      (status = QtzImage_new(state, QTZ_IMAGE_PACKED, seg->region.width, seg->region.height,
                             reference.put())) != 0)
    return status;
  // The page, shifted by minus the region's position, is ORed onto the reference, so reference
  // pixel (0, 0) takes page pixel (x, y). For example, a region at (10, 20) takes page row 20 as
  // reference row 0.
  QtzBlat_blitImageOr(reference.get(), page, -seg->region.x, -seg->region.y);
  qtz::OwnedImage image;
  if ((status = refineInto(stream, seg, reference.get(), &image)) != 0) return status;
  // The refined result replaces the region's pixels on the page.
  return QtzBlat_blitImage(page, image.get(), seg->region.x, seg->region.y, QTZ_BLIT_REPLACE);
}

}  // namespace jbig2
