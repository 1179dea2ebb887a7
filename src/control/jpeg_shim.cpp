// The libjpeg part of the JPEG band decoder: an error manager that jumps back to the calling
// function and counts warnings, a progress monitor that stops runaway progressive streams (past
// a thousand scans, or past the job's work: each scan's blocks weighed by its kind and its setup,
// with the frame's output at the first, counted as the survey counts them as libjpeg starts the
// scan, before it is decoded) and decodings of an abandoned render, header reading, and
// the decode loop (scaled output, crop through libjpeg's column crop and row skipping, then per
// row: grey replicated to three bytes (inverted for a WhiteIsZero band), RGB (converted from YCbCr
// or stored so) turned to BGR, or samples copied unconverted, clipped to the target). No C++ object
// with a destructor is created in a frame that libjpeg can jump out of. Oversized images, and
// frames past the job's bound, are refused from the header, before libjpeg sets up anything of
// their size (a progressive frame keeps every coefficient of the image: 11585 x 11585 pixels
// claimed in a kilobyte take 390 MB).
#include "jpeg_shim.h"

#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "pxl_jpeg_survey.h"
#include "render_poll.h"

namespace ctl {
namespace {

// Progressive streams with more scans than this are taken as hostile.
constexpr int kMaxScans = 1000;
// Images with more pixels than this are refused (a 600 dpi page of 17 x 22 inches has 135
// million), and libjpeg's working memory is capped: progressive images keep every
// coefficient of the image.
constexpr int64_t kMaxPixels = int64_t{1} << 27;
constexpr long kMaxWorkingMemory = 1L << 30;
// Columns decoded beyond a crop's right edge (more than any upsampling looks ahead).
constexpr int64_t kRightContext = 32;

struct ShimErrors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  int32_t warnings;
  // libjpeg warned that the scan it is setting up is out of its frame's progression.
  bool outOfProgression;
};

struct ShimProgress {
  jpeg_progress_mgr mgr;
  j_decompress_ptr cinfo;
  int64_t maxWork;  // 0: no bound
  // The work of the scans started so far, and the last scan counted.
  int64_t work;
  int32_t scan;
  // Set when the work passed maxWork (read after the jump back: volatile).
  volatile bool tooCostly;
};

void jumpOnError(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ShimErrors *>(cinfo->err)->jump, 1);
}

// Warnings (level -1) are counted, a scan out of the progression noted; trace messages are
// dropped.
void countWarning(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto *errors = reinterpret_cast<ShimErrors *>(cinfo->err);
  ++errors->warnings;
  if (errors->mgr.msg_code == JWRN_BOGUS_PROGRESSION) errors->outOfProgression = true;
}

// The work of the scan libjpeg has just read the header of, as the survey counts it (a repeat when
// libjpeg warned that it is out of the progression); with the frame's output for the first scan.
int64_t scanWork(const jpeg_decompress_struct *cinfo, bool repeat) {
  pxl::JpegSampling scan[MAX_COMPS_IN_SCAN];
  const int32_t count = std::clamp(cinfo->comps_in_scan, 1, MAX_COMPS_IN_SCAN);
  for (int32_t c = 0; c < count; ++c)
    scan[c] = pxl::JpegSampling{cinfo->cur_comp_info[c]->h_samp_factor,
                                cinfo->cur_comp_info[c]->v_samp_factor};
  const pxl::JpegScanCoding coding{.progressive = cinfo->progressive_mode != 0,
                                   .arithmetic = cinfo->arith_code != 0,
                                   .ss = cinfo->Ss,
                                   .se = cinfo->Se,
                                   .ah = cinfo->Ah,
                                   .al = cinfo->Al,
                                   .repeat = repeat};
  const int64_t work = pxl::jpegScanWork(
      pxl::jpegScanBlocks(cinfo->image_width, cinfo->image_height,
                          pxl::JpegSampling{cinfo->max_h_samp_factor, cinfo->max_v_samp_factor},
                          scan, count),
      coding);
  if (cinfo->input_scan_number != 1) return work;
  int64_t frameBlocks = 0;
  for (int32_t c = 0; c < cinfo->num_components; ++c)
    frameBlocks +=
        int64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
  return work + pxl::jpegOutputWork(frameBlocks);
}

