// Printing through the view control to a PDF file, as the viewer's print command does when the
// user prints to a file: five bilevel A4 pages of 300 dpi text (2480 x 3508, Group 4 TIFF) on
// a QPdfWriter of A4 at 1200 dpi, PrintLayerFromTo over the printer device of the Qt layer. It
// reports the time of the whole job and the PDF's size (counter "pdf_bytes"). There is no
// reference program that prints these pages the same way; the figure is ours alone.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ctq_printer_device.h"
#include "gfx_device_handles.h"
#include "norvview_ctrl.h"

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508, kPages = 5;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "bench_print: %s\n", what);
  std::exit(1);
}

// Five pages of text-like ink (lines of word blobs) as a Group 4 TIFF at 300 dpi.
std::string writeDocument() {
  const std::string path = "/tmp/bench_print_" + std::to_string(getpid()) + ".tif";
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) fail("cannot write the document");
  const uint32_t stride = (kWidth + 7) / 8;
  std::mt19937 rng(7);
  for (uint32_t p = 0; p < kPages; ++p) {
    std::vector<uint8_t> rows(size_t{stride} * kHeight, 0);
    for (uint32_t line = 150; line + 40 < kHeight - 150; line += 50)
      for (uint32_t x = 150; x < kWidth - 300;) {
        const uint32_t w = 20 + rng() % 120, h = 25 + rng() % 10;
        for (uint32_t y = line; y < line + h; ++y)
          for (uint32_t i = x; i < x + w; ++i)
            if ((i * 7 + y * 3 + rng() % 5) % 9 < 4) rows[y * stride + i / 8] |= 0x80u >> (i % 8);
        x += w + 15 + rng() % 20;
      }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
    if (TIFFWriteEncodedStrip(tiff, 0, rows.data(), static_cast<tmsize_t>(rows.size())) < 0 ||
        !TIFFWriteDirectory(tiff))
      fail("cannot write a page");
  }
  TIFFClose(tiff);
  return path;
}

void BM_PrintFivePagesToPdf(benchmark::State &state) {
  const std::string document = writeDocument();
  const QString pdf = QString::fromStdString(document + ".pdf");
  ctl::NorvviewCtrl control;
  control.SetFileName(document);
  if (control.NumPages() != static_cast<int32_t>(kPages)) fail("the document did not open");
  for (auto _ : state) {
    QPdfWriter writer(pdf);
    writer.setResolution(1200);
    writer.setPageSize(QPageSize(QPageSize::A4));
    ctq::QtPrinterDevice printer(writer);
    gfx::DeviceHandle handle(&printer);
    comp::Variant result;
    const std::array args{comp::Variant::i4(handle.get()), comp::Variant::i4(0),
                          comp::Variant::i4(1), comp::Variant::i4(kPages)};
    if (control.invoke(ctl::kIdPrintLayerFromTo, comp::kMethod, args, &result) != comp::S_OK ||
        result.asI4() != 0)
      fail("printing failed");
  }
  state.counters["pdf_bytes"] = static_cast<double>(QFileInfo(pdf).size());
  std::remove(pdf.toStdString().c_str());
  std::remove(document.c_str());
}
BENCHMARK(BM_PrintFivePagesToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
