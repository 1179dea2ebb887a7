// The classifier's entry points: creation with its options, adding a token (matched against
// the classes of nearby sizes through the size offset table, those whose black count it can
// reach and that were active in its last tokens (lossy_recent.h), screened 64 at a time by the
// cell's slices where many are (lossy_slices.cpp), or with the exact settings
// looked up by the key of its pixels; else, once classes can be out of reach, a class of
// exactly its pixels found by that key; else a class of its own), the three section ends with the
// hand-out of classes, reinsertion of handed-out classes as the next section's dictionary, and the
// freeing of output lists and of the classifier.
//
// A section end walks the class table twice in the same order (heights, then widths, then
// list order): the first walk makes every output record and checks every class, so that a
// failure leaves the classes in place; the second moves representatives and count images
// into the records and frees the classes. Representatives lose their blank columns on the
// way out and regain them when reinserted. A reinsertion copies what it needs from an output
// record and frees the record only once its class is placed, so a failure loses no class.
#include <algorithm>
#include <bit>
#include <cstring>

#include "lossy_recent.h"
#include "lossy_records.h"
#include "qtz_owners_internal.h"

namespace tok {
namespace {

bool hasBlack(const uint32_t *row, int32_t words) {
  for (int32_t k = 0; k < words; ++k) {
    if (row[k] != 0) return true;
  }
  return false;
}

bool columnHasBlack(const Bitmap &b, int32_t column) {
  const uint32_t mask = 0x80000000U >> (column % 32);
  for (int32_t y = 0; y < b.height; ++y) {
    if ((b.rows[int64_t{y} * b.wordsPerRow + column / 32] & mask) != 0) return true;
  }
  return false;
}

// The representative must fill its box: black pixels in its first and last rows and in its
// first and last real columns.
bool trimmed(const Token &rep, int32_t blankCols) {
  const Bitmap &b = *rep.bitmap;
  const int32_t words = (b.width + 31) / 32;
  return hasBlack(b.rows, words) &&
         hasBlack(b.rows + int64_t{b.height - 1} * b.wordsPerRow, words) &&
         columnHasBlack(b, blankCols) && columnHasBlack(b, b.width - 1);
}

// Shifts every row left by the blank columns, so that the first real column is the most
// significant bit.
void dropBlankColumns(Bitmap &b, int32_t blankCols) {
  if (blankCols == 0) return;
  for (int32_t y = 0; y < b.height; ++y) {
    uint32_t *row = b.rows + int64_t{y} * b.wordsPerRow;
    for (int32_t k = 0; k < b.wordsPerRow; ++k) {
      const uint32_t next = k + 1 < b.wordsPerRow ? row[k + 1] : 0;
      row[k] = (row[k] << blankCols) | (next >> (32 - blankCols));
    }
  }
}

bool wantsCountImage(const TokTokenizer *tok, const Class *cls) {
  return (tok->opt.flags & TOK_FLAG_COUNT_IMAGES) != 0 &&
         cls->members->count >= tok->opt.countImageMinimum;
}

void freeMemberList(TokTokenizer *tok, QtzAdtList *members, bool records) {
  if (members == nullptr) return;
  if (records) {
    for (QtzAdtListNode *n = members->head; n != nullptr; n = n->next) {
      qtz::release(tok->opt.state, n->data);
    }
  }
  QtzAdt_liFree(members);
}

bool memberRecords(const TokTokenizer *tok) {
  return (tok->opt.flags & TOK_FLAG_MEMBER_RECORDS) != 0;
}

// The member list of an output record in the making, in the form the options give it.
void freeOutMembers(TokTokenizer *tok, QtzAdtList *members) {
  freeMemberList(tok, members, memberRecords(tok));
}

// Frees one output record; 10003 (after freeing the rest) when rows or members are missing.
int32_t freeOutClass(TokTokenizer *tok, TokOutClass *oc, bool records) {
  if (oc == nullptr) return kAssert;
  const bool complete = oc->head.rows != nullptr && oc->members != nullptr;
  qtz::release(tok->opt.state, oc->head.rows);
  QtzImage_free(oc->countImage);
  freeMemberList(tok, oc->members, records);
  qtz::release(tok->opt.state, oc);
  return complete ? 0 : kAssert;
}

// First walk: an output record for one class, without rows and count image yet.
int32_t describeClass(TokTokenizer *tok, Class *cls, QtzAdtList *out) {
  if (cls->members == nullptr || cls->rep == nullptr || cls->rep->bitmap == nullptr) {
    return kAssert;
  }
  QtzState *state = tok->opt.state;
  qtz::OwnedBlock<TokOutClass> oc(
      state, static_cast<TokOutClass *>(qtz::allocate(state, sizeof(TokOutClass))));
  if (!oc) return reportStatus(tok, kNoMemory);
  const Token &rep = *cls->rep;
  *oc.get() = TokOutClass{};
  oc->countIs8Bit = 1;
  if (wantsCountImage(tok, cls)) {
    if (cls->acc != nullptr) {
      const int32_t status = ensureCountImage(tok, cls);
      if (status != 0) return status;
      oc->countedMembers = cls->acc->count;
    } else {
      if (cls->members->count != 1) return kAssert;
      oc->countedMembers = 1;
    }
  }
  if (!trimmed(rep, tok->passes)) return kAssert;
  if (rep.width > UINT16_MAX || rep.height > UINT16_MAX || rep.bitmap->wordsPerRow > UINT16_MAX) {
    return kAssert;
  }
  oc->head.width = static_cast<uint16_t>(rep.width);
  oc->head.height = static_cast<uint16_t>(rep.height);
  oc->head.wordsPerRow = static_cast<uint16_t>(rep.bitmap->wordsPerRow);
  oc->classWord = cls->classWord;
  oc->active = cls->active;
  qtz::Owner<QtzAdtList, freeOutMembers, TokTokenizer> members(tok);
  int32_t status = QtzAdt_liNew(members.put(), state);
  if (status != 0) return status;
  const bool records = memberRecords(tok);
  for (QtzAdtListNode *n = cls->members->head; n != nullptr; n = n->next) {
    const Token *m = static_cast<const Token *>(n->data);
    qtz::OwnedBlock<TokOutMember> rec(state);
    if (records) {
      if (m->x < INT16_MIN || m->x > INT16_MAX || m->y < INT16_MIN || m->y > INT16_MAX) {
        return kAssert;
      }
      rec.reset(static_cast<TokOutMember *>(qtz::allocate(state, sizeof(TokOutMember))));
      if (!rec) return reportStatus(tok, kNoMemory);
      *rec.get() = TokOutMember{static_cast<int16_t>(m->x), static_cast<int16_t>(m->y), m->user};
    }
    void *data = records ? static_cast<void *>(rec.get()) : reinterpret_cast<void *>(m->user);
    status = QtzAdt_liAdd(members.get(), data, nullptr);
    if (status != 0) return status;
    rec.release();
  }
  oc->members = members.get();
  status = QtzAdt_liAdd(out, oc.get(), nullptr);
  if (status != 0) return status;
  members.release();
  oc.release();
  return 0;
}

// Second walk: moves the representative's rows and the count image into the record and frees
// the class.
void handOver(TokTokenizer *tok, Class *cls, TokOutClass *oc) {
  Bitmap &b = *cls->rep->bitmap;
  dropBlankColumns(b, tok->passes);
  oc->head.rows = b.rows;
  b.rows = nullptr;
  if (wantsCountImage(tok, cls) && cls->acc != nullptr && cls->acc->image != nullptr) {
    QtzImage *image = cls->acc->image;
    cls->acc->image = nullptr;
    QtzImage_setOffset(image, image->hdr.xoff - tok->passes, image->hdr.yoff);
    oc->countImage = image;
    oc->countIs8Bit = cls->acc->is8Bit;
  }
  freeClass(tok, cls);
}

void freeOutList(TokTokenizer *tok, QtzAdtList *out) {
  const bool records = memberRecords(tok);
  for (QtzAdtListNode *n = out->head; n != nullptr; n = n->next) {
    freeOutClass(tok, static_cast<TokOutClass *>(n->data), records);
  }
  QtzAdt_liFree(out);
}

int32_t endSection(TokTokenizer *tok, QtzAdtList **classes, bool refineFirst) {
  if (tok == nullptr || classes == nullptr) return kAssert;
  classesChanged(tok);
  qtz::Owner<QtzAdtList, freeOutList, TokTokenizer> out(tok);
  int32_t status = QtzAdt_liNew(out.put(), tok->opt.state);
  if (status != 0) return status;
  if (tok->classes.count == 0) {
    if (tok->classCount != 0) return kAssert;
    *classes = out.release();
    return 0;
  }
  if (refineFirst) {
    status = refine(tok);
    if (status != 0) return status;
  }
  if ((tok->opt.flags & TOK_FLAG_REALIGN) != 0) {
    status = forEachClass(tok, [tok](Class *cls) { return realignMembers(tok, cls); });
    if (status != 0) return status;
  }
  QtzAdtList *made = out.get();
  status = forEachClass(tok, [tok, made](Class *cls) { return describeClass(tok, cls, made); });
  if (status != 0) return status;
  if (out->count != tok->classCount) return kAssert;

  QtzAdtListNode *node = out->head;
  forEachCell(tok->classes, [tok, &node](int32_t, int32_t, QtzAdtList *cell) {
    for (QtzAdtListNode *n = cell->head; n != nullptr; n = n->next, node = node->next) {
      handOver(tok, static_cast<Class *>(n->data), static_cast<TokOutClass *>(node->data));
    }
    return 0;
  });
  clearCells(tok);
  clearShapeRefusals(tok);
  tok->classCount = 0;
  *classes = out.release();
  return 0;
}

// Puts one output class back as a frozen, carried-over class. The record is only read: the
// representative is made from a copy of its rows and the members from its member list; its
// count image moves into the class only once the class is placed. On failure nothing of the
// record has changed (the class stays the caller's, as coded); on success the caller frees it.
int32_t reinsertOne(TokTokenizer *tok, TokOutClass *oc, bool withMembers) {
  QtzState *state = tok->opt.state;
  const bool records = memberRecords(tok);
  TokInputToken head = oc->head;
  head.user = 0;
  OwnedToken rep(tok);
  int32_t status = makeToken(tok, head, true, rep.put());
  if (status != 0) return status;
  OwnedClass cls(tok);
  status = qtz::poolTake<kClassPool>(state, cls.put());
  if (status != 0) return status;
  *cls.get() = Class{nullptr,   rep.release(),
                     nullptr,   kFrozen | kOwnsTemplate | kTemplateCurrent | kChecked | kCarried,
                     0,         oc->classWord,
                     oc->active};
  status = QtzAdt_liNew(&cls->members, state);
  if (status != 0) return status;
  status = qtz::poolTake<2>(state, &cls->acc);
  if (status != 0) return status;
  Accumulator *acc = cls->acc;
  const int32_t r = tok->passes;
  *acc = Accumulator{nullptr, r, 0, r, 0, 0, 1};
  QtzImage *image = oc->countImage;
  if (image != nullptr) {
    const QtzImageHeader &h = image->hdr;
    acc->minX = h.xoff + r;
    acc->minY = h.yoff;
    acc->maxX = h.xoff + r + h.width - 1;
    acc->maxY = h.yoff + h.height - 1;
    acc->count = oc->countedMembers;
    acc->is8Bit = oc->countIs8Bit;
  }
  if (acc->count < 0 || acc->count > kMaxCounted) return kAssert;
  if (acc->count >= tok->opt.accumulateLimit || acc->count == 0) cls->flags |= kFull;
  if (withMembers && oc->members != nullptr) {
    for (QtzAdtListNode *n = oc->members->head; n != nullptr; n = n->next) {
      OwnedToken m(tok);
      status = qtz::poolTake<4>(state, m.put());
      if (status != 0) return status;
      *m.get() = Token{0, 0, nullptr, nullptr, 0, 0, 0, reinterpret_cast<uintptr_t>(n->data)};
      if (records) {
        const auto *rec = static_cast<const TokOutMember *>(n->data);
        *m.get() = Token{0, 0, nullptr, nullptr, rec->x, rec->y, 0, rec->user};
      }
      status = QtzAdt_liAdd(cls->members, m.get(), nullptr);
      if (status != 0) return status;
      m.release();
    }
  }
  status = placeClass(tok, cls.get());
  if (status != 0) return status;
  cls.release();
  ++tok->classCount;
  if (image != nullptr) {
    QtzImage_setOffset(image, image->hdr.xoff + r, image->hdr.yoff);
    acc->image = image;
    oc->countImage = nullptr;
  }
  return 0;
}

// Puts the listed classes back one after another; each class put back leaves the list and its
// record is freed. A failure stops there: the classes not yet put back, the failing one
// included, stay whole in the list for the caller.
int32_t reinsert(TokTokenizer *tok, QtzAdtList *classes, bool withMembers) {
  if (tok == nullptr || classes == nullptr) return kAssert;
  classesChanged(tok);
  const bool records = memberRecords(tok);
  int32_t status = 0;
  while (classes->head != nullptr && status == 0) {
    auto *oc = static_cast<TokOutClass *>(classes->head->data);
    status = reinsertOne(tok, oc, withMembers);
    if (status == 0) status = QtzAdt_liRem(classes->head);
    if (status == 0) freeOutClass(tok, oc, records);  // whole or not, it is put back
  }
  if (status != 0) return status;
  return QtzAdt_liFree(classes);
}

// Tests the token against one class of a window, whose representative the index holds with
// `black` pixels (its first trial shift without errors `trial` when the screen found it, else
// -1); a match sets *found and the shift.
int32_t testClass(TokTokenizer *tok, const Token &t, Class *cls, int32_t black, int32_t trial,
                  Class **found, int32_t *dx, int32_t *dy) {
  if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
  if (cls->rep->bitmap->black != black) return kAssert;  // a stale index
  int32_t sx = 0, sy = 0;
  const int64_t refusals = tok->agreeRefusals;
  const bool match = trial >= 0 ? hausMatchAtTrial(*cls->rep, t, trial, &sx, &sy, tok)
                                : hausMatch(*cls->rep, t, &sx, &sy, tok);
  if (!match) {
    return tok->agreeRefusals == refusals ? 0 : noteShapeRefusal(tok, cls);
  }
  *found = cls;
  *dx = sx;
  *dy = sy;
  return 0;
}

// The first class of a cell's window (black counts in [lo, hi], in reach) that matches the
// token, in list order. Where the window holds enough classes to pay for it, each group goes
// through the cell's slices first: the classes they screen out would fail the bitmap test, and
// count as tested.
// A token's screening: what its query costs (screenCost), and whether the slices decide its
// pairs (-1 until a search asks).
struct TokenScreening {
  int64_t cost;
  int decides;
};

int32_t searchCell(TokTokenizer *tok, const Token &t, BlackCell *cell, int64_t lo, int64_t hi,
                   TokenScreening &ts, Class **found, int32_t *dx, int32_t *dy) {
  // The classes in the black-count window (some may be out of reach) decide for the screen.
  bool pays = cell->count >= ts.cost && blackCountReaches(*cell, lo, hi, ts.cost);
  if (pays && ts.decides < 0) ts.decides = slicesDecide(tok, t) ? 1 : 0;
  pays = pays && ts.decides > 0;
  Screen screen{pays, false, nullptr, 0};
  auto getSlices = [tok, cell](const Slices **out) { return cellSlices(tok, cell, out); };
  for (int32_t k = 0; 64 * k < cell->count; ++k) {
    const uint64_t candidates = windowGroup(tok, *cell, k, lo, hi);
    uint64_t kept = candidates;
    int32_t status = screenCandidates(tok, t, false, screen, getSlices, k, candidates, &kept);
    if (status != 0) return status;
    const uint64_t screenedOut = candidates & ~kept;
    for (uint64_t m = kept; m != 0; m &= m - 1) {
      const int32_t j = std::countr_zero(m);
      const int64_t rank = int64_t{64} * k + j;
      const int32_t trial = screenedTrial(tok, screen, j);
      status = testClass(tok, t, cell->classes[rank], cell->black[rank], trial, found, dx, dy);
      if (status != 0) return status;
      if (*found != nullptr) {
        countScreened(tok, screenedOut, j);  // those before it
        return 0;
      }
    }
    countScreened(tok, screenedOut, 64);
  }
  return 0;
}

// The first class, in the cells of nearby sizes (offset table order) and in list order, that
// the token matches, with its shift; none leaves *found alone. Only the classes whose black count
// lies within the token's reach are tested: no other can match.
int32_t firstMatch(TokTokenizer *tok, const Token &t, Class **found, int32_t *dx, int32_t *dy) {
  const int64_t black = t.bitmap->black, reach = blackReach(*t.bitmap);
  TokenScreening ts{screenCost(tok, t), -1};
  for (int32_t e = 0; e < tok->offsetCount; ++e) {
    const int64_t x = int64_t{t.width} + tok->offsets[e][0];
    const int64_t y = int64_t{t.height} + tok->offsets[e][1];
    if (x <= 0 || y <= 0 || x > INT32_MAX || y > INT32_MAX) continue;
    BlackCell *cell = indexedCell(tok, static_cast<int32_t>(x), static_cast<int32_t>(y));
    if (cell == nullptr) continue;
    const int32_t status =
        searchCell(tok, t, cell, black - reach, black + reach, ts, found, dx, dy);
    if (status != 0 || *found != nullptr) return status;
  }
  return 0;
}

// The token joins the class it matched at (dx, dy), at its best shift from there; a class that
// reaches the freeze count is frozen (its representative may change: the exact index goes stale).
int32_t joinClass(TokTokenizer *tok, Class *cls, OwnedToken &t, int32_t dx, int32_t dy) {
  hausBestShift(*cls->rep, *t.get(), &dx, &dy, tok);
  const int32_t status = addMember(tok, cls, t.get(), dx, dy);
  if (status != 0) return status;
  t.release();
  cls->active = tok->tokensAdded;
  const int32_t limit = tok->opt.freezeCount;
  if ((cls->flags & kFrozen) == 0 && limit > 0 && cls->members->count >= limit) {
    classesChanged(tok);
    return freezeClass(tok, cls, false);
  }
  return 0;
}

}  // namespace
}  // namespace tok