// Stops runaway progressive streams, scans past the job's work, and a decoding whose render was
// abandoned. libjpeg calls it before it decodes each part of a scan, so a scan is counted once its
// header is read, before any of it is decoded.
void limitScans(j_common_ptr common) {
  auto *progress = reinterpret_cast<ShimProgress *>(common->progress);
  const j_decompress_ptr cinfo = progress->cinfo;
  if (cinfo->input_scan_number != progress->scan) {
    progress->scan = cinfo->input_scan_number;
    auto *errors = reinterpret_cast<ShimErrors *>(common->err);
    progress->work += scanWork(cinfo, errors->outOfProgression);
    errors->outOfProgression = false;
    if (progress->maxWork > 0 && progress->work > progress->maxWork) {
      progress->tooCostly = true;
      jumpOnError(common);
    }
  }
  if (cinfo->input_scan_number > kMaxScans || renderAbandoned()) jumpOnError(common);
}

void setUp(jpeg_decompress_struct *cinfo, ShimErrors *errors, ShimProgress *progress,
           const JpegShimJob *job) {
  cinfo->err = jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = jumpOnError;
  errors->mgr.emit_message = countWarning;
  errors->warnings = 0;
  errors->outOfProgression = false;
  jpeg_create_decompress(cinfo);
  progress->mgr.progress_monitor = limitScans;
  progress->cinfo = cinfo;
  progress->maxWork = job->maxWork;
  progress->work = 0;
  progress->scan = 0;
  progress->tooCostly = false;
  cinfo->progress = &progress->mgr;
  cinfo->mem->max_memory_to_use = kMaxWorkingMemory;
  jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->size));
}

void takeHeader(const jpeg_decompress_struct *cinfo, JpegShimJob *job) {
  job->imageWidth = static_cast<int32_t>(cinfo->image_width);
  job->imageHeight = static_cast<int32_t>(cinfo->image_height);
  job->components = cinfo->num_components;
  job->progressive = cinfo->progressive_mode;
}

// Scaled size of n pixels at 1/denominator, as libjpeg computes it.
int64_t scaled(int64_t n, int32_t denominator) {
  return (n + denominator - 1) / denominator;
}

// One decoded row (width pixels of `components` samples from column `skip`) into the target.
void storeRow(const JSAMPLE *row, int32_t components, const JpegShimJob &job, int64_t skip,
              int64_t width, uint8_t *out) {
  const JSAMPLE *in = row + skip * components;
  if (components == 1) {
    const uint8_t flip = job.invertGrey ? 0xFF : 0x00;
    for (int64_t x = 0; x < width; ++x)
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<uint8_t>(in[x] ^ flip);
  } else if (job.toBgr) {
    // in and out may be the same row.
    for (int64_t x = 0; x < width; ++x) {
      const JSAMPLE red = in[3 * x], green = in[3 * x + 1], blue = in[3 * x + 2];
      out[3 * x] = blue;
      out[3 * x + 1] = green;
      out[3 * x + 2] = red;
    }
  } else if (in != out) {
    std::memcpy(out, in, static_cast<size_t>(width) * 3);
  }
}

}  // namespace

int32_t jpegShimReadHeader(JpegShimJob *job) {
  if (job == nullptr || job->data == nullptr || job->size == 0) return kJpegShimBadRequest;
  jpeg_decompress_struct cinfo;
  ShimErrors errors;
  ShimProgress progress;
  setUp(&cinfo, &errors, &progress, job);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegShimFailed;
  }
  jpeg_read_header(&cinfo, TRUE);
  takeHeader(&cinfo, job);
  jpeg_destroy_decompress(&cinfo);
  return kJpegShimOk;
}

