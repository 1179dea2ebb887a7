// Why a file gave the control no document, told from the file itself in one sentence for the
// reader: it cannot be read (the system's reason), it is a directory, it is empty, it is no TIFF
// file, it is a BigTIFF file (of a reader without BigTIFF, or one whose pages cannot be read), it
// is cut short (at which byte, and what lies past its end), or its directories are
// whole but the libraries read no page from them.
//
// The TIFF structure is checked as far as the control needs it: the header, then the chain of
// directories (each directory's entries and the values they point to, the strips or tiles they
// name and the sub-directories that hold a TIFF-FX page's other layers) in file order, at most
// kMaxDirectories of them; every offset and size read is checked against the file's size in 64
// bits before it is used. Only the header and the directories are read, never the image data.
// A walk's work is bounded by the bytes the file holds on disk, not by the size it claims (a
// sparse file of a few kilobytes may claim gigabytes of holes, which read as zeros). The
// directories of a sound file do not overlap, nor do the strip, tile and sub-directory arrays
// and the sub-directories they name, and all are written bytes, so a sound file needs no more
// reading than those: the reason's walk reads no more bytes of the chain's directories than the
// file's size, and every walk reads at most four times its bytes on disk and a megabyte of what
// the directories name (and, for the pages cut short, of the directories too), then ends. An
// array pair or a sub-directory that several directories share is read once, and an array is
// held a few kilobytes at a time, whatever length it claims. The file is read in blocks of tens
// of kilobytes, a few held at a time, so that many small pieces near each other cost one read
// of the system; a walk reads at most eight times the file's bytes on disk and 8 MB of blocks,
// however its pieces are scattered.
//
// The pages whose image data the file cuts short are told apart the same way (cutShortPages), in
// one walk for a document: for a document of which only some pages are whole, it gives the size
// each such page's directory declares, so that the page is shown as one that cannot be drawn,
// at its own size.
#ifndef CTL_OPEN_FAILURE_H
#define CTL_OPEN_FAILURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// The reading a walk did: the reads of the system it made and the bytes they brought.
struct WalkWork {
  uint64_t reads = 0, bytes = 0;
};

// The reason a document at path opened with no page. readsBigTiff: the reader that refused it
// reads BigTIFF files (the plain TIFF reader does, the TIFF-FX reader does not), so a BigTIFF
// file is refused for its pages, not for its kind. work (may be null) adds up the walk's
// reading.
std::string openFailureReason(const std::string &path, bool readsBigTiff, WalkWork *work = nullptr);

// A page (0-based along the directory chain) whose image data reaches past the end of the file,
// and the size its directory declares.
struct PageCut {
  uint32_t index = 0;
  uint32_t width = 0, height = 0;
};
// The pages cut short among the first `pages` directories of the TIFF file at path, in page
// order, from one walk of its chain: a page whose directory lies whole in the file and whose
// data reaches past its end. The walk ends at a directory that does not lie whole in the file,
// or where it has read all it may (the pages past that are not told). work (may be null) adds up
// the walk's reading.
std::vector<PageCut> cutShortPages(const std::string &path, uint32_t pages,
                                   WalkWork *work = nullptr);

inline constexpr uint32_t kMaxDirectories = 65536;

}  // namespace ctl

#endif