using namespace tok;

extern "C" int32_t tokInit(const TokOptions *options, TokTokenizer **out) {
  if (options == nullptr || out == nullptr || options->state == nullptr) return kAssert;
  if (Qtz_getPoolSize(2) < static_cast<int32_t>(std::max(sizeof(Dilation), sizeof(Accumulator))) ||
      Qtz_getPoolSize(kClassPool) < static_cast<int32_t>(std::max(sizeof(Bitmap), sizeof(Class))) ||
      Qtz_getPoolSize(4) < static_cast<int32_t>(sizeof(Token))) {
    return kAssert;
  }
  QtzState *state = options->state;
  auto *tok = static_cast<TokTokenizer *>(qtz::allocate(state, sizeof(TokTokenizer)));
  if (tok == nullptr) return qtz::report(state, kNoMemory);
  *tok = TokTokenizer{};
  tok->opt = *options;
  tok->opt.dilationCode = options->dilationRadius;
  tok->table = gapCrossTable();
  tok->passes = options->dilationRadius;
  tok->pairedShifts = pairedTrialShifts(options->shiftTrials);
  classesChanged(tok);
  if ((options->flags & TOK_FLAG_DISTANCE_CODE) != 0) {
    const int32_t code = options->dilationRadius;
    tok->table = code == 14 ? squareTable() : plusTable();
    if (code == 10 || code == 14) tok->opt.dilationRadius = 1;
    if (code == 20) tok->opt.dilationRadius = 2;
    tok->passes = tok->opt.dilationRadius;
  }
  *out = tok;
  return 0;
}

