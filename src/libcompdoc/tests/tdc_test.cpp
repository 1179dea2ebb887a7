// The compressed document: sections of synthetic bilevel pages ended final and partial and
// resumed, every page rebuilt exactly from the classes' runs at their members' boxes; the
// page array's growth; roll-back of stored pages and of a page never stored; annotations;
// colour pages fed in strips (coloured token boxes, image strips); refusals; and failures at
// every allocation of a page, a section end and a roll-back, after which the document is
// used again and still rebuilds every page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compdoc_strips.h"
#include "compdoc_tdc.h"
#include "qtz_tdc.h"
#include "tc_util.h"
#include "testkit_pixels.h"
#include "testkit_state.h"

namespace {

using tdc::tdcMakeSectionBitmaps;

// Bilevel pages with the 32-pixel frame, rows of whole 64-bit words.
constexpr norvtest::BitmapLayout kPage{.frame = 32, .alignWords = 2};
using norvtest::Bitmap;

// Glyph-like blobs: a few shapes that repeat within and across pages, and shapes of each
// page's own.
struct Glyphs {
  // Each shape is a grid of rows, '#' for a set pixel and '.' for a clear one, with every row of
  // the shape the same width.
  std::vector<std::vector<std::string>> shapes;
  // Deterministic for a given seed. Each shape is 3 to 9 pixels wide (3 + rng()%7) and 4 to 11
  // high (4 + rng()%8). Each cell is set with odds of two in three, because rng()%3 is nonzero for
  // 2 of its 3 values.
  explicit Glyphs(unsigned seed, int count) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
      const int w = 3 + int(rng() % 7), h = 4 + int(rng() % 8);
      std::vector<std::string> rows(size_t(h), std::string(size_t(w), '.'));
      for (auto &row : rows)
        for (auto &c : row) c = rng() % 3 != 0 ? '#' : '.';
      // The top-left cell is forced on, so no shape is blank and every shape has a pixel at its
      // own origin.
      rows[0][0] = '#';
      shapes.push_back(rows);
    }
  }
};

// Builds a 180x60 page from a grid of cells, 12 pixels apart across and 14 down, each starting 2
// pixels in. y+12 < 60 gives rows at 2, 16, 30 and 44. x+10 < 180 gives 14 columns, from 2 to 158.
// A shape is at most 9x11, so every cell keeps at least 3 clear pixels from its neighbours.
Bitmap makePage(const Glyphs &common, unsigned seed) {
  Bitmap page(180, 60, kPage);
  // The page's own four shapes come from a seed derived from the page seed. Another page therefore
  // gets other shapes, while the same seed always redraws the same page.
  const Glyphs own(seed * 7919u + 1, 4);
  std::mt19937 rng(seed);
  for (int y = 2; y + 12 < page.height; y += 14)
    for (int x = 2; x + 10 < page.width; x += 12) {
      // Three cells in four (rng()%4 != 0) take a shape from the common set, so shapes repeat
      // within a page and across pages. The rest take one of the page's own shapes.
      const bool shared = rng() % 4 != 0;
      const auto &g = shared ? common.shapes[rng() % common.shapes.size()]
                             : own.shapes[rng() % own.shapes.size()];
      for (size_t r = 0; r < g.size(); ++r)
        for (size_t c = 0; c < g[r].size(); ++c)
          if (g[r][c] == '#') page.set(x + int(c), y + int(r));
    }
  return page;
}

// The fixture keeps one document and the last section a test was handed. It gives helpers that
// redraw pages from a section's output and check them pixel for pixel.
class TdcTest : public norvtest::TrackedStateTest {
 protected:
  // The base class's flags are set here because gtest runs the constructor before SetUp.
  TdcTest() {
    wantContexts_ = true;
    trackPools_ = true;
  }
  // Frees whatever a test left in doc_ and section_ before the base class's own teardown runs.
  // Tests that free their document themselves reset section_ to null first.
  void TearDown() override {
    tdcFreeDoc(&doc_, section_);
    TrackedStateTest::TearDown();
  }
  // The document is given the addresses of jpeg_ and options_, and it keeps writing to options_.
  // After startSection, options_.flags and options_.state are checked in the first test.
  void makeDoc(uint8_t colour = 0, int32_t compression = 0) {
    ASSERT_EQ(QtzTdc_initDoc(state_, &doc_, 0, colour, 0, 1, 0xFFFF, compression, &jpeg_, &options_,
                             0, 0),
              0);
  }
  // The stride is given in bytes: wordsPerRow counts 32-bit words, so 4 bytes each. The Refusals
  // and roll-back tests show that a stride of 4 bytes for a 180-pixel page is refused with 2.
  int32_t addPage(Bitmap &page, int number) {
    return QtzTdc_addMonoPage(doc_, number, page.words.data(), page.width, page.height,
                              page.wordsPerRow * 4, 300, 300, 0);
  }

