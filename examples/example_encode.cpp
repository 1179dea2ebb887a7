// Encoding example over the installed C API: converts the bundled sample scans
// (<data dir>/sample_scan.tif, three bilevel pages in CCITT G4, and <data dir>/sample_colour.tif,
// one RGB page) with the default settings into TIFF-FX, raw JBIG2 and PDF files in
// <output dir>, and prints per file the pages, the bytes, the bytes per page beside the input's
// (its G4 strip bytes for a bilevel TIFF) and the time the conversion took. Each conversion is
// norv_initEncState, norv_setGeneralEncOptions (the output kind), norv_encStart,
// norv_encDocument and norv_cleanEncState, which closes the file. Fails with a message and
// status 1 on any failing call.
//
// It also converts a user's own TIFF file (a first argument that is not a directory):
//   example_encode IN.tif OUT.tfx|OUT.jb2|OUT.pdf [--lossless] [--mode 2|3]
// The output kind follows the name's suffix, in any case; another suffix gives the usage line
// and status 2. Every output goes through the library's output file (norv_openOutputFile):
// it takes the output's name only once complete, so a failed conversion (an input that is not
// a TIFF file, a full disk) leaves an earlier file of that name whole; a FIFO or device is
// written as a stream. An output that is the input file (by any of its names) is refused with
// status 1 before anything is written. The bytes printed are the writer's, never read back. A
// write that fails (a full disk) is told as the output's failure, with the system's reason
// ("example_encode: writing OUT failed: 2001 (Error during write: No space left on device)").
// --lossless keeps every symbol exact (a token joins a class only when it matches without error),
// --mode 3 codes everything with the arithmetic coder (the default mode 2 uses MMR and Huffman
// codes). It prints the same line per file, into standard error when the output is the process's
// standard output (a link to /dev/stdout in a pipeline), so that the reader gets the document
// alone. Without arguments, or with arguments of neither form, it prints a usage line of both
// forms and gives status 2.
//
// The library reads the input (norv_encDocument takes its path): the program reads only its
// size and, for the figures of a converted file, its directories and strip byte counts, so that
// a file of any size that the library refuses is refused as quickly.
//
// With the GNU C library the program keeps freed memory for its next blocks (no block of its
// own pages up to 32 MiB, no trimming of the heap below 256 MiB): a page's conversion allocates
// and frees blocks the size of the page's bitmap over and over, and each such block handed back
// to the kernel comes back as fresh pages, one page fault each, which cost a quarter of a
// scanned page's conversion time on a virtual machine. On Linux the heap is also made at once
// 64 MiB large (address space only: pages are still given on first use) and marked for
// transparent huge pages, so that where the system grants them on request a page's bitmaps
// fault in 2 MiB at a time rather than 4 KiB (a 300 dpi page in mode 3: 1,870 faults down to
// about 470, a third of the process time); where it does not, nothing changes.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "example_main.h"
#include "norv_enc.h"
#include "qtz_state.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__GLIBC__) && defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

struct Kind {
  const char *name;
  const char *suffix;
  uint8_t raw, pdf;
};

const Kind kKinds[] = {
    {"TIFF-FX", ".tfx", 0, 0}, {"raw JBIG2", ".jb2", 1, 0}, {"PDF", ".pdf", 1, 1}};

// The input's coded page bytes: the strip byte counts of every directory of a TIFF file, and
// whether all of them are CCITT G4 (Compression 4). Zero for a file that is not a TIFF.
struct Strips {
  uint64_t bytes = 0;
  bool g4 = true;
};

// Bytes of an open file read where they are asked for: the walk below reads the header, the
// directories and the strip byte counts, never the whole file. Values past the file's end read
// as 0.
class FileBytes {
 public:
  FileBytes(FILE *file, uint64_t size, bool little) : file_(file), size_(size), little_(little) {}
  uint64_t size() const { return size_; }
  // The n-byte value (n up to 8) at `at` in the file's byte order.
  uint64_t get(uint64_t at, int n) {
    if (at + n > size_) return 0;
    uint8_t bytes[8] = {};
    if (!fill(at, n)) return 0;
    std::memcpy(bytes, block_.data() + (at - blockStart_), static_cast<size_t>(n));
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= uint64_t(bytes[little_ ? k : n - 1 - k]) << (8 * k);
    return v;
  }