extern "C" int32_t tokGetClassCount(const TokTokenizer *tok, int32_t *count) {
  if (tok == nullptr || count == nullptr) return kAssert;
  *count = tok->classCount;
  return 0;
}

extern "C" int32_t tokAddToken(TokTokenizer *tok, const TokInputToken *token) {
  if (tok == nullptr || token == nullptr) return kAssert;
  OwnedToken t(tok);
  int32_t status = makeToken(tok, *token, (tok->opt.flags & TOK_FLAG_KEEP_INPUT) != 0, t.put());
  if (status != 0) return status;
  if (tok->tokensAdded < UINT32_MAX) ++tok->tokensAdded;
  if (tok->tokensAdded - tok->prunedAt > kRecentTokens / 4 && tok->tokensAdded > kRecentTokens) {
    tok->prunedAt = tok->tokensAdded;
    tok->blackStale = true;  // rebuilt without the classes out of reach
  }
  status = buildOffsetTable(tok);
  if (status != 0) return status;
  const bool exact = exactSettings(tok);
  // Once classes can be out of reach, the key of the token's pixels finds one it equals.
  const bool keyed = exact || tok->tokensAdded > kRecentTokens;
  uint64_t key = 0;
  Class *cls = nullptr;
  int32_t dx = 0, dy = 0;
  ExactLookup lookup = ExactLookup::kAmbiguous;
  if (keyed) {
    status = refreshExact(tok);
    if (status != 0) return status;
    key = exactKey(*t.get());
  }
  if (exact) lookup = findExact(tok, *t.get(), key, &cls, &dx, &dy);
  const bool probed = lookup == ExactLookup::kAmbiguous;
  if (probed) {
    cls = nullptr;
    status = refreshBlackIndex(tok);
    if (status != 0) return status;
    status = firstMatch(tok, *t.get(), &cls, &dx, &dy);
    if (status != 0) return status;
  }
  if (cls == nullptr && keyed && !exact &&
      findExact(tok, *t.get(), key, &cls, &dx, &dy) != ExactLookup::kOne) {
    cls = nullptr;
  }
  if (cls != nullptr) return joinClass(tok, cls, t, dx, dy);
  if (keyed) {
    status = reserveExact(tok);
    if (status != 0) return status;
  }
  status = newClass(tok, t.get(), &cls);
  if (status != 0) return status;
  // The merge passes need not test this class again against the classes the lookup refused.
  if (probed) cls->flags |= kProbed;
  Token *made = t.release();
  if (keyed) insertExact(tok, ExactEntry{key, cls, made->width, made->height});
  return 0;
}