  // Every stored page of the section drawn from the output's classes at their members'
  // boxes (positions on no page skipped); compared with the pages the section was given.
  void expectRebuilt(const QtzTdcSection *section, std::vector<Bitmap> &pages) {
    // Page counts must agree before any page is compared, or the indexes below could run past
    // rebuilt.
    ASSERT_EQ(section->pageCount, int(pages.size()));
    std::vector<Bitmap> rebuilt;
    for (const Bitmap &p : pages) rebuilt.emplace_back(p.width, p.height, kPage);
    // Each node of the output is one class: its runs, its size, and a list of members. Each member
    // points to a position, which names a page and a box on it.
    for (QtzAdtListNode *n = section->output->head; n != nullptr; n = n->next) {
      const auto *cls = static_cast<const QtzLlClass *>(n->data);
      // Words per row are 32-bit words, rounded up. Width 9 gives (9+31)/32 = 1, and width 33
      // gives 2.
      const int wpr = (cls->width + 31) / 32;
      QtzTokenBitmap token{nullptr,      nullptr, 0, uint16_t(cls->width), uint16_t(cls->height),
                           uint16_t(wpr)};
      // RunsToUnframedBitmap fills token.bits from the runs using state_'s allocator. The buffer
      // is released at the end of each class.
      ASSERT_EQ(RunsToUnframedBitmap(&token, cls->runs, cls->runCount, cls->height, wpr, 0, state_),
                0);
      int members = 0;
      for (QtzAdtListNode *m = cls->members->head; m != nullptr; m = m->next, ++members) {
        // The member's data pointer holds an index into positions, not an address.
        const auto index = size_t(reinterpret_cast<uintptr_t>(m->data));
        ASSERT_LT(index, size_t(section->positions->count));
        const QtzCCPosition pos = section->positions->items[index];
        if (pos.page < 0) continue;
        ASSERT_LT(pos.page, section->pageCount);
        const QtzTdcPageRecord &record = section->pages[pos.page];
        // A record must sit at the slot equal to its own index, or pos.page would pick the wrong
        // page.
        ASSERT_EQ(record.index, pos.page);
        ASSERT_LT(pos.box, record.boxCount);
        const QtzCCBox box = record.boxes[pos.box];
        // Boxes store their bottom row, so the top row is derived from it. For example, yBottom 13
        // and height 5 give a top of 9, and rows 9 to 13 are drawn.
        const int top = box.yBottom - cls->height + 1;
        for (int y = 0; y < cls->height; ++y)
          for (int x = 0; x < cls->width; ++x)
            if (norvtest::bitAt(token.bits, wpr, x, y))
              rebuilt[size_t(pos.page)].set(box.x + x, top + y);
      }
      // The member count stored in the class must match the length of its member list.
      EXPECT_EQ(members, cls->memberCount);
      state_->alloc.release(token.bits);
    }
    // Whole word arrays are compared, so any stray bit, padding included, fails the page.
    for (size_t p = 0; p < pages.size(); ++p)
      EXPECT_TRUE(rebuilt[p].words == pages[p].words) << "page " << p;
  }
  // The section's symbol bitmaps; every page drawn again from its boxes and their bitmaps
  // must equal the page given.
  void makeBitmaps(QtzTdcSection *section, uint8_t freeAll, std::vector<Bitmap> &pages) {
    QtzTokenBitmap *shared = nullptr;
    // Starts at -1 so that a call which never writes the count shows up in the range check below.
    int32_t sharedCount = -1;
    ASSERT_EQ(tdcMakeSectionBitmaps(state_, section->output, section, &shared, &sharedCount,
                                    freeAll, 2, nullptr),
              0);
    for (size_t p = 0; p < pages.size(); ++p) {
      const QtzTdcPageRecord &record = section->pages[p];
      Bitmap drawn(pages[p].width, pages[p].height, kPage);
      for (int b = 0; b < record.boxCount; ++b) {
        const QtzCCBox box = record.boxes[b];
        // A box with nonzero flags indexes the page's own symbols; otherwise it indexes the shared
        // array. The index is range-checked before either array is read.
        ASSERT_LT(int(box.token), box.flags != 0 ? record.symbolCount : sharedCount);
        const QtzTokenBitmap &t = box.flags != 0 ? record.symbols[box.token] : shared[box.token];
        EXPECT_EQ(t.compressedSize, box.flags != 0 ? 1 : 0);
        const int top = box.yBottom - t.height + 1;
        for (int y = 0; y < t.height; ++y)
          for (int x = 0; x < t.width; ++x)
            if (norvtest::bitAt(t.bits, t.wordsPerRow, x, y)) drawn.set(box.x + x, top + y);
      }
      EXPECT_TRUE(drawn.words == pages[p].words) << "page " << p << " from its symbols";
    }
    // After the bitmaps are made, every class that remains has no members, whether or not freeAll
    // was set.
    for (QtzAdtListNode *n = section->output->head; n != nullptr; n = n->next)
      EXPECT_EQ(static_cast<QtzLlClass *>(n->data)->memberCount, 0);
    if (freeAll != 0) {
      EXPECT_EQ(section->output->count, 0);
    }
    // The caller owns the shared array and each of its bit buffers.
    for (int i = 0; i < sharedCount; ++i) state_->alloc.release(shared[i].bits);
    state_->alloc.release(shared);
    // The output list is freed here and set to null, so nothing later reaches the freed list
    // through the section.
    if (freeAll != 0) {
      QtzLlTokFreeOutput(section->output, state_);
      section->output = nullptr;
    }
  }