 private:
  // Makes [at, at + n) lie in the block, read anew from `at` when it does not.
  bool fill(uint64_t at, int n) {
    if (at >= blockStart_ && at + n <= blockStart_ + block_.size()) return true;
    block_.resize(kBlock);
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) return false;
    block_.resize(std::fread(block_.data(), 1, kBlock, file_));
    blockStart_ = at;
    return block_.size() >= static_cast<size_t>(n);
  }
  static constexpr size_t kBlock = 65536;
  FILE *file_;
  uint64_t size_;
  bool little_;
  std::vector<uint8_t> block_;
  uint64_t blockStart_ = 0;
};

Strips stripBytes(const std::string &path, uint64_t size) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {0, false};
  uint8_t order[2] = {};
  const bool tiff = std::fread(order, 1, 2, file) == 2 && (order[0] == 'I' || order[0] == 'M') &&
                    order[0] == order[1];
  Strips out;
  if (!tiff) {
    std::fclose(file);
    return {0, false};
  }
  FileBytes f(file, size, order[0] == 'I');
  // A chain that comes back to a directory already walked ends there, as the conversion's does.
  std::unordered_set<uint64_t> walked;
  uint64_t ifd = f.get(4, 4);
  while (ifd != 0 && ifd + 2 <= f.size() && walked.insert(ifd).second) {
    const uint64_t entries = f.get(ifd, 2);
    for (uint64_t e = 0; e < entries; ++e) {
      const uint64_t at = ifd + 2 + 12 * e;
      const uint64_t tag = f.get(at, 2), type = f.get(at + 2, 2), count = f.get(at + 4, 4);
      const int width = type == 3 ? 2 : 4;
      if (tag == 259) out.g4 = out.g4 && f.get(at + 8, width) == 4;
      if (tag != 279) continue;
      const uint64_t values = count * width <= 4 ? at + 8 : f.get(at + 8, 4);
      // Only the counts the file holds: a count past its end names values no file of its size has.
      const uint64_t held = values < f.size() ? (f.size() - values) / width : 0;
      for (uint64_t k = 0; k < std::min(count, held); ++k)
        out.bytes += f.get(values + k * width, width);
    }
    ifd = f.get(ifd + 2 + 12 * entries, 4);
  }
  std::fclose(file);
  return out;
}

// A write or close of the output that failed (norv_cleanEncState).
constexpr int32_t kWriteFailed = 2001;

// The first failure the library reported in the conversion under way: its status and text
// (for a failed write, the system's reason: "Error during write: No space left on device").
struct FirstFailure {
  int32_t code = 0;
  char text[256] = "";
};
FirstFailure firstFailure;

// The printer of a user's conversion: every message to the stream as Qtz_fileErrPrinter writes
// it, and the first failure kept for the program's last line.
void printAndKeep(void *stream, int32_t code, const char *format, ...) {
  char text[256] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  if (code > 0 && firstFailure.code == 0) {
    firstFailure.code = code;
    std::snprintf(firstFailure.text, sizeof firstFailure.text, "%s", text);
  }
  Qtz_fileErrPrinter(stream, code, "%s", text);
}

// The program's line for a failure: what failed, the status and its text (a failed write in the
// words the library reported it with, which give the system's reason).
int failed(const std::string &what, int32_t status) {
  const bool reported = status == kWriteFailed && firstFailure.code == status;
  std::fprintf(stderr, "example_encode: %s failed: %d (%s)\n", what.c_str(), status,
               reported ? firstFailure.text : Qtz_getErrStr(status));
  return 1;
}

// The user's choices of the one-file conversion (the defaults for the bundled samples).
struct Choices {
  bool lossless = false;
  int32_t mode = 0;  // 0 keeps the encoder's default
};

// Exact symbols: match fraction 1, no error pixels, no dilation.
int32_t setLossless(NorvEncState *enc) {
  const float exact = 1.0f;
  const int32_t none = 0;
  return norv_setTokenOptions(enc, nullptr, &exact, &none, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &none, nullptr,
                              nullptr);
}

