// Which classes a token or another class is compared with: only those active near it. Every
// class keeps its last activity, counted in tokens added to the classifier: the token that made
// it or last joined it (a merge keeps the later of the two; a member split off takes its
// class's; a class handed out at a section end keeps its own when it is put back). A token (its
// activity is the moment it is added) is tried only against the classes active in the last
// kRecentTokens tokens, and a merge pass compares only the pairs of classes whose last
// activities lie no more than kRecentTokens apart; the others are taken as not matching. Once
// classes can be out of reach, a token that matches none in reach looks up the key of its
// pixels (lossy_exact.cpp) and joins a class of exactly its pixels, at any age, when there is
// one such class; a class found again that way comes back into the black-count index when it
// is next rebuilt (every kRecentTokens / 4 tokens from then on). The classes out of reach stay
// in the class table and go out in the dictionary.
//
// Why: without the bound a token is tried against every class of nearby sizes in the section,
// and a merge pass compares every such pair, so a document of many pages costs in proportion to
// the square of its pages (a 36-page document of real scans took twice the instructions of its
// pages one by one). With it, the classes in reach are those of the last kRecentTokens tokens,
// so a document costs in proportion to its pages. A page of up to kRecentTokens tokens (300 dpi
// text pages and scans have 1,500 to 4,700) is classified exactly as without the bound. What it
// costs: a shape last seen more than that many tokens ago (a few pages back) and not equal to it
// pixel for pixel is not found again and makes a new class: a 36-page document of real scans
// grows by about 0.6 %, a 100-page one that repeats them by about 1 %.
#ifndef LOSSY_RECENT_H
#define LOSSY_RECENT_H

#include <cstdint>

#include "lossy_records.h"

namespace tok {

inline constexpr uint32_t kRecentTokens = 5120;

// Whether two last activities lie within the reach of each other.
inline bool activeNear(uint32_t a, uint32_t b) {
  return (a > b ? a - b : b - a) <= kRecentTokens;
}

// Whether the class is in reach of the token being added now.
inline bool inReach(const TokTokenizer *tok, const Class *cls) {
  return activeNear(cls->active, tok->tokensAdded);
}

inline bool inReach(const Class *a, const Class *b) {
  return activeNear(a->active, b->active);
}

}  // namespace tok

#endif