  QtzTdcJpegParams jpeg_{2.0f, 75};
  // startSection writes to this struct through the address kept by the document: flags becomes 0
  // and state becomes state_.
  QtzLlTokParams options_{7, nullptr};
  QtzTdcDoc *doc_ = nullptr;
  QtzTdcSection *section_ = nullptr;  // the last section handed out
};

TEST_F(TdcTest, SectionsRebuildEveryPageAndResumeTheirClasses) {
  const Glyphs common(11, 10);
  // Every page count is run once ending final (1) and once ending partial (0), each on a fresh
  // document that is freed at the end of the iteration.
  for (int pages : {1, 5, 12}) {
    for (uint8_t final : {1, 0}) {
      SCOPED_TRACE(testing::Message() << pages << " pages, final " << int(final));
      makeDoc();
      ASSERT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
      EXPECT_EQ(options_.flags, 0u);
      EXPECT_EQ(options_.state, state_);
      std::vector<Bitmap> given;
      for (int i = 0; i < pages; ++i) {
        // The page numbers 40+i differ from the indexes i, so the checks show the document tracks
        // both separately.
        given.push_back(makePage(common, unsigned(100 * pages + i)));
        ASSERT_EQ(addPage(given.back(), 40 + i), 0);
        EXPECT_EQ(doc_->page.index, i);
        EXPECT_EQ(doc_->page.pageNumber, 40 + i);
      }
      ASSERT_EQ(QtzTdc_endSection(doc_, &section_, final, 0), 0);
      EXPECT_EQ(section_->final, final);
      // A final end frees the classifier; a partial end keeps it for the next section.
      EXPECT_EQ(doc_->classifier == nullptr, final == 1);
      expectRebuilt(section_, given);
      // The next section reuses the record; a partial end's classes come back with their
      // (renumbered) numbers.
      makeBitmaps(section_, final, given);
      // Each entry holds a class's runs followed by its number as the last element.
      std::vector<std::vector<uint16_t>> firstRuns;
      for (QtzAdtListNode *n = final == 0 ? section_->output->head : nullptr; n != nullptr;
           n = n->next) {
        const auto *cls = static_cast<const QtzLlClass *>(n->data);
        firstRuns.emplace_back(cls->runs, cls->runs + 2 * cls->runCount);
        firstRuns.back().push_back(uint16_t(cls->number));
      }
      // section_ is cleared while the record goes back to startSection, so TearDown would not free
      // a record the document has taken back.
      QtzTdcSection *previous = section_;
      section_ = nullptr;
      ASSERT_EQ(QtzTdc_startSection(doc_, previous, 0), 0);
      EXPECT_EQ(previous->pageCount, 0);
      EXPECT_EQ(previous->output, nullptr);
      // A seed of 100*pages is the seed the first page used (i = 0), so this page is identical to
      // it.
      given.assign(1, makePage(common, 100 * pages));  // the first page again
      given.push_back(makePage(common, 555));          // and a new one
      ASSERT_EQ(addPage(given[0], 99), 0);
      ASSERT_EQ(addPage(given[1], 100), 0);
      ASSERT_EQ(QtzTdc_endSection(doc_, &section_, 1, 0), 0);
      // Ending the resumed section hands back the same record that was passed in.
      EXPECT_EQ(section_, previous);
      expectRebuilt(section_, given);
      int resumed = 0;
      for (QtzAdtListNode *n = section_->output->head; n != nullptr; n = n->next) {
        const auto *cls = static_cast<const QtzLlClass *>(n->data);
        const std::vector<uint16_t> runs(cls->runs, cls->runs + 2 * cls->runCount);
        for (const auto &first : firstRuns) {
          // Runs are compared against each saved entry minus its last element, the stored number.
          if (!std::equal(runs.begin(), runs.end(), first.begin(), first.end() - 1)) continue;
          EXPECT_EQ(cls->number, first.back()) << "a resumed class keeps its number";
          ++resumed;
        }
      }
      // Every class saved from a partial end must reappear. After a final end nothing was saved,
      // so the count is 0.
      EXPECT_EQ(resumed, int(firstRuns.size()));
      makeBitmaps(section_, 1, given);
      tdcFreeDoc(&doc_, section_);
      section_ = nullptr;
    }
  }
}

