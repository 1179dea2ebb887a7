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
//
// A page whose image data the file cuts short is told apart the same way (cutShortPage): for a
// document of which only some pages are whole, it gives the size the page's directory declares,
// so that the page is shown as one that cannot be drawn, at its own size. Walking to a page
// reads only each directory's entry count and link on the way.
#ifndef CTL_OPEN_FAILURE_H
#define CTL_OPEN_FAILURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// The reason a document at path opened with no page. readsBigTiff: the reader that refused it
// reads BigTIFF files (the plain TIFF reader does, the TIFF-FX reader does not), so a BigTIFF
// file is refused for its pages, not for its kind.
std::string openFailureReason(const std::string &path, bool readsBigTiff);

// Page index (0-based along the directory chain) whose image data reaches past the end of the
// file: the file's size, the byte its data reaches, and the size its directory declares.
struct PageCut {
  uint64_t fileSize = 0;
  uint64_t dataEnd = 0;
  uint32_t width = 0, height = 0;
};
// Where the directories of a file's chain start, as far as a walk along it went, for the file
// of that size and time of change: asked again about the file unchanged, cutShortPage starts
// from the directory it needs (or the furthest one known) instead of the first.
struct DirectoryChain {
  uint64_t fileSize = 0;
  int64_t changed = 0;            // the file's time of change, in nanoseconds
  std::vector<uint32_t> offsets;  // offsets[n]: where directory n starts
};
// The cut of page index of the TIFF file at path; none when its directory and data lie whole in
// the file, or when the file has no such directory. chain (may be null) keeps the walk.
std::optional<PageCut> cutShortPage(const std::string &path, uint32_t index,
                                    DirectoryChain *chain = nullptr);

inline constexpr uint32_t kMaxDirectories = 65536;

}  // namespace ctl

#endif
