// What decoding a JPEG stream will cost, read from its markers without decoding anything: the
// frame (size, components and their sampling, coding process) and its scans with the blocks each
// of them codes (ITU-T T.81, B.2 and A.2), weighed by what libjpeg spends on a block in a scan of
// that kind.
//
// Work is counted in sixteenths of a block of a whole baseline decode of a scanned page's picture
// (kJpegBlockWork: Huffman decoding, dequantisation, inverse transform and output; 93 ns of
// processor time on the machine measured, bench/bench_jpeg_scans.cpp, so that a sixteenth is about
// 6 ns). A decoder passes over every block of a scan whatever the scan codes, so a stream of many
// scans costs scans times blocks; a refinement pass also visits every coefficient of its band in
// every block (for its history), and an arithmetic decoder decides every one of them, dense or
// not, and goes on decoding when its data has run out. What a Huffman decoder spends past that
// follows its data (it reads a bit at least for each coefficient it sets, and stops a scan whose
// data has run out), and so does an arithmetic decoder's first pass over a picture of a scanned
// page (a frame of noise coded at quality 100 is many times dearer, beyond what any marker shows).
// Measured a block (frames of 2048 x 2048: a flat one, a scanned page's picture, noise at quality
// 100), and the weight taken, in sixteenths: the pass by itself plus the coefficients of its band
// (n of 64), from the page's picture:
//
//   scan kind               Huffman                  arithmetic
//   sequential              32-93 ns: 12             42-577 ns: 12 + 84
//   DC first                11-22 ns: 4              14-159 ns: 8
//   DC refinement           5-18 ns: 3               6-14 ns: 3
//   AC first, band of n     4-27 ns: 1 + 4 n / 64    11-262 ns: 2 + 43 n / 64
//   AC refinement           28-120 ns: 1 + 20 n / 64 33-109 ns: 2 + 17 n / 64
//   output, a frame block   17 ns: 3, once
//
// (past the page's picture a Huffman-coded frame of noise costs up to 718 ns in its AC first pass
// and 429 ns in a refinement, 58 and 8 bytes of data a block), plus kJpegScanWork for each scan's
// own setup (its tables, the decoder's pass set-up). A progressive scan out of its frame's
// progression (coefficients coded again, or refined from another precision than they hold: a
// repeat, which no writer makes and libjpeg decodes with a warning) may decide coefficients as
// dense as any, and an arithmetic-coded one is weighed at the figure of noise: DC first 159 ns:
// 27; AC first 9.9 us: 2 + 1740 n / 64; AC refinement, measured over successive refinements of
// every coefficient, 1.73 us: 2 + 300 n / 64. libjpeg's progressive script comes to 3.7
// times a baseline decode of the frame, its arithmetic coding to 6.2, and so does arithmetic
// coding in one scan; a scan repeated for each of a frame's blocks to as many times as it is
// repeated. A page's JPEG data may take kJpegWorkRatio times what a baseline decode of its frames
// takes, never more than kMaxJpegWork (enough for 8000 x 8000 pixels of three components coded by
// any of these), and always kJpegWorkFloor (a small frame's scans cost little whatever their
// number).
#ifndef PXL_JPEG_SURVEY_H
#define PXL_JPEG_SURVEY_H

#include <cstddef>
#include <cstdint>

namespace pxl {

// A block of a whole baseline decode.
inline constexpr int64_t kJpegBlockWork = 16;
// The setup of one scan (its header, tables, the decoder's pass set-up).
inline constexpr int64_t kJpegScanWork = 64 * kJpegBlockWork;
// What a page's JPEG data may take over what a baseline decode of its frames takes.
inline constexpr int64_t kJpegWorkRatio = 8;
// The work the JPEG data of one page may take: seven baseline decodes of 8000 x 8000 pixels of
// three components (3 million blocks; about two seconds of decoding).
inline constexpr int64_t kMaxJpegWork = 7 * 3'000'000 * kJpegBlockWork;
// Work that always fits (about 50 ms).
inline constexpr int64_t kJpegWorkFloor = int64_t{1} << 23;

// Sampling factors of a component (T.81: 1 to 4 each).
struct JpegSampling {
  int32_t h = 1, v = 1;
};

// How a scan codes its blocks (T.81 B.2.3): the spectral selection Ss..Se and the successive
// approximation Ah, Al of a progressive scan; a sequential scan codes all 64 coefficients.
struct JpegScanCoding {
  bool progressive = false;
  bool arithmetic = false;
  int32_t ss = 0, se = 63, ah = 0, al = 0;
  // A progressive scan out of its frame's progression (libjpeg warns of it and decodes it): it
  // codes coefficients again, or refines them past what they hold, so that the coefficients it
  // decides may be as dense as any; no writer's stream holds one.
  bool repeat = false;
};

struct JpegSurvey {
  // The frame (its header, SOF).
  uint32_t width = 0, height = 0;
  int32_t components = 0;
  bool progressive = false;
  bool arithmetic = false;
  // The scans up to the end of the image (EOI), the data, or what the decoder stops at.
  int64_t scans = 0;
  // The work of decoding them (jpegScanWork each) and of the frame's output (jpegOutputWork),
  // and what a baseline coding of the frame takes (jpegBaselineWork).
  int64_t work = 0;
  int64_t baseline = 0;
};

// The blocks a scan of `count` components codes in a frame of width x height whose largest
// sampling factors are `largest`.
int64_t jpegScanBlocks(uint32_t width, uint32_t height, JpegSampling largest,
                       const JpegSampling *scan, int32_t count);
// The work of a scan that codes `blocks` blocks so, with its setup.
int64_t jpegScanWork(int64_t blocks, const JpegScanCoding &scan);
// The work of putting out a frame of `frameBlocks` blocks (every component's), once, and of a
// baseline decode of it.
int64_t jpegOutputWork(int64_t frameBlocks);
int64_t jpegBaselineWork(int64_t frameBlocks);

// Surveys the stream: false when libjpeg would read no frame header and scan from it. Markers
// are walked as libjpeg walks them (T.81 B.1.1.2 and its own leniencies: bytes before a marker
// skipped, fill bytes, a segment of APPn, COM or DNL skipped by its length even when that is below
// 2, entropy-coded data up to the next marker); the walk ends at EOI, at the end of the data, and
// where libjpeg fails (a second SOI or frame header, a table segment of the wrong length, a frame
// or scan header it refuses, a marker it does not know), so that every scan it decodes is counted.
bool surveyJpeg(const uint8_t *data, size_t size, JpegSurvey *survey);

// The JPEG work of a page, summed over its streams (addJpegWork).
struct JpegWork {
  int64_t work = 0;
  int64_t baseline = 0;
};
void addJpegWork(JpegWork *work, const JpegSurvey &survey);
// Whether a page may take the work: up to the floor, or up to the ratio and kMaxJpegWork.
bool jpegWorkFitsPage(const JpegWork &work);

}  // namespace pxl

#endif
