// JPEG stream survey: the frame and the scans of a stream from its markers (T.81 B.2), the blocks
// each scan codes (T.81 A.2) and the work they come to, without decoding. The walk follows
// libjpeg's: bytes before a marker that are not 0xFF are skipped, fill bytes (0xFF) before a
// marker too, and a stuffed zero (0xFF 0x00) or a restart marker outside a scan is skipped; an
// APPn, COM or DNL segment is skipped by its length less its length field, nothing when that is
// below 2; entropy-coded data ends at the first 0xFF followed by neither 0x00 nor a restart
// marker (nor, once a restart interval is defined, a marker below the frame markers). It stops
// where libjpeg fails: a second SOI or frame header, a frame header of a process it does not
// decode, a table segment (DHT, DQT, DRI, DAC) whose content does not fill its length, a frame it
// refuses (no size or components, more than 10 components, a side past 65500, a precision other
// than 8, sampling factors outside 1 to 4), a scan header of the wrong length, naming a component
// the frame lacks or twice, of more than 10 blocks to an MCU or of a progression it refuses, a
// second scan of a sequential frame whose first scan held every component, and the markers it does
// not know.
#include <algorithm>
#include <array>
#include <cstring>

#include "pxl_jpeg_survey.h"

namespace pxl {
namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB, kDnl = 0xDC, kDri = 0xDD;
constexpr uint8_t kTem = 0x01, kCom = 0xFE, kApp0 = 0xE0, kApp15 = 0xEF;
constexpr uint8_t kSof0 = 0xC0, kSof1 = 0xC1, kSof2 = 0xC2, kSof9 = 0xC9, kSof10 = 0xCA;
constexpr uint8_t kDht = 0xC4, kDac = 0xCC;
constexpr int32_t kMaxScanComponents = 4;
constexpr int32_t kMaxComponents = 10;
constexpr int32_t kMaxBlocksInMcu = 10;
constexpr int32_t kMaxSampling = 4;
constexpr uint32_t kMaxDimension = 65500;
constexpr int32_t kPrecision = 8;
constexpr int32_t kTableSlots = 4, kArithmeticTables = 16;
constexpr int32_t kMaxAl = 13;
// Past this, work is counted as this (nothing that large fits a page).
constexpr int64_t kWorkCeiling = int64_t{1} << 62;

// a + b for a, b >= 0, no more than kWorkCeiling.
int64_t addWork(int64_t a, int64_t b) {
  return a > kWorkCeiling - b ? kWorkCeiling : a + b;
}

// What one block of a scan costs (pxl_jpeg_survey.h): the pass by itself, and the coefficients of
// its band (for 64 of them).
struct PassWeight {
  int64_t pass, band;
};
enum PassKind { kSequentialPass, kDcFirstPass, kDcRefinePass, kAcFirstPass, kAcRefinePass };
// By kind: Huffman coding; arithmetic coding; an arithmetic-coded repeat, at its dense figure (a
// Huffman-coded repeat spends what its data holds).
constexpr PassWeight kPassWeights[][3] = {{{12, 0}, {12, 84}, {12, 84}},
                                          {{4, 0}, {8, 0}, {27, 0}},
                                          {{3, 0}, {3, 0}, {3, 0}},
                                          {{1, 4}, {2, 43}, {2, 1740}},
                                          {{1, 20}, {2, 17}, {2, 300}}};
constexpr int64_t kOutputWork = 3;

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
  bool progressive = false, arithmetic = false;
};

