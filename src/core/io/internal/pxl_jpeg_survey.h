// What decoding a JPEG stream will cost, read from its markers without decoding anything: the
// frame (size, components and their sampling, coding process) and its scans with the blocks each
// of them codes (ITU-T T.81, B.2 and A.2).
//
// The work of a stream is, for every scan, the 8 x 8 blocks the scan codes (a scan of one
// component: that component's blocks; an interleaved scan: its MCUs times the blocks of each)
// plus kJpegScanWork for the scan's own setup. A decoder passes over every block of a scan,
// whatever the scan codes (a progressive refinement scan of one coefficient that codes nothing
// still visits each block), so a stream of many scans costs scans times blocks: a thousand scans
// of a few bytes each over a 4000 x 4000 frame took seconds. kMaxJpegWork bounds what the JPEG
// data of one page may cost: libjpeg's usual progressive script comes to an eighth of a block a
// pixel of a 2 x 2 subsampled colour frame (a letter page at 1200 dpi takes half the bound), a
// script of 35 scans to 0.61 of a block a pixel of an unsubsampled one (the bound at 55 million
// pixels).
#ifndef PXL_JPEG_SURVEY_H
#define PXL_JPEG_SURVEY_H

#include <cstddef>
#include <cstdint>

namespace pxl {

// The setup of one scan (its header, tables, the decoder's pass set-up), in blocks.
inline constexpr int64_t kJpegScanWork = 64;
// The work the JPEG data of one page may take (about half a second of decoding).
inline constexpr int64_t kMaxJpegWork = int64_t{1} << 25;

// Sampling factors of a component (T.81: 1 to 4 each).
struct JpegSampling {
  int32_t h = 1, v = 1;
};

struct JpegSurvey {
  // The frame (its header, SOF).
  uint32_t width = 0, height = 0;
  int32_t components = 0;
  bool progressive = false;
  bool arithmetic = false;
  // The scans up to the end of the image (EOI) or of the data.
  int64_t scans = 0;
  int64_t work = 0;
};

// The blocks a scan of `count` components codes in a frame of width x height whose largest
// sampling factors are `largest`.
int64_t jpegScanBlocks(uint32_t width, uint32_t height, JpegSampling largest,
                       const JpegSampling *scan, int32_t count);

// Surveys the stream: false when it does not start with SOI or holds no frame header before its
// first scan (a decoder refuses it). Markers are walked as a decoder walks them (segments by their
// length, entropy-coded data up to the next marker); the walk ends at EOI, at the end of the data,
// and at what a decoder stops at (a second frame or SOI, a segment of a length below 2, a scan
// naming a component the frame lacks), so that every scan a decoder would decode is counted.
bool surveyJpeg(const uint8_t *data, size_t size, JpegSurvey *survey);

}  // namespace pxl

#endif
