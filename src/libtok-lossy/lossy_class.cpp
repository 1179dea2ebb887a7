// Classes of the lossy classifier: placing a class in the table cell of its representative's
// size, the size offset table of nearby cells, count accumulators (the union of member boxes and
// the image counting, per pixel, the members black there), representatives built from the count
// image (the pixels at least as many members share as the median member has black pixels), member
// verification and the splitting of misfits, freezing, and the re-alignment of members.
//
// A class's frame has its origin at its representative's bitmap; whenever the representative
// changes, the frame (member offsets, bounds, count image) moves with it, so a member's offset
// is always relative to the representative in force. Failures: 10003 for broken invariants
// (not reported), 1 when memory runs out (reported), pool statuses passed on.
#include <algorithm>
#include <bit>
#include <cstring>

#include "lossy_records.h"
#include "qtz_owners_internal.h"

namespace tok {

namespace {

// The count of leading columns each bitmap keeps blank, read from tok->passes: member bounds start
// that many columns past a member's offset, templates are built with them, and paint refuses a set
// bit among them.
inline int32_t blank(const TokTokenizer *tok) {
  return tok->passes;
}

inline int32_t memberCount(const Class *cls) {
  return cls->members->count;
}

// Address of count cell (x, y) of a count image (absolute coordinates).
inline uint8_t *cellAddress(const QtzImage *image, int64_t x, int64_t y) {
  // A GREY8 image has one-byte cells; any other type is treated as two-byte cells.
  const int64_t bytes = image->hdr.type == QTZ_IMAGE_GREY8 ? 1 : 2;
  return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(image->rows[y]) +
                                     static_cast<uintptr_t>(x * bytes));
}

inline int32_t readCell(const QtzImage *image, int64_t x, int64_t y) {
  const uint8_t *p = cellAddress(image, x, y);
  // The two-byte cell is read through memcpy, so no alignment is needed, and as a signed 16-bit
  // value.
  if (image->hdr.type == QTZ_IMAGE_GREY8) return *p;
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The value is narrowed to the cell's width, so the caller keeps it in range; paint checks it
// against 255 or kMaxCounted first.
inline void writeCell(const QtzImage *image, int64_t x, int64_t y, int32_t value) {
  uint8_t *p = cellAddress(image, x, y);
  if (image->hdr.type == QTZ_IMAGE_GREY8) {
    *p = static_cast<uint8_t>(value);
  } else {
    const auto v = static_cast<int16_t>(value);
    std::memcpy(p, &v, 2);
  }
}

// A zeroed count image over the accumulator's bounds with 2-pixel margins.
int32_t newCountImage(TokTokenizer *tok, const Accumulator &acc, bool is8Bit, QtzImage **out) {
  // The bounds are inclusive, so the width is maxX - minX + 1 plus two margin columns on each
  // side: minX 0 and maxX 9 give 14 columns at offset -2, covering -2 to 11.
  const int64_t w = int64_t{acc.maxX} - acc.minX + 5;
  const int64_t h = int64_t{acc.maxY} - acc.minY + 5;
  // Computed in 64 bits so that wide bounds are refused here rather than wrapping.
  if (w > INT32_MAX || h > INT32_MAX) return kAssert;
  const int32_t status = QtzImage_newOffset(
      tok->opt.state, is8Bit ? QTZ_IMAGE_GREY8 : QTZ_IMAGE_INT16, static_cast<int32_t>(w),
      static_cast<int32_t>(h), acc.minX - 2, acc.minY - 2, out);
  // The image library reports its own failures.
  return status;
}

// The bounds are widened to 64 bits so that an offset near INT32_MAX plus the width cannot wrap.
bool inside(const QtzImage *image, int64_t x, int64_t y) {
  const QtzImageHeader &h = image->hdr;
  return x >= h.xoff && x < int64_t{h.xoff} + h.width && y >= h.yoff &&
         y < int64_t{h.yoff} + h.height;
}

// Adds sign to the count of every black pixel of the bitmap placed at (x, y).
int32_t paint(TokTokenizer *tok, QtzImage *image, const Bitmap &b, int32_t x, int32_t y,
              int32_t sign) {
  // Bits run from the most significant bit of each word, so bit 0 of word k is column 32 k; rows
  // are wordsPerRow apart, which can exceed the words read here.
  const int32_t words = (b.width + 31) / 32;
  const int32_t limit = image->hdr.type == QTZ_IMAGE_GREY8 ? 255 : kMaxCounted;
  for (int32_t by = 0; by < b.height; ++by) {
    const uint32_t *row = b.rows + int64_t{by} * b.wordsPerRow;
    for (int32_t k = 0; k < words; ++k) {
      uint32_t w = row[k];
      // Each pass takes the leftmost set bit and clears it: a word 0x40000000 in word k gives bit
      // 1, column 32 k + 1, then ends.
      while (w != 0) {
        const int bit = std::countl_zero(w);
        w &= ~(0x80000000U >> bit);
        const int64_t bx = int64_t{32} * k + bit;
        // A set bit among the blank leading columns breaks the bitmap invariant. A failure returns
        // with the cells painted so far left changed.
        if (bx < blank(tok)) return kAssert;
        const int64_t cx = x + bx, cy = int64_t{y} + by;
        if (!inside(image, cx, cy)) return kAssert;
        const int32_t v = readCell(image, cx, cy) + sign;
        // A count below zero means the bitmap is being taken back where it was never painted;
        // above the limit, the cell would overflow its width.
        if (v < 0 || v > limit) return kAssert;
        writeCell(image, cx, cy, v);
      }
    }
  }
  return 0;
}

// A new image of the given depth over the current bounds holding the old image's counts.
int32_t regrowImage(TokTokenizer *tok, Accumulator *acc, bool is8Bit) {
  // The new image stays with its owner until release, so a failed copy frees it and leaves
  // acc->image as it was.
  qtz::OwnedImage grown;
  if (int32_t status = newCountImage(tok, *acc, is8Bit, grown.put()); status != 0) return status;
  const QtzImage *old = acc->image;
  for (int32_t y = 0; y < old->hdr.height; ++y) {
    for (int32_t x = 0; x < old->hdr.width; ++x) {
      const int64_t cx = int64_t{old->hdr.xoff} + x, cy = int64_t{old->hdr.yoff} + y;
      const int32_t v = readCell(old, cx, cy);
      // The new image starts zeroed, so only nonzero counts are copied.
      if (v == 0) continue;
      // Bounds only widen, so each old cell should fall in the new image; one that does not is an
      // invariant failure.
      if (!inside(grown.get(), cx, cy)) return kAssert;
      writeCell(grown.get(), cx, cy, v);
    }
  }
  QtzImage_free(acc->image);
  acc->image = grown.release();
  acc->is8Bit = is8Bit ? 1 : 0;
  return 0;
}

// Counts every member of the list that has a bitmap into a fresh image over the accumulator's
// bounds.
int32_t buildCountImage(TokTokenizer *tok, Accumulator *acc, const QtzAdtList *members) {
  // Expects acc->image to be null, as each caller checks, since the old pointer is overwritten
  // without being freed. The image depth follows acc->is8Bit.
  qtz::OwnedImage image;
  int32_t status = newCountImage(tok, *acc, acc->is8Bit != 0, image.put());
  if (status != 0) return status;
  for (QtzAdtListNode *n = members->head; n != nullptr; n = n->next) {
    const Token *m = static_cast<const Token *>(n->data);
    if (m->bitmap == nullptr) continue;  // members of carried-over classes
    // Members are painted at their offsets in the class frame, the same place accumulate paints
    // them.
    status = paint(tok, image.get(), *m->bitmap, m->x, m->y, 1);
    if (status != 0) return status;
  }
  acc->image = image.release();
  return 0;
}

// The inked columns of a member start blankCols past its offset and span m.width columns, so the
// blank lead of its bitmap never widens the bounds.
void widenBounds(Accumulator *acc, const Token &m, int32_t x, int32_t y, int32_t blankCols) {
  acc->maxX = std::max(acc->maxX, x + blankCols + m.width - 1);
  acc->maxY = std::max(acc->maxY, y + m.height - 1);
  acc->minX = std::min(acc->minX, x + blankCols);
  acc->minY = std::min(acc->minY, y);
}

// Moves the class frame by (dx, dy): member offsets, bounds and count image.
void moveFrame(Class *cls, int32_t dx, int32_t dy) {
  // The representative moves too when it is a member; a template is not in the list, keeps its
  // place, and the frame moves around it.
  if (dx == 0 && dy == 0) return;
  for (QtzAdtListNode *n = cls->members->head; n != nullptr; n = n->next) {
    Token *m = static_cast<Token *>(n->data);
    m->x += dx;
    m->y += dy;
  }
  if (Accumulator *acc = cls->acc) {
    acc->minX += dx;
    acc->maxX += dx;
    acc->minY += dy;
    acc->maxY += dy;
    if (acc->image != nullptr) {
      // Only the image's offset changes, so each count stays under the member pixel it counts.
      QtzImage_setOffset(acc->image, acc->image->hdr.xoff + dx, acc->image->hdr.yoff + dy);
    }
  }
}

// Capacity at least doubles to keep repeated growth cheap; a need above INT32_MAX / 2 is refused
// unreported, so the doubled count and its byte size stay in range. A failed resize leaves the
// scratch and capacity unchanged.
int32_t growScratch(TokTokenizer *tok, int32_t **scratch, int32_t *capacity, int64_t need) {
  if (need <= *capacity) return 0;
  if (need > INT32_MAX / 2) return kAssert;
  const int64_t grown = std::max<int64_t>(need, int64_t{*capacity} * 2);
  void *block = qtz::resize(tok->opt.state, *scratch, static_cast<size_t>(grown) * 4);
  if (block == nullptr) return reportStatus(tok, kNoMemory);
  *scratch = static_cast<int32_t *>(block);
  *capacity = static_cast<int32_t>(grown);
  return 0;
}

}  // namespace

// Writes the members' black counts into tokenizer-owned scratch and sorts them. An odd count takes
// the middle entry; an even one averages entries n/2 and n/2 + 1, the second capped at n - 1: for
// sorted counts 2, 5, 7, 9 that is (7 + 9) / 2 = 8.
int32_t medianBlack(TokTokenizer *tok, const Class *cls, int32_t *median) {
  const int32_t n = memberCount(cls);
  if (n <= 0) return kAssert;
  int32_t status = growScratch(tok, &tok->blackScratch, &tok->blackCapacity, n);
  if (status != 0) return status;
  int32_t i = 0;
  for (QtzAdtListNode *node = cls->members->head; node != nullptr; node = node->next) {
    // The member list's count sized the scratch, so the walk writes no more than n entries.
    tok->blackScratch[i++] = static_cast<const Token *>(node->data)->black;
  }
  std::sort(tok->blackScratch, tok->blackScratch + n);
  if (n % 2 == 1) {
    *median = tok->blackScratch[n / 2];
  } else {
    const int32_t second = std::min(n / 2 + 1, n - 1);
    *median =
        static_cast<int32_t>((int64_t{tok->blackScratch[n / 2]} + tok->blackScratch[second]) / 2);
  }
  return 0;
}

namespace {

// The template threshold: S(t) = cells with a count of at least t; the t at which S comes
// closest to the median m from the walk down (ties take t + 1, never a t + 1 with S = 0).
int32_t chooseThreshold(TokTokenizer *tok, const QtzImage *image, int32_t maxCount, int32_t m,
                        int32_t *threshold, int64_t *area, int64_t *difference) {
  // The histogram holds counts 0 to maxCount; the caller passes the accumulator's member count,
  // which no cell can exceed without an invariant failure.
  int32_t status = growScratch(tok, &tok->histScratch, &tok->histCapacity, int64_t{maxCount} + 2);
  if (status != 0) return status;
  int32_t *hist = tok->histScratch;
  std::fill(hist, hist + maxCount + 2, 0);
  for (int32_t y = 0; y < image->hdr.height; ++y) {
    for (int32_t x = 0; x < image->hdr.width; ++x) {
      const int32_t v = readCell(image, int64_t{image->hdr.xoff} + x, int64_t{image->hdr.yoff} + y);
      if (v < 0 || v > maxCount) return kAssert;
      ++hist[v];
    }
  }
  // Walks t down from the top count, adding each histogram bucket, and stops at the first t whose
  // S(t) exceeds m; above then holds S(t + 1), which is at most m.
  int64_t above = 0;  // S(t + 1)
  int64_t s = 0;      // S(t)
  int32_t t = maxCount;
  for (; t >= 1; --t) {
    s = above + hist[t];
    if (s > m) break;
    above = s;
  }
  int32_t chosen;
  int64_t chosenArea;
  // Even S(1), every nonzero cell, stays at or below m, so the threshold is 1.
  if (t < 1) {
    chosen = 1;
    chosenArea = above;  // S(1)
  } else if (s - m < m - above || above == 0) {
    chosen = t;
    chosenArea = s;
  } else {
    chosen = t + 1;
    chosenArea = above;
  }
  *threshold = chosen;
  *area = chosenArea;
  *difference = chosenArea > m ? chosenArea - m : m - chosenArea;
  return 0;
}

// The template: the cells at or above the threshold, cropped to their box; left and top of
// the box in the class frame come back for the frame move.
int32_t makeTemplate(TokTokenizer *tok, const QtzImage *image, int32_t threshold, int64_t area,
                     Token **out, int32_t *left, int32_t *top) {
  // The first pass finds the box of the cells at or above the threshold, in class-frame
  // coordinates.
  const QtzImageHeader &h = image->hdr;
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (int32_t y = 0; y < h.height; ++y) {
    for (int32_t x = 0; x < h.width; ++x) {
      if (readCell(image, int64_t{h.xoff} + x, int64_t{h.yoff} + y) < threshold) continue;
      x0 = std::min(x0, h.xoff + x);
      x1 = std::max(x1, h.xoff + x);
      y0 = std::min(y0, h.yoff + y);
      y1 = std::max(y1, h.yoff + y);
    }
  }
  // With no cell at the threshold there is no box; an area out of int32 range cannot be stored as
  // a black count.
  if (x1 < x0 || area <= 0 || area > INT32_MAX) return kAssert;
  const int32_t boxW = x1 - x0 + 1, boxH = y1 - y0 + 1;
  const int32_t r = blank(tok);
  // The template bitmap carries the same blank leading columns as member bitmaps, so the box's
  // first column becomes bitmap column r.
  const int32_t width = r + boxW;
  const int32_t wpr = (width + 31) / 32;
  QtzState *state = tok->opt.state;
  // The rows stay with their owner until they pass into the bitmap, so each early return frees
  // them.
  qtz::OwnedBlock<uint32_t> rows(
      state, static_cast<uint32_t *>(qtz::allocateZeroed(state, size_t(wpr) * boxH, 4)));
  if (!rows) return reportStatus(tok, kNoMemory);
  for (int32_t y = 0; y < boxH; ++y) {
    uint32_t *row = rows.get() + int64_t{y} * wpr;
    for (int32_t x = 0; x < boxW; ++x) {
      if (readCell(image, int64_t{x0} + x, int64_t{y0} + y) < threshold) continue;
      const int32_t col = r + x;
      row[col / 32] |= 0x80000000U >> (col % 32);
    }
  }
  // The token owner frees the token and whatever has been attached to it if a later step fails.
  OwnedToken token(tok);
  if (int32_t status = qtz::poolTake<4>(state, token.put()); status != 0) return status;
  *token.get() = Token{boxW, boxH, nullptr, nullptr, 0, 0, static_cast<int32_t>(area), 0};
  if (int32_t status = qtz::poolTake<3>(state, &token->bitmap); status != 0) return status;
  *token->bitmap = Bitmap{width, boxH, wpr, rows.release(), static_cast<int32_t>(area), 0};
  if (int32_t status = dilateBitmap(tok, token->bitmap, &token->dilation); status != 0)
    return status;
  *out = token.release();
  *left = x0;
  *top = y0;
  return 0;
}

// The count-image part of accumulating: the image is built when the counted members reach
// the minimum, widened to 16 bits at 256 members, grown to the bounds, and the member added.
int32_t paintMember(TokTokenizer *tok, Class *cls, const Token &m, int32_t x, int32_t y) {
  // The count image is made lazily: below countTemplateMinimum counted members the class keeps
  // only bounds and a count. Because accumulate raises the count before calling here, the member
  // being added is included in that test.
  Accumulator *acc = cls->acc;
  int32_t status = 0;
  if (acc->image == nullptr) {
    if (acc->count < tok->opt.countTemplateMinimum) return 0;
    // A carried-over dictionary entry has no members to count.
    if ((cls->flags & kCarried) != 0) return 0;
    if ((cls->flags & kFrozen) != 0) return kAssert;
    // The member being added is not yet in the list when called from addMember, so the built image
    // lacks it and it is painted below; from realignMembers it is counted at its old offset, which
    // takeBack then removes.
    status = buildCountImage(tok, acc, cls->members);
    if (status != 0) return status;
  }
  // 255 is the largest 8-bit count, so the 256th member needs 16-bit cells before it is painted.
  if (acc->count == 256 && acc->is8Bit != 0) status = regrowImage(tok, acc, false);
  if (status != 0) return status;
  const QtzImageHeader &h = acc->image->hdr;
  // The bounds were widened before this call, so a member reaching into the two-pixel margin or
  // past the image forces an image over the new bounds.
  if (acc->minX - 2 < h.xoff || acc->minY - 2 < h.yoff ||
      int64_t{acc->maxX} + 2 >= int64_t{h.xoff} + h.width ||
      int64_t{acc->maxY} + 2 >= int64_t{h.yoff} + h.height) {
    status = regrowImage(tok, acc, acc->is8Bit != 0);
    if (status != 0) return status;
  }
  if (m.bitmap == nullptr) return kAssert;
  return paint(tok, acc->image, *m.bitmap, x, y, 1);
}

// Accumulates a member bitmap at (x, y); see the file comment.
int32_t accumulate(TokTokenizer *tok, Class *cls, const Token &m, int32_t x, int32_t y) {
  // A full class ignores further members: its bounds, count and image stay as they are.
  Accumulator *acc = cls->acc;
  if ((cls->flags & kFull) != 0) return 0;
  widenBounds(acc, m, x, y, blank(tok));
  if (acc->count >= kMaxCounted) return kAssert;
  ++acc->count;
  // Any change to the counts makes an owned template stale, so updateRepresentative will rebuild
  // it.
  if ((cls->flags & kOwnsTemplate) != 0) cls->flags &= ~kTemplateCurrent;
  int32_t status = paintMember(tok, cls, m, x, y);
  if (status != 0) return status;
  // Reaching accumulateLimit sets kFull, after which accumulate and takeBack both do nothing.
  if (acc->count == tok->opt.accumulateLimit) cls->flags |= kFull;
  if (acc->count > tok->opt.accumulateLimit) return kAssert;
  return 0;
}

// The exact reverse of accumulate; a full class ignores it.
int32_t takeBack(TokTokenizer *tok, Class *cls, const Token &m, int32_t x, int32_t y) {
  Accumulator *acc = cls->acc;
  if (acc == nullptr) return kAssert;
  if ((cls->flags & kFull) != 0) return 0;
  if (acc->count <= 0) return kAssert;
  // Tested before the decrement: a count at the minimum drops below it, so the image is freed
  // instead of unpainted and is rebuilt when the count climbs back. With a minimum of 3, a count
  // of 3 becomes 2 and the image goes.
  const bool fallsBelow = acc->count == tok->opt.countTemplateMinimum;
  --acc->count;
  if ((cls->flags & kOwnsTemplate) != 0) cls->flags &= ~kTemplateCurrent;
  if (acc->image == nullptr) return 0;
  if (fallsBelow) {
    QtzImage_free(acc->image);
    acc->image = nullptr;
    return 0;
  }
  if (m.bitmap == nullptr) return kAssert;
  return paint(tok, acc->image, *m.bitmap, x, y, -1);
}

}  // namespace

// Gives a class without accumulator (it must have exactly one member) an accumulator made
// from that member.
int32_t ensureAccumulator(TokTokenizer *tok, Class *cls) {
  // Expects exactly one member, which the accumulator is built from, so it must run before a
  // second member joins the list. The bounds are that member's inked box, count 1, in 8-bit depth.
  if (cls->acc != nullptr) return 0;
  if (memberCount(cls) != 1) return kAssert;
  const Token *m = static_cast<const Token *>(cls->members->head->data);
  OwnedAccumulator acc(tok);
  if (int32_t status = qtz::poolTake<2>(tok->opt.state, acc.put()); status != 0) return status;
  const int32_t r = blank(tok);
  *acc.get() =
      Accumulator{nullptr, m->x + r, m->y, m->x + r + m->width - 1, m->y + m->height - 1, 1, 1};
  // With a minimum of one or less, the count image exists from the first member; otherwise
  // paintMember builds it later.
  if (tok->opt.countTemplateMinimum <= 1) {
    if (int32_t status = buildCountImage(tok, acc.get(), cls->members); status != 0) return status;
  }
  cls->acc = acc.release();
  return 0;
}

namespace {

Token *firstMember(const Class *cls) {
  return cls->members->head == nullptr ? nullptr : static_cast<Token *>(cls->members->head->data);
}

// Splits a member off its class (it becomes a class of its own), or, for the only member,
// makes it the representative in place.
int32_t splitMember(TokTokenizer *tok, Class *cls, QtzAdtListNode **node) {
  // Frozen members keep no bitmaps, and the representative cannot leave its own class.
  if ((cls->flags & kFrozen) != 0) return kAssert;
  Token *m = static_cast<Token *>((*node)->data);
  if (m == cls->rep) return kAssert;
  if (memberCount(cls) > 1 || (cls->flags & kCarried) != 0) {
    if (cls->acc == nullptr) return kAssert;
    // The split member's offset is reset to the origin of the new class it represents; a failed
    // newClass puts the old offset back.
    const int32_t x = m->x, y = m->y;
    m->x = 0;
    m->y = 0;
    Class *own = nullptr;
    int32_t status = newClass(tok, m, &own);
    if (status != 0) {
      m->x = x;
      m->y = y;
      return status;
    }
    own->active = cls->active;
    // The member's counts are taken back at its old offset in this class's frame, which was saved
    // before the reset.
    status = takeBack(tok, cls, *m, x, y);
    if (status != 0) return status;
    // Removes the node and moves the caller's cursor to the next one, so the verify walk goes on
    // there.
    return QtzAdt_liRemAndNext(*node, node);
  }
  // The only member must be the last node; it becomes the representative, and flags other than
  // frozen, full and carried are cleared, kChecked being set since a class whose representative is
  // its only member needs no check.
  if ((*node)->next != nullptr) return kAssert;
  if ((cls->flags & kOwnsTemplate) != 0) freeToken(tok, cls->rep);
  cls->rep = m;
  stampClass(tok, cls);
  cls->flags = (cls->flags & (kFrozen | kFull | kCarried)) | kChecked;
  // A member off the origin moves there, and the accumulator in the old frame is discarded;
  // ensureAccumulator rebuilds one from the single member when needed.
  if (m->x != 0 || m->y != 0) {
    m->x = 0;
    m->y = 0;
    freeAccumulator(tok, cls->acc);
    cls->acc = nullptr;
  }
  *node = nullptr;
  return 0;
}

}  // namespace

int32_t ensureCountImage(TokTokenizer *tok, Class *cls) {
  if (cls->acc == nullptr) return kAssert;
  // Builds the image only when there is none, which buildCountImage requires.
  return cls->acc->image != nullptr ? 0 : buildCountImage(tok, cls->acc, cls->members);
}

void freeAccumulator(TokTokenizer *tok, Accumulator *acc) {
  if (acc == nullptr) return;
  QtzImage_free(acc->image);
  qtz::poolGive<2>(tok->opt.state, acc);
}

// Frees every member token; the representative is freed separately only when it is not among them,
// such as an owned template, so no token is freed twice.
void freeClass(TokTokenizer *tok, Class *cls) {
  if (cls == nullptr) return;
  bool repIsMember = false;
  if (cls->members != nullptr) {
    for (QtzAdtListNode *n = cls->members->head; n != nullptr; n = n->next) {
      Token *m = static_cast<Token *>(n->data);
      repIsMember = repIsMember || m == cls->rep;
      freeToken(tok, m);
    }
  }
  if (!repIsMember) freeToken(tok, cls->rep);
  freeAccumulator(tok, cls->acc);
  freeEmptyClass(tok, cls);
}

// Built once and kept. Lists (width delta, height delta) pairs: the origin, then by growing |dw| +
// |dh|, one of each pair of opposite offsets (negative dw at dh 0, dw 0 at negative dh, both signs
// of dw at negative dh). Radii 1 and 1 give (0,0), (-1,0), (0,-1), (-1,-1), (1,-1): five entries.
int32_t buildOffsetTable(TokTokenizer *tok) {
  if (tok->offsets != nullptr) return 0;
  const int64_t rw = tok->opt.widthRadius, rh = tok->opt.heightRadius;
  if (rw < 0 || rh < 0 || rw > 1000 || rh > 1000) return kAssert;
  // Half of the other cells of the (2 rh + 1) by (2 rw + 1) rectangle, plus the origin.
  const int64_t expected = ((2 * rh + 1) * (2 * rw + 1) - 1) / 2 + 1;
  qtz::OwnedBlock<int32_t[2]> pairs(
      tok->opt.state, static_cast<int32_t(*)[2]>(qtz::allocate(
                          tok->opt.state, static_cast<size_t>(expected) * sizeof(int32_t[2]))));
  if (!pairs) return reportStatus(tok, kNoMemory);
  int64_t n = 0;
  auto put = [&](int64_t dw, int64_t dh) {
    // Writes stop at the expected size, and a count that differs from it is then reported as an
    // invariant failure.
    if (n < expected) {
      pairs.get()[n][0] = static_cast<int32_t>(dw);
      pairs.get()[n][1] = static_cast<int32_t>(dh);
    }
    ++n;
  };
  put(0, 0);
  for (int64_t j = 1; j <= rw + rh; ++j) {
    if (j <= rw) put(-j, 0);
    for (int64_t dh = -1; dh >= -(j - 1); --dh) {
      const int64_t k = j + dh;
      if (-dh <= rh && k <= rw) {
        put(-k, dh);
        put(k, dh);
      }
    }
    if (j <= rh) put(0, -j);
  }
  if (n != expected) return kAssert;
  tok->offsets = pairs.release();
  tok->offsetCount = static_cast<int32_t>(n);
  return 0;
}

// The cell's class list is found or made for the representative's size. Room in the index is
// reserved before the class joins the list, so indexPlacedClass appends without allocating.
int32_t placeClass(TokTokenizer *tok, Class *cls) {
  const int32_t w = cls->rep->width, h = cls->rep->height;
  QtzAdtList *cell = nullptr;
  int32_t status = takeCell(tok, w, h, &cell);
  if (status != 0) return status;
  status = reserveIndexed(tok, w, h);
  if (status == 0) status = QtzAdt_liAdd(cell, cls, nullptr);
  if (status != 0) return status;
  ++tok->placements;
  stampClass(tok, cls);
  // Appends in list order, matching the rank the index gives each class in its cell.
  indexPlacedClass(tok, cls, w, h);
  return 0;
}

// Frees the member list and the class, but not the member tokens or the representative.
void freeEmptyClass(TokTokenizer *tok, Class *cls) {
  if (cls->members != nullptr) QtzAdt_liFree(cls->members);
  qtz::poolGive<kClassPool>(tok->opt.state, cls);
}

// The token becomes both representative and sole member, flagged checked and stamped with the
// current tokensAdded. Until the release below, a failure frees the class through freeEmptyClass
// and leaves the token to the caller.
int32_t newClass(TokTokenizer *tok, Token *token, Class **out) {
  // Until it is placed the class holds the token without owning it.
  qtz::Owner<Class, freeEmptyClass, TokTokenizer> cls(tok);
  int32_t status = qtz::poolTake<kClassPool>(tok->opt.state, cls.put());
  if (status != 0) return status;
  *cls.get() = Class{nullptr, token, nullptr, kChecked, 0, 0, tok->tokensAdded};
  status = QtzAdt_liNew(&cls->members, tok->opt.state);
  if (status == 0) status = QtzAdt_liAdd(cls->members, token, nullptr);
  if (status == 0) status = placeClass(tok, cls.get());
  if (status != 0) return status;
  ++tok->classCount;
  *out = cls.release();
  return 0;
}

int32_t addMember(TokTokenizer *tok, Class *cls, Token *token, int32_t x, int32_t y) {
  // The accumulator must exist before the token joins, since ensureAccumulator needs the class to
  // have one member.
  int32_t status = ensureAccumulator(tok, cls);
  if (status != 0) return status;
  // Counts go in before the list grows, so a failed accumulate leaves the list unchanged; a failed
  // add takes the counts back.
  status = accumulate(tok, cls, *token, x, y);
  if (status != 0) return status;
  status = QtzAdt_liAdd(cls->members, token, nullptr);
  if (status != 0) {
    takeBack(tok, cls, *token, x, y);
    return qtz::report(tok->opt.state, kNoMemory);
  }
  // (x, y) is the token's offset in the class frame; it is stored only once the token is a member.
  token->x = x;
  token->y = y;
  // A frozen class holds its members' shapes only in its count image, so the new member's bitmap
  // is dropped once counted.
  if ((cls->flags & kFrozen) != 0) dropBitmap(tok, token);
  return 0;
}

// Nothing to do for a current owned template or a carried class. A template is tried once more
// than three members are counted or the class is frozen; otherwise, or when no template is made,
// the first member becomes the representative.
int32_t updateRepresentative(TokTokenizer *tok, Class *cls) {
  const uint32_t flags = cls->flags;
  if (((flags & kOwnsTemplate) != 0 && (flags & kTemplateCurrent) != 0) ||
      (flags & kCarried) != 0) {
    return 0;
  }
  const bool frozen = (flags & kFrozen) != 0;
  Token *template_ = nullptr;
  int32_t left = 0, top = 0;
  if ((cls->acc != nullptr && cls->acc->count > 3) || frozen) {
    int32_t status = ensureAccumulator(tok, cls);
    if (status != 0) return status;
    Accumulator *acc = cls->acc;
    // Unless the class is full, the accumulator must count each member exactly once.
    if ((flags & kFull) == 0 && acc->count != memberCount(cls)) return kAssert;
    if (acc->image == nullptr) {
      status = buildCountImage(tok, acc, cls->members);
      if (status != 0) return status;
    }
    int32_t m = 0, threshold = 0;
    int64_t area = 0, difference = 0;
    status = medianBlack(tok, cls, &m);
    if (status == 0) {
      status = chooseThreshold(tok, acc->image, std::max(acc->count, 1), m, &threshold, &area,
                               &difference);
    }
    // A non-frozen class takes the template only when its area lies within a tenth of the median
    // black count: with m 100, a difference of 9 gives 90 < 100 and a template, a difference of 10
    // does not.
    if (status == 0 && (frozen || difference * 10 < m)) {
      status = makeTemplate(tok, acc->image, threshold, area, &template_, &left, &top);
    }
    // An image built here below the counting minimum is temporary and freed; a frozen class keeps
    // it once its template is made, since its members lose their bitmaps.
    if (acc->count < tok->opt.countTemplateMinimum && (!frozen || status != 0)) {
      QtzImage_free(acc->image);
      acc->image = nullptr;
    }
    if (status != 0) return status;
  }
  Token *old = cls->rep;
  if (template_ != nullptr) {
    // Moves the frame so the template box's left edge falls on column blank(tok), where the
    // template's own ink starts, and its top on row 0.
    moveFrame(cls, blank(tok) - left, -top);
    cls->rep = template_;
    cls->flags |= kOwnsTemplate | kTemplateCurrent;
  } else {
    if (frozen) return kAssert;
    Token *first = firstMember(cls);
    if (first == nullptr) return kAssert;
    // Putting the first member's offset at the origin keeps each member's offset relative to the
    // new representative.
    moveFrame(cls, -first->x, -first->y);
    cls->rep = first;
    cls->flags &= ~(kOwnsTemplate | kTemplateCurrent);
  }
  // A new representative clears the checked, unchanged and seen flags so the class is verified
  // again. The flags read on entry tell whether the old representative was an owned template to
  // free.
  if (cls->rep != old) {
    stampClass(tok, cls);
    cls->flags &= ~(kChecked | kUnchanged | kSeen);
    if ((flags & kOwnsTemplate) != 0) freeToken(tok, old);
  }
  return 0;
}

int32_t verifyMembers(TokTokenizer *tok, Class *cls) {
  // Frozen members keep no bitmaps to compare, and a checked class has not changed since its last
  // pass.
  if ((cls->flags & (kFrozen | kChecked)) != 0) return 0;
  if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
  QtzAdtListNode *node = cls->members->head;
  while (node != nullptr) {
    Token *m = static_cast<Token *>(node->data);
    if (m->bitmap == nullptr || m == cls->rep) {
      node = node->next;
      continue;
    }
    int32_t dx = m->x, dy = m->y;
    // The match starts from the member's offset in the class frame; a member that fails to match
    // is split off by splitMember, which also moves the cursor.
    if (hausMatch(*cls->rep, *m, &dx, &dy, tok)) {
      node = node->next;
      continue;
    }
    const int32_t status = splitMember(tok, cls, &node);
    if (status != 0) return status;
  }
  cls->flags |= kChecked;
  return 0;
}

// A carried class is frozen only when forced. Without force the class is frozen only once
// freezeCount is positive and reached; otherwise it is left updated, verified and unfrozen.
int32_t freezeClass(TokTokenizer *tok, Class *cls, bool force) {
  if ((cls->flags & kFrozen) != 0) return 0;
  if ((cls->flags & kCarried) != 0 && !force) return kAssert;
  int32_t status = updateRepresentative(tok, cls);
  if (status == 0) status = verifyMembers(tok, cls);
  if (status != 0) return status;
  const int32_t limit = tok->opt.freezeCount;
  if (!force && !(limit > 0 && memberCount(cls) >= limit)) return 0;
  // The template is built while the members still have their bitmaps.
  cls->flags |= kFrozen;
  // A frozen class counts later members in its count image, as they keep no bitmaps: a template
  // built while the class was too small to keep one is built again, now keeping it.
  if (cls->acc != nullptr && cls->acc->image == nullptr) cls->flags &= ~kTemplateCurrent;
  // With kFrozen set, updateRepresentative takes the template path and keeps the count image; a
  // failure clears kFrozen again.
  if ((cls->flags & kOwnsTemplate) == 0 || (cls->flags & kTemplateCurrent) == 0) {
    status = updateRepresentative(tok, cls);
    if (status != 0) {
      cls->flags &= ~kFrozen;
      return status;
    }
  }
  // Member bitmaps are dropped only after the template is made from them.
  for (QtzAdtListNode *n = cls->members->head; n != nullptr; n = n->next) {
    dropBitmap(tok, static_cast<Token *>(n->data));
  }
  return 0;
}

// Frozen classes are skipped, as their members keep no bitmaps to shift.
int32_t realignMembers(TokTokenizer *tok, Class *cls) {
  if ((cls->flags & kFrozen) != 0) return 0;
  if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
  for (QtzAdtListNode *n = cls->members->head; n != nullptr; n = n->next) {
    Token *m = static_cast<Token *>(n->data);
    if (m->bitmap == nullptr || m->dilation == nullptr) return kAssert;
    int32_t dx = m->x, dy = m->y;
    // Searches from the member's current offset; an unchanged offset needs no count update.
    hausBestShift(*cls->rep, *m, &dx, &dy, tok);
    if (dx == m->x && dy == m->y) continue;
    if (cls->acc != nullptr) {
      // Counting at the new offset before taking back the old one keeps the count from passing
      // down through the minimum, so takeBack does not free the image. accumulate also widens the
      // bounds to the new place.
      int32_t status = accumulate(tok, cls, *m, dx, dy);
      if (status == 0) status = takeBack(tok, cls, *m, m->x, m->y);
      if (status != 0) return status;
    }
    m->x = dx;
    m->y = dy;
  }
  return 0;
}

// ---- Accumulator merging (used by class merges) ----

int32_t mergeAccumulators(TokTokenizer *tok, Accumulator *dst, const QtzAdtList *dstMembers,
                          const Accumulator *src, const QtzAdtList *srcMembers, int32_t ox,
                          int32_t oy) {
  // src's frame lies at (ox, oy) in dst's. The merged accumulator is built in a local copy and the
  // image under an owner, so a failure leaves dst unchanged.
  const int64_t count = int64_t{dst->count} + src->count;
  if (count > kMaxCounted) return kAssert;
  Accumulator merged = *dst;
  merged.minX = std::min(dst->minX, src->minX + ox);
  merged.minY = std::min(dst->minY, src->minY + oy);
  merged.maxX = std::max(dst->maxX, src->maxX + ox);
  merged.maxY = std::max(dst->maxY, src->maxY + oy);
  merged.count = static_cast<int32_t>(count);
  // The depth follows the merged count: 8-bit cells hold counts up to 255.
  merged.is8Bit = count < 256 ? 1 : 0;
  merged.image = nullptr;
  qtz::OwnedImage image;
  // Below the counting minimum the merged accumulator keeps no image, and the old one is freed
  // below.
  if (count >= tok->opt.countTemplateMinimum) {
    int32_t status = newCountImage(tok, merged, merged.is8Bit != 0, image.put());
    if (status != 0) return status;
    // Counts of one side: its image, else its members' bitmaps.
    auto addSide = [&](const Accumulator *acc, const QtzAdtList *members, int32_t sx,
                       int32_t sy) -> int32_t {
      // A side with an image adds its counts cell by cell, shifted into dst's frame; a side
      // without one paints its members' bitmaps, skipping those without.
      if (acc->image != nullptr) {
        const QtzImageHeader &h = acc->image->hdr;
        for (int32_t y = 0; y < h.height; ++y) {
          for (int32_t x = 0; x < h.width; ++x) {
            const int64_t cx = int64_t{h.xoff} + x, cy = int64_t{h.yoff} + y;
            const int32_t v = readCell(acc->image, cx, cy);
            if (v == 0) continue;
            // The merged bounds cover both sides, so a shifted count outside the new image is an
            // invariant failure.
            if (!inside(image.get(), cx + sx, cy + sy)) return kAssert;
            writeCell(image.get(), cx + sx, cy + sy, readCell(image.get(), cx + sx, cy + sy) + v);
          }
        }
        return 0;
      }
      for (QtzAdtListNode *n = members->head; n != nullptr; n = n->next) {
        const Token *m = static_cast<const Token *>(n->data);
        if (m->bitmap == nullptr) continue;
        const int32_t status = paint(tok, image.get(), *m->bitmap, m->x + sx, m->y + sy, 1);
        if (status != 0) return status;
      }
      return 0;
    };
    status = addSide(dst, dstMembers, 0, 0);
    if (status == 0) status = addSide(src, srcMembers, ox, oy);
    if (status != 0) return status;
  }
  QtzImage_free(dst->image);
  merged.image = image.release();
  *dst = merged;
  return 0;
}

// Moves member offsets only, not any accumulator's bounds or image, unlike moveFrame.
void shiftMembers(QtzAdtList *members, int32_t dx, int32_t dy) {
  for (QtzAdtListNode *n = members->head; n != nullptr; n = n->next) {
    Token *m = static_cast<Token *>(n->data);
    m->x += dx;
    m->y += dy;
  }
}

}  // namespace tok
