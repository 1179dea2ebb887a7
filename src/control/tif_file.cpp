// TifFile: opening a plain TIFF through libtiff's public API with the file's messages routed
// to its library state (whose sink is the control's message channel), counting the pages and
// keeping each page's directory, size and pixel depth from that walk, and recognising a TIFF-FX
// document by its first directory's ImageLayer or StripRowCounts tag. A directory that holds an
// image beside the pages (TIFF 6.0 NewSubfileType bit 0: a reduced-resolution copy, the thumbnail
// some scanners write before or after each page, or the older SubfileType 2; bit 2: a
// transparency mask) is no page, unless the file holds nothing else: its images are then shown.
// A grey or colour page past the pixel limit the encoder sets for such pages is judged from that
// walk, so that the control draws no page the conversion would refuse; a page whose strips claim
// more of the file's holes than their rows can need is refused as the conversion refuses it,
// when its directory is selected for a render, and so is a page of Deflate data that lose data
// past the rows libtiff decoded, once it is decoded.
#include "tif_file.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "pxl_jpeg_survey.h"
#include "pxl_tiffpage.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tc_util_internal.h"
#include "tif_page.h"

namespace ctl {
namespace {

// Pages beyond this many are not made (a TIFF page number is 16 bits); the walk also stops after
// this many thumbnails and masks.
constexpr int32_t kMaxPages = 65535;
// ImageLayer (RFC 2301): the layer and the order of an IFD of a TIFF-FX page.
constexpr uint32_t kImageLayerTag = 34732;
// StripRowCounts (RFC 2301): the rows of each strip, for strips of varying height.
constexpr uint32_t kStripRowCountsTag = 559;

// libtiff's message for one file, as one line of the state's error sink.
int routeMessage(QtzState *state, int32_t code, const char *module, const char *format,
                 va_list args) {
  if (state == nullptr || state->errSink == nullptr || state->errSink->printer == nullptr) return 1;
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  state->errSink->printer(state->errSink->stream, code, "%s: %s", module ? module : "TIFF", text);
  return 1;  // handled: libtiff's global handler is not called
}

int routeError(TIFF *, void *user, const char *module, const char *format, va_list args) {
  auto *messages = static_cast<TifFile::LibraryMessages *>(user);
  ++messages->errors;
  return routeMessage(messages->state, QTZ_ERR_CORE, module, format, args);
}

int routeWarning(TIFF *, void *user, const char *module, const char *format, va_list args) {
  return routeMessage(static_cast<TifFile::LibraryMessages *>(user)->state, QTZ_MSG_WARNING, module,
                      format, args);
}

// Opened without a mapping of the file ("m"): libtiff reads it with read calls, so that a file cut
// short while shown (a scanner program rewriting it, a copy in progress) fails the read of what it
// no longer holds. Through a mapping, a byte past the file's new end faults the process when
// touched, and no check of the file's size before a read closes that window.
TIFF *openForReading(TifFile::LibraryMessages *messages, const char *path) {
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, routeError, messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, routeWarning, messages);
  TIFF *tiff = TIFFOpenExt(path, "rm", options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

// The bytes the open file holds now; -1 when that cannot be told.
int64_t currentSize(TIFF *tiff) {
  struct stat info;
  return fstat(TIFFFileno(tiff), &info) == 0 ? int64_t{info.st_size} : -1;
}

// Whether the current directory has a tag libtiff has no name for.
bool hasUnnamedTag(TIFF *tiff, uint32_t tag) {
  // libtiff keeps such a tag as an array with its count.
  uint32_t count = 0;
  void *values = nullptr;
  return TIFFGetField(tiff, tag, &count, &values) == 1 && count != 0;
}

// The Compression of the current directory (TIFF 6.0: none when absent).
uint16_t compressionOf(TIFF *tiff) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  return compression;
}

// The size of the current directory's page as seen (an Orientation of 5 to 8 stores the page's
// columns as rows: its width and height trade places) and its drawing depth: BitsPerSample x
// SamplesPerPixel when that is 1, 4, 8, 24 or 32, else 0.
TifFile::Directory describe(TIFF *tiff, int32_t number) {
  TifFile::Directory d;
  d.number = number;
  d.besidePages = pxlTiffDirectoryBesidePages(tiff) != 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &d.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &d.height);
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT)
    std::swap(d.width, d.height);
  // An absent tag means the TIFF 6.0 default (1 bit, 1 sample).
  uint16_t bits = 0, samples = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const int32_t product = int32_t{bits} * samples;
  const bool drawable =
      product == 1 || product == 4 || product == 8 || product == 24 || product == 32;
  d.bitsPerPixel = drawable ? product : 0;
  d.limitBits = tcutil::colourLimitBits(tiff);
  return d;
}

}  // namespace

