// Hostile files through every entry point: the control's open, page count, view height, render
// and BMP export, and the conversion entry. Each file is made here (a few hundred bytes to a
// megabyte): TIFF headers and TIFF-FX layers that claim pages far larger than their bytes can
// hold, pages of many bands that each claim large regions, long and looping directory chains
// (one a single large directory that names itself as the next; tens of thousands of directories
// without entries, or all naming one large array), truncated strips, striped pages
// of unknown height, chains of symbol dictionaries that re-export each other's symbols, and grey
// and colour pages of ZSTD or Deflate data that decode to hundreds of megabytes (palette pages
// of 1-bit indices too), strip arrays and uncompressed tiles that claim gigabytes of sparse
// files, a page in old-style JPEG, converted colour pages whose background's JPEG frame claims
// far more than its band, JPEG layers and TIFF pages of progressive data in many small scans. Every
// run happens in a child process whose heap is watched and whose processor time is capped: it must
// end normally, never hold more than kHeapLimit bytes at once and finish within kCpuLimit seconds
// (a bound far above what a sound run needs even under the sanitizers, far below what a cost
// quadratic in a long directory chain takes). Pages that cannot be drawn are refused (an empty
// bitmap), never drawn at their claimed size. The walks of the directories (over arrays in the
// holes of sparse files, over thousands of small sub-directories) have their reading counted
// instead: it follows the bytes the file holds on disk, not what it claims.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "converted_pages.h"
#include "enc_convert.h"
#include "jbig2_symbol_chain.h"
#include "message_lines.h"
#include "norvview_ctrl.h"
#include "open_failure.h"
#include "page_fixtures.h"
#include "testkit_coded_tiff.h"
#include "testkit_files.h"
#include "testkit_jpeg.h"
#include "testkit_large_tiff.h"
#include "testkit_sparse_tiff.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_HEAP_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace ctl_test {
namespace {

constexpr uint64_t kHeapLimit = uint64_t{256} << 20;
constexpr rlim_t kCpuLimit = 30;

// ---- Heap watch in the child -------------------------------------------------------------

#ifdef HOSTILE_HEAP_HOOKS
std::atomic<int64_t> gLive{0}, gPeak{0};

void onMalloc(const volatile void *, size_t size) {
  const int64_t now = gLive += static_cast<int64_t>(size);
  int64_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
void onFree(const volatile void *p) {
  gLive -= static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void *>(p)));
}
#endif

// Runs work in a child process whose processor time is capped at kCpuLimit seconds (past it the
// system ends the child). With the sanitizers the child books every heap block and answers its
// peak; without them its address space is limited to what it had plus the limit, so that a
// larger request fails there. True when the child ended normally within both limits and work
// answered true.
bool runWithinLimits(const std::function<bool()> &work, uint64_t *peak) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(fds[0]);
    const rlimit cpu{kCpuLimit, kCpuLimit};
    setrlimit(RLIMIT_CPU, &cpu);
#ifdef HOSTILE_HEAP_HOOKS
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#else
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    limit.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + kHeapLimit;
    setrlimit(RLIMIT_AS, &limit);
#endif
    const bool answered = work();
    uint64_t used = 0;
#ifdef HOSTILE_HEAP_HOOKS
    used = static_cast<uint64_t>(gPeak.load());
#endif
    if (write(fds[1], &used, sizeof used) != sizeof used) _exit(3);
    _exit(answered ? 0 : 4);
  }
  close(fds[1]);
  uint64_t used = ~uint64_t{0};
  const bool answered = read(fds[0], &used, sizeof used) == sizeof used;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  *peak = used;
  return answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 && used <= kHeapLimit;
}

// ---- Plain TIFF bytes ---------------------------------------------------------------------

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

void le16(Bytes *b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends an IFD of entries (sorted by tag) whose next-IFD offset is next.
void appendIfd(Bytes *b, const std::vector<Entry> &entries, uint32_t next) {
  le16(b, static_cast<uint32_t>(entries.size()));
  for (const Entry &e : entries) {
    le16(b, e.tag);
    le16(b, e.type);
    le32(b, e.count);
    le32(b, e.value);
  }
  le32(b, next);
}

constexpr uint16_t kShort = 3, kLong = 4;

// A bilevel page of width x height whose one strip holds `strip` (compression 4: T.6) and
// whose strip byte count claims `claimed` bytes.
Bytes bilevelTiff(uint32_t width, uint32_t height, const Bytes &strip, uint32_t claimed) {
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  const uint32_t entries = 9;
  const uint32_t stripAt = 8 + 2 + entries * 12 + 4;
  appendIfd(&b,
            {{256, kLong, 1, width},
             {257, kLong, 1, height},
             {258, kShort, 1, 1},
             {259, kShort, 1, 4},
             {262, kShort, 1, 0},
             {273, kLong, 1, stripAt},
             {277, kShort, 1, 1},
             {278, kLong, 1, height},
             {279, kLong, 1, claimed}},
            0);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

// `count` small bilevel directories chained one after another; the last points back to the
// first when loop is set.
Bytes chainedTiff(uint32_t count, bool loop) {
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  const uint32_t ifdBytes = 2 + 8 * 12 + 4;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = 8 + i * ifdBytes;
    const uint32_t next = i + 1 < count ? at + ifdBytes : loop ? 8 : 0;
    appendIfd(&b,
              {{256, kLong, 1, 16},
               {257, kLong, 1, 16},
               {258, kShort, 1, 1},
               {259, kShort, 1, 1},
               {262, kShort, 1, 0},
               {273, kLong, 1, 8},
               {278, kLong, 1, 16},
               {279, kLong, 1, 32}},
              next);
  }
  return b;
}

// One directory of `entries` entries (a private SHORT tag over and over) that names itself as
// the next directory: every walk of the chain meets the same directory again.
Bytes selfLinkedTiff(uint32_t entries) {
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  appendIfd(&b, std::vector<Entry>(entries, Entry{65000, kShort, 1, 0}), 8);
  return b;
}

// `count` directories of no entries, one after another: pages of no known size, whose data the
// control looks for past the end of the file.
Bytes emptyDirectories(uint32_t count) {
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  for (uint32_t i = 0; i < count; ++i) appendIfd(&b, {}, i + 1 < count ? 8 + (i + 1) * 6 : 0);
  return b;
}

// How the directories of arrayDirectories name the strip arrays.
enum class Sharing {
  kArrays,        // each directory's strip offsets and byte counts are the two arrays
  kSubDirectory,  // each directory names one sub-directory whose strips are the two arrays
  kOverlapping,   // directory i's byte counts start i values into theirs: no two pairs alike
};

// `count` chained directories that all name two arrays of `values` LONGs of zero, the strip
// offsets and byte counts that are the file's bulk, as sharing says: a walk that reads the
// arrays again for each directory reads them count times.
Bytes arrayDirectories(uint32_t count, uint32_t values, Sharing sharing) {
  const bool sub = sharing == Sharing::kSubDirectory;
  const uint32_t offsetsAt = 8, countsAt = offsetsAt + values * 4, subAt = countsAt + values * 4;
  const uint32_t first = subAt + (sub ? 30 : 0), ifdBytes = sub ? 18 : 30;
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, first);
  b.resize(subAt, 0);
  const auto strips = [&](uint32_t skip) {
    return std::vector<Entry>{{273, kLong, values, offsetsAt},
                              {279, kLong, values - skip, countsAt + 4 * skip}};
  };
  if (sub) appendIfd(&b, strips(0), 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t next = i + 1 < count ? first + (i + 1) * ifdBytes : 0;
    if (sub)
      appendIfd(&b, {{330, kLong, 1, subAt}}, next);
    else
      appendIfd(&b, strips(sharing == Sharing::kOverlapping ? i % values : 0), next);
  }
  return b;
}

