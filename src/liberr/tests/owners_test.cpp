// The base libraries' owner: what it gives back, to which context, and when (scope end, reset,
// put, move), what release() hands over, and a function written with owners and early returns
// that leaks nothing when any of its allocations fails. The growable array: growth by half,
// a failed growth that changes nothing, the size limit, and the shrunk hand-over.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "qtz_owners_internal.h"
#include "testkit_state.h"

namespace {

using norvtest::heap;

struct Freed {
  const int *context;
  int *held;
};
std::vector<Freed> freedLog;

void freeWithContext(const int *context, int *held) {
  freedLog.push_back({context, held});
}
int32_t freeAlone(int *held) {
  freedLog.push_back({nullptr, held});
  return 0;  // a result of the free function is dropped
}

using WithContext = qtz::Owner<int, freeWithContext, const int>;
using Alone = qtz::Owner<int, freeAlone>;

class OwnerTest : public testing::Test {
 protected:
  void SetUp() override { freedLog.clear(); }

 public:
  int a_ = 1, b_ = 2, c_ = 3;
  const int context_ = 7, otherContext_ = 8;
};

TEST_F(OwnerTest, GivesBackWhatItHoldsOnceThroughItsContext) {
  struct Case {
    const char *name;
    void (*steps)(OwnerTest &);
    std::vector<int *> (*freed)(OwnerTest &);
  };
  const Case cases[] = {
      {"scope end", [](OwnerTest &t) { WithContext o(&t.context_, &t.a_); },
       [](OwnerTest &t) { return std::vector<int *>{&t.a_}; }},
      {"empty owner", [](OwnerTest &t) { WithContext o(&t.context_); },
       [](OwnerTest &) { return std::vector<int *>{}; }},
      {"release",
       [](OwnerTest &t) {
         WithContext o(&t.context_, &t.a_);
         EXPECT_EQ(o.release(), &t.a_);
         EXPECT_FALSE(o);
       },
       [](OwnerTest &) { return std::vector<int *>{}; }},
      {"reset then scope end",
       [](OwnerTest &t) {
         WithContext o(&t.context_, &t.a_);
         o.reset(&t.b_);
         EXPECT_EQ(o.get(), &t.b_);
       },
       [](OwnerTest &t) {
         return std::vector<int *>{&t.a_, &t.b_};
       }},
      {"put gives back the old pointer first",
       [](OwnerTest &t) {
         WithContext o(&t.context_, &t.a_);
         int **slot = o.put();
         EXPECT_EQ(*slot, nullptr);
         *slot = &t.b_;
       },
       [](OwnerTest &t) {
         return std::vector<int *>{&t.a_, &t.b_};
       }},
      {"move construction",
       [](OwnerTest &t) {
         WithContext from(&t.context_, &t.a_);
         WithContext to(std::move(from));
         EXPECT_EQ(from.get(), nullptr);
         EXPECT_EQ(to.get(), &t.a_);
         from.reset(&t.b_);  // a moved-from owner is usable again
       },
       // to goes first (declared last), from then gives back its new pointer
       [](OwnerTest &t) {
         return std::vector<int *>{&t.a_, &t.b_};
       }},
      {"move assignment gives back the target's pointer",
       [](OwnerTest &t) {
         WithContext from(&t.context_, &t.a_);
         WithContext to(&t.context_, &t.c_);
         to = std::move(from);
         EXPECT_EQ(freedLog.size(), 1U);
         EXPECT_EQ(to.get(), &t.a_);
       },
       [](OwnerTest &t) {
         return std::vector<int *>{&t.c_, &t.a_};
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freedLog.clear();
    c.steps(*this);
    std::vector<int *> freed;
    for (const Freed &f : freedLog) {
      EXPECT_EQ(f.context, &context_);
      freed.push_back(f.held);
    }
    EXPECT_EQ(freed, c.freed(*this));
  }
}

TEST_F(OwnerTest, MovedOwnerFreesThroughTheContextItCameWith) {
  {
    WithContext from(&otherContext_, &a_);
    WithContext to(&context_, &b_);
    to = std::move(from);
  }
  ASSERT_EQ(freedLog.size(), 2U);
  EXPECT_EQ(freedLog[0].context, &context_);  // b_ went back with its own owner's context
  EXPECT_EQ(freedLog[0].held, &b_);
  EXPECT_EQ(freedLog[1].context, &otherContext_);
  EXPECT_EQ(freedLog[1].held, &a_);
}

TEST_F(OwnerTest, OwnerWithoutContextCallsTheFreeFunctionAlone) {
  {
    Alone o(&a_);
    Alone moved(std::move(o));
  }
  ASSERT_EQ(freedLog.size(), 1U);
  EXPECT_EQ(freedLog[0].held, &a_);
}

class OwnedBlockTest : public norvtest::TrackedStateTest {};

// Three blocks, each held by an owner; any failure returns at once, success hands all three to
// the caller in one record.
struct Three {
  uint8_t *a, *b, *c;
};
int32_t makeThree(QtzState *state, Three *out) {
  qtz::OwnedBlock<uint8_t> a(state, static_cast<uint8_t *>(qtz::allocate(state, 16)));
  if (!a) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  qtz::OwnedBlock<uint8_t> b(state, static_cast<uint8_t *>(qtz::allocate(state, 32)));
  if (!b) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  qtz::OwnedBlock<uint8_t> c(state);
  c.reset(static_cast<uint8_t *>(qtz::allocate(state, 64)));
  if (!c) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  *out = Three{a.release(), b.release(), c.release()};
  return 0;
}

TEST_F(OwnedBlockTest, FailureAtEveryAllocationLeavesNothingAndSuccessHandsAllOver) {
  const long attempts = norvtest::failEachRequest([&](long) {
    Three three{};
    const size_t liveBefore = heap.live.size();
    const int32_t status = makeThree(state_, &three);
    if (status != 0) {
      EXPECT_EQ(status, QTZ_ERR_NO_MEMORY);
      EXPECT_EQ(three.a, nullptr);
      return false;
    }
    // Handed over: the three blocks outlive the function's owners until the caller frees them.
    EXPECT_EQ(heap.live.size(), liveBefore + 3);
    EXPECT_TRUE(heap.live.count(three.a) && heap.live.count(three.b) && heap.live.count(three.c));
    qtz::OwnedBlock<uint8_t> a(state_, three.a), b(state_, three.b), c(state_, three.c);
    return true;
  });
  EXPECT_EQ(attempts, 4);
}

using GrowableArrayTest = OwnedBlockTest;

TEST_F(GrowableArrayTest, GrowsByHalfKeepingEveryElementAndHandsOverShrunk) {
  std::vector<int32_t> capacities;
  {
    qtz::GrowableArray<int32_t> array(state_);
    ASSERT_TRUE(array.reserve(2));
    int32_t capacity = 2;
    for (int32_t i = 0; i < 40; ++i) {
      if (i == capacity) {
        capacity += capacity / 2 > 1 ? capacity / 2 : 1;  // the model of the growth
        capacities.push_back(capacity);
      }
      int32_t *slot = array.nextSlot();
      ASSERT_NE(slot, nullptr);
      *slot = 7 * i;
      array.keepNextSlot();
    }
    EXPECT_EQ(heap.sizes.back(), capacities.back() * sizeof(int32_t));
    int32_t *kept = array.release();
    EXPECT_EQ(heap.sizes.back(), 40 * sizeof(int32_t));  // shrunk to the elements
    EXPECT_EQ(array.size(), 0);
    ASSERT_NE(kept, nullptr);
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(kept[i], 7 * i) << i;
    qtz::release(state_, kept);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{3, 4, 6, 9, 13, 19, 28, 42}));
}

TEST_F(GrowableArrayTest, FailedGrowthChangesNothingAndUnkeptSlotsAreNotCounted) {
  qtz::GrowableArray<int64_t> array(state_);
  ASSERT_TRUE(array.reserve(2));
  for (int64_t v : {11, 22}) {
    *array.nextSlot() = v;
    array.keepNextSlot();
  }
  heap.failAt = heap.requests + 1;
  EXPECT_EQ(array.nextSlot(), nullptr);
  heap.failAt = -1;
  ASSERT_EQ(array.size(), 2);
  EXPECT_EQ(array.data()[0], 11);
  EXPECT_EQ(array.data()[1], 22);
  *array.nextSlot() = 33;  // written but not kept: not handed over
  EXPECT_EQ(array.size(), 2);
  const size_t live = heap.live.size();
  {
    qtz::GrowableArray<int64_t> empty(state_);
    ASSERT_TRUE(empty.reserve(5));
    EXPECT_EQ(empty.release(), nullptr);  // nothing to hand over: the block is freed
  }
  EXPECT_EQ(heap.live.size(), live);
}

TEST_F(GrowableArrayTest, SizesPastTheLimitAreRefusedWithoutARequest) {
  struct Case {
    const char *name;
    int32_t capacity;  // of 8-byte elements
    bool grows;
  };
  const Case cases[] = {
      {"well inside", 1000, true},
      {"growth would pass 2^31 bytes", INT32_MAX / 8 - 10, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qtz::OwnedBlock<int64_t> block(state_, static_cast<int64_t *>(qtz::allocate(state_, 8)));
    int64_t *items = block.get();
    int32_t capacity = c.capacity;
    const long requests = heap.requests;
    const bool grown = qtz::growByHalf(state_, items, capacity);
    EXPECT_EQ(grown, c.grows);
    EXPECT_EQ(heap.requests - requests, c.grows ? 1 : 0);
    EXPECT_EQ(capacity, c.grows ? c.capacity + c.capacity / 2 : c.capacity);
    block.release();
    block.reset(items);
  }
  qtz::GrowableArray<int64_t> array(state_);
  const long requests = heap.requests;
  EXPECT_FALSE(array.reserve(INT32_MAX / 8 + 1));
  EXPECT_EQ(heap.requests, requests);
}

}  // namespace
