// What libtiff's warnings for a file tell of its data (tiffloss.cpp), and the range of JPEG
// pieces the binding keeps for judging (tiffbind.cpp).
#ifndef NORV_TIFFLOSS_H
#define NORV_TIFFLOSS_H

#include <tiffio.h>

#include <cstdint>

namespace pxl::tiffloss {

enum class Told {
  kNothingLost,       // the warning loses nothing, or the decoder resynchronises
  kDataLost,          // data are lost from a damaged point to the end of the strip or tile
  kJpegPieceToJudge,  // libjpeg's first warning for the piece being decoded: it is judged later
  kJpegFrameSmall     // the piece's JPEG image is smaller than the piece: jpegFrameLosesData
};

// What a warning libtiff issues (its module and format) tells.
Told classifyWarning(const char *module, const char *format);

// Whether the JPEG image of the piece being decoded, smaller than the piece as `message` (the
// formatted kJpegFrameSmall warning) says, lacks rows or columns inside the image: an edge tile
// may be coded at its part inside the image only. A message that does not say the size counts.
bool jpegFrameLosesData(TIFF *tif, const char *message);

// Takes the pieces (strips or tiles, by index) of the current directory whose JPEG decoding drew a
// warning since the last call, as the range first..last (pieces between them that drew none are
// judged whole); false when there are none.
bool takeJpegPieces(TIFF *tif, uint32_t *first, uint32_t *last);

}  // namespace pxl::tiffloss

#endif
