// JPEG streams for tests, made with libjpeg's encoder into memory. libjpeg's errors jump back
// to the encoding function, whose frame holds no object with a destructor while libjpeg runs.
// Frame and scan headers are found by walking the markers from the start of the stream (a scan's
// coded data ends at the first marker other than a restart marker).
#include "testkit_jpeg.h"

#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <random>

namespace norvtest {
namespace {

struct Errors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jump(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Errors *>(cinfo->err)->jump, 1);
}

// Sequential scans of one component each (baseline, not interleaved).
const std::vector<JpegScan> kComponentScans = {
    {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};

// libjpeg's record of a scan script.
std::vector<jpeg_scan_info> scriptOf(const std::vector<JpegScan> &scans) {
  std::vector<jpeg_scan_info> script;
  for (const JpegScan &s : scans) {
    jpeg_scan_info info{};
    info.comps_in_scan = s.count;
    for (int c = 0; c < s.count; ++c) info.component_index[c] = s.components[c];
    info.Ss = s.ss;
    info.Se = s.se;
    info.Ah = s.ah;
    info.Al = s.al;
    script.push_back(info);
  }
  return script;
}

// Encodes into a malloc'd block; false on failure. script: the scans (none: the coding's).
bool encode(const uint8_t *pixels, int width, int height, const JpegCoding &coding,
            const jpeg_scan_info *script, int scans, unsigned char **out, unsigned long *size) {
  const JpegKind kind = coding.kind;
  jpeg_compress_struct cinfo;
  Errors errors;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jump;
  jpeg_create_compress(&cinfo);
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = kind == JpegKind::Grey ? 1 : 3;
  cinfo.in_color_space = kind == JpegKind::Grey    ? JCS_GRAYSCALE
                         : kind == JpegKind::YCbCr ? JCS_RGB
                                                   : JCS_UNKNOWN;
  jpeg_set_defaults(&cinfo);
  if (kind == JpegKind::Raw) {
    jpeg_set_colorspace(&cinfo, JCS_UNKNOWN);
    for (int c = 0; c < 3; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_set_quality(&cinfo, coding.quality, TRUE);
  if (coding.progressive) jpeg_simple_progression(&cinfo);
  if (scans > 0) {
    cinfo.scan_info = script;
    cinfo.num_scans = scans;
  }
  cinfo.arith_code = coding.arithmetic ? TRUE : FALSE;
  cinfo.restart_in_rows = coding.restartRows;
  jpeg_start_compress(&cinfo, TRUE);
  const int rowBytes = width * cinfo.input_components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(pixels + static_cast<size_t>(cinfo.next_scanline) * rowBytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

size_t segmentEnd(const std::vector<uint8_t> &jpeg, size_t at) {
  return at + 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
}

// The offset of the marker after the scan whose header starts at `at`.
size_t scanEnd(const std::vector<uint8_t> &jpeg, size_t at) {
  for (at = segmentEnd(jpeg, at); at + 1 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7))
      return at;
  return jpeg.size();
}

}  // namespace

std::vector<JpegScan> scriptOfDozensOfScans(int components) {
  static const int kBands[][2] = {{1, 2},   {3, 5},   {6, 9},   {10, 14}, {15, 20},
                                  {21, 27}, {28, 35}, {36, 44}, {45, 54}, {55, 63}};
  std::vector<JpegScan> scans = {{components, {0, 1, 2}, 0, 0, 0, 1}};
  for (int c = 0; c < components; ++c)
    for (const auto &band : kBands) scans.push_back({1, {c}, band[0], band[1], 0, 1});
  for (int c = 0; c < components; ++c) scans.push_back({1, {c}, 1, 63, 1, 0});
  scans.push_back({components, {0, 1, 2}, 0, 0, 1, 0});
  return scans;
}

std::vector<JpegScan> scriptEndingInRefinement(int components) {
  return {{components, {0, 1, 2}, 0, 0, 0, 1},
          {1, {0}, 1, 63, 0, 1},
          {components, {0, 1, 2}, 0, 0, 1, 0},
          {1, {0}, 1, 63, 1, 0}};
}

std::vector<JpegScan> scriptOfSmallLastScans(int components) {
  std::vector<JpegScan> scans = {{components, {0, 1, 2}, 0, 0, 0, 0}};
  for (int c = 0; c < components; ++c) scans.push_back({1, {c}, 1, 62, 0, 0});
  for (int c = 0; c < components; ++c) scans.push_back({1, {c}, 63, 63, 0, 1});
  for (int c = 0; c < components; ++c) scans.push_back({1, {c}, 63, 63, 1, 0});
  return scans;
}

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t> &pixels, int width, int height,
                                const JpegCoding &coding) {
  const std::vector<jpeg_scan_info> script = scriptOf(coding.scans);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  if (encode(pixels.data(), width, height, coding, script.data(), static_cast<int>(script.size()),
             &out, &size))
    jpeg.assign(out, out + size);
  free(out);
  return jpeg;
}

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t> &pixels, int width, int height,
                                JpegKind kind, bool progressive, int quality, int restartRows) {
  return encodeJpeg(pixels, width, height,
                    JpegCoding{.kind = kind,
                               .progressive = progressive,
                               .quality = quality,
                               .restartRows = restartRows});
}

std::vector<uint8_t> encodeJpegComponentScans(const std::vector<uint8_t> &pixels, int width,
                                              int height) {
  return encodeJpeg(pixels, width, height,
                    JpegCoding{.kind = JpegKind::Raw, .scans = kComponentScans});
}

// The stream with `segment` after its SOI marker.
std::vector<uint8_t> withSegmentAfterSoi(const std::vector<uint8_t> &jpeg, const uint8_t *segment,
                                         size_t size) {
  // Copied into place rather than inserted: GCC 12 sees a bound past a two-byte vector in the
  // inlined growth of an insert (-Warray-bounds).
  std::vector<uint8_t> out(jpeg.size() + size);
  auto at = std::copy_n(jpeg.begin(), 2, out.begin());
  at = std::copy_n(segment, size, at);
  std::copy(jpeg.begin() + 2, jpeg.end(), at);
  return out;
}

std::vector<uint8_t> withAdobeMarker(const std::vector<uint8_t> &jpeg) {
  static const uint8_t kAdobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                                   'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
  return withSegmentAfterSoi(jpeg, kAdobe, sizeof kAdobe);
}

std::vector<uint8_t> withShortComment(const std::vector<uint8_t> &jpeg, uint8_t length) {
  const uint8_t comment[] = {0xFF, 0xFE, 0x00, length};
  return withSegmentAfterSoi(jpeg, comment, sizeof comment);
}

std::vector<uint8_t> withFrameSize(std::vector<uint8_t> jpeg, int width, int height) {
  // Markers from the one after SOI, each FF, its code and a big-endian length that counts itself.
  for (size_t at = 2; at + 9 < jpeg.size() && jpeg[at] == 0xFF; at = segmentEnd(jpeg, at)) {
    if (jpeg[at + 1] != 0xC0 && jpeg[at + 1] != 0xC2) continue;
    jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 6] = static_cast<uint8_t>(height);
    jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 8] = static_cast<uint8_t>(width);
    break;
  }
  return jpeg;
}

std::vector<uint8_t> withRepeatedLastScan(const std::vector<uint8_t> &jpeg, int scans) {
  // The repeated part: the last scan and the segments between it and the scan or frame header
  // before it (its tables).
  size_t at = 2, repeatFrom = 2, lastScan = 0, end = 0;
  int found = 0;
  while (at + 3 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
    if (jpeg[at + 1] == 0xDA) {
      lastScan = repeatFrom;
      end = scanEnd(jpeg, at);
      repeatFrom = at = end;
      ++found;
    } else {
      const uint8_t marker = jpeg[at + 1];
      at = segmentEnd(jpeg, at);
      // Not the frame header: one frame a stream.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        repeatFrom = at;
    }
  }
  if (found == 0) return {};
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
  for (int s = found; s < scans; ++s)
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(lastScan),
               jpeg.begin() + static_cast<std::ptrdiff_t>(end));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

std::vector<uint8_t> testPicture(int width, int height, int components, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * components);
  size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        out[i++] = static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + (c * 70)) / 2 + random() % 24);
  return out;
}

}  // namespace norvtest
