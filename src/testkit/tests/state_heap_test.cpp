// The tracking hooks' books: live bytes and their peak follow allocation, resizing (also a
// failed one) and release, so that a test can bound the memory an operation holds at once. The
// captured stream's length counts what is still in the stream's buffer, as its text does.
#include <gtest/gtest.h>

#include "testkit_state.h"

namespace {

TEST(StateHeap, LiveBytesAndPeakFollowEveryHook) {
  norvtest::resetHeap();
  const QtzAllocTable &hooks = norvtest::kTrackingHooks;
  void *a = hooks.allocate(100);
  void *b = hooks.allocateZeroed(10, 30);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(norvtest::heap.liveBytes, 400);
  a = hooks.resize(a, 1000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(norvtest::heap.liveBytes, 1300);
  norvtest::heap.failAt = norvtest::heap.requests + 1;
  EXPECT_EQ(hooks.resize(b, 5000), nullptr);  // a failed resize keeps the block and its size
  norvtest::heap.failAt = -1;
  EXPECT_EQ(norvtest::heap.liveBytes, 1300);
  hooks.release(a);
  EXPECT_EQ(norvtest::heap.liveBytes, 300);
  EXPECT_EQ(norvtest::heap.peakBytes, 1300);
  hooks.release(b);
  EXPECT_EQ(norvtest::heap.liveBytes, 0);
  EXPECT_TRUE(norvtest::heap.live.empty());
}

// A cap on the live bytes refuses what would pass it, whatever the hook, and nothing else: a
// test bounds what an operation may hold and the operation fails there instead of going on.
TEST(StateHeap, TheCapRefusesRequestsThatWouldPassIt) {
  norvtest::resetHeap();
  norvtest::heap.capBytes = 1000;
  const QtzAllocTable &hooks = norvtest::kTrackingHooks;
  void *a = hooks.allocate(600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hooks.allocate(401), nullptr);
  EXPECT_EQ(hooks.allocateZeroed(401, 1), nullptr);
  void *b = hooks.allocateZeroed(100, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(hooks.resize(a, 601), nullptr);  // the resized block would pass the cap
  a = hooks.resize(a, 500);                  // a smaller one counts its old size back
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(norvtest::heap.liveBytes, 900);
  EXPECT_EQ(norvtest::heap.peakBytes, 1000);
  hooks.release(a);
  hooks.release(b);
  norvtest::resetHeap();
}

TEST(CapturedStream, SizeCountsUnflushedWritesAsTextDoes) {
  norvtest::CapturedStream out;
  EXPECT_EQ(out.size(), 0u);
  std::fputs("Error 1 -- first\n", out.file());
  EXPECT_EQ(out.size(), 17u);
  std::fputs("two", out.file());
  EXPECT_EQ(out.size(), out.text().size());
  EXPECT_EQ(out.text(), "Error 1 -- first\ntwo");
}

}  // namespace
