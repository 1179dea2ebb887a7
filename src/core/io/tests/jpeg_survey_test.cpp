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

#include <jerror.h>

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
  bool outOfProgression;  // libjpeg warned of a scan out of its frame's progression
};

void jumpBack(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Errors *>(cinfo->err)->jump, 1);
}

void noteProgression(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_BOGUS_PROGRESSION)
    reinterpret_cast<Errors *>(cinfo->err)->outOfProgression = true;
}

// What libjpeg's decoder sees of a stream: the frame, and the scans it sets up (up to the end of
// the image, the data, or an error) with the work they come to as the survey counts it.
struct Seen {
  bool header = false;
  uint32_t width = 0, height = 0;
  int components = 0;
  bool progressive = false, arithmetic = false;
  int64_t scans = 0, work = 0, baseline = 0;
};

// The blocks of every component of the frame whose header libjpeg has read.
int64_t frameBlocks(const jpeg_decompress_struct &c) {
  int64_t blocks = 0;
  for (int i = 0; i < c.num_components; ++i)
    blocks += int64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks;
  return blocks;
}

// The work of the scan libjpeg has just set up (its blocks, as libjpeg counts them, weighed by
// the kind of scan it decodes, a repeat where libjpeg warned that it is out of the frame's
// progression), added to *seen; with the frame's output for the first.
void countScan(const jpeg_decompress_struct &c, Errors *errors, Seen *seen) {
  if (seen->scans++ == 0) seen->work += pxl::jpegOutputWork(frameBlocks(c));
  seen->work += pxl::jpegScanWork(int64_t{c.MCUs_per_row} * c.MCU_rows_in_scan * c.blocks_in_MCU,
                                  {.progressive = c.progressive_mode != 0,
                                   .arithmetic = c.arith_code != 0,
                                   .ss = c.Ss,
                                   .se = c.Se,
                                   .ah = c.Ah,
                                   .al = c.Al,
                                   .repeat = errors->outOfProgression});
  errors->outOfProgression = false;
}

