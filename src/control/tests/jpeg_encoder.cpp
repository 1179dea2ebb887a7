// Test support: JPEG bands made with libjpeg's encoder into memory. libjpeg's errors jump back
// to the encoding function, whose frame holds no object with a destructor while libjpeg runs.
// A frame header is found by walking the markers from the start of the stream.
#include "jpeg_encoder.h"

#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <random>

namespace ctl_test {
namespace {

// The error manager comes first, so the err pointer libjpeg hands back can be cast to the whole
// struct to reach the jump buffer.
struct Errors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's error_exit: instead of ending the process, it jumps back to the setjmp in
// encode with the value 1.
void jump(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Errors *>(cinfo->err)->jump, 1);
}

// Sequential scans of one component each (baseline, not interleaved).
const jpeg_scan_info kComponentScans[] = {
    {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};

struct JpegCoding {
  JpegKind kind;
  bool progressive;
  int quality, restartRows;
  bool componentScans;
};

// Encodes into a malloc'd block; false on failure.
bool encode(const uint8_t *pixels, int width, int height, const JpegCoding &coding,
            unsigned char **out, unsigned long *size) {
  const JpegKind kind = coding.kind;
  jpeg_compress_struct cinfo;
  Errors errors;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jump;
  jpeg_create_compress(&cinfo);
  // This is set after the compress object exists, so every later libjpeg error arrives here,
  // destroys the object and returns false.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  // libjpeg allocates the output block into *out and sets *size. encodeWith frees *out afterwards,
  // whether or not encoding succeeded.
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = kind == JpegKind::Grey ? 1 : 3;
  // For YCbCr, RGB input is converted by the defaults. Raw has no input colour space.
  cinfo.in_color_space = kind == JpegKind::Grey    ? JCS_GRAYSCALE
                         : kind == JpegKind::YCbCr ? JCS_RGB
                                                   : JCS_UNKNOWN;
  jpeg_set_defaults(&cinfo);
  // Raw keeps the three components untransformed, each at full resolution with 1 x 1 sampling.
  if (kind == JpegKind::Raw) {
    jpeg_set_colorspace(&cinfo, JCS_UNKNOWN);
    for (int c = 0; c < 3; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  // TRUE forces baseline-compatible quantization tables of 8-bit values.
  jpeg_set_quality(&cinfo, coding.quality, TRUE);
  if (coding.progressive) jpeg_simple_progression(&cinfo);
  // The three scan entries name components 0 to 2, so a grey stream keeps its own scans. Set after
  // the progression call, these entries replace its scans.
  if (coding.componentScans && cinfo.num_components == 3) {
    cinfo.scan_info = kComponentScans;
    cinfo.num_scans = 3;
  }
  // Counted in rows of MCUs. 0 writes no restart markers.
  cinfo.restart_in_rows = coding.restartRows;
  jpeg_start_compress(&cinfo, TRUE);
  // Samples are interleaved per pixel. With 90 pixels of 3 components, a row is 270 bytes, so row
  // 2 starts at byte 540.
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

std::vector<uint8_t> encodeWith(const std::vector<uint8_t> &pixels, int width, int height,
                                const JpegCoding &coding) {
  unsigned char *out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  // On failure the result stays empty.
  if (encode(pixels.data(), width, height, coding, &out, &size)) jpeg.assign(out, out + size);
  free(out);
  return jpeg;
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t> &pixels, int width, int height,
                                JpegKind kind, bool progressive, int quality, int restartRows) {
  return encodeWith(pixels, width, height,
                    JpegCoding{kind, progressive, quality, restartRows, false});
}

std::vector<uint8_t> encodeJpegComponentScans(const std::vector<uint8_t> &pixels, int width,
                                              int height) {
  return encodeWith(pixels, width, height, JpegCoding{JpegKind::Raw, false, 85, 0, true});
}

std::vector<uint8_t> withAdobeMarker(const std::vector<uint8_t> &jpeg) {
  static const uint8_t kAdobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                                   'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The stream must hold at least its 2-byte SOI, which is copied before the marker.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), std::begin(kAdobe), std::end(kAdobe));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// SOF0 and SOF2 store precision at offset 4, height at 5 to 6 and width at 7 to 8, all big-endian.
// Example: after an APP0 at 2 of length 16, the next marker is at 20. The walk stops at a byte
// that is not FF or near the end. A stream with no such frame comes back unchanged, and sizes keep
// only their low 16 bits.
std::vector<uint8_t> withFrameSize(std::vector<uint8_t> jpeg, int width, int height) {
  // Markers from the one after SOI, each FF, its code and a big-endian length that counts itself.
  for (size_t at = 2; at + 9 < jpeg.size() && jpeg[at] == 0xFF;
       at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3])) {
    if (jpeg[at + 1] != 0xC0 && jpeg[at + 1] != 0xC2) continue;
    jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 6] = static_cast<uint8_t>(height);
    jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 8] = static_cast<uint8_t>(width);
    break;
  }
  return jpeg;
}

std::vector<uint8_t> testPicture(int width, int height, int components, uint32_t seed) {
  // The same seed gives the same picture.
  std::mt19937 random(seed);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * components);
  size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        out[i++] = static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + (c * 70)) / 2 + random() % 24);
  return out;
}

}  // namespace ctl_test