// One conversion into an output file that takes out's place only when the document is
// complete (a failed conversion leaves out as it was); the pages encoded and the bytes written
// through *pages and *bytes.
int convert(QtzState *state, const std::string &in, const std::string &out, const Kind &kind,
            const Choices &choices, int32_t *pages, uint64_t *bytes) {
  NorvOutputFile *output = nullptr;
  FILE *file = nullptr;
  firstFailure = FirstFailure{};
  int32_t s = norv_openOutputFile(state, out.c_str(), &output, &file);
  if (s != 0) return failed("opening " + out, s);
  NorvEncState *enc = nullptr;
  s = norv_initEncState(state, &enc);
  if (s != 0) {
    std::fclose(file);
    norv_closeOutputFile(state, &output, 0, nullptr);
    return failed("norv_initEncState", s);
  }
  const int32_t *mode = choices.mode > 0 ? &choices.mode : nullptr;
  s = norv_setGeneralEncOptions(enc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, mode,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, &kind.raw, &kind.pdf);
  if (s == 0 && choices.lossless) s = setLossless(enc);
  if (s == 0) s = norv_encStart(state, enc, file, nullptr);
  // The writer owns the file from a successful start on and closes it at clean-up.
  const bool writerOwnsFile = s == 0 || enc->writer != nullptr;
  if (s == 0) s = norv_encDocument(state, enc, in.c_str(), 1);
  *pages = enc->pageCount;
  const int32_t cleaned = norv_cleanEncState(state, &enc);
  if (!writerOwnsFile) std::fclose(file);
  // A bilevel output of a colour page that is mostly picture or large dark shapes is complete but
  // keeps only what was found as text on the page, without them; the encoder's warning names the
  // page.
  const bool complete = (s == 0 || s == NORV_ENC_PICTURE_DROPPED) && cleaned == 0;
  const int32_t placed = norv_closeOutputFile(state, &output, complete, bytes);
  if (s == NORV_ENC_PICTURE_DROPPED && complete)
    std::fprintf(stderr, "example_encode: %s: %s.\n", out.c_str(), Qtz_getErrStr(s));
  // A failed write is the output's failure (a full disk): the line names the output.
  if (s == kWriteFailed) return failed("writing " + out, s);
  if (s != 0 && s != NORV_ENC_PICTURE_DROPPED) return failed("converting " + in, s);
  if (cleaned != 0) return failed("closing " + out, cleaned);
  if (placed != 0) return failed("writing " + out, placed);
  return 0;
}

// Where the report goes: standard output, or standard error when the output file is the process's
// standard output (a link to /dev/stdout in a pipeline), whose reader takes the document alone.
FILE *reportStream(const std::string &out) {
  struct stat output, standard;
  const bool same = stat(out.c_str(), &output) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
                    output.st_dev == standard.st_dev && output.st_ino == standard.st_ino;
  return same ? stderr : stdout;
}

// Converts `in` (of inputBytes) into `out` and prints the file's line into report: pages, bytes,
// bytes per page beside the input's and the time. The library reads the input; the input's
// figure is read from its directories once the conversion took it.
int convertAndReport(QtzState *state, const std::string &in, uint64_t inputBytes,
                     const std::string &out, const Kind &kind, const Choices &choices,
                     FILE *report) {
  int32_t pages = 0;
  uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  if (int r = convert(state, in, out, kind, choices, &pages, &bytes); r != 0) return r;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const Strips strips = stripBytes(in, inputBytes);
  const uint64_t perPage = pages > 0 ? bytes / pages : 0;
  const uint64_t inputPerPage = pages > 0 ? strips.bytes / pages : 0;
  const std::string name = out.substr(out.find_last_of('/') + 1);
  std::fprintf(report,
               "  %-9s %-24s %2d pages %8llu bytes %7llu per page (input %s: %llu per page, "
               "%.1fx) %7.1f ms\n",
               kind.name, name.c_str(), pages, (unsigned long long)bytes,
               (unsigned long long)perPage, strips.g4 ? "G4" : "strips",
               (unsigned long long)inputPerPage,
               perPage > 0 ? double(inputPerPage) / double(perPage) : 0.0, ms);
  return 0;
}