TEST_F(TdcTest, PageArrayGrowsByHalf) {
  makeDoc();
  ASSERT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
  Bitmap page(8, 8, kPage);
  page.set(3, 3);
  // Capacities seen after 15, 16, 22 and 23 pages. The array starts full at 15 pages; the 16th
  // page grows it by half, 15 + 7 = 22; the 23rd grows it again, 22 + 11 = 33.
  const int capacityAfter[] = {15, 22, 22, 33};
  for (int i = 0; i < 23; ++i) {
    ASSERT_EQ(addPage(page, i), 0);
    const int checked[] = {14, 15, 21, 22};
    for (int k = 0; k < 4; ++k) {
      if (i == checked[k]) {
        EXPECT_EQ(doc_->section->pageCapacity, capacityAfter[k]) << i;
      }
    }
  }
  EXPECT_EQ(doc_->section->pageCount, 23);
  // An 8x8 page with one set pixel yields exactly one box.
  EXPECT_EQ(doc_->section->pages[22].boxCount, 1);
}

TEST_F(TdcTest, RollBackRemovesOnlyPagesThatWereAdded) {
  const Glyphs common(5, 6);
  struct Case {
    const char *name;
    int stored;
    bool failedPage;  // a page refused before it was stored comes last
    int32_t status;
    int pagesAfter;
  } cases[] = {
      {"two stored pages leave one", 2, false, 0, 1},
      {"three stored pages leave two", 3, false, 0, 2},
      {"a section's only page stays", 1, false, 10003, 1},
      {"a refused page rolls back no stored page", 2, true, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    makeDoc();
    ASSERT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
    std::vector<Bitmap> given;
    for (int i = 0; i < c.stored; ++i) {
      given.push_back(makePage(common, unsigned(7 + i)));
      ASSERT_EQ(addPage(given.back(), i), 0);
    }
    // A stride of 4 bytes cannot hold a 180-pixel row, so the page is refused with 2 and never
    // stored. The roll-back that follows must not remove a stored page in its place.
    if (c.failedPage) {
      Bitmap refused = makePage(common, 99);
      EXPECT_EQ(QtzTdc_addMonoPage(doc_, 5, refused.words.data(), refused.width, refused.height, 4,
                                   300, 300, 0),
                2)
          << "rows too narrow for the frame";
    }
    ASSERT_EQ(QtzTdc_endSectionRollBack(doc_, &section_, 0), c.status);
    // When the roll-back is refused, the section is still open and is ended normally here.
    if (c.status != 0) {
      EXPECT_EQ(section_, nullptr);
      EXPECT_EQ(doc_->section->pageCount, c.pagesAfter);
      ASSERT_EQ(QtzTdc_endSection(doc_, &section_, 1, 0), 0);
    } else {
      // A roll-back that succeeds also ends the section as final.
      EXPECT_EQ(section_->final, 1);
      EXPECT_EQ(doc_->page.index, c.pagesAfter - 1) << "the current page is the new last one";
    }
    // Only the first pagesAfter pages are expected back.
    given.erase(given.begin() + c.pagesAfter, given.end());
    expectRebuilt(section_, given);
    if (c.status == 0) {  // the next start resumes, finishes and restarts the classifier
      QtzTdcSection *previous = section_;
      section_ = nullptr;
      ASSERT_EQ(QtzTdc_startSection(doc_, previous, 0), 0);
      EXPECT_EQ(previous->output, nullptr);
      EXPECT_NE(doc_->classifier, nullptr);
      ASSERT_EQ(QtzTdc_endSection(doc_, &section_, 1, 0), 0);
      // The resumed section holds no pages, so ending it leaves no classes.
      EXPECT_EQ(section_->output->count, 0);
    }
    tdcFreeDoc(&doc_, section_);
    section_ = nullptr;
  }
}

TEST_F(TdcTest, AnnotationsLandOnTheCurrentPageOrItsStoredCopy) {
  // The document is made with colour set, so that a colour page can be started later in the test.
  makeDoc(1);
  ASSERT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
  Bitmap page(16, 16, kPage);
  page.set(2, 2);
  ASSERT_EQ(addPage(page, 3), 0);
  ASSERT_EQ(QtzTdc_addAnnotation(doc_, 3, 10, 20, 5, 1), 0);
  ASSERT_EQ(QtzTdc_addAnnotation(doc_, 3, 11, 21, 6, 0), 0);
  // A mono page is stored as soon as it is added. The document's current page and its stored
  // record share one annotation array, as the pointer equality shows.
  const QtzTdcPageRecord &stored = doc_->section->pages[0];
  ASSERT_EQ(stored.annotationCount, 2);
  EXPECT_EQ(stored.annotations[1].kind, 6);
  // The arguments after the page number land in first, second and kind, in that order.
  EXPECT_EQ(stored.annotations[1].first, 11);
  EXPECT_EQ(stored.annotations[1].second, 21);
  EXPECT_EQ(doc_->page.annotations, stored.annotations);
  EXPECT_NE(errors_.text().find("Added annotation 0 to page 3"), std::string::npos);
  // The started colour page becomes current. Its annotations stay on doc_->page, and pageCount
  // stays 1, until endColorPage stores it as pages[1].
  ASSERT_EQ(QtzTdc_startColorPage(doc_, 4, 16, 16, 300, 300, 1, 2, 0), 0);
  ASSERT_EQ(QtzTdc_addAnnotation(doc_, 4, 1, 2, 3, 0), 0);
  EXPECT_EQ(doc_->page.annotationCount, 1);
  EXPECT_EQ(doc_->section->pageCount, 1);
  // Page 3 is no longer current, so this call is refused with 12.
  EXPECT_EQ(QtzTdc_addAnnotation(doc_, 3, 1, 2, 3, 0), 12);
  EXPECT_NE(errors_.text().find("Can't add an annotation to a non-current page"),
            std::string::npos);
  ASSERT_EQ(QtzTdc_endColorPage(doc_, 4), 0);
  EXPECT_EQ(doc_->section->pages[1].annotationCount, 1);
  EXPECT_EQ(doc_->section->pages[1].annotations[0].kind, 3);
}

// A colour page as text: '.' white, 'r' red, 'b' blue, 'P' picture pixels.
struct ColourRows {
  std::vector<std::string> rows;
  int row = 0;
  size_t x = 0;
  uint8_t bytes[3] = {};
  // Supplies one pixel per call. At the end of a row it sets *end, leaves item untouched, and
  // moves to the start of the next row.
  static int32_t read(QtzCCRunItem *item, int32_t *end, void *user, QtzState *) {
    auto *self = static_cast<ColourRows *>(user);
    const std::string &r = self->rows[size_t(self->row)];
    if (self->x == r.size()) {
      *end = 1;
      self->x = 0;
      ++self->row;
      return 0;
    }
    const char c = r[self->x];
    item->length = 1;
    item->colour = c == 'r' ? 0xE01010 : c == 'b' ? 0x1020D0 : 0xFFFFFF;
    // Picture pixels reuse one three-byte buffer, so item->pixels is only valid until the next
    // call. For example, x 20 on row 18 gives bytes 140, 144 and 120.
    if (c == 'P') {
      self->bytes[0] = uint8_t(40 + 5 * self->x);
      self->bytes[1] = uint8_t(90 + 3 * self->row);
      self->bytes[2] = 120;
      item->picture = 1;
      item->pixels = self->bytes;
    }
    ++self->x;
    return 0;
  }
};

// Builds a 40x30 page from three equal red glyphs, one blue piece and one picture block.
ColourRows colourPage() {
  ColourRows page;
  page.rows.assign(30, std::string(40, '.'));
  // The glyphs sit at x 2, 8 and 14 on rows 2 to 6. x == 1 fills each glyph's middle column, which
  // joins its pixels into one piece.
  for (int glyph = 0; glyph < 3; ++glyph)  // three equal red glyphs
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x)
        if ((x + y) % 2 == 0 || x == 1) page.rows[size_t(2 + y)][size_t(2 + 6 * glyph + x)] = 'r';
  // The blue piece covers (3,12), (3,13) and (4,13), so its bottom row is 13.
  page.rows[12][3] = page.rows[13][3] = page.rows[13][4] = 'b';
  // The picture block spans x 20 to 31 and rows 18 to 25: 12 wide, 8 high, bottom row 25.
  for (int y = 18; y < 26; ++y)
    for (int x = 20; x < 32; ++x) page.rows[size_t(y)][size_t(x)] = 'P';
  return page;
}