TifFile::TifFile(const char *path, const MessageChannel *messages)
    : path_(path != nullptr ? path : "") {
  if (path == nullptr) return;
  // The state's stream is the channel, which its printer only reads.
  void *stream = const_cast<MessageChannel *>(messages);
  qtz::OwnedState state;
  if (Qtz_initQtzState(state.put(), nullptr, nullptr, stream,
                       messages != nullptr ? MessageChannel::printer : nullptr, 1, 1) != 0) {
    return;
  }
  state_ = state.release();
  messages_.state = state_;
  tiff_ = openForReading(&messages_, path);
  if (tiff_ == nullptr) return;
  openedSize_ = currentSize(tiff_);
  // The directories in file order, each read once after the one before (the open read the
  // first): a long chain costs its length, not its length squared, and libtiff stops at a
  // loop. What the view asks of every page (its size and depth) is kept from this walk, so
  // that the geometry of a long document reads no directory again.
  tiffFx_ = hasUnnamedTag(tiff_, kImageLayerTag) || hasStripRowCounts(tiff_);
  std::vector<Directory> beside;
  for (int32_t i = 0; directories_.size() < size_t{kMaxPages} && beside.size() < size_t{kMaxPages};
       ++i) {
    const Directory d = describe(tiff_, i);
    (d.besidePages ? beside : directories_).push_back(d);
    if (TIFFReadDirectory(tiff_) != 1) break;
  }
  if (directories_.empty()) directories_ = std::move(beside);
  for (size_t k = 0; k < directories_.size(); ++k)
    pages_.push_back(std::make_unique<TifPage>(this, static_cast<int32_t>(k)));
}

TifFile::~TifFile() {
  ReleaseAllPages();
  if (tiff_ != nullptr) TIFFClose(tiff_);
  tileBuffer_.reset();  // from the state's hooks: before the state goes
  if (state_ != nullptr) Qtz_cleanupQtzState(&state_);
}

int32_t TifFile::GetPageCount() {
  return static_cast<int32_t>(pages_.size());
}

TfxPage *TifFile::GetPage(int32_t index) {
  return entry(index);
}

bool TifFile::selectDirectory(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return false;
  ++directoryReads_;
  // A file whose size changed while open (cut short by a full disk, rewritten, a copy still
  // being written) is opened again, so that its header and directory chain are read as they are
  // now; a file that could not be opened again is tried again. One cut short after this check,
  // during the render, fails the reads past its new end (openForReading).
  if (tiff_ == nullptr || currentSize(tiff_) != openedSize_) reopen();
  const Directory &page = directories_[static_cast<size_t>(index)];
  const char *refusal = nullptr;
  char held[200];
  if (tiff_ == nullptr) {
    refusal = "the file can no longer be opened";
  } else if (TIFFSetDirectory(tiff_, static_cast<tdir_t>(page.number)) != 1) {
    refusal = "the directory can no longer be read";
  } else if (!(describe(tiff_, page.number) == page)) {
    // A file rewritten while open: the directory is not the page the view was given.
    refusal = "the directory is not the page it was when the file was opened";
  } else if (compressionOf(tiff_) == COMPRESSION_OJPEG) {
    // libtiff's old-style JPEG codec forbids raw reads: setting up a read buffer for such a
    // directory fails an assertion of libtiff's, which ends the process. The conversion does not
    // read such pages either. (Of the codecs libtiff 4.5 reports, this is the only one.)
    refusal = "it is coded in old-style JPEG (TIFF compression 6), which is not read";
  } else if (pxlTiffTilesFitPage(tiff_) == 0) {
    // libtiff decodes a tile whole, into a buffer of its size.
    refusal = "its tiles are larger than the page needs";
  } else if (!tcutil::stripsHeldOnDisk(tiff_, held, sizeof held)) {
    // libtiff reads a strip whole, also what it claims in the holes of a sparse file.
    refusal = held;
  } else if (!jpegWorkFits()) {
    // libtiff's JPEG codec decodes every scan of a strip, each a pass over all its blocks.
    refusal = "its JPEG data's scans take more decoding work than a page may";
  } else if (setUpReadBuffer()) {
    return true;
  } else {
    refusal = "its strips or tiles cannot be read";
  }
  const QtzErrSink *sink = state_->errSink;
  if (sink != nullptr && sink->printer != nullptr)
    sink->printer(sink->stream, QTZ_ERR_CORE, "%s: page %d: %s", path_.c_str(), index + 1, refusal);
  return false;
}

