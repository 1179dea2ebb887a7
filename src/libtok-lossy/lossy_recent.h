// Which classes a token or another class is compared with: only those active recently enough.
// Every class keeps its span of activity, counted in tokens added to the classifier: from the
// token that made it to the last token that joined it (a merge takes the union of the two spans;
// a member split off takes its class's span; a class put back from an earlier section starts
// anew). Two spans meet when each ends no more than kRecentTokens before the other begins. A
// token (its span is the moment it is added) is tried only against the classes whose span meets
// it, and a merge pass compares only the pairs of classes whose spans meet; the others are taken
// as not matching. Once classes can be out of reach, a token that matches none in reach looks
// up the key of its pixels (lossy_exact.cpp) and joins a class of exactly its pixels, at any
// age, when there is one such class; a class found again that way comes back into the
// black-count index when it is next rebuilt (every kRecentTokens / 4 tokens from then on). The
// classes out of reach stay in the class table and go out in the dictionary.
//
// Why: without the bound a token is tried against every class of nearby sizes in the section,
// and a merge pass compares every such pair, so a document of many pages costs in proportion to
// the square of its pages (a 36-page document of real scans took twice the instructions of its
// pages one by one). With it, the classes in reach are those of the last kRecentTokens tokens
// and those still in use, so a document costs in proportion to its pages. A page of up to
// kRecentTokens tokens (300 dpi text pages have 1,500 to 4,500) is classified exactly as
// without the bound. What it costs: a shape last seen more than that many tokens ago (a few
// pages back) and not equal to it pixel for pixel is not found again and makes a new class: the
// 36-page document grows by about half a percent.
#ifndef LOSSY_RECENT_H
#define LOSSY_RECENT_H

#include <cstdint>

#include "lossy_records.h"

namespace tok {

inline constexpr uint32_t kRecentTokens = 4096;

// Whether two spans of activity, each from `born` to `active`, meet.
inline bool spansMeet(uint32_t aBorn, uint32_t aActive, uint32_t bBorn, uint32_t bActive) {
  return uint64_t{aActive} + kRecentTokens >= bBorn && uint64_t{bActive} + kRecentTokens >= aBorn;
}

// Whether the class is in reach of the token being added now.
inline bool inReach(const TokTokenizer *tok, const Class *cls) {
  return spansMeet(cls->born, cls->active, tok->tokensAdded, tok->tokensAdded);
}

inline bool inReach(const Class *a, const Class *b) {
  return spansMeet(a->born, a->active, b->born, b->active);
}

// The class was made, or put back, by the token being added now.
inline void startSpan(const TokTokenizer *tok, Class *cls) {
  cls->born = tok->tokensAdded;
  cls->active = tok->tokensAdded;
}

}  // namespace tok

#endif