TEST_F(TdcTest, ColourPagesFedInStrips) {
  makeDoc(1);
  ASSERT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
  ColourRows rows = colourPage();
  ASSERT_EQ(QtzTdc_startColorPage(doc_, 8, 40, 30, 200, 200, 1, 2, 0), 0);
  EXPECT_EQ(doc_->colourOption2, 2);
  // The first strip is one row, which is all white.
  ASSERT_EQ(QtzTdc_addColorStrip(doc_, 8, 1, ColourRows::read, &rows, 0), 0);
  EXPECT_EQ(doc_->page.boxCount, 0) << "a strip without finished components changes nothing";
  // Strips start at y = 1, 8, 15, 22 and 29, with heights 7, 7, 7, 7 and 1. With the first row
  // that makes all 30 rows.
  for (int y = 1; y < 30; y += 7)
    ASSERT_EQ(QtzTdc_addColorStrip(doc_, 8, std::min(7, 30 - y), ColourRows::read, &rows, 1), 0);
  EXPECT_NE(errors_.text().find("Found 3 more ccs"), std::string::npos);
  ASSERT_EQ(QtzTdc_endColorPage(doc_, 8), 0);
  const QtzTdcPageRecord &page = doc_->section->pages[0];
  EXPECT_EQ(page.kind, QTZ_TDC_COLOUR_PAGE);
  // Four boxes: the three red glyphs and the blue piece. The picture pixels become an image strip
  // instead of a box.
  ASSERT_EQ(page.boxCount, 4);
  int red = 0;
  for (int i = 0; i < 4; ++i) {
    const QtzTdcColour c = page.colours[i];
    EXPECT_EQ(c.one, 1);
    // The colour 0xE01010 is split into redGreen 0xE010 and blue 0x10.
    red += c.redGreen == 0xE010 && c.blue == 0x10;
    if (c.redGreen == 0x1020) {
      EXPECT_EQ(page.boxes[i].yBottom, 13);
    }
  }
  EXPECT_EQ(red, 3);
  ASSERT_NE(page.imageStrips, nullptr);
  ASSERT_EQ(page.imageStrips->count, 1);
  const auto *strip = static_cast<const QtzTdcImageStrip *>(page.imageStrips->head->data);
  EXPECT_EQ(strip->width, 12);
  EXPECT_EQ(strip->height, 8);
  EXPECT_EQ(strip->x, 20);
  EXPECT_EQ(strip->bottom, 25);
  EXPECT_EQ(strip->mask, nullptr) << "a rectangle needs no mask";
  ASSERT_GT(strip->dataSize, 4);
  // The strip's data starts with the JPEG start-of-image marker.
  EXPECT_EQ(strip->data[0], 0xFF);
  EXPECT_EQ(strip->data[1], 0xD8);
  ASSERT_EQ(QtzTdc_endSection(doc_, &section_, 1, 0), 0);
  // The three equal red glyphs form one class and the blue piece forms the other.
  ASSERT_EQ(section_->output->count, 2);
  int members[2] = {};
  int k = 0;
  for (QtzAdtListNode *n = section_->output->head; n != nullptr; n = n->next)
    members[k++] = static_cast<QtzLlClass *>(n->data)->memberCount;
  EXPECT_EQ(members[0] + members[1], 4);
  EXPECT_TRUE(members[0] == 3 || members[1] == 3);
}