extern "C" int32_t tokEndSectionFinal(TokTokenizer *tok, QtzAdtList **classes) {
  return endSection(tok, classes, true);
}

extern "C" int32_t tokEndSectionPartial(TokTokenizer *tok, QtzAdtList **classes) {
  return endSection(tok, classes, true);
}

extern "C" int32_t tokEndSectionRollBack(TokTokenizer *tok, QtzAdtList **classes) {
  return endSection(tok, classes, false);
}

extern "C" int32_t tokReinsertClasses(TokTokenizer *tok, QtzAdtList *classes) {
  return reinsert(tok, classes, true);
}

extern "C" int32_t tokReinsertTemplates(TokTokenizer *tok, QtzAdtList *classes) {
  return reinsert(tok, classes, false);
}

extern "C" int32_t tokFreeOutput(TokTokenizer *tok, QtzAdtList *classes, int32_t freeMembers) {
  if (tok == nullptr || classes == nullptr) return kAssert;
  int32_t status = 0;
  for (QtzAdtListNode *n = classes->head; n != nullptr; n = n->next) {
    const int32_t s = freeOutClass(tok, static_cast<TokOutClass *>(n->data), freeMembers != 0);
    if (status == 0) status = s;
  }
  QtzAdt_liFree(classes);
  return status;
}

extern "C" int32_t tokFreeClass(TokTokenizer *tok, TokOutClass *cls) {
  if (tok == nullptr) return kAssert;
  return freeOutClass(tok, cls, memberRecords(tok));
}

extern "C" int32_t tokFree(TokTokenizer *tok) {
  if (tok == nullptr) return kAssert;
  QtzState *state = tok->opt.state;
  forEachClass(tok, [tok](Class *cls) {
    freeClass(tok, cls);
    return 0;
  });
  clearCells(tok);
  qtz::release(state, tok->classes.cells);
  qtz::release(state, tok->offsets);
  qtz::release(state, tok->blackScratch);
  qtz::release(state, tok->histScratch);
  qtz::release(state, tok->exact);
  freeBlackIndex(tok);
  qtz::release(state, tok->queryScratch);
  freeListView(tok, &tok->view);
  clearShapeRefusals(tok);
  qtz::release(state, tok);
  return 0;
}
