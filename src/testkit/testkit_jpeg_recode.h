// Test support: JPEG data recoded without loss by libjpeg (its transcoding of the coefficients),
// with restart markers every so many MCU rows or in progressive scans, as some writers code the
// strips of JPEG-compressed TIFF pages (libtiff writes neither). Header only: the test program
// links libjpeg.
#ifndef TESTKIT_JPEG_RECODE_H
#define TESTKIT_JPEG_RECODE_H

#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace norvtest {

namespace jpeg_recode_detail {

struct Errors {
  jpeg_error_mgr mgr;  // first: libjpeg's pointer to the manager points at the record
  jmp_buf jump;
};

[[noreturn]] inline void leave(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Errors *>(cinfo->err)->jump, 1);
}

inline void quiet(j_common_ptr, int) {}

// The recoding; false when libjpeg gives up. No object with a destructor lives here.
inline bool recode(jpeg_decompress_struct *in, jpeg_compress_struct *out, Errors *errors,
                   const std::vector<uint8_t> &tables, const std::vector<uint8_t> &data,
                   int restartRows, bool progressive, unsigned char **bytes, unsigned long *size) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_decompress(in);
  jpeg_create_compress(out);
  if (!tables.empty()) {
    jpeg_mem_src(in, tables.data(), static_cast<unsigned long>(tables.size()));
    jpeg_read_header(in, FALSE);
  }
  jpeg_mem_src(in, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(in, TRUE);
  jvirt_barray_ptr *coefficients = jpeg_read_coefficients(in);
  jpeg_copy_critical_parameters(in, out);
  out->restart_in_rows = restartRows;
  if (progressive) jpeg_simple_progression(out);
  jpeg_mem_dest(out, bytes, size);
  jpeg_write_coefficients(out, coefficients);
  jpeg_finish_compress(out);
  jpeg_finish_decompress(in);
  return true;
}

}  // namespace jpeg_recode_detail

// The JPEG data (after the tables-only stream `tables`, as a TIFF JPEGTables field holds it,
// when not empty) recoded as one complete stream with its tables, a restart marker every
// restartRows MCU rows (0: none) and, when progressive, in libjpeg's progressive scans; empty
// when libjpeg refuses the data.
inline std::vector<uint8_t> recodedJpeg(const std::vector<uint8_t> &tables,
                                        const std::vector<uint8_t> &data, int restartRows,
                                        bool progressive) {
  jpeg_decompress_struct in;
  jpeg_compress_struct out;
  std::memset(&in, 0, sizeof in);
  std::memset(&out, 0, sizeof out);
  jpeg_recode_detail::Errors errors;
  in.err = out.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_recode_detail::leave;
  errors.mgr.emit_message = jpeg_recode_detail::quiet;
  unsigned char *bytes = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_recode_detail::recode(&in, &out, &errors, tables, data, restartRows,
                                             progressive, &bytes, &size);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  // After a failure the destination's block may have moved since libjpeg last told it.
  if (!ok) return {};
  std::vector<uint8_t> recoded(bytes, bytes + size);
  std::free(bytes);
  return recoded;
}

}  // namespace norvtest

#endif  // TESTKIT_JPEG_RECODE_H
