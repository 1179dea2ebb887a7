// The judging of JPEG data by libjpeg's whole account of their decoding: data lost from a
// damaged point to their end (cut short, even by the last byte of their codes, an end of image
// inside the scan, also in a restart interval that no later restart marker follows, and in a
// progressive scan or in arithmetic coding; a later scan that never came, progressive or of one
// component) against data whose damage loses nothing or is followed by a resynchronisation at a
// restart marker (no end of image after the last codes, padding after the end of image, bytes of
// no meaning before a marker, a restart marker met early inside an interval); tables given
// apart, as a TIFF JPEGTables field holds them, and data libjpeg gives up on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "jpegloss.h"
#include "testkit_jpeg.h"
#include "testkit_jpeg_recode.h"

namespace {

using JpegBytes = std::vector<uint8_t>;
using pxl::JpegVerdict;

constexpr int kJudgedWidth = 64, kJudgedHeight = 48;

// A grey page of gradients and strokes, coded with libjpeg's defaults.
JpegBytes judgedGreyStream() {
  JpegBytes samples(size_t{kJudgedWidth} * kJudgedHeight);
  for (int y = 0; y < kJudgedHeight; ++y)
    for (int x = 0; x < kJudgedWidth; ++x)
      samples[size_t(y) * kJudgedWidth + x] =
          (x / 3 + y / 5) % 7 == 0 ? 30 : uint8_t(160 + (x + y) % 90);
  return jpegtest::referenceEncode(samples, kJudgedWidth, kJudgedHeight, 1, 75, 0, false);
}

// The offset of the last marker `code` in the stream.
size_t lastJpegMarker(const JpegBytes &stream, uint8_t code) {
  for (size_t i = stream.size() - 1; i-- > 0;)
    if (stream[i] == 0xFF && stream[i + 1] == code) return i;
  ADD_FAILURE() << "no marker " << int(code);
  return 0;
}

// The offset of the first marker `code` (0xFF, code) at or after `from`.
size_t jpegMarkerAt(const JpegBytes &stream, uint8_t code, size_t from = 0) {
  for (size_t i = from; i + 1 < stream.size(); ++i)
    if (stream[i] == 0xFF && stream[i + 1] == code) return i;
  ADD_FAILURE() << "no marker " << int(code);
  return stream.size();
}

// The stream with `bytes` written over it at `at`, or put in there (insert).
JpegBytes withBytes(JpegBytes stream, size_t at, const JpegBytes &bytes, bool insert = false) {
  if (insert)
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
  else
    std::copy(bytes.begin(), bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(at));
  return stream;
}

JpegBytes cutTo(JpegBytes stream, size_t size) {
  stream.resize(size);
  return stream;
}

constexpr uint8_t kMarkerSos = 0xDA, kMarkerEoi = 0xD9, kMarkerSof0 = 0xC0, kMarkerRst0 = 0xD0;

TEST(JpegLoss, VerdictsByTheWholeAccountOfTheDecoding) {
  const JpegBytes plain = judgedGreyStream();
  ASSERT_FALSE(plain.empty());
  // A restart marker after every MCU row: six intervals, RST0 to RST4 between them.
  const JpegBytes restarts = norvtest::recodedJpeg({}, plain, 1, false);
  const JpegBytes progressive = norvtest::recodedJpeg({}, plain, 0, true);
  // Three components, one scan each; and a grey page in arithmetic coding.
  const JpegBytes byComponent = norvtest::encodeJpegComponentScans(
      norvtest::testPicture(kJudgedWidth, kJudgedHeight, 3, 7), kJudgedWidth, kJudgedHeight);
  const JpegBytes arithmetic = norvtest::encodeJpeg(
      norvtest::testPicture(kJudgedWidth, kJudgedHeight, 1, 7), kJudgedWidth, kJudgedHeight,
      norvtest::JpegCoding{.kind = norvtest::JpegKind::Grey, .arithmetic = true});
  ASSERT_FALSE(restarts.empty());
  ASSERT_FALSE(progressive.empty());
  ASSERT_FALSE(byComponent.empty());
  ASSERT_FALSE(arithmetic.empty());
  const size_t scan = jpegMarkerAt(plain, kMarkerSos), end = plain.size();
  const size_t rst1 = jpegMarkerAt(restarts, kMarkerRst0 + 1),
               rst2 = jpegMarkerAt(restarts, kMarkerRst0 + 2);
  const size_t rst4 = jpegMarkerAt(restarts, kMarkerRst0 + 4), last = restarts.size() - 2;
  const JpegBytes endOfImage = {0xFF, kMarkerEoi};
  struct Case {
    const char *name;
    JpegBytes data;
    JpegVerdict verdict;
  };
  const Case cases[] = {
      {"whole", plain, JpegVerdict::kWhole},
      {"padding after the end of image", withBytes(plain, end, JpegBytes(40, 0), true),
       JpegVerdict::kWhole},
      {"bytes of no meaning before the start of scan",
       withBytes(plain, scan, {0x12, 0x34, 0x56}, true), JpegVerdict::kWhole},
      {"cut to two thirds", cutTo(plain, end * 2 / 3), JpegVerdict::kLostToEnd},
      // libjpeg meets the end while its last MCUs still decode from the bytes it read ahead.
      {"no end of image", cutTo(plain, end - 2), JpegVerdict::kWhole},
      {"no end of image, nor the last byte of the codes", cutTo(plain, end - 3),
       JpegVerdict::kLostToEnd},
      {"restart markers, no end of image", cutTo(restarts, restarts.size() - 2),
       JpegVerdict::kWhole},
      {"restart markers, cut after the last restart marker", cutTo(restarts, rst4 + 2),
       JpegVerdict::kLostToEnd},
      {"progressive, no end of image", cutTo(progressive, progressive.size() - 2),
       JpegVerdict::kWhole},
      {"progressive, cut before the last scan",
       cutTo(progressive, lastJpegMarker(progressive, kMarkerSos)), JpegVerdict::kLostToEnd},
      {"a scan per component, no end of image", cutTo(byComponent, byComponent.size() - 2),
       JpegVerdict::kWhole},
      {"a scan per component, cut before the last scan",
       cutTo(byComponent, lastJpegMarker(byComponent, kMarkerSos)), JpegVerdict::kLostToEnd},
      {"a scan per component, whole", byComponent, JpegVerdict::kWhole},
      {"arithmetic coding, whole", arithmetic, JpegVerdict::kWhole},
      {"arithmetic coding, cut to two thirds", cutTo(arithmetic, arithmetic.size() * 2 / 3),
       JpegVerdict::kLostToEnd},
      {"an end of image inside the scan", withBytes(plain, (scan + end) / 2, endOfImage),
       JpegVerdict::kLostToEnd},
      {"restart markers, whole", restarts, JpegVerdict::kWhole},
      // The decoder meets RST2 inside the third interval, resumes after it, and meets RST2 again
      // where RST3 belongs: it scans on to RST3 and goes on from there.
      {"restart markers, one met early inside an interval",
       withBytes(restarts, (rst1 + rst2) / 2, {0xFF, kMarkerRst0 + 2}), JpegVerdict::kWhole},
      {"restart markers, an end of image inside an interval",
       withBytes(restarts, (rst1 + rst2) / 2, endOfImage), JpegVerdict::kLostToEnd},
      {"restart markers, an end of image inside the last interval",
       withBytes(restarts, (rst4 + last) / 2 + 2, endOfImage), JpegVerdict::kLostToEnd},
      {"progressive, whole", progressive, JpegVerdict::kWhole},
      {"progressive, cut to two thirds", cutTo(progressive, progressive.size() * 2 / 3),
       JpegVerdict::kLostToEnd},
      {"no JPEG data", JpegBytes(200, 0x5A), JpegVerdict::kUndecodable},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(pxl::judgeJpegData(nullptr, 0, k.data.data(), k.data.size()), k.verdict);
  }

  // Tables given apart: the quantisation tables in a tables-only stream, the frame without them.
  const size_t frame = jpegMarkerAt(plain, kMarkerSof0);
  JpegBytes tables(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(frame));
  tables.insert(tables.end(), endOfImage.begin(), endOfImage.end());
  JpegBytes data = {0xFF, 0xD8};
  data.insert(data.end(), plain.begin() + static_cast<std::ptrdiff_t>(frame), plain.end());
  EXPECT_EQ(pxl::judgeJpegData(tables.data(), tables.size(), data.data(), data.size()),
            JpegVerdict::kWhole);
  EXPECT_EQ(pxl::judgeJpegData(nullptr, 0, data.data(), data.size()), JpegVerdict::kUndecodable);
}

}  // namespace
