// Deflate pages (Compression 8 and 32946, strips and tiles, with and without a predictor) whose
// middle piece holds a zlib stream damaged where libtiff does not look: libtiff stops inflating a
// piece once it has its rows, so a stream that runs on past them and fails its data check, or
// breaks, passed for whole. The check of the streams' ends (pxl::tiffDeflateDamage) names the
// piece; the page reader fails such a page. Streams that lose nothing pass: bytes after a complete
// stream, a stream without its Adler-32 trailer (or with part of it), one holding more rows than
// its strip (as some writers code a last strip). Each form of stream is made here with zlib.
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pxl_tiffpage.h"
#include "tiffpage_support.h"

namespace {

using iotest::Context;
using tiffpagetest::readPage;

// Pages of 64 x 48 pixels: three strips of 16 rows, or six tiles of 32 x 16.
constexpr uint32_t kWidth = 64, kHeight = 48, kRows = 16, kTileWidth = 32;

struct Layout {
  const char *name;
  uint16_t samples, compression, predictor;
  bool tiled;
};

const Layout kLayouts[] = {
    {"grey strips", 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, false},
    {"RGB strips of old Deflate", 3, COMPRESSION_DEFLATE, PREDICTOR_NONE, false},
    {"RGB tiles with horizontal differencing", 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL,
     true},
};

// What the middle piece's zlib stream holds.
enum class Stream {
  kWhole,
  kBytesAfter,          // a complete stream, then bytes of no meaning
  kNoCheck,             // no Adler-32 trailer
  kHalfCheck,           // two bytes of the trailer
  kMoreRows,            // a row more than the piece, whole
  kWrongCheck,          // the trailer's last byte changed
  kMoreRowsWrongCheck,  // a row more than the piece, the trailer's last byte changed
  kBrokenAfterRows,     // the rows in a block that is not the last, then a block of no type
  kFewerRows,           // a complete stream of half the rows
};

std::vector<uint8_t> zlibStream(const std::vector<uint8_t> &data, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t *>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The piece's stream of the given form over its rows (`rowBytes` a row).
std::vector<uint8_t> pieceStream(Stream form, std::vector<uint8_t> rows, size_t rowBytes) {
  if (form == Stream::kMoreRows || form == Stream::kMoreRowsWrongCheck)
    rows.insert(rows.end(), rows.begin(), rows.begin() + static_cast<ptrdiff_t>(rowBytes));
  if (form == Stream::kFewerRows) rows.resize(rows.size() / 2);
  std::vector<uint8_t> out =
      zlibStream(rows, form == Stream::kBrokenAfterRows ? Z_FULL_FLUSH : Z_FINISH);
  switch (form) {
    case Stream::kBytesAfter:
      out.insert(out.end(), {0x00, 0x5A, 0xC3, 0x11, 0x42, 0x00, 0x7F});
      break;
    case Stream::kNoCheck:
      out.resize(out.size() - 4);
      break;
    case Stream::kHalfCheck:
      out.resize(out.size() - 2);
      break;
    case Stream::kWrongCheck:
    case Stream::kMoreRowsWrongCheck:
      out.back() ^= 0x5A;
      break;
    case Stream::kBrokenAfterRows:
      out.insert(out.end(), {0x07, 0x00, 0x00, 0x00});  // last block, of type 3
      break;
    default:
      break;
  }
  return out;
}

// Writes the page with every piece's rows in a whole stream but the middle one's, in `form`.
void writePage(const std::string &path, const Layout &layout, Stream form) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               layout.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
  if (layout.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kRows);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
  }
  const size_t rowBytes = size_t{layout.samples} * (layout.tiled ? kTileWidth : kWidth);
  const uint32_t pieces = layout.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t k = 0; k < pieces; ++k) {
    std::vector<uint8_t> rows(rowBytes * kRows);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 / 5 + k * 31);
    const std::vector<uint8_t> data =
        pieceStream(k == pieces / 2 ? form : Stream::kWhole, rows, rowBytes);
    const auto size = static_cast<tmsize_t>(data.size());
    uint8_t *bytes = const_cast<uint8_t *>(data.data());
    ASSERT_EQ(layout.tiled ? TIFFWriteRawTile(tif, k, bytes, size)
                           : TIFFWriteRawStrip(tif, k, bytes, size),
              size);
  }
  TIFFClose(tif);
}