// Prints the input's line into report and takes its size; false when it is no file that can be
// read.
bool describeInput(const std::string &in, FILE *report, uint64_t *bytes) {
  struct stat input;
  if (stat(in.c_str(), &input) != 0 || !S_ISREG(input.st_mode) || input.st_size == 0 ||
      access(in.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "example_encode: cannot read %s\n", in.c_str());
    return false;
  }
  *bytes = static_cast<uint64_t>(input.st_size);
  std::fprintf(report, "%s: %llu bytes\n", in.c_str(), static_cast<unsigned long long>(*bytes));
  return true;
}

// The encoder reads the source pages through the state's two image-core contexts.
int initContexts(QtzState *state) {
  if (int32_t s = Qtz_initIPWState(state); s != 0) return failed("image-core context", s);
  if (int32_t s = Qtz_initIPState(state); s != 0) return failed("image-core context", s);
  return 0;
}

int run(QtzState *state, const std::string &dataDir, const std::string &outDir) {
  if (int r = initContexts(state); r != 0) return r;
  for (const char *name : {"sample_scan", "sample_colour"}) {
    const std::string in = dataDir + "/" + name + ".tif";
    uint64_t inputBytes = 0;
    if (!describeInput(in, stdout, &inputBytes)) return 1;
    for (const Kind &kind : kKinds) {
      const std::string out = outDir + "/" + name + kind.suffix;
      if (int r = convertAndReport(state, in, inputBytes, out, kind, {}, reportStream(out)); r != 0)
        return r;
    }
  }
  return 0;
}

// The output kind of a file name's suffix in any case (OUT.PDF is a PDF file), or none.
const Kind *kindOfName(const std::string &name) {
  for (const Kind &kind : kKinds) {
    const size_t n = std::strlen(kind.suffix);
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, kind.suffix) == 0)
      return &kind;
  }
  return nullptr;
}

bool isDirectory(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether both paths name one existing file (by a link or another of its names too).
bool sameFile(const char *a, const char *b) {
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

#if defined(__GLIBC__) && defined(__linux__)
// Grows the heap by kHeapReserve now (the C library keeps that much room above its top from
// here on) and asks for huge pages over the new part; any failure leaves the heap as it is.
void reserveHugeHeap() {
  constexpr size_t kHeapReserve = size_t{64} << 20;
  mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
  void *block = std::malloc(size_t{1} << 20);  // more than the top holds: the heap grows
  if (block == nullptr) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
  const auto to = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(block);
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}
#endif

// Both forms: a user's file, and the demo run over the bundled samples.
int usage() {
  std::fprintf(stderr,
               "usage: example_encode IN.tif OUT.tfx|OUT.jb2|OUT.pdf [--lossless] [--mode 2|3]\n"
               "       example_encode <data dir> <output dir>\n");
  return 2;
}

// example_encode IN.tif OUT.{tfx,jb2,pdf} [--lossless] [--mode 2|3]
int convertUserFile(int argc, char **argv) {
  const Kind *kind = kindOfName(argv[2]);
  if (kind == nullptr) return usage();
  Choices choices;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lossless") {
      choices.lossless = true;
    } else if (a == "--mode" && i + 1 < argc &&
               (std::string(argv[i + 1]) == "2" || std::string(argv[i + 1]) == "3")) {
      choices.mode = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  // The finished output takes its file's place: written over the input, it would lose the scan.
  if (sameFile(argv[1], argv[2])) {
    std::fprintf(stderr, "example_encode: %s is the input file; name another output\n", argv[2]);
    return 1;
  }
  QtzState *state = nullptr;
  if (Qtz_initQtzState(&state, nullptr, nullptr, stderr, printAndKeep, 0, 0) != 0) return 1;
  FILE *report = reportStream(argv[2]);
  uint64_t inputBytes = 0;
  int result = initContexts(state);
  if (result == 0) result = describeInput(argv[1], report, &inputBytes) ? 0 : 1;
  if (result == 0)
    result = convertAndReport(state, argv[1], inputBytes, argv[2], *kind, choices, report);
  Qtz_cleanupQtzState(&state);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
#if defined(__GLIBC__) && defined(__linux__)
  reserveHugeHeap();
#endif
  // A data directory first makes it the demo run; anything else is a user's file, whose
  // output kind its name's suffix gives.
  if (argc < 3) return usage();
  if (!isDirectory(argv[1])) return convertUserFile(argc, argv);
  if (argc != 3) return usage();
  return exampleMain(argc, argv, "example_encode", run);
}