// No object with a destructor lives in this frame while libjpeg runs.
void libjpegWalk(const Bytes &jpeg, Seen *seen) {
  jpeg_decompress_struct c;
  Errors errors;
  c.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jumpBack;
  errors.mgr.emit_message = noteProgression;
  errors.outOfProgression = false;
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
  seen->baseline = pxl::jpegBaselineWork(frameBlocks(c));
  c.buffered_image = TRUE;
  jpeg_start_decompress(&c);
  countScan(c, &errors, seen);
  for (;;) {
    const int got = jpeg_consume_input(&c);
    if (got == JPEG_REACHED_EOI || got == JPEG_SUSPENDED) break;
    if (got == JPEG_REACHED_SOS) countScan(c, &errors, seen);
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
  EXPECT_EQ(survey.baseline, seen.baseline);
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

// A scan repeated hundreds of times: each repeat is a few bytes and a pass over every block, out
// of the frame's progression (libjpeg warns of it; an arithmetic-coded one is weighed at its
// dense figure).
TEST(JpegSurvey, CountsEveryRepeatOfAScan) {
  const struct {
    const char *name;
    JpegCoding coding;
    int scans;
  } cases[] = {
      {"libjpeg's progressive script", {.kind = JpegKind::YCbCr, .progressive = true}, 600},
      {"arithmetic-coded refinements",
       {.kind = JpegKind::YCbCr,
        .arithmetic = true,
        .scans = norvtest::scriptEndingInRefinement(3)},
       40},
      {"arithmetic-coded small scans",
       {.kind = JpegKind::Grey, .arithmetic = true, .scans = norvtest::scriptOfSmallLastScans(1)},
       100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = norvtest::withRepeatedLastScan(
        norvtest::encodeJpeg(picture(203, 131, c.coding.kind), 203, 131, c.coding), c.scans);
    expectSurveyAsLibjpeg(jpeg);
    pxl::JpegSurvey survey;
    ASSERT_TRUE(pxl::surveyJpeg(jpeg.data(), jpeg.size(), &survey));
    EXPECT_EQ(survey.scans, c.scans);
  }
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
  // With restart markers, libjpeg passes a marker below the frame markers inside a scan's data by
  // looking for the next restart marker, and decodes the scans after it.
  const Bytes restarted = norvtest::encodeJpeg(picture(203, 131, JpegKind::YCbCr), 203, 131,
                                               JpegKind::YCbCr, true, 85, 1);
  const size_t firstRestart = markerAt(restarted, 0xD0, markerAt(restarted, 0xDA));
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
      {"a marker below the frames inside a restart interval",
       inserted(restarted, firstRestart - 1, {0xFF, 0x02})},
      {"a marker below the frames inside the data of a stream without restarts",
       inserted(progressive, markerAt(progressive, 0xDA, firstScan) - 1, {0xFF, 0x02})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expectSurveyAsLibjpeg(c.jpeg);
  }
}

// The offset of the header byte `offset` bytes into the scan header of the n-th scan (0 first).
size_t scanByte(const Bytes &jpeg, int n, size_t offset) {
  size_t at = markerAt(jpeg, 0xDA);
  for (int i = 0; i < n; ++i) at = markerAt(jpeg, 0xDA, at);
  return at + offset;
}

Bytes withByte(Bytes jpeg, size_t at, uint8_t value) {
  jpeg[at] = value;
  return jpeg;
}

// Segments and markers that libjpeg skips, takes or fails at, ahead of the frame header or
// between scans of a progressive stream: it skips an APPn, COM or DNL segment by its length less
// its length field, nothing when that is 0 or 1 (its length field alone), and goes on decoding
// every scan after it.
TEST(JpegSurvey, WalksMarkersAsLibjpegDoes) {
  const Bytes progressive =
      norvtest::encodeJpeg(picture(203, 131, JpegKind::YCbCr), 203, 131, JpegKind::YCbCr, true);
  const Bytes baseline =
      norvtest::encodeJpeg(picture(203, 131, JpegKind::YCbCr), 203, 131, JpegKind::YCbCr, false);
  const size_t frame = markerAt(progressive, 0xC2);
  const size_t thirdScan = scanByte(progressive, 2, 0);
  const struct {
    const char *name;
    Bytes segment;
  } segments[] = {
      {"COM of length 0", {0xFF, 0xFE, 0x00, 0x00}},
      {"COM of length 1", {0xFF, 0xFE, 0x00, 0x01}},
      {"COM of length 2", {0xFF, 0xFE, 0x00, 0x02}},
      {"COM of length 5", {0xFF, 0xFE, 0x00, 0x05, 0xFF, 0xD9, 0x00}},
      {"APP0 of length 0", {0xFF, 0xE0, 0x00, 0x00}},
      {"APP1 of length 1", {0xFF, 0xE1, 0x00, 0x01}},
      {"APP14 of length 0", {0xFF, 0xEE, 0x00, 0x00}},
      {"DNL of length 0", {0xFF, 0xDC, 0x00, 0x00}},
      {"a restart marker", {0xFF, 0xD3}},
      {"TEM", {0xFF, 0x01}},
      {"a stuffed zero", {0xFF, 0x00}},
      {"fill bytes and a COM of length 0", {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00}},
      {"DQT of no tables", {0xFF, 0xDB, 0x00, 0x02}},
      {"DQT of a table cut short", {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01}},
      {"DQT of a fifth table", {0xFF, 0xDB, 0x00, 0x43, 0x04}},
      {"DHT of no tables", {0xFF, 0xC4, 0x00, 0x02}},
      {"DHT of length 1", {0xFF, 0xC4, 0x00, 0x01}},
      {"DRI of length 5", {0xFF, 0xDD, 0x00, 0x05, 0x00, 0x01, 0x00}},
      {"DAC of no tables", {0xFF, 0xCC, 0x00, 0x02}},
      {"DAC of length 3", {0xFF, 0xCC, 0x00, 0x03, 0x00}},
      {"DAC of a DC table whose L passes U", {0xFF, 0xCC, 0x00, 0x04, 0x00, 0x1F}},
      {"JPG0, which libjpeg does not know", {0xFF, 0xF0, 0x00, 0x02}},
      {"a reserved marker", {0xFF, 0x02, 0x00, 0x02}},
      {"a second SOI", {0xFF, 0xD8}},
  };
  for (const auto &c : segments) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("ahead of the frame header");
      expectSurveyAsLibjpeg(inserted(progressive, frame, c.segment));
    }
    {
      SCOPED_TRACE("ahead of the third scan");
      expectSurveyAsLibjpeg(inserted(progressive, thirdScan, c.segment));
    }
  }
  const size_t firstComponents = scanByte(progressive, 0, 5);
  const struct {
    const char *name;
    Bytes jpeg;
  } streams[] = {
      {"a second scan of a sequential frame whose first held every component",
       norvtest::withRepeatedLastScan(baseline, 3)},
      {"a scan of one component twice",
       withByte(progressive, firstComponents + 2, progressive[firstComponents])},
      {"a scan listing its components out of the frame's order",
       withByte(withByte(progressive, firstComponents, progressive[firstComponents + 2]),
                firstComponents + 2, progressive[firstComponents])},
      {"a precision of 12 bits", withByte(progressive, frame + 4, 12)},
      {"a lossless frame", withByte(progressive, frame + 1, 0xC3)},
      {"a progression of Al 14", withByte(progressive, scanByte(progressive, 1, 9), 0x0E)},
      {"a DC scan of Se 1", withByte(progressive, scanByte(progressive, 0, 12), 1)},
  };
  for (const auto &c : streams) {
    SCOPED_TRACE(c.name);
    expectSurveyAsLibjpeg(c.jpeg);
  }
}

}  // namespace
