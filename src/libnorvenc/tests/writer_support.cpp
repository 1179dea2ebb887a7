// Test support of the output writers (see writer_support.h).
#include "writer_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qtz_image.h"
#include "qtz_internal.h"

using jbig2::jbig2FillOutOps;
using jbig2::QtzJbig2_encodeGenericRegion;
using jbig2::QtzJbig2_encodePageInfo;
using jbig2::QtzJbig2_takeEncodedData;

namespace enctest {

namespace {

using norvtest::Bitmap;

// Sides run from 5 to kCell - 4 = 20 and symbols are drawn 2 pixels into their cell, so a symbol
// ends by pixel 22 of its 24 and never touches the next cell.
constexpr int32_t kCell = 24;  // symbols sit in cells of this size, one per cell

// Each pixel is black with probability 0.45. The top row, bottom row and left column are always
// black, so those three edges of the symbol are never blank.
Bitmap randomBitmap(int32_t width, int32_t height, std::mt19937 &random) {
  Bitmap b(width, height);
  std::bernoulli_distribution black(0.45);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (black(random) || y == 0 || y == height - 1 || x == 0) b.set(x, y);
  return b;
}

// Draws the black pixels of b into the page with its top left corner at (left, top).
void drawInto(Bitmap &page, const Bitmap &b, int32_t left, int32_t top) {
  // Only black pixels are set and none are cleared, so drawings that share pixels combine.
  for (int32_t y = 0; y < b.height; ++y)
    for (int32_t x = 0; x < b.width; ++x)
      if (b.get(x, y)) page.set(left + x, top + y);
}

}  // namespace

// The op table is filled before the open call that uses it. EXPECT_EQ records a failure without
// stopping the test, so out_ may still be null afterwards, and the destructor closes only a handle
// that was set.
DocumentMaker::DocumentMaker(QtzState *state, int32_t mode, bool singlePage, uint32_t seed)
    : state_(state), random_(seed) {
  jbig2FillOutOps(&ops_);
  EXPECT_EQ(ops_.open(nullptr, state_, mode, 1, singlePage ? 1 : 0, &out_, &ops_.user), 0);
}

DocumentMaker::~DocumentMaker() {
  if (out_ != nullptr) {
    EXPECT_EQ(ops_.close(out_, ops_.user), 0);
  }
}

// Width and height are drawn separately. The bitmap lives in the bitmaps_ deque, whose
// emplace_back keeps earlier elements in place, so the record's bitmap pointer stays valid for the
// maker's life.
TclySymbolRecord DocumentMaker::newSymbol() {
  std::uniform_int_distribution<int32_t> side(5, kCell - 4);
  Bitmap &b = bitmaps_.emplace_back(randomBitmap(side(random_), side(random_), random_));
  return TclySymbolRecord{.bitmap = b.words.data(),
                          .link = nullptr,
                          .pageFlag = 0,
                          .width = static_cast<uint16_t>(b.width),
                          .height = static_cast<uint16_t>(b.height),
                          .wordsPerRow = static_cast<uint16_t>(b.wordsPerRow),
                          .emitted = 0,
                          .memberCount = 0};
}

// Hands over everything encoded since the last take, so each piece of data holds only its own
// segments. The library's buffer is copied and then released through the state's hooks.
std::vector<uint8_t> DocumentMaker::take() {
  uint8_t *buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(QtzJbig2_takeEncodedData(out_, &buffer, &length), 0);
  std::vector<uint8_t> bytes(buffer, buffer + length);
  qtz::release(state_, buffer);
  return bytes;
}

void DocumentMaker::placeSymbols(Bitmap &drawn, const PageShape &shape,
                                 const std::vector<TclySymbolRecord *> &sectionSymbols) {
  // Symbols of this page only, coded in its page dictionary.
  std::vector<TclySymbolRecord> own;
  // These records live only for this call. The text region below uses them before it returns.
  for (int k = 0; k < 3; ++k) own.push_back(newSymbol());
  void *fresh = nullptr;
  EXPECT_EQ(ops_.pageDict(own.data(), static_cast<int32_t>(own.size()), shape.width, shape.height,
                          shape.xdpi, shape.ydpi, 0, nullptr, &fresh, 0, 0, out_, ops_.user),
            0);
  std::vector<const TclySymbolRecord *> usable;
  for (const TclySymbolRecord *s : sectionSymbols) usable.push_back(s);
  for (const TclySymbolRecord &s : own) usable.push_back(&s);
  // Symbols in cells over the page, the bottom rows kept for the generic region.
  std::vector<TclyTextInstance> instances;
  // The bottom 32 rows are left free for the generic region. For 200 by 150: 8 columns and (150 -
  // 32) / 24 = 4 rows of symbols, covering rows 0 to 95.
  const int32_t columns = shape.width / kCell, rows = (shape.height - 32) / kCell;
  size_t next = random_() % usable.size();
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      const TclySymbolRecord *s = usable[next++ % usable.size()];
      const int32_t left = c * kCell + 2, top = r * kCell + 2;
      // The last value is the symbol's bottom row, top + height - 1. A 20-high symbol in row 0 has
      // top 2 and gives 21.
      instances.push_back({s, nullptr, left, top + s->height - 1});
      Bitmap view(s->width, s->height);
      // Both bitmaps are built from the same width and height, so the word layouts match and a
      // plain copy of the words rebuilds the symbol.
      std::copy(s->bitmap, s->bitmap + view.words.size(), view.words.begin());
      drawInto(drawn, view, left, top);
    }
  const int32_t top = 0;
  EXPECT_EQ(ops_.textRegion(instances.data(), static_cast<int32_t>(instances.size()), shape.width,
                            shape.height, shape.xdpi, shape.ydpi, nullptr, pageNumber_, nullptr, 1,
                            out_, &top),
            0);
}

