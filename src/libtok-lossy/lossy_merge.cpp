// Merging classes at a section end: the merge of one class into another (frozen and
// carried-over classes keep their representative and class word), merge passes over the
// class table (same cell, then the cells of nearby sizes from the size offset table) with
// their three modes, relocation of classes whose representative changed size, and the
// refinement that a section end runs (passes, templates, member checks, repeated passes
// while the class count falls, or the caller's hook instead of the repetition).
//
// Pairs of classes both unchanged since the previous pass of mode 0 are not compared again, nor
// pairs of two settled classes (in place, with the representative they have, before the first
// pass of mode 0 of the running refinement compared its pairs: their comparison would give the
// same answer), nor a pair that the lookup of the newer class's token refused while both classes
// kept the representatives they have (the lookup tested the older class against that token; with
// the roles swapped unless the lookup refused that pair by the shape test alone); with the exact
// settings a pass compares nothing when no two classes have the same pixel key. Only pairs whose
// spans of activity meet are compared (lossy_recent.h): the cost of a section stays in
// proportion to its tokens. A class is compared only with the classes whose black count it can
// reach, taken from a view of the list sorted by kind (settled, unchanged, probed: the kinds a
// class may not be compared with are left out whole), black count and activity, and handed out
// in list order 64 at a time, so every merge is the one the walk over the whole list makes; a
// class with many of them has them screened by the view's slices (lossy_slices.cpp), which
// leave out only pairs that fail every trial shift. A merge that places new classes (a frozen
// class splitting off misfits) ends the view: the walk goes on over the lists from where it was.
// A failed merge stops the pass; its status is reported through the state's error sink.
#include <algorithm>
#include <bit>

#include "lossy_recent.h"
#include "lossy_records.h"
#include "qtz_adt_owner_internal.h"

