// JPEG stream survey: the frame and the scans of a stream from its markers (T.81 B.2), and the
// blocks each scan codes (T.81 A.2), without decoding. The walk follows a decoder's: bytes before
// a marker that are not 0xFF are skipped, fill bytes (0xFF) before a marker too, and a stuffed
// zero (0xFF 0x00) outside a scan is skipped as garbage; entropy-coded data ends at the first
// 0xFF followed by neither 0x00 nor a restart marker. It stops where a decoder fails: a second
// SOI or frame header, a segment shorter than its own length field, a frame of no size or
// components or of sampling factors outside 1 to 4, a scan header of the wrong length or naming a
// component the frame lacks.
#include <algorithm>
#include <array>
#include <cstring>

#include "pxl_jpeg_survey.h"

namespace pxl {
namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kTem = 0x01;
constexpr uint8_t kSof0 = 0xC0, kSof15 = 0xCF, kDht = 0xC4, kJpg = 0xC8, kDac = 0xCC;
constexpr uint8_t kSofProgressive = 0xC2, kSofProgressiveArithmetic = 0xCA;
constexpr uint8_t kFirstArithmeticSof = 0xC9;
constexpr int32_t kMaxScanComponents = 4;
constexpr int32_t kMaxSampling = 4;

bool isFrameHeader(uint8_t marker) {
  return marker >= kSof0 && marker <= kSof15 && marker != kDht && marker != kJpg && marker != kDac;
}

bool isRestart(uint8_t marker) {
  return marker >= 0xD0 && marker <= 0xD7;
}

uint32_t load16(const uint8_t *p) {
  return uint32_t{p[0]} << 8 | p[1];
}

struct Component {
  uint8_t id = 0;
  JpegSampling sampling;
};

struct Frame {
  uint32_t width = 0, height = 0;
  int32_t count = 0;
  std::array<Component, 256> components{};
  JpegSampling largest{0, 0};
};

// The frame header's fields (after its length); false for a frame a decoder refuses.
bool readFrame(const uint8_t *p, size_t length, Frame *frame) {
  if (length < 8) return false;
  frame->height = load16(p + 3);
  frame->width = load16(p + 5);
  frame->count = p[7];
  if (frame->width == 0 || frame->height == 0 || frame->count == 0 ||
      length != 8 + 3 * size_t(frame->count))
    return false;
  for (int32_t c = 0; c < frame->count; ++c) {
    const uint8_t *entry = p + 8 + 3 * c;
    Component &component = frame->components[static_cast<size_t>(c)];
    component.id = entry[0];
    component.sampling = JpegSampling{entry[1] >> 4, entry[1] & 15};
    if (component.sampling.h < 1 || component.sampling.h > kMaxSampling ||
        component.sampling.v < 1 || component.sampling.v > kMaxSampling)
      return false;
    frame->largest.h = std::max(frame->largest.h, component.sampling.h);
    frame->largest.v = std::max(frame->largest.v, component.sampling.v);
  }
  return true;
}

// The blocks of the scan whose header (after its length) is at p; -1 for a header a decoder
// refuses.
int64_t scanBlocks(const uint8_t *p, size_t length, const Frame &frame) {
  if (length < 3) return -1;
  const int32_t count = p[2];
  if (count < 1 || count > kMaxScanComponents || length != 6 + 2 * size_t(count)) return -1;
  std::array<JpegSampling, kMaxScanComponents> scan{};
  for (int32_t s = 0; s < count; ++s) {
    const uint8_t id = p[3 + 2 * s];
    const auto end = frame.components.begin() + frame.count;
    const auto found = std::find_if(frame.components.begin(), end,
                                    [id](const Component &c) { return c.id == id; });
    if (found == end) return -1;
    scan[static_cast<size_t>(s)] = found->sampling;
  }
  return jpegScanBlocks(frame.width, frame.height, frame.largest, scan.data(), count);
}

// The offset of the marker that ends the entropy-coded data starting at `at` (size when none).
size_t endOfEntropyData(const uint8_t *data, size_t size, size_t at) {
  while (at < size) {
    const void *next = std::memchr(data + at, kMarker, size - at);
    if (next == nullptr) return size;
    at = static_cast<size_t>(static_cast<const uint8_t *>(next) - data);
    if (at + 1 >= size) return size;
    const uint8_t following = data[at + 1];
    if (following != 0x00 && following != kMarker && !isRestart(following)) return at;
    at += following == kMarker ? 1 : 2;
  }
  return size;
}

}  // namespace

int64_t jpegScanBlocks(uint32_t width, uint32_t height, JpegSampling largest,
                       const JpegSampling *scan, int32_t count) {
  const auto ceilDiv = [](int64_t n, int64_t d) { return d > 0 ? (n + d - 1) / d : 0; };
  if (count == 1) {
    // A scan of one component codes that component's blocks.
    return ceilDiv(int64_t{width} * scan[0].h, int64_t{8} * largest.h) *
           ceilDiv(int64_t{height} * scan[0].v, int64_t{8} * largest.v);
  }
  int64_t perUnit = 0;
  for (int32_t s = 0; s < count; ++s) perUnit += int64_t{scan[s].h} * scan[s].v;
  return ceilDiv(width, int64_t{8} * largest.h) * ceilDiv(height, int64_t{8} * largest.v) * perUnit;
}

bool surveyJpeg(const uint8_t *data, size_t size, JpegSurvey *survey) {
  *survey = JpegSurvey{};
  if (data == nullptr || size < 2 || data[0] != kMarker || data[1] != kSoi) return false;
  Frame frame;
  bool framed = false;
  size_t at = 2;
  for (;;) {
    // The next marker: skipped bytes up to an 0xFF, then fill bytes.
    while (at < size && data[at] != kMarker) ++at;
    while (at < size && data[at] == kMarker) ++at;
    if (at >= size) break;
    const uint8_t marker = data[at++];
    if (marker == 0x00 || isRestart(marker) || marker == kTem) continue;
    if (marker == kEoi || marker == kSoi || at + 2 > size) break;
    const size_t length = load16(data + at);
    if (length < 2 || at + length > size) break;
    if (isFrameHeader(marker)) {
      if (framed || !readFrame(data + at, length, &frame)) break;
      framed = true;
      survey->width = frame.width;
      survey->height = frame.height;
      survey->components = frame.count;
      survey->progressive = marker == kSofProgressive || marker == kSofProgressiveArithmetic;
      survey->arithmetic = marker >= kFirstArithmeticSof;
    } else if (marker == kSos) {
      const int64_t blocks = framed ? scanBlocks(data + at, length, frame) : -1;
      if (blocks < 0) break;
      ++survey->scans;
      survey->work += blocks + kJpegScanWork;
      at = endOfEntropyData(data, size, at + length);
      continue;
    }
    at += length;
  }
  return framed;
}

}  // namespace pxl
