// Whether JPEG data lose picture data from a damaged point to their end, told by libjpeg's own
// account of decoding them: every warning and trace message it raises, read by symbol.
//
// The data are decoded whole at an eighth of their size, colours unconverted (the entropy
// decoding, which raises the messages, is the same at any size). Data are lost where the entropy
// decoder meets a marker before its segment's codes end (JWRN_HIT_MARKER: it needs bits the
// segment does not hold, and the rest of the segment decodes as nothing), or a code of no table
// (JWRN_HUFF_BAD_CODE, JWRN_ARITH_BAD_CODE). The decoder resynchronises at the scan's next restart
// marker (ITU-T T.81 F.1.2.3), read where it belongs (JTRC_RST) or taken as the next one after a
// search (JTRC_RECOVERY_ACTION with action 1): a loss followed by one stays inside its restart
// interval. A loss not followed by one reaches the end of its scan, and a later scan (progressive
// coding) does not bring it back. Bytes skipped ahead of a marker (JWRN_EXTRANEOUS_DATA) and the
// other warnings lose nothing.
//
// The end of the data before their end of image (JWRN_JPEG_EOF) loses something only where
// scanlines were still to come. The Huffman decoder reads a few bytes ahead of the codes it
// decodes, so data that lack only their EOI meet their end while the last MCUs still decode from
// what the decoder holds; codes it then needs and lacks it tells as JWRN_HIT_MARKER, above. What
// it cannot tell is a scan that never came: once the scans are read, an early end counts unless
// every component was in a scan (sequential coding) or every coefficient of every component came
// to its last bit (progressive coding, libjpeg's coef_bits). The arithmetic decoder tells no lack
// of its own (it reads zeros past the end), so an early end of arithmetic-coded data counts.
//
// libjpeg leaves an error through the error manager's exit, which jumps back to the one
// function that runs the decoding; no C++ object with a destructor lives in a frame it can
// jump over. libjpeg's working memory is its own.
#include "jpegloss.h"

#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

#include <jerror.h>  // after jpeglib.h, whose configuration says which messages there are

#include <csetjmp>
#include <cstring>

namespace {

// The recovery action of jpeg_resync_to_restart that discards the marker and resumes decoding.
constexpr int kResumeAtMarker = 1;

struct Account {
  jpeg_error_mgr mgr;  // first: libjpeg's pointer to the manager points at the record
  jmp_buf jump;
  bool lost;                   // data lost in the current scan since its last restart marker
  bool lostForGood;            // data lost that nothing later brings back
  bool endedEarly;             // the data ended before their end of image
  unsigned scannedComponents;  // bit c: component c was in a scan
};

static_assert(MAX_COMPONENTS <= 32, "a bit per component");

[[noreturn]] void leave(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Account *>(cinfo->err)->jump, 1);
}

void noteScannedComponents(j_decompress_ptr cinfo, Account *account) {
  for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const jpeg_component_info *component = cinfo->cur_comp_info[i];
    if (component != nullptr && component->component_index >= 0 &&
        component->component_index < MAX_COMPONENTS)
      account->scannedComponents |= 1u << component->component_index;
  }
}

// Whether every scan the image needs was read: each component in a scan (sequential coding), or
// each coefficient of each component to its last bit (progressive coding). Asked once the scans
// are read and before the decoding finishes, which frees libjpeg's progression status.
bool everyScanCame(const jpeg_decompress_struct *cinfo, const Account *account) {
  if (!cinfo->progressive_mode) {
    for (int c = 0; c < cinfo->num_components; ++c)
      if ((account->scannedComponents & (1u << c)) == 0) return false;
    return true;
  }
  if (cinfo->coef_bits == nullptr) return false;
  for (int c = 0; c < cinfo->num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo->coef_bits[c][k] != 0) return false;
  return true;
}

// Every message, whatever its level.
void readMessage(j_common_ptr cinfo, int) {
  auto *account = reinterpret_cast<Account *>(cinfo->err);
  const int *parameters = account->mgr.msg_parm.i;
  switch (account->mgr.msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
      account->lost = true;
      break;
    case JWRN_JPEG_EOF:
      account->endedEarly = true;
      if (reinterpret_cast<j_decompress_ptr>(cinfo)->arith_code) account->lostForGood = true;
      break;
    case JTRC_SOS_PARAMS:  // the scan's components are known by now
      noteScannedComponents(reinterpret_cast<j_decompress_ptr>(cinfo), account);
      break;
    case JTRC_RST:
      account->lost = false;
      break;
    case JTRC_RECOVERY_ACTION:
      if (parameters[1] == kResumeAtMarker) account->lost = false;
      break;
    case JTRC_SOS:  // a new scan: what the last one lost stays lost
      account->lostForGood = account->lostForGood || account->lost;
      account->lost = false;
      break;
    default:
      break;
  }
}

// Decodes the data; false when libjpeg gave up on them. Holds only plain data (see above).
bool decode(jpeg_decompress_struct *cinfo, Account *account, const uint8_t *tables,
            size_t tableBytes, const uint8_t *data, size_t bytes) {
  if (setjmp(account->jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  if (tableBytes > 0) {
    jpeg_mem_src(cinfo, tables, static_cast<unsigned long>(tableBytes));
    jpeg_read_header(cinfo, FALSE);
  }
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(bytes));
  jpeg_read_header(cinfo, TRUE);
  cinfo->jpeg_color_space = JCS_UNKNOWN;
  cinfo->out_color_space = JCS_UNKNOWN;
  cinfo->scale_num = 1;
  cinfo->scale_denom = 8;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->do_fancy_upsampling = FALSE;
  jpeg_start_decompress(cinfo);
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * cinfo->output_components, 1);
  while (cinfo->output_scanline < cinfo->output_height) jpeg_read_scanlines(cinfo, row, 1);
  // Every scan was read by now (a single scan to its last MCU row, several before the first
  // scanline); the end of image is read below.
  if (account->endedEarly && !everyScanCame(cinfo, account)) account->lostForGood = true;
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

namespace pxl {

JpegVerdict judgeJpegData(const uint8_t *tables, size_t tableBytes, const uint8_t *data,
                          size_t bytes) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  Account account;
  std::memset(&account, 0, sizeof account);
  cinfo.err = jpeg_std_error(&account.mgr);
  account.mgr.error_exit = leave;
  account.mgr.emit_message = readMessage;
  const bool decoded = decode(&cinfo, &account, tables, tableBytes, data, bytes);
  jpeg_destroy_decompress(&cinfo);
  if (!decoded) return JpegVerdict::kUndecodable;
  return account.lost || account.lostForGood ? JpegVerdict::kLostToEnd : JpegVerdict::kWhole;
}

}  // namespace pxl
