// TifFile: a plain TIFF document read through libtiff, one TifPage per page directory (not the
// thumbnails and masks beside the pages, see tif_file.cpp), all made when the file is opened,
// with each page's directory, size and depth.
//
// The file has its own library state (standard allocators and pools, its lines printed into
// the message channel it is given, or nowhere without one); libtiff's error and warning lines
// for the file go to that state's error sink, never straight to the terminal. A file that
// libtiff cannot open has 0 pages.
#ifndef CTL_TIF_FILE_H
#define CTL_TIF_FILE_H

#include <string>
#include <vector>

#include "message_channel.h"
#include "qtz_owners_internal.h"
#include "qtz_state.h"
#include "tfx_file.h"

typedef struct tiff TIFF;

namespace ctl {

class TifFile final : public TfxFile {
 public:
  // messages (may be null) must outlive the file.
  explicit TifFile(const char *path, const MessageChannel *messages = nullptr);
  ~TifFile() override;

  int32_t GetPageCount() override;
  TfxPage *GetPage(int32_t index) override;
  // Every page exists from the start; a released page is not made again.
  void LoadPage(int32_t index) override {}
  // ImageWidth and ImageLength of page index's directory; (0, 0) outside the document.
  LongPair GetPageSize(int32_t index) override;
  // BitsPerSample x SamplesPerPixel of page index's directory when that is 1, 4, 8, 24 or 32;
  // else 0.
  int32_t GetBitsPerPixel(int32_t index);

  // True when the first directory carries TIFF-FX's ImageLayer or StripRowCounts tag (RFC 2301):
  // the file is a TIFF-FX document, whose pages read as plain TIFF would show one layer or
  // nothing, or (strips of varying height, which libtiff reads as RowsPerStrip rows each) only
  // their first strip.
  bool IsTiffFx();

  // Whether page index may be decoded: a grey or colour page (more than one bit per pixel, and
  // every palette page, which is drawn in colour) holds at most the encoder's limit of such pages
  // (tcutil::colourPageFits), judged from the open's walk without reading anything. With tell, a
  // page past it is told on the channel
  // ("<path>: page <n> is <w> x <h> pixels of <b> bits; ..."; the size as the page is seen).
  bool WithinColourPageLimit(int32_t index, bool tell);

  // Makes page index's directory the current one of the handle; false outside the document,
  // when the file changed since it was opened so that the directory is gone or no longer has the
  // size, depth and kind it had, for a page in old-style JPEG (libtiff's codec aborts the process
  // when a read buffer is set up for it), for tiles larger than the page needs
  // (pxlTiffTilesFitPage) and for strips or tiles that claim more of the file's holes than their
  // rows can need (tcutil::stripsHeldOnDisk), before anything of their size is read or allocated,
  // and for JPEG data whose scans take more decoding work than a page may (an error line on the
  // channel says which). A file whose size changed is opened again.
  bool SelectDirectory(int32_t index) { return selectDirectory(index); }
  // Whether the selected directory of page index, once decoded, holds Deflate data whole to the
  // ends of their zlib streams (pxl::tiffDeflateDamage: libtiff stops inflating a strip or tile
  // once it has its rows, so a stream that fails its data check or breaks past them passes
  // libtiff): 0, else QTZ_ERR_PARAM with the damaged strip or tile told on the channel
  // ("<path>: page <n>: the Deflate data of strip <s> are damaged: incorrect data check"), or
  // when the check cannot be made QTZ_ERR_NO_MEMORY (no memory for it) or QTZ_ERR_PARAM. A page
  // found whole is not checked again until the file is opened again.
  int32_t CheckDeflateData(int32_t index);
  // Directories made current since the open (renders select theirs; sizes and depths come
  // from the open's walk and read none).
  int64_t directoryReads() const { return directoryReads_; }

  // What the open's walk keeps of each directory.
  struct Directory {
    int32_t number = 0;  // in the file, from 0
    uint32_t width = 0, height = 0;
    int32_t bitsPerPixel = 0;
    int64_t limitBits = 0;     // the bits the colour page limit counts (tcutil::colourLimitBits)
    bool besidePages = false;  // a thumbnail or mask
    bool operator==(const Directory &) const = default;
  };

  const std::string &path() const { return path_; }
  QtzState *state() const { return state_; }
  // The errors libtiff has told for the file since it was opened: a decode that tells one has
  // failed, whatever it answers (libtiff's JPEG codec answers success for a strip whose data
  // holds a marker of no meaning, leaving the rest of the strip undecoded).
  int64_t libraryErrors() const { return messages_.errors; }
  // Where libtiff's messages for the file go: the state's sink, the errors counted.
  struct LibraryMessages {
    QtzState *state = nullptr;
    int64_t errors = 0;
  };
  TIFF *tiff() const { return tiff_; }

 private:
  bool selectDirectory(int32_t index);
  // libtiff's buffer for the coded strips or tiles of the current directory. libtiff (4.5)
  // reads an uncompressed tile through its RGBA reader only from a buffer of exactly the tile's
  // size, which its own buffers (rounded up to whole kilobytes) are not, unless it maps the file:
  // such a directory reads into tileBuffer_, of that size, from the state's hooks (not cleared).
  // Every other directory reads into a buffer of libtiff's own, which grows as a strip or tile
  // needs (a buffer of the file's, left from another page, would be too small for it). False
  // when it cannot be set up: out of memory, or an uncompressed tile larger than the file.
  bool setUpReadBuffer();
  // False when the current directory's JPEG data takes more decoding work than a page may
  // (pxl::jpegWorkFitsPage, surveyed from its strips' raw bytes) or cannot be surveyed.
  bool jpegWorkFits();
  // Closes the handle and opens the path again (no handle when it cannot be opened).
  void reopen();

  std::string path_;
  QtzState *state_ = nullptr;
  LibraryMessages messages_;
  TIFF *tiff_ = nullptr;
  int64_t openedSize_ = -1;  // the file's bytes when it was opened
  // The page whose Deflate data were last found whole (-1: none since the file was opened): its
  // renders do not inflate them again.
  int32_t deflateWhole_ = -1;
  std::vector<Directory> directories_;
  qtz::OwnedBlock<uint8_t> tileBuffer_{nullptr};  // libtiff's buffer for an uncompressed tile
  bool tiffFx_ = false;
  int64_t directoryReads_ = 0;
};

// Whether libtiff's current directory has StripRowCounts (RFC 2301: strips of varying height,
// which libtiff reads as if each were RowsPerStrip rows).
bool hasStripRowCounts(TIFF *tiff);

}  // namespace ctl

#endif