// The frame header's fields (after its length); false for a frame libjpeg refuses.
bool readFrame(const uint8_t *p, size_t length, Frame *frame) {
  if (length < 8) return false;
  frame->height = load16(p + 3);
  frame->width = load16(p + 5);
  frame->count = p[7];
  if (p[2] != kPrecision || frame->width == 0 || frame->height == 0 || frame->count == 0 ||
      frame->count > kMaxComponents || frame->width > kMaxDimension ||
      frame->height > kMaxDimension || length != 8 + 3 * size_t(frame->count))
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

// The blocks of every component of the frame.
int64_t frameBlocks(const Frame &frame) {
  int64_t blocks = 0;
  for (int32_t c = 0; c < frame.count; ++c)
    blocks += jpegScanBlocks(frame.width, frame.height, frame.largest,
                             &frame.components[static_cast<size_t>(c)].sampling, 1);
  return blocks;
}

// The components of a scan: their indices in the frame and their sampling.
struct ScanComponents {
  std::array<int32_t, kMaxScanComponents> index{};
  std::array<JpegSampling, kMaxScanComponents> sampling{};
};

// Whether libjpeg takes the scan's spectral selection and successive approximation.
bool progressionOk(const JpegScanCoding &scan, int32_t count) {
  if (!scan.progressive) return true;  // a sequential scan's are warned about, not refused
  const bool bandOk =
      scan.ss == 0 ? scan.se == 0 : scan.se >= scan.ss && scan.se <= 63 && count == 1;
  return bandOk && (scan.ah == 0 || scan.al == scan.ah - 1) && scan.al <= kMaxAl;
}

// The scan whose header (after its length) is at p: its components' sampling and its coding, and
// how many components it has (0 for a header libjpeg refuses as it reads it; negative for one it
// refuses as it sets up the scan: too many blocks to an MCU, a progression it does not take).
// libjpeg looks a scan's i-th component up among the frame's first four components from the i-th
// on.
int32_t readScan(const uint8_t *p, size_t length, const Frame &frame, ScanComponents *components,
                 JpegScanCoding *coding) {
  if (length < 3) return 0;
  const int32_t count = p[2];
  if (count < 1 || count > kMaxScanComponents || length != 6 + 2 * size_t(count)) return 0;
  const int32_t searched = std::min(frame.count, kMaxScanComponents);
  std::array<int32_t, kMaxScanComponents> &found = components->index;
  int32_t blocksInMcu = 0;
  for (int32_t s = 0; s < count; ++s) {
    const uint8_t id = p[3 + 2 * s];
    int32_t c = s;
    while (c < searched && frame.components[static_cast<size_t>(c)].id != id) ++c;
    // None, or a component the scan already holds.
    if (c == searched || std::find(found.begin(), found.begin() + s, c) != found.begin() + s)
      return 0;
    found[static_cast<size_t>(s)] = c;
    const JpegSampling taken = frame.components[static_cast<size_t>(c)].sampling;
    components->sampling[static_cast<size_t>(s)] = taken;
    blocksInMcu += count == 1 ? 1 : taken.h * taken.v;
  }
  const uint8_t *tail = p + 3 + 2 * count;
  *coding = JpegScanCoding{.progressive = frame.progressive,
                           .arithmetic = frame.arithmetic,
                           .ss = tail[0],
                           .se = tail[1],
                           .ah = tail[2] >> 4,
                           .al = tail[2] & 15};
  if (blocksInMcu > kMaxBlocksInMcu || !progressionOk(*coding, count)) return -count;
  return count;
}

// Whether a table segment's content (after its length field, `length` bytes) fills it as libjpeg
// reads it.
bool huffmanTablesOk(const uint8_t *p, int64_t length) {
  while (length > 16) {
    int32_t index = p[0];
    int64_t count = 0;
    for (int32_t i = 1; i <= 16; ++i) count += p[i];
    length -= 17;
    if (count > 256 || count > length) return false;
    length -= count;
    p += 17 + count;
    if (index & 0x10) index -= 0x10;
    if (index >= kTableSlots) return false;
  }
  return length == 0;
}

bool quantisationTablesOk(const uint8_t *p, int64_t length) {
  while (length > 0) {
    if ((p[0] & 15) >= kTableSlots) return false;
    const int64_t taken = 1 + ((p[0] >> 4) != 0 ? 128 : 64);
    length -= taken;
    p += taken;
  }
  return length == 0;
}

bool arithmeticTablesOk(const uint8_t *p, int64_t length) {
  while (length > 0) {
    if (length < 2) return false;  // libjpeg reads a byte past the segment, then fails
    const int32_t index = p[0], value = p[1];
    length -= 2;
    p += 2;
    // DC conditioning tables (index below 16) give their bounds L <= U; AC tables their K.
    if (index >= 2 * kArithmeticTables) return false;
    if (index < kArithmeticTables && (value & 15) > (value >> 4)) return false;
  }
  return length == 0;
}

bool tablesOk(uint8_t marker, const uint8_t *p, size_t length) {
  const auto content = static_cast<int64_t>(length) - 2;
  switch (marker) {
    case kDht:
      return huffmanTablesOk(p + 2, content);
    case kDqt:
      return quantisationTablesOk(p + 2, content);
    case kDac:
      return arithmeticTablesOk(p + 2, content);
    default:  // DRI
      return length == 4;
  }
}

// The offset of the marker that ends the entropy-coded data starting at `at` (size when none).
// With restart markers (`restarts`), libjpeg looks for the next restart marker past a marker
// below the frame markers (0x01 to 0xBF, of no meaning in a scan) and decodes on: such a marker
// does not end the data.
size_t endOfEntropyData(const uint8_t *data, size_t size, size_t at, bool restarts) {
  while (at < size) {
    const void *next = std::memchr(data + at, kMarker, size - at);
    if (next == nullptr) return size;
    at = static_cast<size_t>(static_cast<const uint8_t *>(next) - data);
    if (at + 1 >= size) return size;
    const uint8_t following = data[at + 1];
    const bool passed =
        following == 0x00 || isRestart(following) || (restarts && following < kSof0);
    if (following != kMarker && !passed) return at;
    at += following == kMarker ? 1 : 2;
  }
  return size;
}

// What a marker is to the walk.
enum class MarkerKind { Parameterless, Skipped, Tables, Frame, Scan, End, Refused };

MarkerKind kindOf(uint8_t marker) {
  if (isRestart(marker) || marker == kTem) return MarkerKind::Parameterless;
  if ((marker >= kApp0 && marker <= kApp15) || marker == kCom || marker == kDnl)
    return MarkerKind::Skipped;
  if (marker == kDht || marker == kDqt || marker == kDri || marker == kDac)
    return MarkerKind::Tables;
  if (marker == kSof0 || marker == kSof1 || marker == kSof2 || marker == kSof9 || marker == kSof10)
    return MarkerKind::Frame;
  if (marker == kSos) return MarkerKind::Scan;
  if (marker == kEoi) return MarkerKind::End;
  return MarkerKind::Refused;  // SOI again, other processes' frames, reserved markers
}

// The walk's state between markers.
struct Walk {
  const uint8_t *data;
  size_t size;
  size_t at = 2;
  Frame frame;
  bool framed = false;
  bool scanRead = false;  // a scan header that libjpeg reads (the stream's header is whole)
  bool multipleScans = false;
  bool restarts = false;  // a restart interval is defined (DRI)
  // The successive approximation each component's coefficients have reached (-1: none coded).
  std::array<std::array<int8_t, 64>, kMaxComponents> bits;
  JpegSurvey *survey;
};

// Takes a progressive scan into the progression as libjpeg does; true when it is a repeat (out of
// the progression: its coefficients coded again, or refined from another precision than they
// hold, or AC coefficients before their DC one).
bool repeatsCoefficients(Walk *walk, const ScanComponents &components, int32_t count,
                         const JpegScanCoding &coding) {
  bool repeat = false;
  for (int32_t s = 0; s < count; ++s) {
    auto &bits = walk->bits[static_cast<size_t>(components.index[static_cast<size_t>(s)])];
    repeat = repeat || (coding.ss > 0 && bits[0] < 0);
    for (int32_t k = coding.ss; k <= coding.se; ++k) {
      auto &coefficient = bits[static_cast<size_t>(k)];
      repeat = repeat || coding.ah != std::max<int32_t>(coefficient, 0);
      coefficient = static_cast<int8_t>(coding.al);
    }
  }
  return repeat;
}

// Takes the frame header at walk->at (after the marker); false when the walk ends there.
bool takeFrame(Walk *walk, uint8_t marker, size_t length) {
  Frame &frame = walk->frame;
  if (walk->framed || !readFrame(walk->data + walk->at, length, &frame)) return false;
  walk->framed = true;
  frame.progressive = marker == kSof2 || marker == kSof10;
  frame.arithmetic = marker >= kSof9;
  JpegSurvey &survey = *walk->survey;
  survey.width = frame.width;
  survey.height = frame.height;
  survey.components = frame.count;
  survey.progressive = frame.progressive;
  survey.arithmetic = frame.arithmetic;
  survey.baseline = jpegBaselineWork(frameBlocks(frame));
  walk->at += length;
  return true;
}

// Counts the scan whose header is at walk->at and steps past its data; false when libjpeg stops
// at its header.
bool takeScan(Walk *walk, size_t length) {
  if (!walk->framed || (walk->survey->scans > 0 && !walk->multipleScans)) return false;
  ScanComponents components;
  JpegScanCoding coding;
  const int32_t count = readScan(walk->data + walk->at, length, walk->frame, &components, &coding);
  walk->scanRead = walk->scanRead || count != 0;
  if (count <= 0) return false;
  const Frame &frame = walk->frame;
  JpegSurvey &survey = *walk->survey;
  if (survey.scans == 0) {
    walk->multipleScans = frame.progressive || count < frame.count;
    survey.work = addWork(survey.work, jpegOutputWork(frameBlocks(frame)));
  }
  ++survey.scans;
  coding.repeat = frame.progressive && repeatsCoefficients(walk, components, count, coding);
  const int64_t blocks =
      jpegScanBlocks(frame.width, frame.height, frame.largest, components.sampling.data(), count);
  survey.work = addWork(survey.work, jpegScanWork(blocks, coding));
  walk->at = endOfEntropyData(walk->data, walk->size, walk->at + length, walk->restarts);
  return true;
}

// Takes the segment of the marker at walk->at (after the marker); false when the walk ends.
bool takeSegment(Walk *walk, uint8_t marker) {
  const MarkerKind kind = kindOf(marker);
  if (kind == MarkerKind::Parameterless) return true;
  if (kind == MarkerKind::End || kind == MarkerKind::Refused || walk->at + 2 > walk->size)
    return false;
  const size_t length = load16(walk->data + walk->at);
  if (kind == MarkerKind::Skipped) {
    // libjpeg skips what the length gives past its own two bytes; past the data, it ends.
    walk->at += std::max<size_t>(length, 2);
    return walk->at <= walk->size;
  }
  if (length < 2 || walk->at + length > walk->size) return false;
  if (kind == MarkerKind::Frame) return takeFrame(walk, marker, length);
  if (kind == MarkerKind::Scan) return takeScan(walk, length);
  if (!tablesOk(marker, walk->data + walk->at, length)) return false;
  if (marker == kDri) walk->restarts = load16(walk->data + walk->at + 2) != 0;
  walk->at += length;
  return true;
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

int64_t jpegScanWork(int64_t blocks, const JpegScanCoding &scan) {
  PassKind kind = kSequentialPass;
  int64_t coefficients = 64;
  if (scan.progressive) {
    const bool dc = scan.ss == 0;
    kind = scan.ah == 0 ? (dc ? kDcFirstPass : kAcFirstPass) : (dc ? kDcRefinePass : kAcRefinePass);
    coefficients = std::max(scan.se - scan.ss + 1, 1);
  }
  const PassWeight &weight = kPassWeights[kind][scan.arithmetic ? (scan.repeat ? 2 : 1) : 0];
  return blocks * (weight.pass + (weight.band * coefficients + 63) / 64) + kJpegScanWork;
}

int64_t jpegOutputWork(int64_t frameBlocks) {
  return frameBlocks * kOutputWork;
}

int64_t jpegBaselineWork(int64_t frameBlocks) {
  return frameBlocks * kJpegBlockWork;
}

void addJpegWork(JpegWork *work, const JpegSurvey &survey) {
  work->work = addWork(work->work, survey.work);
  work->baseline = addWork(work->baseline, survey.baseline);
}

bool jpegWorkFitsPage(const JpegWork &work) {
  if (work.work <= kJpegWorkFloor) return true;
  return work.work <= kMaxJpegWork && (work.baseline >= kWorkCeiling / kJpegWorkRatio ||
                                       work.work <= kJpegWorkRatio * work.baseline);
}

bool surveyJpeg(const uint8_t *data, size_t size, JpegSurvey *survey) {
  *survey = JpegSurvey{};
  if (data == nullptr || size < 2 || data[0] != kMarker || data[1] != kSoi) return false;
  Walk walk{.data = data,
            .size = size,
            .at = 2,
            .frame = {},
            .framed = false,
            .scanRead = false,
            .multipleScans = false,
            .bits = {},
            .survey = survey};
  for (auto &component : walk.bits) component.fill(-1);
  for (;;) {
    // The next marker: skipped bytes up to an 0xFF, then fill bytes; a stuffed zero is skipped.
    while (walk.at < size && data[walk.at] != kMarker) ++walk.at;
    while (walk.at < size && data[walk.at] == kMarker) ++walk.at;
    if (walk.at >= size) break;
    const uint8_t marker = data[walk.at++];
    if (marker != 0x00 && !takeSegment(&walk, marker)) break;
  }
  return walk.framed && walk.scanRead;
}

}  // namespace pxl
