// JPEG streams for tests, made with libjpeg's encoder: baseline or progressive, Huffman or
// arithmetic coding, with restart markers or without, baseline in one scan per component or in a
// scan script of the test's own; grey, YCbCr from RGB (subsampled 2 x 2), or three components
// stored without colour transform as an ITULab layer is. Beside them: an Adobe marker that makes
// an outside decoder pass the stored components unconverted, a frame header rewritten to claim
// another size, a COM segment of a length field below 2, and a stream whose last scan is repeated
// many times (a hostile stream of many small scans, or of refinement scans, each of which a decoder
// passes over the whole frame for).
#ifndef TESTKIT_JPEG_H
#define TESTKIT_JPEG_H

#include <cstdint>
#include <vector>

namespace norvtest {

enum class JpegKind { Grey, YCbCr, Raw };

// One scan of a scan script (T.81 G.1.1): the components (indices into the frame's), the
// spectral selection Ss..Se and the successive approximation bits Ah, Al.
struct JpegScan {
  int count;
  int components[4];
  int ss, se, ah, al;
};

struct JpegCoding {
  JpegKind kind = JpegKind::YCbCr;
  bool progressive = false;  // libjpeg's usual progressive script
  bool arithmetic = false;
  int quality = 85;
  int restartRows = 0;            // a restart marker after every so many rows of MCUs
  std::vector<JpegScan> scans{};  // a script of the test's own (not empty: it replaces the above)
};

// Scan scripts of other writers for a frame of `components` (1 or 3) components. A script of a
// few dozen scans (35 for three components, 13 for one): the DC coefficients at half precision,
// each component's others in ten bands at half precision, a refinement of each component's, the DC
// refinement.
std::vector<JpegScan> scriptOfDozensOfScans(int components);
// A script that ends in scans of one coefficient of each component, a few bytes each for any
// picture: the scan that a stream of many small scans repeats (withRepeatedLastScan).
std::vector<JpegScan> scriptOfSmallLastScans(int components);

// pixels: width x height samples of 1 (Grey) or 3 components. Empty when libjpeg fails.
std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t> &pixels, int width, int height,
                                const JpegCoding &coding);
std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t> &pixels, int width, int height,
                                JpegKind kind, bool progressive, int quality = 85,
                                int restartRows = 0);

// Three components stored unconverted, baseline, each in a scan of its own (not interleaved),
// which a decoder must hold whole before it gives a row.
std::vector<uint8_t> encodeJpegComponentScans(const std::vector<uint8_t> &pixels, int width,
                                              int height);

// The stream with its frame header (baseline or progressive) claiming width x height pixels: its
// coded data then ends long before the frame does.
std::vector<uint8_t> withFrameSize(std::vector<uint8_t> jpeg, int width, int height);

// The stream with an Adobe APP14 marker (transform 0) after its SOI marker.
std::vector<uint8_t> withAdobeMarker(const std::vector<uint8_t> &jpeg);

// The stream with a COM segment whose length field says `length` (0 or 1: less than the field's
// own two bytes, which a decoder takes as a segment of no data) after its SOI marker.
std::vector<uint8_t> withShortComment(const std::vector<uint8_t> &jpeg, uint8_t length);

// A script for a frame of `components` (1 or 3) components that ends in a refinement of the first
// component's AC coefficients, the scan a hostile stream of refinement scans repeats
// (withRepeatedLastScan; each repeat decides every coefficient of every block anew): the DC
// coefficients at half precision, the first component's AC coefficients at half precision, the DC
// refinement, the AC refinement.
std::vector<JpegScan> scriptEndingInRefinement(int components);

// The stream with its last scan (and the tables just before it) repeated until it holds `scans`
// scans, then its end of image. A decoder takes the repeats as a progression that makes no sense,
// warns, and decodes each of them over the whole frame.
std::vector<uint8_t> withRepeatedLastScan(const std::vector<uint8_t> &jpeg, int scans);

// A smooth picture with some noise, 1 or 3 samples per pixel.
std::vector<uint8_t> testPicture(int width, int height, int components, uint32_t seed);

}  // namespace norvtest

#endif
