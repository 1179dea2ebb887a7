// Kept trial codings of generic regions: a region written with the box and pixels of a kept
// coding finds its code; one whose pixels changed after the coding (a pixel drawn into it, one
// cleared), or in another box, finds none and is coded from its pixels; bits past the width
// and the rows' stride do not matter; of two codings of one box the one of the same pixels is
// found. A coding takes over the block its rows were drawn in when the rows fill it (whole-word
// rows), and copies them otherwise. A dropped coding is found no more while the others are, its
// blocks freed with it. A failed allocation keeps nothing, leaves the block with the caller and
// leaks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "enc_kept_codes.h"
#include "qtz_internal.h"
#include "testkit_state.h"

using norvenc::dropKeptCode;
using norvenc::findKeptCode;
using norvenc::keepCode;
using norvenc::KeptBox;

namespace {

class KeptCodesTest : public norvtest::TrackedStateTest {};

// Packed rows of a width and stride with a few black pixels.
struct Rows {
  int32_t width, height, wordsPerRow;
  std::vector<uint32_t> words;
  Rows(int32_t w, int32_t h, int32_t stride)
      : width(w), height(h), wordsPerRow(stride), words(size_t(stride) * size_t(h)) {}
  void set(int32_t x, int32_t y, bool black = true) {
    uint32_t &word = words[size_t(y) * size_t(wordsPerRow) + size_t(x / 32)];
    const uint32_t bit = 0x80000000u >> (x % 32);
    word = black ? word | bit : word & ~bit;
  }
};

Rows marked(int32_t stride) {
  Rows r(70, 5, stride);
  for (const int x : {0, 31, 32, 69}) r.set(x, 2);
  r.set(40, 4);
  return r;
}

TEST_F(KeptCodesTest, FoundOnlyForTheSameBoxAndPixels) {
  norvenc::OwnedKeptCodes kept(state_, nullptr);
  ASSERT_EQ(QtzAdt_liNew(kept.put(), state_), 0);
  const KeptBox box{10, 20, 70, 5};
  const Rows rows = marked(3);
  const std::vector<uint8_t> code = {1, 2, 3, 0xFF, 0xAC};
  ASSERT_EQ(keepCode(state_, kept.get(), box, rows.words.data(), rows.wordsPerRow, code.data(),
                     int32_t(code.size())),
            0);
  struct Case {
    const char *name;
    KeptBox box;
    Rows rows;
    bool found;
  };
  Rows drawnInto = rows, cleared = rows, pastWidth = rows;
  drawnInto.set(5, 0);
  cleared.set(69, 2, false);
  for (int32_t y = 0; y < pastWidth.height; ++y) pastWidth.words[size_t(y) * 3 + 2] |= 0x03FFFFFFu;
  const Case cases[] = {
      {"same", box, rows, true},
      {"wider stride", box, marked(5), true},
      {"bits past the width", box, pastWidth, true},
      {"a pixel drawn into it", box, drawnInto, false},
      {"a pixel cleared", box, cleared, false},
      {"moved right", {11, 20, 70, 5}, rows, false},
      {"moved down", {10, 21, 70, 5}, rows, false},
      {"narrower", {10, 20, 69, 5}, rows, false},
      {"lower", {10, 20, 70, 4}, rows, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int32_t length = -1;
    const uint8_t *found =
        findKeptCode(kept.get(), c.box, c.rows.words.data(), c.rows.wordsPerRow, &length);
    ASSERT_EQ(found != nullptr, c.found);
    if (found == nullptr) continue;
    EXPECT_EQ(std::vector<uint8_t>(found, found + length), code);
  }

  // A second coding of the box with a pixel drawn into it: each pixel set finds its own code.
  const std::vector<uint8_t> second = {9, 8, 0xFF, 0xAC};
  ASSERT_EQ(keepCode(state_, kept.get(), box, drawnInto.words.data(), drawnInto.wordsPerRow,
                     second.data(), int32_t(second.size())),
            0);
  int32_t length = -1;
  const uint8_t *found =
      findKeptCode(kept.get(), box, drawnInto.words.data(), drawnInto.wordsPerRow, &length);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(found, found + length), second);
  found = findKeptCode(kept.get(), box, rows.words.data(), rows.wordsPerRow, &length);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(found, found + length), code);
  EXPECT_EQ(findKeptCode(nullptr, box, rows.words.data(), rows.wordsPerRow, &length), nullptr);
}

// A block of the state's hooks holding the rows.
qtz::OwnedBlock<uint32_t> blockOf(QtzState *state, const Rows &rows) {
  qtz::OwnedBlock<uint32_t> block(
      state, static_cast<uint32_t *>(qtz::allocate(state, rows.words.size() * 4)));
  if (block) std::copy(rows.words.begin(), rows.words.end(), block.get());
  return block;
}

