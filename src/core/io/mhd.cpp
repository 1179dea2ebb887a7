// Modified Huffman decoding (TIFF Compression 2 with byte alignment, 32771 with 16-bit
// alignment): one-dimensional rows without EOLs, each decoded into line buffer 0.
#include "ccitt_entry.h"
#include "ccitt_workers.h"

namespace {

using pxl::pxlDecodeCcitt1DLine;
constexpr const char *kUnitMhd = "mhd";
}  // namespace

extern "C" {

// Decodes lineCount rows through decodeRows, which calls the lambda once per row. The lambda
// decodes one one-dimensional line into the run list ending at *runEnd. The context parameter is
// unnamed and not used.
int32_t pxlDecodeMhLines(PxlContext *, PxlCcittDecoderState *state, uint8_t *data, int32_t firstRow,
                         int32_t lineCount, int32_t bytesPerRow, int32_t orFlag,
                         const uint8_t *input, int32_t inputLength, int32_t resumeLines,
                         int32_t resumeBits, int32_t final, int32_t *done, int32_t *usedUp,
                         int32_t *percent, int32_t *consumed) {
  // The same alignment rule as the encoder applies: a state with no alignment gets PXL_ERR_PARAM.
  // The outputs are zeroed only when all four pointers are given.
  if (state != nullptr && state->alignment == PXL_CCITT_ALIGN_NONE) {
    if (done && usedUp && percent && consumed) *done = *usedUp = *percent = *consumed = 0;
    return PXL_ERR_PARAM;
  }
  const ccitt_detail::DecodeCall call{data,  firstRow,    lineCount,   bytesPerRow, orFlag,
                                      input, inputLength, resumeLines, resumeBits,  final,
                                      done,  usedUp,      percent,     consumed};
  // The third argument is false here. The MMR and MR decoders, whose lines can be two-dimensional,
  // pass true.
  return ccitt_detail::decodeRows(state, call, false,
                                  [final](PxlCcittDecoderState *s, const uint8_t **cursor,
                                          const uint8_t *end, PxlRowRun **runEnd) {
                                    // final is captured by value, so every line decode sees the
                                    // end-of-input flag of this call. Rows use the state's
                                    // alignment, as the encoder does.
                                    return pxlDecodeCcitt1DLine(s, s->alignment, final, cursor, end,
                                                                runEnd);
                                  });
}

int32_t pxlDecodeMh(PxlContext *ctx, PxlCcittDecoderState *state, int32_t firstRow,
                    int32_t rowCount, int32_t orFlag, const uint8_t *input, int32_t inputLength,
                    int32_t resumeLines, int32_t resumeBits, int32_t final, Pixr *image,
                    int32_t *done, int32_t *usedUp, int32_t *percent, int32_t *consumed) {
  PXL_CCITT_DECODER_ENTRY(kUnitMhd, pxlDecodeMhLines);
}

}  // extern "C"
