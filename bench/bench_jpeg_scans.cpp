// What libjpeg spends on one block in each kind of scan, the figures the JPEG stream survey's work
// weights come from (pxl_jpeg_survey.h), beside the survey of the same streams (the survey is the
// kernel; libjpeg's decoding is the reference whose cost it predicts).
//
// Grey frames of 2048 x 2048 (65536 blocks, whose coefficients do not fit the caches; 1024 x 1024
// where a pass costs microseconds a block) of three contents: one grey level (a scan codes next to
// nothing: what a pass costs by itself), a scanned page's picture coded at quality 75 (the unit),
// and noise coded at quality 100 (every coefficient set: the dense case). A scan kind's cost is a
// difference: the stream whose script ends in a scan of that kind with that scan repeated kRepeats
// times (each repeat a full pass, as a hostile stream repeats it), less the same stream without
// the repeats, divided by the repeats' blocks; and kRepeats successive refinements of the AC
// coefficients, each decoded whole, less their first pass. The unit is a block of a whole baseline
// decode (entropy decoding, dequantisation and inverse transform, output rows) of the picture.
// Each benchmark reports ns_per_block from the fastest runs, in the thread's processor time.
#include <benchmark/benchmark.h>

#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

#include <time.h>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "pxl_jpeg_survey.h"
#include "testkit_jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;
using norvtest::JpegCoding;
using norvtest::JpegKind;
using norvtest::JpegScan;

// The frame's side: a page's (its coefficients do not fit the caches), or, where a pass costs
// microseconds a block (arithmetic coding of every coefficient), a smaller one.
constexpr int kPageSide = 2048;
constexpr int kSmallSide = 1024;
constexpr int kRepeats = 4;

int64_t blocksOf(int side) {
  return int64_t{side / 8} * (side / 8);
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "bench_jpeg_scans: %s\n", what);
  std::exit(1);
}

struct Errors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jumpBack(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Errors *>(cinfo->err)->jump, 1);
}

void quiet(j_common_ptr, int) {}

// Decodes the stream: its coefficients only (every scan's entropy decoding), or whole to rows.
// No object with a destructor lives in this frame while libjpeg runs.
bool decode(const Bytes &jpeg, bool rows, JSAMPLE *row) {
  jpeg_decompress_struct c;
  Errors errors;
  c.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jumpBack;
  errors.mgr.emit_message = quiet;
  jpeg_create_decompress(&c);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  if (rows) {
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) jpeg_read_scanlines(&c, &row, 1);
    jpeg_finish_decompress(&c);
  } else {
    jpeg_read_coefficients(&c);
  }
  jpeg_destroy_decompress(&c);
  return true;
}

// What the frame shows: one grey level (a scan codes next to nothing: what a pass costs by
// itself), a smooth picture with a little noise (a scanned page's background: the unit), noise
// (every coefficient set at quality 100: the dense case).
enum class Content { Flat, Picture, Noise };

Bytes pixelsOf(Content content, int side) {
  std::mt19937 random(11);
  Bytes pixels(size_t(side) * side, 128);
  if (content == Content::Flat) return pixels;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      pixels[size_t(side) * y + x] =
          content == Content::Noise
              ? static_cast<uint8_t>(random())
              : static_cast<uint8_t>(64 + (x + 2 * y) / 24 + (x / 97 + y / 61) % 5 * 9 +
                                     random() % 6);
  return pixels;
}

// The scans a stream needs before its last scan is of the given kind.
// Successive: kRepeats refinements of the AC coefficients, each one bit finer than the last, after
// a first pass at kRepeats bits less (each pass decoded whole, none of them a repeat whose data no
// longer fits what it refines, which a decoder may give up on).
enum class ScanKind { DcFirst, AcFirst, DcRefine, AcRefine, Sequential, Successive };

std::vector<JpegScan> scriptEndingIn(ScanKind kind) {
  const std::vector<JpegScan> all = norvtest::scriptEndingInRefinement(1);
  return std::vector<JpegScan>(all.begin(), all.begin() + static_cast<int>(kind) + 1);
}

// The stream of the kind, and the same with its last scan repeated kRepeats more times.
struct Pair {
  Bytes plain, repeated;
  int64_t blocks;
};