TEST_F(KeptCodesTest, TakesOverTheDrawnBlockOnlyWhenItHoldsTheRows) {
  const uint8_t code[] = {5, 6, 0xFF, 0xAC};
  struct Case {
    const char *name;
    int32_t stride;  // of the drawn rows; 3 words is the width's
    bool blockIsRows, taken;
  };
  const Case cases[] = {
      {"whole-word rows in the block", 3, true, true},
      {"a wider stride", 5, true, false},
      {"rows that are not the block's", 3, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvenc::OwnedKeptCodes kept(state_, nullptr);
    ASSERT_EQ(QtzAdt_liNew(kept.put(), state_), 0);
    const Rows rows = marked(c.stride);
    qtz::OwnedBlock<uint32_t> drawn = blockOf(state_, rows);
    ASSERT_TRUE(drawn);
    uint32_t *block = drawn.get();
    const uint32_t *from = c.blockIsRows ? block : rows.words.data();
    ASSERT_EQ(keepCode(state_, kept.get(), {0, 0, 70, 5}, from, c.stride, code, 4, &drawn), 0);
    EXPECT_EQ(drawn.get() == nullptr, c.taken);
    if (!c.taken) {
      drawn.reset();  // the coding holds a copy: the block may go
    } else {
      block[0] ^= 0x80000000u;  // the block is the coding's: a change in it is seen
    }
    int32_t length = 0;
    const Rows other = marked(3);
    EXPECT_EQ(findKeptCode(kept.get(), {0, 0, 70, 5}, other.words.data(), 3, &length) != nullptr,
              !c.taken);
  }
}

// Three codings of one box (rows taken over, copied, and other pixels copied): each dropped in
// turn is no longer found while the rest are; dropping null, a coding not on the list or one
// dropped before changes nothing. The tracked state finds any block a drop left behind.
TEST_F(KeptCodesTest, DroppedCodingIsFoundNoMore) {
  norvenc::OwnedKeptCodes kept(state_, nullptr);
  ASSERT_EQ(QtzAdt_liNew(kept.put(), state_), 0);
  const KeptBox box{0, 0, 70, 5};
  const Rows rows = marked(3);
  Rows drawnInto = marked(3), cleared = marked(3);
  drawnInto.set(5, 0);
  cleared.set(69, 2, false);
  const Rows *pixels[3] = {&rows, &drawnInto, &cleared};
  const std::vector<uint8_t> codes[3] = {
      {1, 0xFF, 0xAC}, {2, 2, 0xFF, 0xAC}, {3, 3, 3, 0xFF, 0xAC}};
  const void *handles[3] = {};
  qtz::OwnedBlock<uint32_t> drawn = blockOf(state_, rows);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(keepCode(state_, kept.get(), box, drawn.get(), 3, codes[0].data(),
                     int32_t(codes[0].size()), &drawn, &handles[0]),
            0);
  ASSERT_FALSE(drawn);  // taken over: the drop frees it
  for (int i = 1; i < 3; ++i)
    ASSERT_EQ(keepCode(state_, kept.get(), box, pixels[i]->words.data(), 3, codes[i].data(),
                       int32_t(codes[i].size()), nullptr, &handles[i]),
              0);
  auto found = [&](int i) {
    int32_t length = 0;
    const uint8_t *code = findKeptCode(kept.get(), box, pixels[i]->words.data(), 3, &length);
    return code != nullptr && std::vector<uint8_t>(code, code + length) == codes[i];
  };
  int notOnTheList = 0;
  dropKeptCode(state_, kept.get(), nullptr);
  dropKeptCode(state_, kept.get(), &notOnTheList);
  dropKeptCode(state_, nullptr, handles[0]);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(found(i)) << i;
  for (const int dropped : {1, 0, 1, 2}) {
    SCOPED_TRACE(dropped);
    dropKeptCode(state_, kept.get(), handles[dropped]);
    EXPECT_FALSE(found(dropped));
    for (int i = dropped + 1; i < 3; ++i) EXPECT_EQ(found(i), i != 1) << i;
  }
  EXPECT_EQ(kept->count, 0);
}

TEST_F(KeptCodesTest, FailedAllocationsKeepNothing) {
  const Rows rows = marked(3);
  const uint8_t code[] = {7, 0xFF, 0xAC};
  {  // the list node pool's first block stays
    norvenc::OwnedKeptCodes warm(state_, nullptr);
    ASSERT_EQ(QtzAdt_liNew(warm.put(), state_), 0);
    ASSERT_EQ(keepCode(state_, warm.get(), {0, 0, 70, 5}, rows.words.data(), 3, code, 3), 0);
  }
  int refused = 0;
  norvtest::failEachRequest([&](long) {
    norvenc::OwnedKeptCodes kept(state_, nullptr);
    if (QtzAdt_liNew(kept.put(), state_) != 0) return false;
    qtz::OwnedBlock<uint32_t> drawn = blockOf(state_, rows);
    if (!drawn) return false;
    const int32_t status =
        keepCode(state_, kept.get(), {0, 0, 70, 5}, drawn.get(), 3, code, 3, &drawn);
    if (status != 0) {
      ++refused;
      EXPECT_EQ(status, QTZ_ERR_NO_MEMORY);
      EXPECT_EQ(kept->count, 0);
      EXPECT_TRUE(drawn);  // still the caller's
      return false;
    }
    EXPECT_FALSE(drawn);
    int32_t length = 0;
    EXPECT_NE(findKeptCode(kept.get(), {0, 0, 70, 5}, rows.words.data(), 3, &length), nullptr);
    return true;
  });
  EXPECT_GE(refused, 1);
}

}  // namespace
