// Generic region segments (T.88 7.4.6): header, region information, the flags byte (MMR, or
// GBTEMPLATE and TPGDON), the AT bytes, and the data: precoded bytes, a T.6 code without EOFB,
// or the arithmetic code ending with the marker 0xFF 0xAC. Also the bitmap coders the other
// encoders call.
#include <algorithm>

#include "ccitt_internal.h"
#include "jbig2_generic_encode.h"
#include "jbig2_report.h"
#include "qtz_owners_internal.h"

using fax::ccittEncodeG4Rows;

namespace jbig2 {

namespace {

// Reports an internal-consistency failure as kJbAssert with the given detail and returns the
// status jbReport gives, so a caller can return it directly.
int32_t inconsistent(QtzState *state, const char *what) {
  return jbReport(state, kJbAssert, "generic region: %s", what);
}

// When the caller passes no context array, one of genericContextCount(tmpl) bytes is allocated
// here and owned by `own`, so it is freed on every return. A failed MQ byte-out from the word
// coder is reported as a short write.
int32_t encodeArith(const Jbig2Bitmap &bitmap, const Jbig2GenericTemplate &params, uint8_t *cx,
                    MqEncoder *encoder, QtzState *state) {
  qtz::OwnedBlock<uint8_t> own(state, nullptr);
  if (cx == nullptr) {
    own.reset(jbAllocArray<uint8_t>(state, static_cast<size_t>(genericContextCount(params.tmpl))));
    if (!own) return qtz::report(state, kJbNoMemory);
    cx = own.get();
  }
  if (!encodeGenericWords(bitmap, params, cx, encoder)) return qtz::report(state, kJbShortWrite);
  return 0;
}

}  // namespace

// All four AT pairs are copied whatever the template; templates 1 to 3 read only the first. Fields
// not set here keep the value-initialised zeros of t{}.
Jbig2GenericTemplate optionsTemplate(const Jb2Options &options) {
  Jbig2GenericTemplate t{};
  t.tmpl = options.genericTemplate;
  for (int i = 0; i < 4; ++i) {
    t.atx[i] = options.atX[i];
    t.aty[i] = options.atY[i];
  }
  t.tpgdon = options.tpgdon;
  return t;
}

// Causal means strictly above, or in the same row and to the left: (2, -1) and (-1, 0) pass, while
// (1, 0) or (0, 0) fail. Template 0 checks four pairs, the others one.
bool atPixelsCausal(const Jbig2GenericTemplate &params) {
  const int n = params.tmpl == 0 ? 4 : 1;
  for (int i = 0; i < n; ++i)
    if (!(params.aty[i] < 0 || (params.aty[i] == 0 && params.atx[i] < 0))) return false;
  return true;
}

int32_t encodeBitmapArith(const uint32_t *rows, int32_t width, int32_t height, int32_t wordsPerRow,
                          const Jbig2GenericTemplate *params, uint8_t *cx, Jb2File *stream,
                          MqEncoder *encoder) {
  // The raw rows are wrapped as a bitmap for the shared coder; errors go to the stream's state.
  return encodeArith({const_cast<uint32_t *>(rows), width, height, wordsPerRow}, *params, cx,
                     encoder, stream->state);
}

int32_t encodeGenericTemplate(const QtzImage *image, const Jbig2GenericTemplate *params,
                              uint8_t *cx, MqEncoder *encoder, QtzState *state) {
  // Returns 0 without coding anything for templates above 3. encodeGenericRegion rejects such
  // templates earlier, so it never gets here with one.
  if (params->tmpl > 3) return 0;
  return encodeArith(bitmapOf(const_cast<QtzImage *>(image)), *params, cx, encoder, state);
}

int32_t encodeGenericMmr(Jb2File *stream, DataSink *sink, const uint32_t *rows, int32_t width,
                         int32_t height, int32_t wordsPerRow, bool endOfBlock) {
  QtzState *state = stream->state;
  qtz::OwnedBlock<uint8_t> code(state, nullptr);
  int32_t size = 0;
  // The whole code is built in memory first and then written in one call. A write that hands over
  // fewer bytes than the code holds counts as a short write.
  const int32_t status =
      mmrCodeBitmap(state, rows, width, height, wordsPerRow, endOfBlock, &code, &size);
  if (status != 0) return status;
  size_t written = 0;
  const int32_t put = sinkWrite(sink, static_cast<size_t>(size), code.get(), &written);
  if (put != 0) return put;
  return written == static_cast<size_t>(size) ? 0 : qtz::report(state, kJbShortWrite);
}

int32_t writeAtPixels(Jb2File *stream, DataSink *sink, const Jbig2GenericTemplate *params) {
  const int n = params->tmpl == 0 ? 4 : 1;
  int32_t status = 0;
  for (int i = 0; i < n && status == 0; ++i) {
    // Each signed AT coordinate goes out as one byte in two's complement, for example -2 as 0xFE,
    // x before y. The loop stops at the first failing write.
    status = sinkPutBigEndian(sink, static_cast<uint8_t>(params->atx[i]), 1);
    if (status == 0) status = sinkPutBigEndian(sink, static_cast<uint8_t>(params->aty[i]), 1);
  }
  return status;
}

int32_t encodeGenericRegion(Jb2File *stream, Jbig2GenericRegionRecord *r) {
  QtzState *state = stream->state;
  Jbig2SegHeader &h = r->header;
  if (h.type != kSegGenericIntermediate && h.type != kSegGenericImmediate &&
      h.type != kSegGenericLossless)
    return inconsistent(state, "segment type");
  if (r->precoded == nullptr && (!r->hasImage || r->image == nullptr))
    return inconsistent(state, "no image and no precoded data");
  // The template and AT pixels are checked only for arithmetic coding, because the MMR flags byte
  // carries neither.
  if (!r->mmr && (r->params.tmpl > 3 || !atPixelsCausal(r->params)))
    return inconsistent(state, "template or AT pixels");
  // Precoded data wins even when an image is also present; the size check applies only when the
  // image is coded.
  const bool coding = r->precoded == nullptr;
  if (coding &&
      (r->image->hdr.width != r->region.width || r->image->hdr.height != r->region.height))
    return inconsistent(state, "image size differs from the region");
  // A generic region refers to no other segment, so the count is cleared before the header is
  // written.
  h.refCount = 0;
  int32_t status = beginSegment(stream, &h, 0);
  if (status != 0) return status;
  DataSink *sink = stream->sink;
  status = writeRegionInfo(stream, sink, &r->region);
  // Template 2 with TPGDON gives (2 << 1) | 0x08 = 0x0C. MMR sets only bit 0, so its template and
  // TPGDON are not written.
  const uint8_t flags =
      r->mmr ? 0x01 : static_cast<uint8_t>((r->params.tmpl << 1) | (r->params.tpgdon ? 0x08 : 0));
  if (status == 0) status = sinkPutBigEndian(sink, flags, 1);
  if (status == 0 && !r->mmr) status = writeAtPixels(stream, sink, &r->params);
  if (status != 0) return status;
  if (!coding) {
    size_t written = 0;
    status = sinkWrite(sink, r->precodedLength, r->precoded, &written);
    if (status == 0 && written != r->precodedLength) status = qtz::report(state, kJbShortWrite);
  } else {
    const Jbig2Bitmap bitmap = bitmapOf(const_cast<QtzImage *>(r->image));
    if (r->mmr) {
      status = encodeGenericMmr(stream, sink, bitmap.words, bitmap.width, bitmap.height,
                                bitmap.wordsPerRow, false);
    } else {
      MqEncoder encoder;
      sinkStartMq(sink, &encoder);
      // With cx null, every region codes from a context array of its own.
      status = encodeGenericTemplate(r->image, &r->params, nullptr, &encoder, state);
      if (status == 0) status = sinkEndMq(sink, &encoder);
    }
  }
  if (status == 0) status = endSegmentData(stream, &h);
  return status;
}

int32_t mmrCodeRows(QtzState *state, const std::function<const uint32_t *(int32_t y)> &row,
                    int32_t width, int32_t height, bool endOfBlock, qtz::OwnedBlock<uint8_t> *code,
                    int32_t *bytes) {
  // The first guess is the raw bitmap size in bytes, for example 100 × 10 pixels gives 125. Each
  // time the code does not fit (status 7), the room grows to 157, then 197, and so on. std::max
  // keeps an empty bitmap at one byte.
  int64_t capacity = int64_t{width} * height / 8;
  for (;;) {
    if (capacity > INT32_MAX) return jbReport(state, kJbAssert, "T.6 code above 2 GiB");
    // Not zeroed: the coder writes every byte it hands over, and a code is far smaller than
    // the room first given, whose untouched pages then cost nothing.
    code->reset(
        static_cast<uint8_t *>(qtz::allocate(state, size_t(std::max<int64_t>(capacity, 1)))));
    if (!*code) return qtz::report(state, kJbNoMemory);
    *bytes = static_cast<int32_t>(capacity);
    const int32_t status =
        ccittEncodeG4Rows(row, width, height, code->get(), bytes, endOfBlock ? 1 : 0, state);
    if (status != 7) return status;  // a failure is reported by the T.6 encoder
    capacity += capacity / 4 + 1;    // the code did not fit: a quarter more room
  }
}

int32_t mmrCodeBitmap(QtzState *state, const uint32_t *rows, int32_t width, int32_t height,
                      int32_t wordsPerRow, bool endOfBlock, qtz::OwnedBlock<uint8_t> *code,
                      int32_t *bytes) {
  // Rows too narrow for the width are refused, and so are null rows when there are rows to code. A
  // zero height with null rows goes on to the encoder.
  if (int64_t{wordsPerRow} * 32 < width || (rows == nullptr && height > 0))
    return qtz::report(state, QTZ_ERR_PARAM);  // as the T.6 encoder refuses them
  // The lambda captures by reference, which holds because mmrCodeRows finishes before this frame
  // ends. The row offset is computed in 64 bits so that y × wordsPerRow cannot overflow.
  return mmrCodeRows(
      state, [&](int32_t y) { return rows + static_cast<int64_t>(y) * wordsPerRow; }, width, height,
      endOfBlock, code, bytes);
}

}  // namespace jbig2