Pair streams(ScanKind kind, Content content, bool arithmetic) {
  JpegCoding coding{.kind = JpegKind::Grey,
                    .arithmetic = arithmetic,
                    .quality = content == Content::Noise ? 100 : 75};
  if (kind == ScanKind::Successive) coding.scans = scriptEndingIn(ScanKind::DcFirst);
  if (kind < ScanKind::Sequential) coding.scans = scriptEndingIn(kind);
  const bool slow = content == Content::Noise && arithmetic &&
                    (kind == ScanKind::Sequential || kind == ScanKind::AcFirst);
  const int side = slow ? kSmallSide : kPageSide;
  const Bytes plain = norvtest::encodeJpeg(pixelsOf(content, side), side, side, coding);
  if (plain.empty()) fail("libjpeg did not encode the picture");
  if (kind == ScanKind::Sequential) return {plain, plain, blocksOf(side)};
  if (kind == ScanKind::Successive) {
    coding.scans.push_back({1, {0}, 1, 63, 0, kRepeats});
    const Bytes first = norvtest::encodeJpeg(pixelsOf(content, side), side, side, coding);
    for (int bit = kRepeats; bit > 0; --bit) coding.scans.push_back({1, {0}, 1, 63, bit, bit - 1});
    const Bytes refined = norvtest::encodeJpeg(pixelsOf(content, side), side, side, coding);
    if (first.empty() || refined.empty()) fail("libjpeg did not encode the refinements");
    return {first, refined, blocksOf(side)};
  }
  const int scans = static_cast<int>(coding.scans.size());
  return {plain, norvtest::withRepeatedLastScan(plain, scans + kRepeats), blocksOf(side)};
}

// The thread's processor time of a decoding (the machine's other work does not count in it).
double secondsOf(const Bytes &jpeg, bool rows, JSAMPLE *row) {
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double start = now();
  if (!decode(jpeg, rows, row)) fail("libjpeg did not decode the stream");
  return now() - start;
}

// The time of `blocks` block passes, per block: from the fastest iterations (the machine's other
// work only ever adds to a decoding's time).
void reportPerBlock(benchmark::State &state, double fastest, int64_t blocks) {
  state.counters["ns_per_block"] = fastest * 1e9 / static_cast<double>(blocks);
}

// A repeated scan of the kind: the repeats' time alone, per block.
void BM_RepeatedScan(benchmark::State &state, ScanKind kind, Content content, bool arithmetic) {
  const Pair pair = streams(kind, content, arithmetic);
  double repeated = 1e9, plain = 1e9;
  for (auto _ : state) {
    const double withRepeats = secondsOf(pair.repeated, false, nullptr);
    const double without = secondsOf(pair.plain, false, nullptr);
    state.SetIterationTime(std::max(withRepeats - without, 0.0));
    repeated = std::min(repeated, withRepeats);
    plain = std::min(plain, without);
  }
  reportPerBlock(state, repeated - plain, kRepeats * pair.blocks);
  state.counters["bytes_per_block"] =
      static_cast<double>(pair.repeated.size() - pair.plain.size()) /
      static_cast<double>(kRepeats * pair.blocks);
}

// A sequential (baseline) stream decoded whole: the unit (a scanned page's picture), and the
// output (a flat frame, whose coefficients code next to nothing).
void BM_Sequential(benchmark::State &state, Content content, bool arithmetic) {
  const Pair pair = streams(ScanKind::Sequential, content, arithmetic);
  Bytes row(kPageSide);
  double fastest = 1e9;
  for (auto _ : state) {
    const double seconds = secondsOf(pair.plain, true, row.data());
    state.SetIterationTime(seconds);
    fastest = std::min(fastest, seconds);
  }
  reportPerBlock(state, fastest, pair.blocks);
  state.counters["bytes_per_block"] =
      static_cast<double>(pair.plain.size()) / static_cast<double>(pair.blocks);
}

// The survey of the stream with repeats (the kernel whose count predicts the costs above).
void BM_Survey(benchmark::State &state, ScanKind kind, bool arithmetic) {
  const Pair pair = streams(kind, Content::Noise, arithmetic);
  for (auto _ : state) {
    pxl::JpegSurvey survey;
    benchmark::DoNotOptimize(pxl::surveyJpeg(pair.repeated.data(), pair.repeated.size(), &survey));
  }
}

void registerAll() {
  const struct {
    const char *name;
    ScanKind kind;
  } kinds[] = {{"dc_first", ScanKind::DcFirst},
               {"ac_first", ScanKind::AcFirst},
               {"dc_refine", ScanKind::DcRefine},
               {"ac_refine", ScanKind::AcRefine},
               {"ac_refine_successive", ScanKind::Successive}};
  for (const bool arithmetic : {false, true}) {
    const std::string coding = arithmetic ? "arithmetic" : "huffman";
    const struct {
      const char *name;
      Content content;
    } contents[] = {
        {"flat", Content::Flat}, {"picture", Content::Picture}, {"noise", Content::Noise}};
    for (const auto &c : contents) {
      const std::string tail = "/" + coding + "/" + c.name;
      benchmark::RegisterBenchmark(("sequential_whole" + tail).c_str(), BM_Sequential, c.content,
                                   arithmetic)
          ->UseManualTime();
      for (const auto &k : kinds)
        benchmark::RegisterBenchmark((k.name + tail).c_str(), BM_RepeatedScan, k.kind, c.content,
                                     arithmetic)
            ->UseManualTime();
    }
    benchmark::RegisterBenchmark(("survey/" + coding).c_str(), BM_Survey, ScanKind::AcRefine,
                                 arithmetic);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
