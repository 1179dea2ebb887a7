// What decoding a JPEG stream will cost, read from its markers without decoding anything: the
// frame (size, components and their sampling, coding process) and its scans with the blocks each
// of them codes (ITU-T T.81, B.2 and A.2), weighed by what libjpeg spends on a block in a scan of
// that kind.
//
// Work is counted in sixteenths of a block of a whole baseline decode of a scanned page's picture
// (kJpegBlockWork: Huffman decoding, dequantisation, inverse transform and output; 74 ns on the
// machine measured, bench/bench_jpeg_scans.cpp). A decoder passes over every block of a scan
// whatever the scan codes, so a stream of many scans costs scans times blocks; what it spends on a
// block beyond that pass depends on the coefficients: a Huffman decoder reads at least a bit for
// each (it stops a scan whose data has run out), so that part is held to the stream's bytes, and
// is not counted; an arithmetic decoder goes on decoding without data, and its refinement pass
// decides for every coefficient of its band in every block, dense or not. The weights a block,
// measured on frames of 4096 x 4096 (per kind: a flat frame, a scanned page's picture, noise
// coded at quality 100; the largest figure, rounded up, in sixteenths of 74 ns):
//
//   scan kind                       Huffman            arithmetic
//   sequential (64 coefficients)    31-56 ns: 12       31-340 ns: 12 + (picture) 64
//   DC first                        18-33 ns: 8        18-157 ns: 8 + 24
//   DC refinement                   7-19 ns: 4         16-23 ns: 6
//   AC first, band of n             7-18 ns: 4         17-79 ns: 4 + 12 n / 64
//   AC refinement, band of n        50-160 ns: 4 + 32 n / 64  (data-bound past the pass)
//                                                      69-166 ns: 4 + 36 n / 64
//   output, a frame block once      18-29 ns: 6
//
// plus kJpegScanWork for each scan's own setup (its tables, the decoder's pass set-up). A page's
// JPEG data may take kJpegWorkRatio times what a baseline coding of the same frames takes
// (libjpeg's progressive script comes to 1.1 times, arithmetic coding to 1.4; a thousand small
// scans to many times more), never more than kMaxJpegWork (the ratio at a frame of 8000 x 8000
// pixels of three unsubsampled components), and always kJpegWorkFloor (a small frame's scans cost
// little whatever their number).
#ifndef PXL_JPEG_SURVEY_H
#define PXL_JPEG_SURVEY_H

#include <cstddef>
#include <cstdint>

namespace pxl {

// A block of a whole baseline decode.
inline constexpr int64_t kJpegBlockWork = 16;
// The setup of one scan (its header, tables, the decoder's pass set-up).
inline constexpr int64_t kJpegScanWork = 64 * kJpegBlockWork;
// What a page's JPEG data may take over what a baseline coding of its frames takes.
inline constexpr int64_t kJpegWorkRatio = 10;
// The work the JPEG data of one page may take: the ratio at 8000 x 8000 pixels of three
// components (3 million blocks; about a second of decoding).
inline constexpr int64_t kMaxJpegWork = kJpegWorkRatio * 3'000'000 * kJpegBlockWork;
// Work that always fits (a few hundredths of a second).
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

// The JPEG work of a page, summed over its streams.
struct JpegWork {
  int64_t work = 0;
  int64_t baseline = 0;
  void add(const JpegSurvey &survey);
  // Whether the page may take it: up to the floor, or up to the ratio and kMaxJpegWork.
  bool fits() const;
};

}  // namespace pxl

#endif
