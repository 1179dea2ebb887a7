// Scaling operations that take work blocks and intermediate images of their own (the
// one-axis and 16x enlargements of an expansion to a reference's size, the weight and column
// tables and 4-bit scratch rows of bilinear rescaling, the plan of nearest-neighbour rescaling, the
// 4-bit interpolation tables of resolution conversion, the work buffer of a two-step rank
// reduction, the intermediate images of a grey cascade), run with every allocation failing in turn:
// each failed run answers no-memory and leaves the caller's pointer null, the run that succeeds
// gives the pixels of an undisturbed run, and nothing leaks (the fixture checks the books at the
// end).
#include <functional>
#include <string>

#include "pxl_expand.h"
#include "pxl_image.h"
#include "pxl_reduce.h"
#include "pxl_reduce_gray.h"
#include "pxl_rescale.h"
#include "pxl_resconv.h"
#include "testkit_context.h"
#include "testkit_image.h"
#include "testkit_pixels.h"

namespace {

struct ScaleCase {
  const char *name;
  int width, height, depth;  // the source
  int refWidth, refHeight;   // a bilevel reference of all ones (expansions), or 0 x 0
  std::function<int32_t(PxlContext *, Pixr *src, Pixr *ref, Pixr **out)> run;
};

int32_t toReference(PxlContext *c, Pixr *s, Pixr *r, Pixr **o) {
  return pxlExpandBinaryToSize(c, r, s, o);
}
int32_t bilinearTo70x19(PxlContext *c, Pixr *s, Pixr *, Pixr **o) {
  return pxlRescaleImageBilinear(c, s, 70, 19, o);
}
int32_t nearestTo70x19(PxlContext *c, Pixr *s, Pixr *, Pixr **o) {
  return pxlRescaleImage(c, s, 70, 19, o);
}
// Resolution conversion of a 4-bit source from `from` to 300 dpi.
template <int32_t from>
int32_t to300(PxlContext *c, Pixr *s, Pixr *, Pixr **o) {
  return pxlConvertResolution(c, s, from, 300, o);
}

const ScaleCase kScaleCases[] = {
    {"expand 2x to size", 25, 15, 1, 50, 30, toReference},
    {"expand one axis then 16x", 10, 10, 1, 320, 160, toReference},
    {"bilinear 8-bit", 45, 31, 8, 0, 0, bilinearTo70x19},
    {"bilinear 4-bit", 45, 31, 4, 0, 0, bilinearTo70x19},
    {"nearest 4-bit", 45, 31, 4, 0, 0, nearestTo70x19},
    {"resolution 3/2 4-bit", 40, 22, 4, 0, 0, to300<200>},
    {"resolution 2x 4-bit", 40, 22, 4, 0, 0, to300<150>},
    {"rank by 4, two steps", 90, 70, 1, 0, 0,
     [](PxlContext *c, Pixr *s, Pixr *, Pixr **o) { return pxlReduceRankBy4(c, s, 2, 3, o); }},
    {"grey cascade", 90, 70, 8, 0, 0,
     [](PxlContext *c, Pixr *s, Pixr *, Pixr **o) {
       return pxlReduceGrayCascade(c, s, 3, PXL_GRAY_MIN, PXL_GRAY_MAX, PXL_GRAY_MIN, 0, o);
     }},
};

class ScaleAllocation : public norvtest::ContextTest {
 protected:
  // A w x h image of the given depth with pixel values value(x, y); null for 0 x 0.
  template <typename Value>
  Pixr *made(int w, int h, int depth, Value value) {
    Pixr *p = nullptr;
    if (w == 0) return p;
    EXPECT_EQ(0, pxlCreateImage(ctx, w, h, depth, 300 << 16, 300 << 16, 32, &p));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) norvtest::setPixel(p, x, y, value(x, y));
    return p;
  }
};

bool sameContent(const Pixr *a, const Pixr *b) {
  if (a->width != b->width || a->height != b->height || a->depth != b->depth) return false;
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x)
      if (norvtest::pixel(a, x, y) != norvtest::pixel(b, x, y)) return false;
  return true;
}

TEST_P(ScaleAllocation, EveryFailedAllocationLeavesNoOutputAndNoBlock) {
  for (const ScaleCase &k : kScaleCases) {
    SCOPED_TRACE(k.name);
    norvtest::OwnedImage src(ctx, made(k.width, k.height, k.depth, [&](int x, int y) {
                               return norvtest::pattern(x, y, k.depth);
                             }));
    norvtest::OwnedImage ref(ctx, made(k.refWidth, k.refHeight, 1, [](int, int) { return 1u; }));
    norvtest::OwnedImage expected(ctx);
    ASSERT_EQ(0, k.run(ctx, src.pix, ref.pix, &expected.pix));
    const int failed = norvtest::failAtEveryAllocation(tr, PXL_ERR_NO_MEMORY, [&] {
      norvtest::OwnedImage out(ctx);
      const int32_t status = k.run(ctx, src.pix, ref.pix, &out.pix);
      if (status != 0) {
        EXPECT_EQ(nullptr, out.pix) << "allocation " << tr.allocations;
      } else {
        EXPECT_TRUE(sameContent(expected.pix, out.pix));
      }
      return status;
    });
    EXPECT_GT(failed, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Units, ScaleAllocation, ::testing::Values(0, 1), norvtest::unitName);

}  // namespace