TEST_F(TdcTest, Refusals) {
  QtzTdcDoc *doc = nullptr;
  // A null state is refused with 2; a null out-pointer, or a null document, is refused with 118.
  EXPECT_EQ(QtzTdc_initDoc(nullptr, &doc, 0, 0, 0, 1, 0, 0, &jpeg_, nullptr, 0, 0), 2);
  EXPECT_EQ(QtzTdc_initDoc(state_, nullptr, 0, 0, 0, 1, 0, 0, &jpeg_, nullptr, 0, 0), 118);
  EXPECT_EQ(QtzTdc_startSection(nullptr, nullptr, 0), 118);
  EXPECT_EQ(tdcFreeDoc(nullptr, nullptr), 0);
  // Compression type 1 makes startColorPage refuse with 2. After it is set to 0, the refusal is
  // 118, because this document was made without colour.
  makeDoc(0, 1);
  Bitmap page(8, 8, kPage);
  EXPECT_EQ(addPage(page, 1), 118) << "no section";
  ASSERT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
  EXPECT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 12) << "the open section must end first";
  EXPECT_EQ(QtzTdc_startColorPage(doc_, 1, 8, 8, 300, 300, 0, 0, 0), 2) << "not JPEG";
  doc_->compressionType = 0;
  EXPECT_EQ(QtzTdc_startColorPage(doc_, 1, 8, 8, 300, 300, 0, 0, 0), 118) << "no colour finder";
  // Neither call has a current colour page to work on, so both return 12.
  EXPECT_EQ(QtzTdc_addColorStrip(doc_, 1, 1, ColourRows::read, nullptr, 0), 12);
  EXPECT_EQ(QtzTdc_endColorPage(doc_, 1), 12);
  EXPECT_EQ(QtzTdc_endSection(doc_, nullptr, 0, 0), 118);
  ASSERT_EQ(addPage(page, 1), 0);
  ASSERT_EQ(QtzTdc_endSection(doc_, &section_, 0, 0), 0);
  EXPECT_EQ(QtzTdc_endSectionRollBack(doc_, &section_, 0), 118) << "no open section";
  // After the section has ended, starting a new one without the previous record is refused with
  // 12.
  EXPECT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 12);
  const std::string errors = errors_.text();
  for (const char *text : {"Need a previous section to restart the tokenizer.",
                           "Previous section block isn't in sync with cookie",
                           "Can't add a strip to a non-current page", "Can't end non-current page"})
    EXPECT_NE(errors.find(text), std::string::npos) << text;
  doc_->halftone = 1;
  section_->check = 5;
  // A nonzero check word in a section that is being reused is refused with 12.
  EXPECT_EQ(QtzTdc_startSection(doc_, section_, 0), 12) << "a reused section with a check word";
}