int32_t jpegShimDecode(JpegShimJob *job) {
  if (job == nullptr || job->data == nullptr || job->size == 0 || job->pixels == nullptr ||
      job->targetWidth <= 0 || job->targetHeight <= 0 ||
      job->stride < int64_t{job->targetWidth} * 3)
    return kJpegShimBadRequest;
  const int32_t denominator = job->scaleDenominator;
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
    return kJpegShimBadRequest;
  jpeg_decompress_struct cinfo;
  ShimErrors errors;
  ShimProgress progress;
  setUp(&cinfo, &errors, &progress, job);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return progress.tooCostly ? kJpegShimTooCostly : kJpegShimFailed;
  }
  jpeg_read_header(&cinfo, TRUE);
  takeHeader(&cinfo, job);
  const int32_t components = cinfo.num_components;
  if ((components != 1 && components != 3) ||
      int64_t{job->imageWidth} * job->imageHeight > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegShimUnsupported;
  }
  if ((job->maxImageWidth > 0 && job->imageWidth > job->maxImageWidth) ||
      (job->maxImageHeight > 0 && job->imageHeight > job->maxImageHeight)) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegShimTooLarge;
  }
  if (components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else if (job->fromYCbCr) {
    cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.out_color_space = JCS_RGB;
  } else {
    cinfo.jpeg_color_space = JCS_UNKNOWN;
    cinfo.out_color_space = JCS_UNKNOWN;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned int>(denominator);

  // The part of the scaled image to write.
  const int64_t fullWidth = scaled(job->imageWidth, denominator);
  const int64_t fullHeight = scaled(job->imageHeight, denominator);
  int64_t left = 0, top = 0, width = fullWidth, height = fullHeight;
  if (job->cropped) {
    left = std::max<int64_t>(job->cropLeft, 0);
    top = std::max<int64_t>(job->cropTop, 0);
    width = std::min<int64_t>(job->cropRight, fullWidth) - left;
    height = std::min<int64_t>(job->cropBottom, fullHeight) - top;
    if (width <= 0 || height <= 0 || job->cropRight - job->cropLeft > job->targetWidth ||
        job->cropBottom - job->cropTop > job->targetHeight) {
      jpeg_destroy_decompress(&cinfo);
      return kJpegShimBadRequest;
    }
  }
  width = std::min<int64_t>(width, job->targetWidth);
  height = std::min<int64_t>(height, job->targetHeight);

  jpeg_start_decompress(&cinfo);
  // Columns: libjpeg widens the crop to whole blocks; `skip` is what it added on the left.
  // Upsampled chroma needs the column after the last one written, so the crop asks for a few
  // more columns on the right than are written: the pixels then equal a whole decode's.
  int64_t skip = left;
  if (left != 0 || width != fullWidth) {
    JDIMENSION xOffset = static_cast<JDIMENSION>(left);
    JDIMENSION cropWidth =
        static_cast<JDIMENSION>(std::min(width + kRightContext, fullWidth - left));
    jpeg_crop_scanline(&cinfo, &xOffset, &cropWidth);
    skip = left - xOffset;
  }
  if (top != 0) jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(top));
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
      cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  // Three-component rows that are exactly the part written are decoded in place.
  const bool inPlace = components == 3 && skip == 0 && int64_t{cinfo.output_width} == width;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t *out = job->pixels + y * job->stride;
    JSAMPROW target = out;
    if (jpeg_read_scanlines(&cinfo, inPlace ? &target : row, 1) != 1) break;
    storeRow(inPlace ? out : row[0], components, *job, skip, width, out);
  }
  // Rows below the part are skipped, not decoded; the stream is finished to see its end.
  if (cinfo.output_scanline < cinfo.output_height)
    jpeg_skip_scanlines(&cinfo, cinfo.output_height - cinfo.output_scanline);
  jpeg_finish_decompress(&cinfo);
  const int32_t warnings = errors.warnings;
  jpeg_destroy_decompress(&cinfo);
  return warnings != 0 ? kJpegShimWarnings : kJpegShimOk;
}

}  // namespace ctl