namespace tok {

namespace {

int32_t memberCount(const Class *cls) {
  return cls->members->count;
}

void freeRecordOnly(TokTokenizer *tok, Class *cls) {
  qtz::poolGive<kClassPool>(tok->opt.state, cls);
}

// A takes over frozen B's accumulator (with A's counts added) and representative; A's members
// move into B's frame and B's members join them.
int32_t takeOverFrozen(TokTokenizer *tok, Class *a, Class *b, int32_t x, int32_t y) {
  const int32_t status = mergeAccumulators(tok, b->acc, b->members, a->acc, a->members, -x, -y);
  if (status != 0) return status;
  freeAccumulator(tok, a->acc);
  a->acc = b->acc;
  if ((a->flags & kOwnsTemplate) != 0) freeToken(tok, a->rep);
  a->rep = b->rep;
  stampClass(tok, a);
  shiftMembers(a->members, -x, -y);
  return QtzAdt_liApp(a->members, b->members);
}

// B merges into A, B's representative at (x, y) from A's. B's record is freed on success.
int32_t mergeInto(TokTokenizer *tok, Class *a, Class *b, int32_t x, int32_t y) {
  int32_t status = ensureAccumulator(tok, a);
  if (status != 0) return status;
  const bool aFrozen = (a->flags & kFrozen) != 0;
  const bool bFrozen = (b->flags & kFrozen) != 0;

  if (aFrozen && (b->flags & kCarried) != 0) {
    // A carried-over B keeps its representative, flags and class word.
    if (b->acc == nullptr || a->classWord != 0) return kAssert;
    status = takeOverFrozen(tok, a, b, x, y);
    if (status != 0) return status;
    a->flags = b->flags & ~kChecked;
    a->classWord = b->classWord;
    freeRecordOnly(tok, b);
    return 0;
  }

  if (!aFrozen && bFrozen) {
    if (b->acc == nullptr || (b->flags & kOwnsTemplate) == 0 || a->classWord != 0) {
      return kAssert;
    }
    status = takeOverFrozen(tok, a, b, x, y);
    if (status != 0) return status;
    a->flags = (a->flags & (kOwnsTemplate | kChecked | kCarried)) | kOwnsTemplate |
               (b->flags & (kFull | kCarried | kUnchanged | kSeen));
    a->flags &= ~kTemplateCurrent;
    a->classWord = b->classWord;
    freeRecordOnly(tok, b);
    status = freezeClass(tok, a, true);
    if (status != 0) return status;
    a->flags &= ~kChecked;
    return 0;
  }

  // A frozen with an ordinary B, or neither frozen: B's members join A's frame.
  if (b->acc != nullptr) {
    if (aFrozen && bFrozen) {
      for (QtzAdtListNode *n = b->members->head; n != nullptr; n = n->next) {
        if (static_cast<Token *>(n->data)->bitmap != nullptr) return kAssert;
      }
    }
    status = mergeAccumulators(tok, a->acc, a->members, b->acc, b->members, x, y);
    if (status != 0) return status;
    if (a->acc->count >= tok->opt.accumulateLimit || (b->flags & kFull) != 0) a->flags |= kFull;
    if ((a->flags & kOwnsTemplate) != 0) a->flags &= ~kTemplateCurrent;
    shiftMembers(b->members, x, y);
    if (aFrozen) {
      for (QtzAdtListNode *n = b->members->head; n != nullptr; n = n->next) {
        dropBitmap(tok, static_cast<Token *>(n->data));
      }
    }
    if ((b->flags & kOwnsTemplate) != 0) freeToken(tok, b->rep);
    status = QtzAdt_liApp(a->members, b->members);
    if (status != 0) return status;
    freeAccumulator(tok, b->acc);
    freeRecordOnly(tok, b);
  } else {
    if (memberCount(b) != 1) return kAssert;
    Token *m = static_cast<Token *>(b->members->head->data);
    if (m->x != 0 || m->y != 0) return kAssert;
    status = addMember(tok, a, m, x, y);
    if (status != 0) return status;
    if (b->rep != m && (b->flags & kOwnsTemplate) != 0) freeToken(tok, b->rep);
    freeEmptyClass(tok, b);
  }
  if (!aFrozen) {
    const int32_t limit = tok->opt.freezeCount;
    if (limit > 0 && memberCount(a) >= limit) {
      status = freezeClass(tok, a, true);
      if (status != 0) return status;
    }
  }
  a->flags &= ~kChecked;
  return 0;
}

// Whether a pass of this mode compares two classes of these flags and member counts. The flags
// first: in the later passes most pairs are of two unchanged classes.
bool admitted(int mode, uint32_t aFlags, int32_t aMembers, uint32_t bFlags, int32_t bMembers) {
  if ((aFlags & kUnchanged) != 0 && (bFlags & kUnchanged) != 0) return false;
  const bool singles = aMembers == 1 && bMembers == 1;
  if (mode == 1 && singles) return false;
  return mode != 2 || singles;
}

// Two settled classes were compared by an earlier pass of this refinement, as they are.
bool admits(const TokTokenizer *tok, int mode, const Class *a, const Class *b) {
  if (settled(tok, a) && settled(tok, b)) return false;
  return admitted(mode, a->flags, memberCount(a), b->flags, memberCount(b));
}

// What the skip of a pair reads of each class: its stamp, flags and representative's size.
struct Side {
  uint32_t stamp;
  uint32_t flags;
  int32_t width;
  int32_t height;
};

// A class without a representative is never skipped: its test reports the fault.
Side sideOf(const Class *cls) {
  if (cls->rep == nullptr) return Side{cls->stamp, cls->flags & ~kProbed, 0, 0};
  return Side{cls->stamp, cls->flags, cls->rep->width, cls->rep->height};
}

// Whether a token of the looker's size, when looked up, tested the classes of the other's size.
bool looksAt(const TokTokenizer *tok, const Side &looker, const Side &other) {
  for (int32_t e = 0; e < tok->offsetCount; ++e) {
    if (int64_t{looker.width} + tok->offsets[e][0] == other.width &&
        int64_t{looker.height} + tok->offsets[e][1] == other.height) {
      return true;
    }
  }
  return false;
}

// Whether the test of A against B was made, with the same bitmaps, when the newer of the two
// was made from a token and refused, so that it would be refused again. A class stamped before
// a probed class was in the cell of its representative's size, as it is now, when the probed
// class's token was looked up (a class moved to another cell takes a new stamp), so the lookup
// tested it if it looks at that cell. The lookup tested (older, token): the pair as it is when
// B is the probed one; with A probed, the roles are swapped, which refuses the pair as well when
// every trial shift has its opposite and the lookup did not refuse it by shapesAgree alone.
bool refusedBefore(TokTokenizer *tok, const Side &a, const Side &b) {
  if ((b.flags & kProbed) != 0 && a.stamp < b.stamp) return looksAt(tok, b, a);
  if ((a.flags & kProbed) != 0 && tok->pairedShifts && b.stamp < a.stamp && looksAt(tok, a, b)) {
    return !refusedByShape(tok, b.stamp, a.stamp);
  }
  return false;
}

// Compares A with B and merges B into A when they match; *merged tells. Pairs of two classes
// carried over, or out of each other's reach, are not put to the bitmap test. `trial`: the
// pair's first trial shift without errors when the screen found it (hausMatchAtTrial), else -1.
int32_t tryMerge(TokTokenizer *tok, Class *a, Class *b, bool *merged, int32_t trial = -1) {
  *merged = false;
  if ((a->flags & b->flags & kCarried) != 0 || !inReach(a, b)) return 0;
  if (a->rep == nullptr || b->rep == nullptr || a->rep->bitmap == nullptr ||
      b->rep->bitmap == nullptr) {
    return kAssert;
  }
  int32_t dx = 0, dy = 0;
  const bool match = trial >= 0 ? hausMatchAtTrial(*a->rep, *b->rep, trial, &dx, &dy, tok)
                                : hausMatch(*a->rep, *b->rep, &dx, &dy, tok);
  if (!match) return 0;
  hausBestShift(*a->rep, *b->rep, &dx, &dy, tok);
  const uint32_t active = std::max(a->active, b->active);
  const int32_t status = mergeInto(tok, a, b, dx, dy);
  if (status != 0) return status;
  a->active = active;
  *merged = true;
  --tok->classCount;
  return 0;
}

// A against the classes of a list from node bn on, in list order; a class merged away leaves
// the list at once.
int32_t walkRest(TokTokenizer *tok, int mode, Class *a, QtzAdtListNode *bn) {
  while (bn != nullptr) {
    Class *b = static_cast<Class *>(bn->data);
    if (!admits(tok, mode, a, b) || refusedBefore(tok, sideOf(a), sideOf(b))) {
      bn = bn->next;
      continue;
    }
    bool merged = false;
    int32_t status = tryMerge(tok, a, b, &merged);
    if (status != 0) return status;
    if (merged) {
      status = QtzAdt_liRemAndNext(bn, &bn);
      if (status != 0) return status;
    } else {
      bn = bn->next;
    }
  }
  return 0;
}

// The classes of `first` from node an on, each against every class of `second`, or, when
// `second` is null, against every later class of `first`.
int32_t walkPlain(TokTokenizer *tok, int mode, QtzAdtListNode *an, QtzAdtList *second) {
  for (; an != nullptr; an = an->next) {
    Class *a = static_cast<Class *>(an->data);
    if (mode == 2 && memberCount(a) != 1) continue;
    const int32_t status = walkRest(tok, mode, a, second == nullptr ? an->next : second->head);
    if (status != 0) return status;
  }
  return 0;
}

// Lists this short are walked whole: the window would save less than it costs.
constexpr int32_t kWindowMinClasses = 16;

// A pass's walk over the view of one list of B classes, those of cell (width, height), the list
// of the A classes or another.
struct WindowWalk {
  TokTokenizer *tok;
  int mode;
  ListView *view;
  int32_t width;
  int32_t height;
  bool sameList;
};

// The kinds of B classes (ViewKind) that the pass may compare with A: those the pair's skips
// (admitted, refusedBefore) would not all refuse. Not two settled classes, nor two unchanged
// ones; and, within one list, no probed class after a probed A: probed classes keep the stamp of
// their placement, which appended them to the list, so in list order they are in stamp order,
// and every one after A was looked up with A in place (the offset (0, 0) looks at their own
// cell), as refusedBefore finds (unless the clock stopped at its last stamp).
uint32_t kindsFor(const WindowWalk &w, const Class &a) {
  uint32_t kinds = 0;
  const bool aProbed = (a.flags & kProbed) != 0 && w.tok->clock < UINT32_MAX;
  for (uint32_t kind = 0; kind < kKinds; ++kind) {
    if ((kind & kKindSettled) != 0 && settled(w.tok, &a)) continue;
    if ((kind & kKindUnchanged) != 0 && (a.flags & kUnchanged) != 0) continue;
    if ((kind & kKindProbed) != 0 && aProbed && w.sameList) continue;
    kinds |= 1U << kind;
  }
  return kinds;
}

// Takes the marks of group k of the view (orders 64 k to 64 k + 63) and keeps those of the
// classes the pass compares A with.
uint64_t admittedGroup(WindowWalk &w, const Class &a, const Side &aSide, int32_t k) {
  ListView &v = *w.view;
  uint64_t admittedOnes = 0;
  for (uint64_t m = v.marks[k]; m != 0; m &= m - 1) {
    const int32_t j = std::countr_zero(m);
    const ViewEntry &e = v.entries[64 * k + j];
    if (admitted(w.mode, a.flags, memberCount(&a), e.flags, e.members) &&
        !refusedBefore(w.tok, aSide, Side{e.stamp, e.flags, e.width, e.height})) {
      admittedOnes |= uint64_t{1} << j;
    }
  }
  v.marks[k] = 0;
  return admittedOnes;
}

// The first class of the view from order `from` on that A's window marks, the pass admits and
// that merges into A, in list order (-1: none). The screen's view slices leave out of each group
// of many candidates those that fail every trial shift: they count as tested.
// A's screen of the view's slices, kept over A's walk while A keeps its representative (a
// class given another takes a new stamp): its query is made once.
struct WalkScreen {
  Screen screen;
  uint32_t stamp;  // A's when the query was made
};

int32_t firstMerge(WindowWalk &w, Class *a, int32_t from, WalkScreen &ws, int32_t *merged) {
  ListView &v = *w.view;
  *merged = -1;
  const Side aSide = sideOf(a);
  // The classes marked (some not admitted) decide for the screen.
  int64_t marked = 0;
  for (int32_t k = from / 64; 64 * k < v.count; ++k) marked += std::popcount(v.marks[k]);
  Screen &screen = ws.screen;
  if (screen.prepared && ws.stamp != a->stamp) screen.prepared = false;
  ws.stamp = a->stamp;
  screen.on = marked >= screenCost(w.tok, *a->rep) && slicesDecide(w.tok, *a->rep);
  auto getSlices = [&w](const Slices **out) {
    return viewSlices(w.tok, *w.view, w.width, w.height, out);
  };
  for (int32_t k = from / 64; 64 * k < v.count; ++k) {
    const uint64_t candidates = admittedGroup(w, *a, aSide, k);
    uint64_t kept = candidates;
    int32_t status =
        screenCandidates(w.tok, *a->rep, true, screen, getSlices, k, candidates, &kept);
    if (status != 0) return status;
    // The pairs screened out that tryMerge would have put to the test: the window holds only
    // classes in reach of A, and B is as the view took it; not two carried-over classes.
    uint64_t screenedOut = candidates & ~kept;
    for (uint64_t m = screenedOut; m != 0 && (a->flags & kCarried) != 0; m &= m - 1) {
      const int32_t j = std::countr_zero(m);
      if ((v.entries[64 * k + j].flags & kCarried) != 0) screenedOut &= ~(uint64_t{1} << j);
    }
    for (uint64_t m = kept; m != 0; m &= m - 1) {
      const int32_t j = std::countr_zero(m);
      bool done = false;
      status =
          tryMerge(w.tok, a, v.entries[64 * k + j].cls, &done, screenedTrial(w.tok, screen, j));
      if (status != 0) return status;
      if (done) {
        countScreened(w.tok, screenedOut, j);  // those before it
        *merged = 64 * k + j;
        return 0;
      }
    }
    countScreened(w.tok, screenedOut, 64);
  }
  return 0;
}

// A against the view's classes from order `from` on, those its black count can reach, in list
// order. After a merge A has changed, so its window is taken again. *rest: the node to go on
// from plainly after a merge that placed new classes (*plain set).
int32_t walkWindow(WindowWalk &w, Class *a, int32_t from, bool *plain, QtzAdtListNode **rest) {
  ListView &v = *w.view;
  WalkScreen ws{{false, false, nullptr, 0}, 0};
  for (;;) {
    if (a->rep == nullptr || a->rep->bitmap == nullptr) return kAssert;
    const Bitmap &ab = *a->rep->bitmap;
    const int64_t reach = blackReach(ab);
    markWindow(v, from, ab.black - reach, ab.black + reach, *a, kindsFor(w, *a));
    const int64_t placed = w.tok->placements;
    int32_t o = -1;
    int32_t status = firstMerge(w, a, from, ws, &o);
    if (status != 0 || o < 0) return status;
    ViewEntry &e = v.entries[o];
    QtzAdtListNode *next = e.node->next;
    status = QtzAdt_liRem(e.node);
    if (status != 0) return status;
    e.cls = nullptr;
    clearMarks(v, o + 1);
    if (w.tok->placements != placed) {
      *plain = true;
      *rest = next;
      return 0;
    }
    from = o + 1;
  }
}

// Every class of `first` against every class of `second`, or, when `second` is null, against
// every later class of `first`, in list order; the B classes are those of cell (bWidth,
// bHeight). A class merged away leaves its list at once. Only the pairs whose black counts the
// first class can reach are compared: no other can merge.
int32_t compareLists(TokTokenizer *tok, int mode, QtzAdtList *first, QtzAdtList *second,
                     int32_t bWidth, int32_t bHeight) {
  QtzAdtList *bList = second == nullptr ? first : second;
  if (bList->count < kWindowMinClasses) return walkPlain(tok, mode, first->head, second);
  int32_t status = viewList(tok, bList, &tok->view);
  if (status != 0) return status;
  WindowWalk w{tok, mode, &tok->view, bWidth, bHeight, second == nullptr};
  const int32_t n = tok->view.count;
  // With one list, A walks the view itself: the classes merged away are gone from both.
  int32_t k = 0;
  QtzAdtListNode *an = second == nullptr ? nullptr : first->head;
  for (;;) {
    Class *a = nullptr;
    if (second == nullptr) {
      while (k < n && tok->view.entries[k].cls == nullptr) ++k;
      if (k == n) return 0;
      a = tok->view.entries[k].cls;
      an = tok->view.entries[k].node;
      ++k;
    } else {
      if (an == nullptr) return 0;
      a = static_cast<Class *>(an->data);
    }
    if (mode != 2 || memberCount(a) == 1) {
      bool plain = false;
      QtzAdtListNode *rest = nullptr;
      status = walkWindow(w, a, second == nullptr ? k : 0, &plain, &rest);
      if (status == 0 && plain) status = walkRest(tok, mode, a, rest);
      if (status != 0 || plain)
        return status != 0 ? status : walkPlain(tok, mode, an->next, second);
    }
    if (second != nullptr) an = an->next;
  }
}

}  // namespace

int32_t relocateClasses(TokTokenizer *tok, int mode) {
  qtz::OwnedList moving;
  int32_t status = QtzAdt_liNew(moving.put(), tok->opt.state);
  if (status != 0) return status;
  QtzAdtList *held = moving.get();
  status = forEachCell(tok->classes, [mode, held](int32_t x, int32_t y, QtzAdtList *list) {
    int32_t s = 0;
    QtzAdtListNode *n = list->head;
    while (n != nullptr && s == 0) {
      Class *cls = static_cast<Class *>(n->data);
      if (mode == 0) {
        if ((cls->flags & kSeen) != 0) cls->flags |= kUnchanged;
        cls->flags |= kSeen;
      }
      if (cls->rep->width == x && cls->rep->height == y) {
        n = n->next;
        continue;
      }
      cls->flags &= ~kUnchanged;
      s = QtzAdt_liAdd(held, cls, nullptr);
      if (s == 0) s = QtzAdt_liRemAndNext(n, &n);
    }
    return s;
  });
  for (QtzAdtListNode *n = moving->head; n != nullptr && status == 0; n = n->next) {
    status = placeClass(tok, static_cast<Class *>(n->data));
  }
  return status;
}

namespace {

// The pairs of a pass: every cell with itself, then with the cells of the size offsets.
int32_t compareCells(TokTokenizer *tok, int mode) {
  TokClassTable &t = tok->classes;
  int32_t status = forEachCell(t, [tok, mode](int32_t w, int32_t h, QtzAdtList *list) {
    return compareLists(tok, mode, list, nullptr, w, h);
  });
  for (int32_t e = 1; e < tok->offsetCount && status == 0; ++e) {
    const int32_t dw = tok->offsets[e][0], dh = tok->offsets[e][1];
    status = forEachCell(t, [tok, mode, &t, dw, dh](int32_t w, int32_t h, QtzAdtList *first) {
      if (first->count == 0) return 0;
      QtzAdtList *second = cellAt(t, int64_t{w} + dw, int64_t{h} + dh);
      if (second == nullptr || first == second || second->count == 0) return 0;
      return compareLists(tok, mode, first, second, w + dw, h + dh);
    });
  }
  return status;
}

}  // namespace

int32_t mergePass(TokTokenizer *tok, int mode) {
  int32_t status = relocateClasses(tok, mode);
  // With the exact settings only classes of equal pixels can merge.
  bool possible = true;
  if (status == 0 && exactSettings(tok)) status = exactMergePossible(tok, &possible);
  // The classes in place now are settled once this pass has compared them.
  const uint32_t settling = tok->clock == UINT32_MAX ? UINT32_MAX : tok->clock + 1;
  if (status == 0 && possible) status = compareCells(tok, mode);
  if (status != 0) return qtz::report(tok->opt.state, status);
  if (mode == 0 && possible && tok->settledBefore == 0) tok->settledBefore = settling;
  return 0;
}

namespace {

int32_t refineSteps(TokTokenizer *tok) {
  auto update = [tok](Class *cls) { return updateRepresentative(tok, cls); };
  auto verify = [tok](Class *cls) { return verifyMembers(tok, cls); };
  int32_t status = buildOffsetTable(tok);
  if (status == 0) status = mergePass(tok, 0);
  if (status == 0) status = forEachClass(tok, update);
  if (status == 0) status = forEachClass(tok, verify);
  if (status == 0) status = forEachClass(tok, update);
  if (status == 0) status = mergePass(tok, 1);
  if (status == 0) status = mergePass(tok, 2);
  if (status != 0) return status;
  if (tok->opt.endSectionHook != nullptr) {
    status = relocateClasses(tok, 0);
    if (status != 0) return status;
    forEachClass(tok, [](Class *cls) {
      cls->flags &= kFrozen | kFull | kOwnsTemplate | kCarried;
      return 0;
    });
    return tok->opt.endSectionHook(&tok->classes, tok, tok->opt.hookUserData);
  }
  int32_t before = 0;
  do {
    before = tok->classCount;
    status = mergePass(tok, 0);
    if (status == 0) status = forEachClass(tok, update);
    if (status != 0) return status;
  } while (tok->classCount < before);
  return mergePass(tok, 0);
}

}  // namespace

int32_t refine(TokTokenizer *tok) {
  tok->settledBefore = 0;
  const int32_t status = refineSteps(tok);
  tok->settledBefore = 0;
  return status;
}

}  // namespace tok