PageData DocumentMaker::page(const PageShape &shape,
                             const std::vector<TclySymbolRecord *> &sectionSymbols) {
  PageData p;
  p.width = shape.width;
  p.height = shape.height;
  p.xdpi = shape.xdpi;
  p.ydpi = shape.ydpi;
  Bitmap drawn(shape.width, shape.height);
  const uint8_t unstriped = 1;
  // Pages are numbered from 1; the number is raised before placeSymbols passes it to the text
  // region.
  ++pageNumber_;
  EXPECT_EQ(
      QtzJbig2_encodePageInfo(shape.width, shape.height, shape.xdpi, shape.ydpi, out_, &unstriped),
      0);
  if (!genericOnly_) placeSymbols(drawn, shape, sectionSymbols);
  // A block half the page wide and 24 high. For height 150 it is placed at rows 122 to 145 and
  // columns 3 to 102, below the symbol rows.
  Bitmap block = randomBitmap(shape.width / 2, 24, random_);
  QtzImage *image = nullptr;
  EXPECT_EQ(QtzImage_wrap(state_, block.words.data(), block.width, block.height, block.wordsPerRow,
                          &image),
            0);
  const int32_t blockTop = shape.height - 28;
  EXPECT_EQ(QtzJbig2_encodeGenericRegion(image, 2, 3, blockTop, out_, nullptr), 0);
  void *pixels = nullptr;
  // The image wraps block's words, so it is unwrapped while block still exists.
  QtzImage_unwrap(image, &pixels);
  drawInto(drawn, block, 3, blockTop);
  p.model = norvtest::pnmFromBitmap(drawn);
  EXPECT_EQ(ops_.endOfPage(out_, ops_.user), 0);
  p.bytes = take();
  return p;
}

SectionData DocumentMaker::section(int pages, const PageShape &shape, bool final,
                                   int sharedSymbols) {
  SectionData s;
  s.final = final;
  // A deque keeps each section's vector at its address, so pointers kept in carried_ stay valid
  // across later sections.
  std::vector<TclySymbolRecord> &records = sectionSymbols_.emplace_back();
  for (int k = 0; k < sharedSymbols; ++k) records.push_back(newSymbol());
  std::vector<TclySymbolRecord *> mine;
  for (TclySymbolRecord &r : records) mine.push_back(&r);
  // With no shared symbols there is no section dictionary, and globals stays empty.
  if (!mine.empty()) {
    void *fresh = nullptr;
    EXPECT_EQ(ops_.sectionDict(records.data(), static_cast<int32_t>(records.size()), nullptr,
                               &fresh, 0, 0, out_, ops_.user),
              0);
    s.globals = take();
  }
  std::vector<TclySymbolRecord *> usable = carried_;
  usable.insert(usable.end(), mine.begin(), mine.end());
  for (int k = 0; k < pages; ++k) s.pages.push_back(page(shape, usable));
  // A final section frees the dictionaries and carries nothing on. A non-final one carries the
  // earlier symbols plus its own into the next section.
  if (final) {
    EXPECT_EQ(ops_.freeDict(nullptr, out_, ops_.user), 0);
    carried_.clear();
  } else {
    carried_ = usable;
  }
  return s;
}