// Failure at every allocation of a step: each failed run leaves the document as it was, and
// the same step then succeeds and the section still rebuilds every page.
TEST_F(TdcTest, FailureAtEveryAllocationLeavesAConsistentDocument) {
  const Glyphs common(3, 5);
  std::vector<Bitmap> given;
  for (unsigned i = 0; i < 3; ++i) given.push_back(makePage(common, 20 + i));
  enum Step { kAddPage, kEndFinal, kEndPartial, kRollBack, kResume };
  for (Step step : {kAddPage, kEndFinal, kEndPartial, kRollBack, kResume}) {
    SCOPED_TRACE(testing::Message() << "step " << int(step));
    // For each n, the lambda builds the document without failure, then arms a failure n requests
    // into the step. It returns whether the step got through without failing.
    norvtest::failEachRequest([&](long n) {
      // Failure is disarmed first, so the setup itself never fails.
      norvtest::heap.failAt = -1;
      makeDoc();
      EXPECT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(addPage(given[size_t(i)], i), 0);
      QtzTdcSection *previous = nullptr;
      if (step == kResume) {
        EXPECT_EQ(QtzTdc_endSection(doc_, &previous, 0, 0), 0);
        std::vector<Bitmap> stored = given;
        makeBitmaps(previous, 0, stored);
      }
      Bitmap extra = makePage(common, 77);
      // Failure is armed n requests past the current count.
      norvtest::heap.failAt = norvtest::heap.requests + n;
      int32_t status = 0;
      switch (step) {
        case kAddPage:
          status = addPage(extra, 3);
          break;
        case kEndFinal:
          status = QtzTdc_endSection(doc_, &section_, 1, 0);
          break;
        case kEndPartial:
          status = QtzTdc_endSection(doc_, &section_, 0, 0);
          break;
        case kRollBack:
          status = QtzTdc_endSectionRollBack(doc_, &section_, 0);
          break;
        case kResume:
          status = QtzTdc_startSection(doc_, previous, 0);
          break;
      }
      norvtest::heap.failAt = -1;
      const bool done = status == 0;
      if (!done) {
        // A failed step returns 1, except that addPage may also return 13.
        EXPECT_TRUE(status == 1 || (step == kAddPage && status == 13)) << n << ": " << status;
        EXPECT_EQ(section_, nullptr);
        // For every step except a resume, the open section must still hold its three pages and its
        // classifier.
        if (step != kResume) {
          EXPECT_EQ(doc_->section->pageCount, 3);
          EXPECT_NE(doc_->classifier, nullptr);
        }
        // The step without failure, then the section's pages rebuilt.
        switch (step) {
          case kAddPage:
            EXPECT_EQ(addPage(extra, 3), 0);
            break;
          case kRollBack:
            EXPECT_EQ(QtzTdc_endSectionRollBack(doc_, &section_, 0), 0);
            break;
          case kResume:
            EXPECT_EQ(QtzTdc_startSection(doc_, previous, 0), 0);
            break;
          default:
            break;
        }
      }
      if (step == kResume) {
        EXPECT_EQ(addPage(extra, 3), 0);
      }
      // The two end steps are not repeated above. If one failed, the section is ended final here.
      if (section_ == nullptr) {
        EXPECT_EQ(QtzTdc_endSection(doc_, &section_, 1, 0), 0);
      }
      std::vector<Bitmap> expected = given;
      if (step == kAddPage) expected.push_back(extra);
      if (step == kRollBack) expected.pop_back();
      // A resumed section holds only the extra page; a roll-back drops the last of the three
      // pages.
      if (step == kResume) expected.assign(1, extra);
      if (section_ != nullptr) expectRebuilt(section_, expected);
      tdcFreeDoc(&doc_, section_);
      section_ = nullptr;
      return done;
    });
  }
}

}  // namespace