int32_t TifFile::CheckDeflateData(int32_t index) {
  if (index == deflateWhole_) return 0;
  pxl::DeflateDamage damage;
  if (const int32_t status = pxl::tiffDeflateDamage(state_->ipwContext, tiff_, &damage);
      status != 0)
    return status == PXL_ERR_NO_MEMORY ? QTZ_ERR_NO_MEMORY : QTZ_ERR_PARAM;
  if (damage.loss == nullptr) {
    deflateWhole_ = index;
    return 0;
  }
  const QtzErrSink *sink = state_->errSink;
  if (sink != nullptr && sink->printer != nullptr)
    sink->printer(sink->stream, QTZ_ERR_CORE,
                  "%s: page %d: the Deflate data of %s %u are damaged: %s", path_.c_str(),
                  index + 1, damage.tiled ? "tile" : "strip", damage.piece, damage.loss);
  return QTZ_ERR_PARAM;
}

bool TifFile::jpegWorkFits() {
  pxl::JpegWork work;
  return pxl::tiffJpegWork(state_->ipwContext, tiff_, &work) == 0 && pxl::jpegWorkFitsPage(work);
}

bool TifFile::setUpReadBuffer() {
  if (!TIFFIsTiled(tiff_) || compressionOf(tiff_) != COMPRESSION_NONE)
    return TIFFReadBufferSetup(tiff_, nullptr, 1) == 1;
  // An uncompressed tile is stored whole: one larger than the file is refused unread.
  const tmsize_t size = TIFFTileSize(tiff_);
  if (size <= 0 || size > currentSize(tiff_)) return false;
  qtz::OwnedBlock<uint8_t> buffer(
      state_, static_cast<uint8_t *>(qtz::allocate(state_, static_cast<size_t>(size))));
  if (!buffer || TIFFReadBufferSetup(tiff_, buffer.get(), size) != 1) return false;
  // libtiff holds the new buffer now; the one it held before goes.
  tileBuffer_ = std::move(buffer);
  return true;
}

void TifFile::reopen() {
  if (tiff_ != nullptr) TIFFClose(tiff_);
  tiff_ = openForReading(&messages_, path_.c_str());
  deflateWhole_ = -1;
  if (tiff_ != nullptr) openedSize_ = currentSize(tiff_);
}

LongPair TifFile::GetPageSize(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return LongPair{0, 0};
  const Directory &d = directories_[static_cast<size_t>(index)];
  return LongPair{d.width, d.height};
}

bool TifFile::WithinColourPageLimit(int32_t index, bool tell) {
  if (index < 0 || index >= GetPageCount()) return false;
  const Directory &d = directories_[static_cast<size_t>(index)];
  char text[200];
  if (tcutil::colourPageFits(index + 1, d.width, d.height, d.limitBits, text, sizeof text))
    return true;
  const QtzErrSink *sink = state_ != nullptr ? state_->errSink : nullptr;
  if (tell && sink != nullptr && sink->printer != nullptr)
    sink->printer(sink->stream, QTZ_ERR_CORE, "%s: %s", path_.c_str(), text);
  return false;
}

bool TifFile::IsTiffFx() {
  return tiffFx_;
}

bool hasStripRowCounts(TIFF *tiff) {
  return hasUnnamedTag(tiff, kStripRowCountsTag);
}

int32_t TifFile::GetBitsPerPixel(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return 0;
  return directories_[static_cast<size_t>(index)].bitsPerPixel;
}

}  // namespace ctl