uint8_t *ownedCopy(QtzState *state, const std::vector<uint8_t> &bytes) {
  // Returns null for no bytes as well as for a failed allocation.
  if (bytes.empty()) return nullptr;
  auto *copy = static_cast<uint8_t *>(qtz::allocate(state, bytes.size()));
  if (copy != nullptr) std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

NorvLayerRecord maskRecordOf(QtzState *state, const PageData &p) {
  std::vector<uint8_t> data = p.bytes;
  data.insert(data.end(), p.payload.begin(), p.payload.end());
  // length counts only the JBIG2 bytes; the payload follows them in the same block. For example,
  // 300 bytes with a 40-byte payload make a 340-byte block with length 300 and payloadLength 40.
  return NorvLayerRecord{.width = p.width,
                         .height = p.height,
                         .x = 0,
                         .y = 0,
                         .xdpi = p.xdpi,
                         .ydpi = p.ydpi,
                         .data = ownedCopy(state, data),
                         .length = p.bytes.size(),
                         .payloadLength = p.payload.size(),
                         .layer = norvenc::kLayerMask,
                         .quality = 0};
}

// Per section, all pages are created and added first, then the globals are set, then each mask is
// attached to page k + 1, its 1-based place in the section, and finally the section is written.
// Any failure returns at once, and 1 stands for an allocation that failed here.
int32_t writeSections(NorvOutputWriter *writer, const std::vector<SectionData> &sections) {
  QtzState *state = writer->state;
  for (const SectionData &s : sections) {
    for (const PageData &p : s.pages) {
      NorvWriterPage *page = nullptr;
      int32_t status = norvenc::newWriterPage(writer, p.width, p.height, &page);
      if (status != 0) return status;
      status = norvenc::addWriterPage(writer, page);
      if (status != 0) {
        // The page was not taken by the writer, so it is dropped here.
        norvenc::dropWriterPage(writer, &page);
        return status;
      }
    }
    if (!s.globals.empty()) {
      uint8_t *globals = ownedCopy(state, s.globals);
      if (globals == nullptr) return 1;
      const int32_t status = norvenc::setSectionGlobals(writer, globals, s.globals.size());
      if (status != 0) {
        qtz::release(state, globals);
        return status;
      }
    }
    for (size_t k = 0; k < s.pages.size(); ++k) {
      const PageData &p = s.pages[k];
      auto *record = static_cast<NorvLayerRecord *>(qtz::allocate(state, sizeof(NorvLayerRecord)));
      if (record == nullptr) return 1;
      *record = maskRecordOf(state, p);
      // The copy failed or the page had no bytes, so the record is released alone.
      if (record->data == nullptr) {
        qtz::release(state, record);
        return 1;
      }
      NorvWriterPage *page = nullptr;
      int32_t status = norvenc::getWriterPage(writer, static_cast<int32_t>(k + 1), &page);
      if (status == 0) status = norvenc::attachMaskLayer(page, record);
      if (status != 0) {
        // The record goes back through freeLayer once it was not attached.
        norvenc::freeLayer(state, record);
        return status;
      }
    }
    const int32_t status = norvenc::writeSection(writer, s.final ? 1 : 0);
    if (status != 0) return status;
  }
  return 0;
}

// The pointers refer into sections and are valid only while it is unchanged.
std::vector<const PageData *> pagesOf(const std::vector<SectionData> &sections) {
  std::vector<const PageData *> out;
  for (const SectionData &s : sections)
    for (const PageData &p : s.pages) out.push_back(&p);
  return out;
}

NorvOutputIo fileIo(const std::string &path) {
  NorvOutputIo io{};
  io.file = std::fopen(path.c_str(), "wb");
  io.seek = std::fseek;
  io.tell = std::ftell;
  // read and write are captureless lambdas that convert to the block's function pointers. seek,
  // tell and eof take the C library functions directly.
  io.read = [](void *b, size_t s, size_t c, FILE *f) { return std::fread(b, s, c, f); };
  io.write = [](const void *b, size_t s, size_t c, FILE *f) { return std::fwrite(b, s, c, f); };
  io.eof = std::feof;
  return io;
}

}  // namespace enctest