// The bytes, then the file made `size` bytes long: what lies past the bytes is a hole that
// reads as zeros and costs no disk.
void writeSparse(const std::string &path, const Bytes &bytes, uint64_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// A bilevel directory of 16 pixels wide, a row a strip, whose StripOffsets and StripByteCounts
// (`strips` LONGs each, all zero) lie in the hole of a sparse file of 4 KB of bytes. Without
// ImageLength (rows 0), or with more rows than libtiff holds strips of, libtiff refuses it, and
// the reason for the failed open walks the arrays. With islands, the arrays follow as many bytes
// written 8 KB apart, each a range of data between holes.
void sparseStripArrays(const std::string &path, uint32_t strips, uint32_t rows = 0,
                       uint32_t islands = 0) {
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  const uint32_t offsetsAt = 4096 + 8192 * islands, countsAt = offsetsAt + 4 * strips;
  std::vector<Entry> entries = {{256, kLong, 1, 16},
                                {258, kShort, 1, 1},
                                {259, kShort, 1, 1},
                                {262, kShort, 1, 0},
                                {273, kLong, strips, offsetsAt},
                                {277, kShort, 1, 1},
                                {278, kLong, 1, 1},
                                {279, kLong, strips, countsAt}};
  if (rows != 0) entries.insert(entries.begin() + 1, Entry{257, kLong, 1, rows});
  appendIfd(&b, entries, 0);
  writeSparse(path, b, uint64_t{countsAt} + 4 * uint64_t{strips});
  FILE *f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  for (uint32_t i = 0; i < islands; ++i) {
    ASSERT_EQ(fseeko(f, off_t{8192} * (i + 1), SEEK_SET), 0);
    ASSERT_EQ(std::fputc(0xFF, f), 0xFF);
  }
  std::fclose(f);
}

// `pages` directories, each naming `subs` sub-directories of no entries (SubIFDs), no two pages
// the same ones: pages of no known size, whose layers the walks look at one by one. With
// stride 0 a page's sub-directories follow its directory; else the file ends with those of every
// page, a page's `stride` bytes apart (zeros: a directory of no entries is six of them), so that
// the pieces each page is read in lie far from each other.
Bytes pagesOfEmptySubDirectories(uint32_t pages, uint32_t subs, uint32_t stride) {
  const uint32_t pageBytes = 18 + 4 * subs + (stride == 0 ? 6 * subs : 0);
  const uint32_t far = 8 + pages * pageBytes;
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  for (uint32_t p = 0; p < pages; ++p) {
    const uint32_t at = 8 + p * pageBytes, array = at + 18;
    appendIfd(&b, {{330, kLong, subs, array}}, p + 1 < pages ? at + pageBytes : 0);
    for (uint32_t k = 0; k < subs; ++k)
      le32(&b, stride == 0 ? array + 4 * subs + 6 * k : far + k * stride + 6 * p);
    for (uint32_t k = 0; stride == 0 && k < subs; ++k) appendIfd(&b, {}, 0);
  }
  if (stride != 0) b.resize(far + uint64_t{subs} * stride, 0);
  return b;
}

// A 16 x 16 RGB page of one tile of side x side pixels: uncompressed, its bytes the hole of a
// sparse file; else 64 zero bytes in `compression`.
void sparseTile(const std::string &path, uint32_t side, uint16_t compression = COMPRESSION_NONE) {
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  const uint32_t tileAt = 4096;
  const uint32_t tileBytes = compression == COMPRESSION_NONE ? side * side * 3 : 64;
  appendIfd(&b,
            {{256, kLong, 1, 16},
             {257, kLong, 1, 16},
             {258, kShort, 1, 8},
             {259, kShort, 1, compression},
             {262, kShort, 1, 2},
             {277, kShort, 1, 3},
             {284, kShort, 1, 1},
             {322, kLong, 1, side},
             {323, kLong, 1, side},
             {324, kLong, 1, tileAt},
             {325, kLong, 1, tileBytes}},
            0);
  writeSparse(path, b, uint64_t{tileAt} + tileBytes);
}

// A 16 x 16 page of one strip of 64 zero bytes coded with `compression` (any value libtiff
// reports): 1-bit WhiteIsZero for the fax codings, LogLuv for the SGILog ones, 8-bit RGB for
// the JPEG ones, else 8-bit grey. Most strips do not decode; the page must fail, not the host.
Bytes pageCodedWith(uint16_t compression) {
  const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                   compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
  const bool jpeg = compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG;
  const bool logLuv = compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24;
  const uint16_t samples = jpeg ? 3 : 1;
  Bytes b = {'I', 'I', 42, 0};
  le32(&b, 8);
  const uint32_t entries = 9, bitsAt = 8 + 2 + entries * 12 + 4, stripAt = bitsAt + 8;
  appendIfd(&b,
            {{256, kLong, 1, 16},
             {257, kLong, 1, 16},
             {258, kShort, samples,
              samples == 3 ? bitsAt
              : fax        ? 1u
              : logLuv     ? 16u
                           : 8u},
             {259, kShort, 1, compression},
             {262, kShort, 1,
              logLuv ? uint32_t{PHOTOMETRIC_LOGLUV}
              : jpeg ? uint32_t{PHOTOMETRIC_RGB}
                     : 0},
             {273, kLong, 1, stripAt},
             {277, kShort, 1, samples},
             {278, kLong, 1, 16},
             {279, kLong, 1, 64}},
            0);
  for (int i = 0; i < 4; ++i) le16(&b, 8);
  b.resize(b.size() + 64, 0);
  return b;
}

// ---- The entry points ---------------------------------------------------------------------

// Opens the file in the control, counts its pages, takes the view's height (as a host does on
// open and on every change of view: every page's size) and exports each of the first few pages
// as a BMP; then converts it through the conversion entry.
void throughEveryEntry(const std::string &path, const std::string &scratch) {
  {
    ctl::NorvviewCtrl control;
    control.SetFileName(path);
    control.GetTotalHeight();
    const int32_t pages = std::min(control.NumPages(), 3);
    for (int32_t p = 1; p <= pages; ++p) {
      control.SavePageAsBmp(scratch + ".bmp", p, 0, 1.0);
      control.SavePageAsBmp(scratch + ".bmp", p, 2, 0.5);
    }
  }
  norvenc::convertTiffFileToTfx(path.c_str(), (scratch + ".tfx").c_str());
}

struct HostileFile {
  const char *name;
  const char *extension;
  std::function<void(const std::string &)> make;
};

void writeBytes(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A TIFF-FX page of `bands` JBIG2 stripes of width x rows each, every stripe claiming a
// region of regionWidth x regionHeight.
void stripedMask(const std::string &path, uint32_t bands, uint32_t width, uint32_t rows,
                 uint32_t regionWidth, uint32_t regionHeight, uint32_t pageHeight) {
  PagePlan page;
  for (uint32_t i = 0; i < bands; ++i)
    page.push_back(jbig2Mask(i * rows, width, rows, {}, {},
                             jbig2GenericClaim(width, pageHeight == 0 ? rows : pageHeight,
                                               regionWidth, regionHeight, 1)));
  writeMrc(path, 13, {page});
}

// A TIFF-FX page whose JBIG2 mask strip starts with a chain of `length` symbol dictionaries,
// each re-exporting the symbols of the two before it (2, 2, 4, 6, 10, ... symbols of 64 x 64
// pixels, written by the library's encoder), and then draws a blank page.
void dictionaryChainMask(const std::string &path, int32_t length) {
  QtzState *state = nullptr;
  ASSERT_EQ(Qtz_initQtzState(&state, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  Bytes data = jbtest::symbolDictChain(state, length, 2, 64, 1, 0);
  Qtz_cleanupQtzState(&state);
  ASSERT_FALSE(data.empty());
  const Bytes page = jbig2MmrPage(Bits(2560, 64), static_cast<uint32_t>(length));
  data.insert(data.end(), page.begin(), page.end());
  writeMrc(path, 13, {{jbig2Mask(0, 2560, 64, {}, {}, data)}});
}

// A progressive JPEG of a grey picture of `width` columns whose last scan, of one coefficient and
// a few bytes, is repeated until the stream holds `scans` scans.
Bytes manySmallScans(const Bytes &picture, int width, int scans) {
  const norvtest::JpegCoding coding{.kind = JpegKind::Grey,
                                    .scans = norvtest::scriptOfSmallLastScans(1)};
  const int height = static_cast<int>(picture.size() / static_cast<size_t>(width));
  return norvtest::withRepeatedLastScan(norvtest::encodeJpeg(picture, width, height, coding),
                                        scans);
}

const HostileFile kFiles[] = {
    {"bilevel TIFF claiming 100000 x 100000 as TIFF-FX", ".tfx",
     [](const std::string &p) { writeBytes(p, bilevelTiff(100000, 100000, Bytes(8, 0), 8)); }},
    {"bilevel TIFF claiming 100000 x 100000", ".tif",
     [](const std::string &p) { writeBytes(p, bilevelTiff(100000, 100000, Bytes(8, 0), 8)); }},
    {"bilevel TIFF claiming 60000 x 4000 rows of 16 bytes", ".tif",
     [](const std::string &p) { writeBytes(p, bilevelTiff(60000, 4000, Bytes(16, 0), 16)); }},
    {"strip byte count far past the file", ".tif",
     [](const std::string &p) { writeBytes(p, bilevelTiff(2000, 2000, Bytes(8, 0), 0x7FFFFFFF)); }},
    {"300 chained directories", ".tif",
     [](const std::string &p) { writeBytes(p, chainedTiff(300, false)); }},
    // Counted by the control and converted page by page: each directory is read once.
    {"4000 chained directories", ".tif",
     [](const std::string &p) { writeBytes(p, chainedTiff(4000, false)); }},
    {"looping directory chain as TIFF-FX", ".tfx",
     [](const std::string &p) { writeBytes(p, chainedTiff(300, true)); }},
    {"JBIG2 mask claiming 60000 x 60000", ".tfx",
     [](const std::string &p) { stripedMask(p, 1, 60000, 60000, 60000, 60000, 0); }},
    {"64 JBIG2 bands each claiming the band's whole size", ".tfx",
     [](const std::string &p) { stripedMask(p, 64, 16384, 4096, 16384, 4096, 0); }},
    {"64 small JBIG2 bands each claiming a huge region", ".tfx",
     [](const std::string &p) { stripedMask(p, 64, 2560, 52, 65536, 65536, 0); }},
    {"JBIG2 band of unknown page height", ".tfx",
     [](const std::string &p) { stripedMask(p, 1, 4096, 4096, 4096, 4096, 0xFFFFFFFFu); }},
    {"truncated TIFF-FX", ".tfx",
     [](const std::string &p) {
       stripedMask(p, 4, 2560, 800, 2560, 800, 0);
       Bytes bytes = norvtest::readFile(p);
       bytes.resize(bytes.size() * 3 / 5);
       writeBytes(p, bytes);
     }},
    {"JBIG2 mask of 22 re-exporting symbol dictionaries", ".tfx",
     [](const std::string &p) { dictionaryChainMask(p, 22); }},
    {"JBIG2 mask of 39 re-exporting symbol dictionaries", ".tfx",
     [](const std::string &p) { dictionaryChainMask(p, 39); }},
    // No page: the reason for the failed open walks the chain, each directory once.
    {"directory of 340 entries naming itself as the next", ".tfx",
     [](const std::string &p) { writeBytes(p, selfLinkedTiff(340)); }},
    // Many pages of no known size, whose data is looked for past the end of the file, and many
    // directories naming one large array: the pages cut short are worked out once for the
    // document, each array is read once, and the walk reads a few times the file's bytes at most.
    {"20000 empty directories as TIFF-FX", ".tfx",
     [](const std::string &p) { writeBytes(p, emptyDirectories(20000)); }},
    {"2000 directories sharing strip arrays of 32K LONGs as TIFF-FX", ".tfx",
     [](const std::string &p) { writeBytes(p, arrayDirectories(2000, 32768, Sharing::kArrays)); }},
    {"40000 directories sharing one sub-directory", ".tif",
     [](const std::string &p) {
       writeBytes(p, arrayDirectories(40000, 32768, Sharing::kSubDirectory));
     }},
    {"2000 directories naming overlapping arrays", ".tfx",
     [](const std::string &p) {
       writeBytes(p, arrayDirectories(2000, 32768, Sharing::kOverlapping));
     }},
    // Grey and colour pages of a few kilobytes that decode to hundreds of megabytes: refused by
    // their pixel count, in the control and in the conversion.
    {"grey TIFF of 20000 x 20000 in 14 KB of ZSTD", ".tif",
     [](const std::string &p) {
       norvtest::writeBlankTiff(p, {{20000, 20000}}, COMPRESSION_ZSTD, 8, 1);
     }},
    {"RGB TIFF of 12000 x 12000 in 14 KB of ZSTD", ".tif",
     [](const std::string &p) {
       norvtest::writeBlankTiff(p, {{12000, 12000}}, COMPRESSION_ZSTD, 8, 3);
     }},
    {"RGB TIFF of 12000 x 12000 in Deflate", ".tif",
     [](const std::string &p) {
       norvtest::writeBlankTiff(p, {{12000, 12000}}, COMPRESSION_ADOBE_DEFLATE, 8, 3);
     }},
    // Arrays and tiles that claim far more than their page needs, in sparse files: read a
    // piece at a time, refused before anything of their size is allocated.
    {"strip arrays of 2^26 LONGs each in a sparse file, the directory refused", ".tif",
     [](const std::string &p) { sparseStripArrays(p, 1u << 26); }},
    {"16 x 16 RGB page of one uncompressed 16384 x 16384 tile in a sparse file", ".tif",
     [](const std::string &p) { sparseTile(p, 16384); }},
    {"16 x 16 RGB page of one uncompressed 4096 x 4096 tile in a sparse file", ".tif",
     [](const std::string &p) { sparseTile(p, 4096); }},
    {"16 x 16 RGB page of one Deflate 16384 x 16384 tile", ".tif",
     [](const std::string &p) { sparseTile(p, 16384, COMPRESSION_ADOBE_DEFLATE); }},
    // libtiff's old-style JPEG codec forbids the raw reads the page's buffer is set up for.
    {"old-style JPEG page", ".tif",
     [](const std::string &p) { writeBytes(p, pageCodedWith(COMPRESSION_OJPEG)); }},
    // A converted colour page whose background strip (200 x 150) is a kilobyte claiming a frame
    // that the decoder would hold whole (390 MB progressive, 280 MB in a scan per component):
    // refused from its header.
    {"converted colour page whose progressive background claims 11585 x 11585", ".tfx",
     [](const std::string &p) {
       convertWithBackground(p, claimingJpeg(JpegKind::Raw, JpegScans::Progressive, 11585, 11585));
     }},
    {"converted colour page whose background of a scan per component claims 8253 x 11301", ".tfx",
     [](const std::string &p) {
       convertWithBackground(p,
                             claimingJpeg(JpegKind::Raw, JpegScans::OnePerComponent, 8253, 11301));
     }},
    // Progressive JPEG data of many small scans, each a pass over every block of the frame:
    // refused from its markers before any of it is decoded (tens of seconds of decoding and the
    // whole frame's coefficients held before).
    {"grey JPEG layer of 8192 x 8192 in 1000 small scans", ".tfx",
     [](const std::string &p) {
       const Bytes flat(size_t{8192} * 8192, 128);
       writeMrc(p, 13, {{jpegLayer(1, 0, 300, 8192, 8192, {manySmallScans(flat, 8192, 1000)})}});
     }},
    {"grey JPEG TIFF page of 22 strips of 4096 x 256 in 99 small scans each", ".tif",
     [](const std::string &p) {
       norvtest::writeJpegStripTiff(p, 4096, 22 * 256, 256, 1,
                                    {manySmallScans(testPicture(4096, 256, 1, 9), 4096, 99)});
     }},
    // A palette page of 1-bit indices is read and drawn in colour: held to the same limit.
    {"1-bit palette TIFF of 16000 x 16000 in Deflate", ".tif",
     [](const std::string &p) {
       norvtest::writeBlankTiff(p, {{16000, 16000}}, COMPRESSION_ADOBE_DEFLATE, 1, 1, true);
     }},
};

TEST(HostileFiles, EveryEntryPointStaysWithinItsLimits) {
  norvtest::TempDir dir("hostile");
  ASSERT_TRUE(dir.made());
  for (const HostileFile &file : kFiles) {
    SCOPED_TRACE(file.name);
    const std::string path = dir.file(std::string("input") + file.extension);
    file.make(path);
    uint64_t peak = 0;
    EXPECT_TRUE(runWithinLimits(
        [&] {
          throughEveryEntry(path, dir.file("output"));
          return true;
        },
        &peak))
        << "peak heap " << (peak >> 20) << " MB";
  }
}

// The bytes this process has had from the system's reads so far (rchar of /proc/self/io); -1
// when the system does not tell.
int64_t bytesReadSoFar() {
  FILE *io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  long long bytes = -1;
  if (std::fscanf(io, "rchar: %lld", &bytes) != 1) bytes = -1;
  std::fclose(io);
  return bytes;
}

// The bytes this process has had from the system's reads while work ran; 0 when the system does
// not tell.
uint64_t bytesReadBy(const std::function<void()> &work) {
  const int64_t before = bytesReadSoFar();
  work();
  return before < 0 ? 0 : static_cast<uint64_t>(bytesReadSoFar() - before);
}

// The walks of a document's directories (the reason for a failed open, the pages cut short)
// read in proportion to the bytes the file holds on disk, whatever it claims: arrays of 2^28
// LONGs in the hole of a sparse file of 4 KB (for a page of unknown height, or one of 2^28 rows
// of a strip each, every one needed) are not read; the thousands of small sub-directories of
// pages of unknown size are read a block at a time, not in a read of the system each; and where
// the pieces are scattered so that no block serves two in a row, the blocks read stay bounded.
// Through the control the reason stays what it was, and the process reads little.
TEST(HostileFiles, DirectoryWalksReadInProportionToTheBytesOnDisk) {
  norvtest::TempDir dir("walks");
  ASSERT_TRUE(dir.made());
  const struct {
    const char *name;
    std::function<void(const std::string &)> make;
  } cases[] = {
      {"strip arrays of 2^28 LONGs each in a sparse file, no ImageLength",
       [](const std::string &p) { sparseStripArrays(p, 1u << 28); }},
      {"strip arrays of 2^28 LONGs each in a sparse file, a page of 2^28 rows",
       [](const std::string &p) { sparseStripArrays(p, 1u << 28, 1u << 28); }},
      {"strip arrays of 2^28 LONGs each in a sparse file, after 3000 bytes between holes",
       [](const std::string &p) { sparseStripArrays(p, 1u << 28, 0, 3000); }},
      {"2000 pages naming 64 empty sub-directories each",
       [](const std::string &p) { writeBytes(p, pagesOfEmptySubDirectories(2000, 64, 0)); }},
      {"6000 pages naming 64 empty sub-directories each, 36000 bytes apart",
       [](const std::string &p) { writeBytes(p, pagesOfEmptySubDirectories(6000, 64, 36000)); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("walk.tif");
    c.make(path);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const uint64_t onDisk = static_cast<uint64_t>(info.st_blocks) * 512;
    // What the walks may read: eight times the bytes on disk and 8 MB (and a block).
    const uint64_t bound = 8 * onDisk + (uint64_t{8} << 20) + 65536;
    const int64_t before = bytesReadSoFar();
    {
      ctl::NorvviewCtrl control;
      control.SetFileName(path);
      EXPECT_EQ(control.NumPages(), 0);
      EXPECT_EQ(control.OpenFailure(), "It is a TIFF file whose pages cannot be read.");
    }
    if (before >= 0) {
      EXPECT_LE(static_cast<uint64_t>(bytesReadSoFar() - before), bound);
    }
    ctl::WalkWork reason, cuts;
    EXPECT_EQ(ctl::openFailureReason(path, true, &reason),
              "It is a TIFF file whose pages cannot be read.");
    EXPECT_TRUE(ctl::cutShortPages(path, 65535, &cuts).empty());
    for (const ctl::WalkWork &work : {reason, cuts}) {
      EXPECT_LE(work.bytes, bound);
      // A read of the system brings 4 KB or more on average: the cost follows the bytes.
      EXPECT_LE(work.reads * 4096, work.bytes + 65536) << work.reads << " reads";
    }
  }
}

// The same sparse arrays opened as TIFF-FX go through the container library, whose reading of a
// page's directories follows the bytes the file holds on disk too (it read both arrays, 2 GB,
// and held them): every entry point reads a few blocks and holds little, and the document keeps
// its one page, which has no layer it can draw.
TEST(HostileFiles, SparseStripArraysOfATiffFxPageAreNotRead) {
  norvtest::TempDir dir("tfxwalk");
  ASSERT_TRUE(dir.made());
  const struct {
    const char *name;
    uint32_t rows, islands;
  } cases[] = {
      {"strip arrays of 2^28 LONGs each in a sparse file, no ImageLength", 0, 0},
      {"strip arrays of 2^28 LONGs each in a sparse file, a page of 2^28 rows", 1u << 28, 0},
      {"strip arrays of 2^28 LONGs each in a sparse file, after 3000 bytes between holes", 0, 3000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("walk.tfx");
    sparseStripArrays(path, 1u << 28, c.rows, c.islands);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // What the entry points may read: eight times the bytes on disk and 8 MB (and a block).
    const uint64_t bound =
        8 * static_cast<uint64_t>(info.st_blocks) * 512 + (uint64_t{8} << 20) + 65536;
    uint64_t peak = 0;
    EXPECT_TRUE(runWithinLimits(
        [&] {
          int32_t pages = 0, layers = 0, exported = 0;
          const uint64_t read = bytesReadBy([&] {
            ctl::NorvviewCtrl control;
            control.SetFileName(path);
            pages = control.NumPages();
            control.GetTotalHeight();
            layers = control.LayersOnPage(1);
            exported = control.SavePageAsBmp(dir.file("page.bmp"), 1, 0, 1.0);
          });
          const bool within = read <= bound;
          if (pages != 1 || layers != 0 || exported == 0 || !within)
            std::fprintf(stderr, "pages %d, layers %d, export %d, %lld bytes read\n", pages, layers,
                         exported, static_cast<long long>(read));
          return pages == 1 && layers == 0 && exported != 0 && within;
        },
        &peak))
        << "peak heap " << (peak >> 20) << " MB";
  }
}

// ---- Strips in the holes of sparse files --------------------------------------------------

// A document of one page of width x height in `compression`, in strips of `rows` rows or tiles of
// `tile` pixels a side: bilevel (a checked pattern, or white when blank), 8-bit grey (a ramp) or
// RGB, coded by libtiff.
Bytes codedPage(uint16_t compression, uint16_t samples, uint16_t bits, uint32_t rows,
                uint32_t tile = 0, uint32_t width = 320, uint32_t height = 200,
                bool blank = false) {
  norvtest::TempFile file("coded");
  const uint16_t photometric = samples == 3 ? PHOTOMETRIC_RGB
                               : bits == 1  ? PHOTOMETRIC_MINISWHITE
                                            : PHOTOMETRIC_MINISBLACK;
  norvtest::writeCodedTiff(
      file.name(), {{width, height, bits, samples, photometric, compression, rows, tile, tile}},
      [&](size_t i, uint32_t y, uint32_t) -> uint32_t {
        if (bits == 1) return !blank && (i + y / 8) % 5 == 0 ? 0xF0 : 0;
        return (i * 7 + y * 3) % 251;
      });
  return norvtest::readFile(file.name());
}

// A colour page converted into a TIFF-FX (a JBIG2 mask, a foreground of coloured tokens and a JPEG
// background, each one strip).
Bytes convertedColourPage() {
  norvtest::TempFile file("converted");
  return convertColourPage(file.name(), 600, 400, 150.0f) ? norvtest::readFile(file.name())
                                                          : Bytes{};
}

// Three bilevel pages of the same marks converted into a TIFF-FX: JBIG2 masks whose symbols the
// pages share lie in a global data block.
Bytes convertedBilevelPages() {
  norvtest::TempFile scan("scan"), file("converted");
  const norvtest::CodedTiffPage page{640, 400, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
                                     400};
  norvtest::writeCodedTiff(scan.name(), {page, page, page},
                           [](size_t i, uint32_t y, uint32_t p) -> uint32_t {
                             return (i + y / 8 + p) % 5 == 0 ? 0xF0 : 0;
                           });
  return norvenc::convertTiffFileToTfx(scan.path(), file.path()) == 0
             ? norvtest::readFile(file.name())
             : Bytes{};
}

// The control's drawing of each page of the file at zoom 1 and 0.5 (render statuses and bitmap
// bytes), and the conversion of it where it is a TIFF file (status and output).
std::vector<std::pair<int32_t, Bytes>> throughControlAndConverter(const std::string &path,
                                                                  const std::string &scratch) {
  std::vector<std::pair<int32_t, Bytes>> results;
  {
    ctl::NorvviewCtrl control;
    control.SetFileName(path);
    for (int32_t page = 1; page <= control.NumPages(); ++page) {
      for (const double zoom : {1.0, 0.5}) {
        const std::string bmp = scratch + ".bmp";
        std::remove(bmp.c_str());
        const int32_t status = control.SavePageAsBmp(bmp, page, 0, zoom);
        results.emplace_back(status, norvtest::readFile(bmp));
      }
    }
  }
  if (path.size() > 4 && path.substr(path.size() - 4) == ".tif") {
    const std::string out = scratch + ".tfx";
    std::remove(out.c_str());
    const int32_t status = norvenc::convertTiffFileToTfx(path.c_str(), out.c_str());
    results.emplace_back(status, norvtest::readFile(out));
  }
  return results;
}

// A blank JBIG2 band naming `blocks` global data blocks of 60 KB of zeros each, their headers
// zeros too (a data length of 0, the rest filler): what one block may hold in holes, once a copy
// turns its zeros into holes, and nothing for the store to keep.
Bytes zeroGlobalBlocks(uint32_t blocks) {
  norvtest::TempFile file("blocks");
  IfdPlan mask = jbig2Mask(0, 2560, 64, {}, {}, jbig2MmrPage(Bits(2560, 64), 0));
  for (uint32_t k = 0; k < blocks; ++k) {
    mask.moreGlobals.emplace_back(size_t{60} << 10, 0);
    mask.refs.push_back(k);
  }
  writeMrc(file.name(), 13, {{mask}});
  Bytes bytes = norvtest::readFile(file.name());
  for (const norvtest::TiffPiece &p : norvtest::tiffPieces(bytes))
    if (p.globalBlock) std::fill_n(bytes.begin() + p.offset + 1, 4, 0);  // its data length
  return bytes;
}

// The first global data block among the file's pieces (tiffPieces' order); SIZE_MAX for none.
size_t firstGlobalBlock(const Bytes &file) {
  const std::vector<norvtest::TiffPiece> pieces = norvtest::tiffPieces(file);
  const auto block = std::find_if(pieces.begin(), pieces.end(),
                                  [](const norvtest::TiffPiece &p) { return p.globalBlock; });
  return block == pieces.end() ? SIZE_MAX : static_cast<size_t>(block - pieces.begin());
}

// The hostile sparse copy of the document at `dense` through the control (a sink on its channel:
// its first page drawn) and, for a TIFF file, the converter (over an earlier output), in a child
// process within the heap and time limits: the document opens with the pages of its dense copy,
// the drawing and the conversion fail, the earlier output stays, `told` (when not null) is said
// in a line on the channel, and the process reads at most eight times the bytes the file holds on
// disk and 4 MB.
void expectRefusedWithinLimits(const std::string &dense, const std::string &sparse,
                               const char *told, const norvtest::TempDir &dir) {
  int32_t pages = 0;
  {
    ctl::NorvviewCtrl control;
    control.SetFileName(dense);
    pages = control.NumPages();
  }
  ASSERT_GT(pages, 0);
  struct stat info {};
  ASSERT_EQ(stat(sparse.c_str(), &info), 0);
  // What reading the file may cost: eight times the bytes on disk and 4 MB.
  const uint64_t bound = 8 * static_cast<uint64_t>(info.st_blocks) * 512 + (uint64_t{4} << 20);
  const std::string earlier = dir.file("earlier.tfx");
  const Bytes earlierBytes = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  ASSERT_TRUE(norvtest::writeFile(earlier, earlierBytes));
  uint64_t peak = 0;
  EXPECT_TRUE(runWithinLimits(
      [&] {
        int32_t opened = 0, drawn = 0, converted = 1;
        ctl_test::MessageLines sink;
        const uint64_t read = bytesReadBy([&] {
          ctl::NorvviewCtrl control;
          control.setMessageSink(&sink);
          control.SetFileName(sparse);
          opened = control.NumPages();
          drawn = control.SavePageAsBmp(dir.file("page.bmp"), 1, 0, 1.0);
          control.setMessageSink(nullptr);
          if (sparse.size() > 4 && sparse.compare(sparse.size() - 4, 4, ".tif") == 0)
            converted = norvenc::convertTiffFileToTfx(sparse.c_str(), earlier.c_str());
        });
        const bool kept = norvtest::readFile(earlier) == earlierBytes;
        const bool said = told == nullptr ||
                          std::any_of(sink.lines.begin(), sink.lines.end(), [&](const auto &line) {
                            return line.second.find(told) != std::string::npos;
                          });
        const bool refused =
            opened == pages && drawn != 0 && converted != 0 && kept && said && read <= bound;
        if (!refused)
          std::fprintf(stderr,
                       "pages %d, drawn %d, converted %d, kept %d, told %d, %llu bytes read\n",
                       opened, drawn, converted, kept, said, static_cast<unsigned long long>(read));
        return refused;
      },
      &peak))
      << "peak heap " << (peak >> 20) << " MB";
}

// How far a strip's bytes, or a global data block's, may lie in the holes of a sparse file. Sound
// pages of every coding the converter and the control read, striped and tiled, written sparse
// (each strip behind a hole, a white page's uncompressed strip left a hole itself), and converted
// TIFF-FX pages written so (also their global data block), render and convert exactly as their
// dense copies. A strip that claims more of the holes than its rows can need is refused before it
// is read, whoever reads it: a single-strip Group 4 page whose bytes lie behind a hole of 1 MB and
// whose strip claims 2^30 bytes (read whole, a gigabyte held and seconds spent, by the converter
// and, as TIFF-FX, by the control), the mask, foreground and background strips of a converted
// page claiming as much, and a page whose strip claims 16 MB for rows of 2 MB, within what libtiff
// itself lets through and read by the control and the converter. So is the global data block of
// converted pages that claims 128 MB (read whole and held by the control, the page drawn from the
// data at its start), and what the control reads of a document's global data together is bounded
// by the bytes its file holds on disk before a block is read: a band naming 512 blocks of 60 KB
// of zeros, each a hole within what a block may hold in holes and holding no data (30 MB were
// read from a file of kilobytes on disk, and the page drawn blank). Their drawing fails (a
// foreground of coloured tokens whose strip is refused was drawn, its tokens black, as if it
// coloured none), a refused strip is told on the control's message channel naming the page, as
// other refused bands are (a refused global block fails the drawing at the band that names it),
// their conversion fails leaving the earlier output in place, and the process reads a few times the
// bytes the file holds on disk.
TEST(HostileFiles, StripsReachIntoHolesOnlyAsFarAsTheirRowsCanNeed) {
  constexpr uint32_t kGigabyte = 1u << 30;
  constexpr size_t kSound = SIZE_MAX, kEveryPiece = SIZE_MAX - 1, kGlobalBlock = SIZE_MAX - 2;
  constexpr const char *kTifTold = "page 1: its strip 0 claims ";
  constexpr const char *kTfxTold = "page 1 is not drawn: a band's strip cannot be read";
  const Bytes converted = convertedColourPage();
  ASSERT_FALSE(converted.empty());
  const Bytes bilevel = convertedBilevelPages();
  ASSERT_NE(firstGlobalBlock(bilevel), SIZE_MAX) << "the converted pages share no global data";
  const Bytes g4Page = codedPage(COMPRESSION_CCITTFAX4, 1, 1, 2480, 0, 2480, 2480);
  const struct {
    const char *name, *extension;
    Bytes dense;
    // kSound: a sparse copy of every piece, drawn as the dense file; kEveryPiece: likewise of a
    // file that is refused; else the piece that claims (kGlobalBlock: the first global block).
    size_t claimingPiece;
    uint32_t claimed;
    const char *told;  // what a line on the message channel says, when one is due
  } cases[] = {
      {"bilevel Group 4 strips", ".tif", codedPage(COMPRESSION_CCITTFAX4, 1, 1, 40), kSound, 0,
       nullptr},
      {"bilevel Group 3 strips", ".tif", codedPage(COMPRESSION_CCITTFAX3, 1, 1, 40), kSound, 0,
       nullptr},
      {"bilevel LZW strips", ".tif", codedPage(COMPRESSION_LZW, 1, 1, 40), kSound, 0, nullptr},
      {"bilevel PackBits strips", ".tif", codedPage(COMPRESSION_PACKBITS, 1, 1, 40), kSound, 0,
       nullptr},
      {"bilevel uncompressed tile", ".tif", codedPage(COMPRESSION_NONE, 1, 1, 0, 320), kSound, 0,
       nullptr},
      {"grey JPEG strips", ".tif", codedPage(COMPRESSION_JPEG, 1, 8, 40), kSound, 0, nullptr},
      {"grey Deflate tiles", ".tif", codedPage(COMPRESSION_ADOBE_DEFLATE, 1, 8, 0, 64), kSound, 0,
       nullptr},
      {"RGB JPEG strips", ".tif", codedPage(COMPRESSION_JPEG, 3, 8, 40), kSound, 0, nullptr},
      {"RGB LZW strips", ".tif", codedPage(COMPRESSION_LZW, 3, 8, 40), kSound, 0, nullptr},
      {"RGB PackBits tile", ".tif", codedPage(COMPRESSION_PACKBITS, 3, 8, 0, 320), kSound, 0,
       nullptr},
      {"white uncompressed page of 1 MB, its strip a hole", ".tif",
       codedPage(COMPRESSION_NONE, 1, 1, 3508, 0, 2480, 3508, true), kSound, 0, nullptr},
      {"bilevel Group 4 strips as TIFF-FX", ".tfx", codedPage(COMPRESSION_CCITTFAX4, 1, 1, 40),
       kSound, 0, nullptr},
      {"converted colour page", ".tfx", converted, kSound, 0, nullptr},
      {"converted bilevel pages sharing a global data block", ".tfx", bilevel, kSound, 0, nullptr},
      {"Group 4 page claiming 2^30 bytes", ".tif", g4Page, 0, kGigabyte, kTifTold},
      {"Group 4 page claiming 2^30 bytes as TIFF-FX", ".tfx", g4Page, 0, kGigabyte, kTfxTold},
      {"converted page, its mask claiming 2^30 bytes", ".tfx", converted, 0, kGigabyte, kTfxTold},
      {"converted page, its foreground claiming 2^30 bytes", ".tfx", converted, 1, kGigabyte,
       kTfxTold},
      {"converted page, its background claiming 2^30 bytes", ".tfx", converted, 2, kGigabyte,
       kTfxTold},
      {"Group 4 rows of 2 MB claiming 16 MB", ".tif",
       codedPage(COMPRESSION_CCITTFAX4, 1, 1, 4096, 0, 4096, 4096), 0, 16u << 20, kTifTold},
      {"converted pages, their global data block claiming 2^27 bytes", ".tfx", bilevel,
       kGlobalBlock, 1u << 27, nullptr},
      {"a band naming 512 global blocks of 60 KB of zeros, each a hole", ".tfx",
       zeroGlobalBlocks(512), kEveryPiece, 0, nullptr},
  };
  norvtest::TempDir dir("strip_holes");
  ASSERT_TRUE(dir.made());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.dense.empty());
    const std::string dense = dir.file(std::string("dense") + c.extension);
    const std::string sparse = dir.file(std::string("sparse") + c.extension);
    ASSERT_TRUE(norvtest::writeFile(dense, c.dense));
    if (c.claimingPiece == kSound) {
      ASSERT_TRUE(norvtest::writeSparseTiff(sparse, c.dense));
      const auto drawn = throughControlAndConverter(dense, dir.file("dense"));
      EXPECT_EQ(drawn.front().first, 0) << "the dense page is not drawn";
      EXPECT_EQ(throughControlAndConverter(sparse, dir.file("sparse")), drawn);
      continue;
    }
    const size_t piece =
        c.claimingPiece == kGlobalBlock ? firstGlobalBlock(c.dense) : c.claimingPiece;
    ASSERT_TRUE(c.claimingPiece == kEveryPiece
                    ? norvtest::writeSparseTiff(sparse, c.dense)
                    : norvtest::writeClaimingTiff(sparse, c.dense, piece, c.claimed));
    expectRefusedWithinLimits(dense, sparse, c.told, dir);
  }
}

// A page in each compression libtiff reports (TIFFGetConfiguredCODECs) opens, is exported and is
// converted in a child process that ends normally: no codec's page reaches an assertion of
// libtiff's (its old-style JPEG codec forbids raw reads, and setting up a read buffer for one
// aborted the host).
TEST(HostileFiles, APageOfEveryCompressionLibtiffReportsEndsNormally) {
  norvtest::TempDir dir("codecs");
  ASSERT_TRUE(dir.made());
  TIFFCodec *codecs = TIFFGetConfiguredCODECs();
  ASSERT_NE(codecs, nullptr);
  int tried = 0;
  for (const TIFFCodec *codec = codecs; codec->name != nullptr; ++codec, ++tried) {
    SCOPED_TRACE(codec->name);
    const std::string path = dir.file("input.tif");
    writeBytes(path, pageCodedWith(codec->scheme));
    uint64_t peak = 0;
    EXPECT_TRUE(runWithinLimits(
        [&] {
          throughEveryEntry(path, dir.file("output"));
          return true;
        },
        &peak));
  }
  _TIFFfree(codecs);
  EXPECT_GT(tried, 10);
}

// A page in old-style JPEG (a real one: libtiff decodes it to a flat grey) is refused with its
// reason on the message channel, as the conversion refuses it; the control goes on.
TEST(HostileFiles, AnOldStyleJpegPageIsRefusedWithItsReason) {
  const std::string path = NORV_TEST_DATA "/old_jpeg_grey.tif";
  norvtest::TempDir dir("ojpeg");
  ASSERT_TRUE(dir.made());
  uint64_t peak = 0;
  std::string told;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(runWithinLimits(
      [&] {
        ctl_test::MessageLines sink;
        ctl::NorvviewCtrl control;
        control.setMessageSink(&sink);
        control.SetFileName(path);
        const bool refused = control.NumPages() == 1 &&
                             control.SavePageAsBmp(dir.file("page.bmp"), 1, 0, 1.0) != 0 &&
                             control.LastRenderFailure().status == QTZ_ERR_PARAM;
        std::string lines;
        for (const auto &[kind, line] : sink.lines) lines += line + "\n";
        return write(fds[1], lines.data(), lines.size()) >= 0 && refused;
      },
      &peak));
  close(fds[1]);
  char text[2048] = {};
  told.assign(text, static_cast<size_t>(std::max<ssize_t>(read(fds[0], text, sizeof text), 0)));
  close(fds[0]);
  EXPECT_NE(told.find("page 1: it is coded in old-style JPEG (TIFF compression 6), which is not "
                      "read"),
            std::string::npos)
      << told;
  EXPECT_NE(norvenc::convertTiffFileToTfx(path.c_str(), dir.file("out.tfx").c_str()), 0);
}

// The page claimed far beyond its bytes is refused before its bitmap is made: the export writes
// an empty file for a page of no size, else answers the refusal and writes no file; never a
// bitmap's header without its pixels.
TEST(HostileFiles, OversizedPagesAreRefusedNotDrawn) {
  norvtest::TempDir dir("refused");
  ASSERT_TRUE(dir.made());
  for (const HostileFile &file : {kFiles[0], kFiles[7], kFiles[8]}) {
    SCOPED_TRACE(file.name);
    const std::string path = dir.file(std::string("input") + file.extension);
    file.make(path);
    ctl::NorvviewCtrl control;
    control.SetFileName(path);
    const std::string bmp = dir.file("page.bmp");
    std::remove(bmp.c_str());
    const int32_t status = control.SavePageAsBmp(bmp, 1, 0, 1.0);
    bool written = true;
    const size_t bytes = norvtest::readFile(bmp, &written).size();
    // A page refused at opening has no size (an empty file); one refused while it renders
    // answers the refusal and leaves no file.
    EXPECT_TRUE(status == 0 ? written && bytes == 0 : !written) << status << ", " << bytes;
  }
}

// A JBIG2 mask of width x height as the converter writes one: a global dictionary of a few
// symbols, and a strip whose page holds an MMR region over the whole page and the text regions
// of its two stripes, each as wide as the page, placing a few symbols.
IfdPlan textAndGenericMask(uint32_t width, uint32_t height) {
  std::vector<Bits> symbols;
  for (uint32_t s = 0; s < 4; ++s) symbols.push_back(randomBits(300 + s, 40 + 8 * s, 60));
  Bytes strip = jbig2MmrPage(Bits(static_cast<int>(width), static_cast<int>(height)), 1);
  strip.resize(strip.size() - 11);  // the end of the page, a segment of 11 bytes, comes last
  const int32_t w = static_cast<int32_t>(width), half = static_cast<int32_t>(height / 2);
  for (const int32_t y : {0, half}) {
    const std::vector<Placement> placements = {{0, 100, 200}, {3, w - 200, 500}, {1, 4000, 2000}};
    const Bytes region = jbig2TextRegion(w, y == 0 ? half : static_cast<int32_t>(height) - half, y,
                                         0, 4, placements, y == 0 ? 4 : 5);
    strip.insert(strip.end(), region.begin(), region.end());
  }
  for (const uint8_t b : {0, 0, 0, 6, 49, 0, 1, 0, 0, 0, 0}) strip.push_back(b);
  return jbig2Mask(0, width, height, jbig2SymbolDictionary(symbols, 0), {0}, strip);
}

// The limits refuse what no scanner makes, never a page a scanner does: a letter and an A4 page
// at 1200 dpi (each a little over 2^27 pixels), a JBIG2 mask of one MMR region, open and are
// drawn: the export at 1/8 is the page's size at that scale. So is a letter page at 1200 dpi of
// an MMR region and two page-wide text regions (refused with 107 when each text region was
// charged the bits of its whole rectangle besides its symbols).
TEST(HostileFiles, PagesOfPaperAt1200DpiAreDrawn) {
  struct Paper {
    const char *name;
    uint32_t width, height;
    bool text;
  };
  norvtest::TempDir dir("paper");
  ASSERT_TRUE(dir.made());
  for (const Paper &paper : {Paper{"letter", 10200, 13200, false}, Paper{"A4", 9921, 14031, false},
                             Paper{"letter with text", 10200, 13200, true}}) {
    SCOPED_TRACE(paper.name);
    const Bits blank(static_cast<int>(paper.width), static_cast<int>(paper.height));
    const PagePlan page = {
        paper.text ? textAndGenericMask(paper.width, paper.height)
                   : jbig2Mask(0, paper.width, paper.height, {}, {}, jbig2MmrPage(blank, 0))};
    const std::string path = dir.file("page.tfx"), bmp = dir.file("page.bmp");
    writeMrc(path, 13, {page});
    ctl::NorvviewCtrl control;
    control.SetFileName(path);
    ASSERT_EQ(control.NumPages(), 1);
    ASSERT_EQ(control.SavePageAsBmp(bmp, 1, 0, 0.125), 0);
    const Bytes file = norvtest::readFile(bmp);
    ASSERT_GT(file.size(), 54u) << "the page was refused";
    const auto le32At = [&](size_t at) {
      return static_cast<int32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                  static_cast<uint32_t>(file[at + 3]) << 24);
    };
    EXPECT_EQ(le32At(18), static_cast<int32_t>(paper.width / 8));
    EXPECT_EQ(std::abs(le32At(22)), static_cast<int32_t>(paper.height / 8));
  }
}

// A band that names `blocks` global data blocks, each a Huffman dictionary of one 4096 x 4096
// symbol (a few kilobytes, 2 MB decoded), over a blank page of its size.
void globalDictionariesMask(const std::string &path, uint32_t blocks) {
  QtzState *state = nullptr;
  ASSERT_EQ(Qtz_initQtzState(&state, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  const Bytes block = jbtest::symbolDictChain(state, 1, 1, 4096, 0, 0);
  Qtz_cleanupQtzState(&state);
  ASSERT_GT(block.size(), 4u);
  IfdPlan mask = jbig2Mask(0, 2560, 64, {}, {}, jbig2MmrPage(Bits(2560, 64), blocks));
  for (uint32_t k = 0; k < blocks; ++k) {
    Bytes numbered = block;  // segment number k: the shared decoder skips numbers it has seen
    for (int i = 0; i < 4; ++i) numbered[size_t(i)] = static_cast<uint8_t>(k >> (24 - 8 * i));
    mask.moreGlobals.push_back(std::move(numbered));
    mask.refs.push_back(k);
  }
  writeMrc(path, 13, {{mask}});
}

// What a document's JBIG2 decoders keep has one budget (32 MB of dictionaries): a band that
// names 40 global dictionaries of 2 MB each fails to render past it, with the decoder's status
// (107), instead of holding 80 MB; the render holds less than twice the budget.
TEST(HostileFiles, GlobalDictionariesOfADocumentShareOneBudget) {
  norvtest::TempDir dir("dictionaries");
  ASSERT_TRUE(dir.made());
  const std::string path = dir.file("input.tfx"), bmp = dir.file("page.bmp");
  globalDictionariesMask(path, 40);
  uint64_t peak = 0;
  EXPECT_TRUE(runWithinLimits(
      [&] {
        ctl::NorvviewCtrl control;
        control.SetFileName(path);
        return control.NumPages() == 1 && control.SavePageAsBmp(bmp, 1, 0, 1.0) != 0 &&
               control.LastRenderFailure().status == 107;
      },
      &peak))
      << "the page rendered, or peak heap " << (peak >> 20) << " MB";
  EXPECT_LT(peak, uint64_t{64} << 20);
}

// A JBIG2 band whose decoding fails (its region past the band's limit) fails the drawing
// quietly: nothing reaches the host's error stream.
TEST(HostileFiles, FailingJbig2BandsPrintNothing) {
  norvtest::TempDir dir("quiet");
  ASSERT_TRUE(dir.made());
  const std::string path = dir.file("input.tfx"), errors = dir.file("errors.txt");
  kFiles[9].make(path);
  std::fflush(stderr);
  const int saved = dup(2);
  FILE *sink = std::fopen(errors.c_str(), "wb");
  ASSERT_NE(sink, nullptr);
  dup2(fileno(sink), 2);
  {
    ctl::NorvviewCtrl control;
    control.SetFileName(path);
    control.SavePageAsBmp(dir.file("page.bmp"), 1, 0, 1.0);
    control.SavePageAsBmp(dir.file("page.bmp"), 1, 2, 1.0);
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(sink);
  EXPECT_EQ(norvtest::readFile(errors).size(), 0u);
}

}  // namespace
}  // namespace ctl_test
