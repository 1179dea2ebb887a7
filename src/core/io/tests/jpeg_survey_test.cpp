// The JPEG stream survey against libjpeg's own walk of the same streams (its decoder in
// buffered-image mode, which stops at every scan header and sets up the scan's blocks): the
// frame's size, components and coding, the scans a decoder sees and the blocks each codes, for
// streams of every coding libjpeg writes (baseline, progressive, arithmetic, a scan per
// component, restart markers, scan scripts of a few dozen scans, a scan repeated hundreds of
// times), damaged ones (cut short, garbage and fill bytes between segments, data after the end of
// the image, a scan of a component the frame lacks) and streams that are no JPEG at all.
#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "pxl_jpeg_survey.h"
#include "testkit_jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;
using norvtest::JpegCoding;
using norvtest::JpegKind;

struct Errors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jumpBack(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Errors *>(cinfo->err)->jump, 1);
}

void quiet(j_common_ptr, int) {}

// What libjpeg's decoder sees of a stream: the frame, and the scans it sets up (up to the end of
// the image, the data, or an error) with the work they come to as the survey counts it.
struct Seen {
  bool header = false;
  uint32_t width = 0, height = 0;
  int components = 0;
  bool progressive = false, arithmetic = false;
  int64_t scans = 0, work = 0;
};

// The blocks of the scan libjpeg has just set up, added to *seen.
void countScan(const jpeg_decompress_struct &c, Seen *seen) {
  ++seen->scans;
  seen->work += int64_t{c.MCUs_per_row} * c.MCU_rows_in_scan * c.blocks_in_MCU + pxl::kJpegScanWork;
}

// No object with a destructor lives in this frame while libjpeg runs.
void libjpegWalk(const Bytes &jpeg, Seen *seen) {
  jpeg_decompress_struct c;
  Errors errors;
  c.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jumpBack;
  errors.mgr.emit_message = quiet;
  jpeg_create_decompress(&c);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&c);
    return;
  }
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  seen->header = true;
  seen->width = c.image_width;
  seen->height = c.image_height;
  seen->components = c.num_components;
  seen->progressive = c.progressive_mode;
  seen->arithmetic = c.arith_code;
  c.buffered_image = TRUE;
  jpeg_start_decompress(&c);
  countScan(c, seen);
  for (;;) {
    const int got = jpeg_consume_input(&c);
    if (got == JPEG_REACHED_EOI || got == JPEG_SUSPENDED) break;
    if (got == JPEG_REACHED_SOS) countScan(c, seen);
  }
  jpeg_destroy_decompress(&c);
}

void expectSurveyAsLibjpeg(const Bytes &jpeg) {
  ASSERT_FALSE(jpeg.empty());
  Seen seen;
  libjpegWalk(jpeg, &seen);
  pxl::JpegSurvey survey;
  ASSERT_EQ(pxl::surveyJpeg(jpeg.data(), jpeg.size(), &survey), seen.header);
  if (!seen.header) return;
  EXPECT_EQ(survey.width, seen.width);
  EXPECT_EQ(survey.height, seen.height);
  EXPECT_EQ(survey.components, seen.components);
  EXPECT_EQ(survey.progressive, seen.progressive);
  EXPECT_EQ(survey.arithmetic, seen.arithmetic);
  EXPECT_EQ(survey.scans, seen.scans);
  EXPECT_EQ(survey.work, seen.work);
}

Bytes picture(int width, int height, JpegKind kind) {
  return norvtest::testPicture(width, height, kind == JpegKind::Grey ? 1 : 3, 3);
}

