// The classifier's reach in tokens: a class no token joined in the last 5,120 tokens is no
// longer tried, neither by a token's lookup nor by the section-end merge, unless the token has
// exactly its pixels; up to that age the first class in list order still takes the token. The
// tokens in between are copies of one small block, a class of a size far from the ring's.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "lossy_records.h"
#include "lossy_support.h"

namespace {

using lossytest::Picture;

constexpr int32_t kReach = 5120;  // tokens

// A ring 18 x 22, four pixels thick: large enough for an error budget of a few pixels.
Picture thickRing() {
  Picture p(18, 22);
  for (int32_t y = 0; y < 22; ++y) {
    for (int32_t x = 0; x < 18; ++x) p.set(x, y, x < 4 || x >= 14 || y < 4 || y >= 18);
  }
  return p;
}

// The ring with a pixel more inside, next to its edge: a look-alike of other pixels.
Picture thickRingWith(int32_t x, int32_t y) {
  Picture p = thickRing();
  p.set(x, y, true);
  return p;
}

class Reach : public lossytest::DefaultClassifier {
 protected:
  // A new classifier of the default options, the previous one and its output freed.
  void restart() {
    if (out_ != nullptr) tokFreeOutput(tok_, out_, 1);
    out_ = nullptr;
    tokFree(tok_);
    tok_ = nullptr;
    TokOptions options = lossytest::defaultOptions(state_);
    ASSERT_EQ(tokInit(&options, &tok_), 0);
  }
  void add(const Picture &p, uintptr_t user) {
    const TokInputToken t = lossytest::tokenFrom(state_, p, user);
    ASSERT_EQ(tokAddToken(tok_, &t), 0);
  }
  void addFillers(int32_t n) {
    const Picture block({"###", "###", "###"});
    for (int32_t i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(add(block, kFiller));
  }
  // The users of each output class that holds no filler, in output order; every token added
  // must be in exactly one class.
  std::vector<std::vector<uintptr_t>> ringClasses(int32_t tokens) {
    EXPECT_EQ(tokEndSectionFinal(tok_, &out_), 0);
    std::vector<std::vector<uintptr_t>> rings;
    int32_t members = 0;
    for (const QtzAdtListNode *n = out_ == nullptr ? nullptr : out_->head; n != nullptr;
         n = n->next) {
      const auto *c = static_cast<const TokOutClass *>(n->data);
      std::vector<uintptr_t> users;
      for (const QtzAdtListNode *m = c->members->head; m != nullptr; m = m->next) {
        users.push_back(static_cast<const TokOutMember *>(m->data)->user);
        ++members;
      }
      if (users.front() != kFiller) rings.push_back(users);
    }
    EXPECT_EQ(members, tokens);
    return rings;
  }
  static constexpr uintptr_t kFiller = 99;
};

TEST_F(Reach, AClassIdleForTheReachIsFoundAgainOnlyByItsExactPixels) {
  const int32_t reach = kReach;
  using Users = std::vector<std::vector<uintptr_t>>;
  struct Case {
    const char *name;
    int32_t fillers;  // tokens between the first ring and the second
    Picture second;   // the second ring (user 2)
    Users expected;   // the ring classes, their members' users
  };
  const Case cases[] = {
      {"a look-alike at the last token in reach joins", reach - 1, thickRingWith(4, 4), {{1, 2}}},
      {"a look-alike one token later makes a class of its own, not merged",
       reach,
       thickRingWith(4, 4),
       {{1}, {2}}},
      {"the same pixels join at any age", 2 * reach, thickRing(), {{1, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(add(thickRing(), 1));
    ASSERT_NO_FATAL_FAILURE(addFillers(c.fillers));
    ASSERT_NO_FATAL_FAILURE(add(c.second, 2));
    EXPECT_EQ(ringClasses(c.fillers + 2), c.expected);
  }
}

TEST_F(Reach, ATokenTakesTheFirstClassInReach) {
  // Ring 1 goes out of reach; look-alike 2 makes a class of its own, and look-alike 3, which
  // ring 1 would take first, joins 2. Without the fillers 2 and 3 join 1 in turn.
  const int32_t reach = kReach;
  for (const int32_t fillers : {0, reach}) {
    SCOPED_TRACE(fillers);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(add(thickRing(), 1));
    ASSERT_NO_FATAL_FAILURE(addFillers(fillers));
    ASSERT_NO_FATAL_FAILURE(add(thickRingWith(4, 4), 2));
    ASSERT_NO_FATAL_FAILURE(add(thickRingWith(13, 17), 3));
    const std::vector<std::vector<uintptr_t>> expected =
        fillers == 0 ? std::vector<std::vector<uintptr_t>>{{1, 2, 3}}
                     : std::vector<std::vector<uintptr_t>>{{1}, {2, 3}};
    EXPECT_EQ(ringClasses(fillers + 3), expected);
  }
}

TEST_F(Reach, ALookAlikeJoinedAgainKeepsItsClassInReach) {
  // Each look-alike joins before the class has been idle for the reach, so one class takes
  // them all although the last comes three reaches after the first.
  const int32_t reach = kReach;
  ASSERT_NO_FATAL_FAILURE(add(thickRing(), 1));
  std::vector<uintptr_t> users{1};
  int32_t tokens = 1;
  for (uintptr_t u = 2; u <= 4; ++u) {
    ASSERT_NO_FATAL_FAILURE(addFillers(reach - 1));
    ASSERT_NO_FATAL_FAILURE(add(u % 2 == 0 ? thickRingWith(4, 4) : thickRingWith(13, 17), u));
    users.push_back(u);
    tokens += reach;
  }
  EXPECT_EQ(ringClasses(tokens), std::vector<std::vector<uintptr_t>>{users});
}

}  // namespace
