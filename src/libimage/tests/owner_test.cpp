// The owner of QtzImage records: a record made into it goes back with all its blocks at the
// end of the scope, on put() and on a failed constructor, and release() hands it over whole.
#include "image_test_support.h"
#include "qtz_image_owner_internal.h"

namespace {

using imagetest::heap;
using OwnerTest = imagetest::ImageTest;

TEST_F(OwnerTest, MadeRecordsGoBackUnlessReleased) {
  const size_t before = heap.live.size();
  QtzImage *kept = nullptr;
  {
    qtz::OwnedImage image, spare;
    ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_RGB, 5, 3, image.put()), 0);
    ASSERT_EQ(QtzImage_setComment(image.get(), "comment"), 0);
    ASSERT_GT(heap.live.size(), before);
    // put() frees what it held before the call fills the slot again.
    ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_GREY8, 4, 4, image.put()), 0);
    ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_PACKED, 40, 2, spare.put()), 0);
    kept = spare.release();
    EXPECT_FALSE(spare);
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->hdr.width, 40);
  EXPECT_EQ(QtzImage_free(kept), 0);
  EXPECT_EQ(heap.live.size(), before);
}

TEST_F(OwnerTest, FailedConstructionLeavesTheOwnerEmpty) {
  norvtest::failEachRequest([&](long) {
    qtz::OwnedImage image;
    const int32_t status = QtzImage_newOffset(state_, QTZ_IMAGE_INT16, 9, 7, 2, 3, image.put());
    EXPECT_EQ(status == 0, static_cast<bool>(image));
    return status == 0;
  });
}

}  // namespace