namespace {

// On failure, tdcMakeSectionBitmaps must leave no array and a count of 0, with members and boxes
// unchanged. The helper must then still succeed on the same section.
TEST_F(TdcTest, SymbolBitmapsFailingAtEveryAllocationChangeNothing) {
  const Glyphs common(9, 6);
  std::vector<Bitmap> given;
  for (unsigned i = 0; i < 3; ++i) given.push_back(makePage(common, 40 + i));
  norvtest::failEachRequest([&](long n) {
    norvtest::heap.failAt = -1;
    makeDoc();
    EXPECT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(addPage(given[size_t(i)], i), 0);
    EXPECT_EQ(QtzTdc_endSection(doc_, &section_, 0, 0), 0);
    QtzTokenBitmap *shared = nullptr;
    int32_t count = -1;
    norvtest::heap.failAt = norvtest::heap.requests + n;
    const int32_t status =
        tdcMakeSectionBitmaps(state_, section_->output, section_, &shared, &count, 0, 0, nullptr);
    norvtest::heap.failAt = -1;
    if (status != 0) {
      EXPECT_EQ(status, 1) << n;
      EXPECT_EQ(shared, nullptr);
      EXPECT_EQ(count, 0);
      expectRebuilt(section_, given);  // members and boxes untouched
      makeBitmaps(section_, 0, given);
    } else {
      // On success, the caller releases each bitmap and then the array.
      for (int i = 0; i < count; ++i) state_->alloc.release(shared[i].bits);
      state_->alloc.release(shared);
    }
    tdcFreeDoc(&doc_, section_);
    section_ = nullptr;
    return status == 0;
  });
}

TEST_F(TdcTest, ColourStripsFailingAtEveryAllocationLeaveNothingBehind) {
  norvtest::failEachRequest([&](long n) {
    norvtest::heap.failAt = -1;
    makeDoc(1);
    EXPECT_EQ(QtzTdc_startSection(doc_, nullptr, 0), 0);
    int32_t status = 0;
    // A colour page whose strips failed is started again under the same number. That second pass
    // must complete, which shows the failure left no page half-open.
    for (int attempt = 0; attempt < 2; ++attempt) {  // failing, then once more without failure
      ColourRows rows = colourPage();
      EXPECT_EQ(QtzTdc_startColorPage(doc_, 8, 40, 30, 200, 200, 1, 2, 0), 0);
      if (attempt == 0) norvtest::heap.failAt = norvtest::heap.requests + n;
      int32_t s = 0;
      // Strips start at y = 0, 7, 14, 21 and 28, with heights 7, 7, 7, 7 and 2. Feeding stops at
      // the first failing strip.
      for (int y = 0; s == 0 && y < 30; y += 7)
        s = QtzTdc_addColorStrip(doc_, 8, std::min(7, 30 - y), ColourRows::read, &rows, 0);
      norvtest::heap.failAt = -1;
      if (attempt == 0) status = s;
      if (s != 0) continue;
      EXPECT_EQ(QtzTdc_endColorPage(doc_, 8), 0);
      const QtzTdcPageRecord &page = doc_->section->pages[doc_->section->pageCount - 1];
      EXPECT_EQ(page.boxCount, 4);
      EXPECT_EQ(page.imageStrips != nullptr ? page.imageStrips->count : 0, 1);
      break;
    }
    // Only the page completed without failure is stored.
    EXPECT_EQ(doc_->section->pageCount, 1);
    // No section was ended, so there is no section to free with the document.
    tdcFreeDoc(&doc_, nullptr);
    return status == 0;
  });
}

}  // namespace