TEST(TiffDeflate, StreamsAreJudgedAtTheirEnd) {
  const struct {
    const char *name;
    Stream form;
    const char *loss;   // what the check says of the middle piece (null: nothing)
    bool libtiffReads;  // libtiff takes the rows without a complaint, with zlib or libdeflate
  } cases[] = {
      {"whole", Stream::kWhole, nullptr, true},
      {"bytes after a complete stream", Stream::kBytesAfter, nullptr, true},
      {"no data check", Stream::kNoCheck, nullptr, false},
      {"half a data check", Stream::kHalfCheck, nullptr, false},
      {"a row more, whole", Stream::kMoreRows, nullptr, true},
      {"a wrong data check", Stream::kWrongCheck, "incorrect data check", false},
      {"a row more, a wrong data check", Stream::kMoreRowsWrongCheck, "incorrect data check", true},
      {"broken after the rows", Stream::kBrokenAfterRows, "invalid block type", false},
      {"fewer rows", Stream::kFewerRows, "the data end before the rows", false},
  };
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("deflate.tif");
  for (const Layout &layout : kLayouts) {
    for (const auto &k : cases) {
      SCOPED_TRACE(std::string(layout.name) + ", " + k.name);
      writePage(path, layout, k.form);
      if (HasFatalFailure()) return;
      TIFF *tif = nullptr;
      ASSERT_EQ(0, pxlOpenTiffForRead(c.ctx, path.c_str(), &tif));
      pxl::OwnedTiff file(c.ctx, tif);
      pxl::DeflateDamage damage;
      ASSERT_EQ(0, pxl::tiffDeflateDamage(c.ctx, tif, &damage));
      const uint32_t middle = layout.tiled ? 3 : 1;
      if (k.loss == nullptr) {
        EXPECT_EQ(damage.loss, nullptr) << damage.loss;
      } else {
        ASSERT_NE(damage.loss, nullptr);
        EXPECT_EQ(std::string(damage.loss), k.loss);
        EXPECT_EQ(damage.piece, middle);
        EXPECT_EQ(damage.tiled, layout.tiled);
      }
      // The page reader fails a page of damaged Deflate data, naming the piece.
      if (!k.libtiffReads && k.loss == nullptr) continue;
      c.lines.clear();
      iotest::OwnedImage image(c.ctx);
      const int32_t status = readPage(c.ctx, path, 1, &image.pix);
      if (k.loss == nullptr) {
        EXPECT_EQ(status, 0);
        EXPECT_NE(image.pix, nullptr);
        continue;
      }
      EXPECT_EQ(status, 2000);
      EXPECT_EQ(image.pix, nullptr);
      if (k.libtiffReads) {
        const std::string said = std::string("the Deflate data of ") +
                                 (layout.tiled ? "tile " : "strip ") + std::to_string(middle) +
                                 " are damaged: " + k.loss;
        bool told = false;
        for (const std::string &line : c.lines) told |= line.find(said) != std::string::npos;
        EXPECT_TRUE(told) << said;
      }
    }
  }
}

// The check's buffers and zlib's blocks come from the context: a failed allocation fails it with
// 1 and leaks nothing, and a stop asked at a poll ends it with the poll's code.
TEST(TiffDeflate, FailedAllocationsAndPollsEndTheCheck) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("deflate.tif");
  writePage(path, kLayouts[0], Stream::kMoreRowsWrongCheck);
  if (HasFatalFailure()) return;
  TIFF *tif = nullptr;
  ASSERT_EQ(0, pxlOpenTiffForRead(c.ctx, path.c_str(), &tif));
  pxl::OwnedTiff file(c.ctx, tif);
  const auto check = [&] {
    pxl::DeflateDamage damage;
    const int32_t status = pxl::tiffDeflateDamage(c.ctx, tif, &damage);
    EXPECT_EQ(damage.loss != nullptr, status == 0);
    return status;
  };
  EXPECT_GT(norvtest::failAtEveryAllocation(c.tracked.tracker, 1, check), 2);
  EXPECT_EQ(norvtest::abortAtEveryPoll(c.tracked.tracker, 77, check), 2);
}

}  // namespace