TEST(JpegSurvey, CountsWhatLibjpegDecodesInEveryCoding) {
  struct Case {
    const char *name;
    int width, height;
    JpegCoding coding;
  } cases[] = {
      {"grey baseline", 203, 131, {.kind = JpegKind::Grey}},
      {"YCbCr 2 x 2 baseline", 203, 131, {.kind = JpegKind::YCbCr}},
      {"three components unsubsampled", 203, 131, {.kind = JpegKind::Raw}},
      {"one pixel", 1, 1, {.kind = JpegKind::YCbCr}},
      {"a side of 17 and 33", 17, 33, {.kind = JpegKind::YCbCr, .progressive = true}},
      {"grey progressive", 203, 131, {.kind = JpegKind::Grey, .progressive = true}},
      {"YCbCr progressive", 203, 131, {.kind = JpegKind::YCbCr, .progressive = true}},
      {"arithmetic", 203, 131, {.kind = JpegKind::YCbCr, .arithmetic = true}},
      {"arithmetic progressive",
       203,
       131,
       {.kind = JpegKind::Grey, .progressive = true, .arithmetic = true}},
      {"restart markers after every row of blocks",
       203,
       131,
       {.kind = JpegKind::YCbCr, .restartRows = 1}},
      {"a scan per component",
       203,
       131,
       {.kind = JpegKind::Raw,
        .scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}}}},
      {"35 scans",
       203,
       131,
       {.kind = JpegKind::YCbCr, .scans = norvtest::scriptOfDozensOfScans(3)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectSurveyAsLibjpeg(norvtest::encodeJpeg(picture(c.width, c.height, c.coding.kind), c.width,
                                               c.height, c.coding));
  }
}

// A scan repeated hundreds of times: each repeat is a few bytes and a pass over every block.
TEST(JpegSurvey, CountsEveryRepeatOfAScan) {
  const Bytes jpeg = norvtest::withRepeatedLastScan(
      norvtest::encodeJpeg(picture(203, 131, JpegKind::YCbCr), 203, 131, JpegKind::YCbCr, true),
      600);
  expectSurveyAsLibjpeg(jpeg);
  pxl::JpegSurvey survey;
  ASSERT_TRUE(pxl::surveyJpeg(jpeg.data(), jpeg.size(), &survey));
  EXPECT_EQ(survey.scans, 600);
}

// Where a stream's end of image (0xFF 0xD9) is, from its end.
size_t endOfImage(const Bytes &jpeg) {
  return jpeg.size() - 2;
}

// The offset of the marker of the given code after `from`.
size_t markerAt(const Bytes &jpeg, uint8_t code, size_t from = 1) {
  for (size_t at = from + 1; at + 1 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] == code) return at;
  return jpeg.size();
}

Bytes inserted(Bytes jpeg, size_t at, const Bytes &bytes) {
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
  return jpeg;
}

TEST(JpegSurvey, CountsDamagedStreamsAsLibjpegDecodesThem) {
  const Bytes progressive =
      norvtest::encodeJpeg(picture(203, 131, JpegKind::YCbCr), 203, 131, JpegKind::YCbCr, true);
  const size_t firstScan = markerAt(progressive, 0xDA);
  const size_t frame = markerAt(progressive, 0xC2);
  Bytes missingComponent = progressive;
  missingComponent[markerAt(progressive, 0xDA, firstScan) + 5] = 9;  // the second scan's component
  Bytes empty = progressive;
  empty[frame + 5] = empty[frame + 6] = 0;  // no rows
  Bytes badSampling = progressive;
  badSampling[frame + 11] = 0x51;  // five columns of the first component to an MCU
  const struct {
    const char *name;
    Bytes jpeg;
  } cases[] = {
      {"cut short inside its third scan",
       Bytes(progressive.begin(),
             progressive.begin() + static_cast<std::ptrdiff_t>(progressive.size() * 3 / 10))},
      {"cut short inside its frame header",
       Bytes(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(frame + 6))},
      {"garbage before its first scan", inserted(progressive, firstScan, {1, 2, 3, 0xFF, 0, 7})},
      {"fill bytes before its first scan", inserted(progressive, firstScan, {0xFF, 0xFF, 0xFF})},
      {"a scan after its end of image",
       inserted(
           progressive, endOfImage(progressive) + 2,
           Bytes(progressive.begin() + static_cast<std::ptrdiff_t>(firstScan), progressive.end()))},
      {"a scan of a component the frame lacks", missingComponent},
      {"a frame of no rows", empty},
      {"sampling factors past 4", badSampling},
      {"no start of image", Bytes(progressive.begin() + 2, progressive.end())},
      {"a scan before the frame",
       inserted(
           Bytes(progressive.begin(), progressive.begin() + 2), 2,
           Bytes(progressive.begin() + static_cast<std::ptrdiff_t>(firstScan), progressive.end()))},
      {"nothing but the start of image", Bytes(progressive.begin(), progressive.begin() + 2)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expectSurveyAsLibjpeg(c.jpeg);
  }
}

}  // namespace
