// The continuous view of documents whose pages differ in size, on the screen: after page
// commands, scrolling, turns and zooms the view's pixels equal a fresh painting of the pages
// from the control's own renders, laid out as the document window and the control lay them out
// (the control's window as wide as the widest page and the gap, centred when narrower than the
// view; the current page at the view's offsets, each further page below the one before with the
// gap and a shadow between them); the page field names the page that fills most of the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTransform>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "control_fixture.h"
#include "control_ids.h"
#include "dispatch_calls.h"
#include "modal_watch.h"
#include "norv_doc.h"
#include "norv_doc_commands.h"
#include "patience.h"
#include "testkit_files.h"
#include "util.h"
#include "viewer_documents.h"

namespace viewer {
namespace {

using comp::Variant;

constexpr QRgb kShadow = qRgb(24, 24, 24);

class ContinuousViewTest : public ControlTest {
 protected:
  void TearDown() override { close(); }

  void close() {
    if (control_ != nullptr) control_->advise(nullptr);
    doc_.reset();
    control_.reset();
    renders_.clear();
  }

  // The window (width x height) over a new control showing the document of RGB pages of the
  // sizes, with its commands, shown and laid out (the control's background is its default,
  // white).
  void open(const std::vector<std::pair<uint32_t, uint32_t>> &sizes, int width = 420,
            int height = 360) {
    const std::string path = dir_.file("doc.tif");
    ASSERT_TRUE(writeTestTiff(path, sizes));
    openFile(path, sizes, width, height);
  }
  // The same over the document at path, of pages of the sizes.
  void openFile(const std::string &path, const std::vector<std::pair<uint32_t, uint32_t>> &sizes,
                int width, int height) {
    close();
    sizes_ = sizes;
    control_ = newControl();
    ASSERT_NE(control_, nullptr);
    doc_ = std::make_unique<NorvDoc>(*control_);
    cmd_ = new NorvDocCommands(*doc_, MainWindowLink{});  // it takes the control's events
    doc_->resize(width, height);
    doc_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc_.get(), kPatienceMs));
    ASSERT_EQ(control_->put(dispid::FileName, Variant::bstr(path)), comp::S_OK);
    doc_->UpdateAll();
  }

  comp::Dispatch &ctl() { return *control_->dispatch(); }
  int32_t i4(int32_t id) { return ctlGetI4(ctl(), id); }
  int32_t callI4(int32_t id) { return ctlCallI4(ctl(), id); }

  // Page p (from 1) as the control renders it alone at the current zoom, turned to the current
  // orientation; kept until the zoom changes.
  const QImage &render(int32_t page) {
    const double zoom = ctlGetR8(ctl(), dispid::ZoomFactor);
    const int32_t o = i4(dispid::Orientation);
    QImage &kept = renders_[{page, zoom, o}];
    if (kept.isNull()) {
      kept = controlRender(ctl(), page);
      if (o != 0) kept = kept.transformed(QTransform().rotate(o));
    }
    return kept;
  }

  // The document's width in the view: in continuous view the widest page and the gap, in
  // one-page view the page's.
  int64_t documentWidth() {
    if (i4(dispid::ViewMode) != 0) return render(i4(dispid::CurrentPage)).width();
    const double zoom = ctlGetR8(ctl(), dispid::ZoomFactor);
    const bool turned = i4(dispid::Orientation) % 180 != 0;
    int64_t widest = 0;
    for (const auto &[w, h] : sizes_)
      widest = std::max(widest, static_cast<int64_t>((turned ? h : w) * zoom));
    return widest + i4(dispid::PageBreakSpace);
  }

  // The view (the window's part between toolbar and scroll bars) as it should be painted with
  // the current page's top-left corner at (-left, -top) of the document: the document as wide
  // as its widest page (centred on the window's background when narrower than the view); from
  // the current page on, each page whole, the next one the page gap and one row below it, a
  // shadow along its right and bottom edges in continuous view (a third of the gap wide, at most
  // 3 pixels, and one pixel more), background elsewhere.
  QImage painting(int32_t left, int32_t top) {
    NorvDoc &d = *doc_;
    const QSize size(static_cast<int>(d.ViewableWidth()), static_cast<int>(d.ViewableHeight()));
    QImage view(size, QImage::Format_RGB32);
    view.fill(d.palette().color(QPalette::Window));
    const int32_t width = static_cast<int32_t>(std::min<int64_t>(documentWidth(), size.width()));
    const int32_t margin = CLng((size.width() - width) / 2.0);
    QPainter painter(&view);
    filled_.clear();
    columns_.clear();
    painter.setClipRect(margin, 0, width, size.height());
    painter.fillRect(margin, 0, width, size.height(), Qt::white);
    const int64_t gap = i4(dispid::PageBreakSpace), shadow = std::min<int64_t>(gap / 3, 3);
    const bool continuous = i4(dispid::ViewMode) == 0;
    const int32_t x = margin - left;
    int64_t y = -top;
    for (int32_t page = i4(dispid::CurrentPage);
         page <= callI4(dispid::NumPages) && y < size.height(); ++page) {
      const QImage &pixels = render(page);
      const int w = pixels.width(), h = pixels.height(), t = static_cast<int>(y);
      const int s = static_cast<int>(shadow);
      painter.drawImage(x, t, pixels);
      const QRect shown = QRect(x, t, w, h).intersected(QRect(margin, 0, width, size.height()));
      filled_[page] = int64_t{shown.width()} * shown.height();
      columns_[page] = shown.width();
      if (!continuous) break;
      painter.fillRect(QRect(x + w, t + s, s + 1, h - s), kShadow);
      painter.fillRect(QRect(x + s, t + h, w + 1, s + 1), kShadow);
      y += h + gap + 1;
    }
    return view;
  }

  // Pixels of the view that differ from a fresh painting at the control's offsets (it keeps
  // them in page pixels: below zoom 1 the zoomed offset is the position or one less), after
  // checking that the view lies inside the document: it shows nothing right of the document's
  // right edge.
  int64_t differing() {
    QApplication::processEvents();
    NorvDoc &d = *doc_;
    const QImage shot = d.grab(QRect(0, d.ToolBar->height(), static_cast<int>(d.ViewableWidth()),
                                     static_cast<int>(d.ViewableHeight())))
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const int32_t x = callI4(dispid::GetPageX), y = callI4(dispid::GetPageY);
    const int64_t width = documentWidth();
    EXPECT_LE(x - (x > 0 && ctlGetR8(ctl(), dispid::ZoomFactor) < 1 ? 1 : 0),
              std::max<int64_t>(width - shot.width(), 0))
        << "the view starts " << x << " pixels into a document " << width << " pixels wide";
    int64_t fewest = -1;
    std::map<int32_t, int64_t> shownFilled, shownColumns;
    const int32_t less = ctlGetR8(ctl(), dispid::ZoomFactor) < 1 ? 1 : 0;
    for (const int32_t left : {x, x - less})
      for (const int32_t top : {y, y - less}) {
        if (left < 0 || top < 0 || (less == 0 && (left != x || top != y))) continue;
        const QImage want = painting(left, top);
        if (want.size() != shot.size()) return shot.width() * int64_t{shot.height()};
        int64_t count = 0;
        for (int row = 0; row < shot.height(); ++row) {
          const auto *a = reinterpret_cast<const QRgb *>(shot.constScanLine(row));
          const auto *b = reinterpret_cast<const QRgb *>(want.constScanLine(row));
          if (std::equal(a, a + shot.width(), b)) continue;
          for (int column = 0; column < shot.width(); ++column) count += a[column] != b[column];
        }
        if (fewest < 0 || count < fewest) {
          fewest = count;
          shownFilled = filled_;
          shownColumns = columns_;
        }
      }
    filled_ = shownFilled;
    columns_ = shownColumns;
    return fewest;
  }

  // The page that fills most of the view in the last painting of differing() (the first of two
  // that fill as much).
  int32_t mostFilled() {
    int32_t most = 0;
    for (const auto &[page, pixels] : filled_)
      if (most == 0 || pixels > filled_[most]) most = page;
    return most;
  }

  // Columns of the page the field names that the last painting of differing() leaves out of
  // view though the view could show them: the page shows all its columns or fills the view's
  // width (the gap right of it may show).
  int64_t columnsOutOfView() {
    const int32_t page = doc_->PageNum->text().toInt();
    const int64_t view = std::min<int64_t>(documentWidth(), doc_->ViewableWidthPix());
    const int64_t could =
        std::min<int64_t>(render(page).width(), view - i4(dispid::PageBreakSpace));
    return std::max<int64_t>(could - columns_[page], 0);
  }

  norvtest::TempDir dir_{"continuous_view"};
  std::unique_ptr<ViewControl> control_;
  std::unique_ptr<NorvDoc> doc_;
  NorvDocCommands *cmd_ = nullptr;                    // a child of doc_
  std::vector<std::pair<uint32_t, uint32_t>> sizes_;  // of the pages, unzoomed and unturned
  std::map<std::tuple<int32_t, double, int32_t>, QImage> renders_;
  // The pixels of the view each page fills in the last painting (of differing(): the one the
  // view was compared with).
  std::map<int32_t, int64_t> filled_;
  std::map<int32_t, int64_t> columns_;  // the columns of the view each page fills
};

// Every page in view is drawn whole and in its place, whatever page is current: after typing a
// page number and paging back, going to a narrower page at 100 % with the view scrolled right,
// scrolling right past the current page's width, turning, and zooming. After a page command, a
// zoom or a turn the page the field names shows as much of itself as the view can hold (the
// view kept its place right of the widest page: going to a narrower page, or zooming in on
// one, showed its right edge or nothing of it).
TEST_F(ContinuousViewTest, EveryPageInViewIsDrawnWhole) {
  // The second page is the widest, the third narrower than how far the view scrolls right at
  // 100 %, the fourth tall.
  open({{500, 300}, {560, 260}, {120, 150}, {250, 400}});
  NorvDoc &d = *doc_;
  NorvDocCommands &c = *cmd_;
  const auto key = [&](Qt::Key k) { QTest::keyClick(d.NorvCtlWindow, k); };
  const auto zoom = [&](double z) { d.CenteredZoom(z); };
  const auto right = [&] { d.HScroll->setValue(d.HScroll->maximum()); };
  struct Step {
    const char *name;
    std::function<void()> act;
    bool toPage;  // a page command, zoom or turn: the page the field names is in view after it
  };
  const std::vector<Step> steps = {
      {"opened", [] {}, true},
      {"page 4 typed",
       [&] {
         d.PageNum->setText("4");
         c.ApplyPageNum();
       },
       true},
      {"page up", [&] { key(Qt::Key_PageUp); }, false},
      {"page up again", [&] { key(Qt::Key_PageUp); }, false},
      {"zoom 100 %", [&] { zoom(1.0); }, true},
      {"scrolled right", right, false},
      {"next page", [&] { c.NextPage_Click(); }, true},
      {"next page again", [&] { c.NextPage_Click(); }, true},
      {"scrolled right on a narrow page", right, false},
      {"one-page view", [&] { d.menuViewOnepage->trigger(); }, true},
      {"continuous view", [&] { d.menuViewContinuous->trigger(); }, false},
      {"previous page", [&] { c.PreviousPage_Click(); }, true},
      {"scrolled down", [&] { key(Qt::Key_PageDown); }, false},
      {"turned right", [&] { c.RotateRight_Click(); }, true},
      {"turned right again", [&] { c.RotateRight_Click(); }, true},
      {"first page", [&] { c.FirstPage_Click(); }, true},
      {"top in the gap below page 1", [&] { d.VScroll->setValue(300 + 3); }, false},
      {"scrolled right past page 3", right, false},
      {"zoom 50 %", [&] { zoom(0.5); }, true},
      {"turned left", [&] { c.RotateLeft_Click(); }, true},
      {"last page", [&] { c.LastPage_Click(); }, true},
      // Scrolled right over the widest page, then to narrower ones: each is brought into view.
      {"turned back", [&] { c.RotateRight_Click(); }, true},
      {"zoom 100 % again", [&] { zoom(1.0); }, true},
      {"first page again", [&] { c.FirstPage_Click(); }, true},
      {"scrolled right on page 1", right, false},
      {"page 3 typed",
       [&] {
         d.PageNum->setText("3");
         c.ApplyPageNum();
       },
       true},
      {"page 2, scrolled right", [&] { c.PreviousPage_Click(), right(); }, false},
      {"next page to a narrow one", [&] { c.NextPage_Click(); }, true},
      {"last page, scrolled right", [&] { c.LastPage_Click(), right(); }, false},
      {"first page from the right", [&] { c.FirstPage_Click(); }, true},
      {"page 3 at 50 %",
       [&] {
         zoom(0.5);
         d.PageNum->setText("3");
         c.ApplyPageNum();
       },
       true},
      {"zoom 100 % on a narrow page", [&] { zoom(1.0); }, true},
      // The same, turned.
      {"turned, scrolled right", [&] { c.RotateRight_Click(), right(); }, false},
      {"last page turned", [&] { c.LastPage_Click(); }, true},
      {"previous page turned", [&] { c.PreviousPage_Click(); }, true},
      {"first page turned, scrolled right", [&] { c.FirstPage_Click(), right(); }, false},
      {"next page turned", [&] { c.NextPage_Click(); }, true},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(differing(), 0) << "page " << i4(dispid::CurrentPage) << " at ("
                              << callI4(dispid::GetPageX) << ", " << callI4(dispid::GetPageY)
                              << ")";
    if (step.toPage) {
      EXPECT_EQ(columnsOutOfView(), 0) << "page " << d.PageNum->text().toStdString();
    }
  }
}

// Paging up and down a document of pages of two widths with the view right of the narrow ones'
// left edges: the page keys, the scroll bar's arrow and trough, Home, End and the wheel. After
// each move the view equals a fresh painting and shows the page the field names. A place across
// that the reader scrolled to stays while it shows any of that page; when it shows none, or when
// the place is where a zoom about the view's centre left it, the view moves left until the
// page's right edge and the gap meet the view's right edge. (Each move onto a narrow page left
// the view blank, or showing only the page's blank margin and its shadow, while the field
// named the page.)
TEST_F(ContinuousViewTest, PagingNeverLandsOnAnEmptyView) {
  // Wide pages 1, 5 and 7; the narrow ones are narrower than the view scrolled right shows.
  open({{600, 300}, {150, 250}, {150, 250}, {150, 250}, {600, 300}, {150, 250}, {600, 300}});
  NorvDoc &d = *doc_;
  QWidget *view = d.NorvCtlWindow;
  const auto key = [&](Qt::Key k) { QTest::keyClick(view, k); };
  const auto bar = [&](QAbstractSlider::SliderAction action) { d.VScroll->triggerAction(action); };
  const auto wheel = [&] {
    QWheelEvent notch(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &notch);
  };
  // The view's top a few rows above page 1's bottom, where page 1 still shows and the next move
  // takes it out of view.
  const auto nearPage1sEnd = [&] { d.VScroll->setValue(300 - 2); };
  const auto atEnd = [&] { d.VScroll->setValue(d.VScroll->maximum()); };
  // The reader scrolls right, to the end or part of the way (a narrow page still shows).
  const auto right = [&] { d.HScroll->setValue(d.HScroll->maximum()); };
  const auto partWay = [&] { d.HScroll->setValue(100); };
  // Zoomed in from 50 % about the view's centre: the view starts 108 pixels right.
  const auto zoomedIn = [&] {
    double half = 0.5, whole = 1.0;
    d.CenteredZoom(half);
    d.CenteredZoom(whole);
  };
  const struct Case {
    const char *name;
    std::function<void()> start, across, move;
    int moves;
    bool chosen;  // the place across is the reader's
  } cases[] = {
      {"page down", [] {}, right, [&] { key(Qt::Key_PageDown); }, 7, true},
      {"page up", atEnd, right, [&] { key(Qt::Key_PageUp); }, 7, true},
      {"arrow down", nearPage1sEnd, right, [&] { bar(QAbstractSlider::SliderSingleStepAdd); }, 4,
       true},
      {"trough below the thumb", [] {}, right, [&] { bar(QAbstractSlider::SliderPageStepAdd); }, 7,
       true},
      {"wheel", nearPage1sEnd, right, wheel, 2, true},
      {"end", nearPage1sEnd, right, [&] { key(Qt::Key_End); }, 1, true},
      {"home", atEnd, right, [&] { key(Qt::Key_Home); }, 1, true},
      {"page down, scrolled part of the way", [] {}, partWay, [&] { key(Qt::Key_PageDown); }, 7,
       true},
      {"page down after a zoom", [] {}, zoomedIn, [&] { key(Qt::Key_PageDown); }, 7, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double zoom = 1;
    d.CenteredZoom(zoom);
    key(Qt::Key_Home);
    d.HScroll->setValue(0);
    c.start();
    c.across();
    ASSERT_EQ(differing(), 0);
    ASSERT_GT(columns_[d.PageNum->text().toInt()], 0) << "the case starts with its page in view";
    ASSERT_GT(callI4(dispid::GetModalXPosition), 0);
    for (int move = 1; move <= c.moves; ++move) {
      SCOPED_TRACE(move);
      const int32_t before = callI4(dispid::GetModalXPosition);
      c.move();
      ASSERT_EQ(differing(), 0);
      const int32_t page = d.PageNum->text().toInt();
      EXPECT_GT(columns_[page], 0) << "page " << page << " is named but out of view";
      if (c.chosen && render(page).width() > before)
        EXPECT_EQ(callI4(dispid::GetModalXPosition), before) << "page " << page;
      else
        EXPECT_EQ(columnsOutOfView(), 0) << "page " << page;
    }
  }
}

// Four quarter turns, right or left, from a view the reader scrolled right past the page at its
// top (narrow pages under it, the view blank): each of the first three shows the page the field
// names, and the fourth returns to the view the turns began from. (The first turn brought the
// page into view, and the fourth ended there, left of where the reader had scrolled.)
TEST_F(ContinuousViewTest, FourTurnsFromAViewScrolledPastThePageReturn) {
  open({{600, 300}, {150, 250}, {150, 250}, {150, 250}, {600, 300}, {150, 250}, {600, 300}});
  NorvDoc &d = *doc_;
  const auto view = [&] { return d.grab(d.NorvCtlWindow->geometry()).toImage(); };
  double zoom = 1;
  d.CenteredZoom(zoom);
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right" : "left");
    cmd_->FirstPage_Click();
    cmd_->NextPage_Click();
    d.HScroll->setValue(d.HScroll->maximum());
    ASSERT_EQ(differing(), 0);
    ASSERT_EQ(d.PageNum->text().toInt(), 2);
    ASSERT_EQ(columns_[2], 0) << "the view starts right of page 2";
    const QImage start = view();
    const int32_t x = callI4(dispid::GetModalXPosition), y = callI4(dispid::GetModalYPosition);
    for (int turn = 1; turn <= 4; ++turn) {
      SCOPED_TRACE(turn);
      right ? cmd_->RotateRight_Click() : cmd_->RotateLeft_Click();
      ASSERT_EQ(differing(), 0);
      if (turn == 4) break;
      EXPECT_GT(columns_[d.PageNum->text().toInt()], 0)
          << "page " << d.PageNum->text().toStdString();
      EXPECT_EQ(columnsOutOfView(), 0) << "page " << d.PageNum->text().toStdString();
    }
    EXPECT_EQ(i4(dispid::Orientation), 0);
    EXPECT_EQ(callI4(dispid::GetModalXPosition), x);
    EXPECT_EQ(callI4(dispid::GetModalYPosition), y);
    EXPECT_TRUE(view() == start) << "the view differs from where the turns began";
  }
}

// How the reader's view of the turns below is scrolled from a page put at its top at the
// document's left edge: not at all, 40 pixels down, 40 down and 45 across, right until the
// view's left edge is 5 pixels left of the page's right edge (the view shows the page's frame),
// or right as far as it goes.
enum class TurnsScroll { kNone, kDown, kDownAcross, kToEdge, kPast };

// A reader's view: its name, its page, and how it is scrolled.
struct TurnsStart {
  const char *name;
  int page;
  TurnsScroll scroll;
};

// A zoom of the turns below, a factor or one of these, in continuous or one-page view, and the
// reader's views at it.
constexpr double kTurnsFitWidth = -1;   // fitted to the width
constexpr double kTurnsWholePage = -2;  // page 2 and the gap below it as tall as the view
struct TurnsZoom {
  const char *name;
  bool onePage;
  double zoom;
  std::vector<TurnsStart> starts;
};

const TurnsZoom kTurnsZooms[] = {
    {"200 %",
     false,
     2,
     {{"page 2", 2, TurnsScroll::kNone},
      {"scrolled down and across", 2, TurnsScroll::kDownAcross},
      {"scrolled right to the page's edge", 2, TurnsScroll::kToEdge},
      {"scrolled right past the page", 2, TurnsScroll::kPast}}},
    {"150 %",
     false,
     1.5,
     {{"page 2", 2, TurnsScroll::kNone}, {"scrolled down", 2, TurnsScroll::kDown}}},
    {"100 %",
     false,
     1,
     {{"scrolled down", 2, TurnsScroll::kDown},
      {"scrolled right to the page's edge", 2, TurnsScroll::kToEdge}}},
    {"50 %",
     false,
     0.5,
     {{"page 2", 2, TurnsScroll::kNone}, {"last page (rows below it)", 3, TurnsScroll::kNone}}},
    {"fitted to the width",
     false,
     kTurnsFitWidth,
     {{"page 2", 2, TurnsScroll::kNone}, {"scrolled down", 2, TurnsScroll::kDown}}},
    {"whole page",
     false,
     kTurnsWholePage,
     {{"page 2", 2, TurnsScroll::kNone}, {"scrolled down", 2, TurnsScroll::kDown}}},
    {"one page, 200 %",
     true,
     2,
     {{"page 2", 2, TurnsScroll::kNone},
      {"scrolled down and across", 2, TurnsScroll::kDownAcross}}},
    {"one page, 150 %",
     true,
     1.5,
     {{"page 2", 2, TurnsScroll::kNone}, {"scrolled down", 2, TurnsScroll::kDown}}},
    {"one page, 50 %",
     true,
     0.5,
     {{"page 2", 2, TurnsScroll::kNone}, {"page 3", 3, TurnsScroll::kNone}}},
    {"one page, fitted to the width",
     true,
     kTurnsFitWidth,
     {{"page 2", 2, TurnsScroll::kNone}, {"scrolled down", 2, TurnsScroll::kDown}}},
    {"one page, whole page",
     true,
     kTurnsWholePage,
     {{"page 2", 2, TurnsScroll::kNone}, {"page 3", 3, TurnsScroll::kNone}}},
};

// Zooms the window to the factor, or fits it as kTurnsFitWidth or kTurnsWholePage say.
void zoomForTurns(NorvDoc &d, NorvDocCommands &c, comp::Dispatch &ctl, double factor) {
  if (factor == kTurnsFitWidth) {
    c.menuViewFittowidth_Click();
    return;
  }
  double zoom = factor;
  if (factor == kTurnsWholePage) {
    const double gap = ctlGetI4(ctl, dispid::PageBreakSpace);
    zoom = std::floor((d.ViewableHeightPix() - gap) / 277 * 1e4) / 1e4;
  }
  d.CenteredZoom(zoom);
}

// Scrolls the window as the reader's view says.
void scrollForTurns(NorvDoc &d, comp::Dispatch &ctl, TurnsScroll scroll) {
  if (scroll == TurnsScroll::kDown || scroll == TurnsScroll::kDownAcross)
    d.VScroll->setValue(d.VScroll->value() + 40);
  if (scroll == TurnsScroll::kDownAcross) d.HScroll->setValue(d.HScroll->value() + 45);
  if (scroll == TurnsScroll::kToEdge)
    d.HScroll->setValue(ctlCallI4(ctl, dispid::GetCurrentPageWidth) - 5);
  if (scroll == TurnsScroll::kPast) d.HScroll->setValue(d.HScroll->maximum());
}

// What the window shows: the view's place, the page field and the view's pixels.
struct TurnsSeen {
  int32_t x, y;
  QString page;
  QImage pixels;
};

// What the window shows now.
TurnsSeen turnsSeenNow(NorvDoc &d, comp::Dispatch &ctl) {
  return TurnsSeen{ctlCallI4(ctl, dispid::GetModalXPosition),
                   ctlCallI4(ctl, dispid::GetModalYPosition), d.PageNum->text(),
                   d.grab(d.NorvCtlWindow->geometry()).toImage()};
}

// One turn: R and L right and left (the toolbar's buttons), H half a turn (the Orientation menu).
void takeTurn(NorvDocCommands &c, comp::Dispatch &ctl, char turn) {
  if (turn == 'R') {
    c.RotateRight_Click();
  } else if (turn == 'L') {
    c.RotateLeft_Click();
  } else {
    c.menuViewOrientation_Click(
        static_cast<int16_t>((ctlGetI4(ctl, dispid::Orientation) + 180) % 360));
  }
}

// The window shows what it showed then.
void expectSameSeen(const TurnsSeen &now, const TurnsSeen &then) {
  EXPECT_EQ(now.x, then.x);
  EXPECT_EQ(now.y, then.y);
  EXPECT_EQ(now.page, then.page);
  EXPECT_TRUE(now.pixels == then.pixels) << "the view differs";
}

// Turns that come back: right then left, left then right, such pairs repeated, right twice then
// left twice, and half turns from the menu, in continuous and one-page view, at 200 %, 150 %, 100 %
// and 50 %, fitted to the width and with the whole page in view, from a page's top and scrolled
// (down, across, right to the page's edge, right past it), over pages of three widths. Whenever the
// turns come back to an orientation they passed since they left the reader's view, the view is as
// it was there; back at the reader's view, it is the view they began from, with its page field, and
// a turn from it goes where that turn went from it before. (A right turn and a left one moved the
// view by the difference between its height and its turned width, and from a view scrolled right to
// the page's edge the pair brought the page's text into view; a view a page command left with rows
// below the last page came back without them. Only four turns in one direction came back.)
TEST_F(ContinuousViewTest, TurnsThatComeBackLeaveTheViewWhereItWas) {
  // Widths in the proportions of 300-dpi scans 2528, 1065 and 2157 pixels wide; at 200 % each
  // is wider than the view.
  open({{500, 650}, {211, 277}, {427, 554}});
  NorvDoc &d = *doc_;
  NorvDocCommands &c = *cmd_;
  const char *const sequences[] = {"HH", "RL", "LR", "RLRLRLRL", "LRLR", "RRLL", "LLRRHH"};
  // The reader's views of a zoom take turns, so that each sequence of turns begins afresh (the
  // turns before it went from another view).
  for (const TurnsZoom &z : kTurnsZooms) {
    SCOPED_TRACE(z.name);
    if (i4(dispid::Orientation) != 0) c.menuViewOrientation_Click(0);
    (z.onePage ? d.menuViewOnepage : d.menuViewContinuous)->trigger();
    zoomForTurns(d, c, ctl(), 1);
    zoomForTurns(d, c, ctl(), z.zoom);
    // Each view as the first sequence began, and where each turn from it went first.
    std::vector<std::optional<TurnsSeen>> first(z.starts.size());
    std::vector<std::map<char, TurnsSeen>> fromStart(z.starts.size());
    for (const char *sequence : sequences) {
      for (size_t v = 0; v < z.starts.size(); ++v) {
        SCOPED_TRACE(std::string(z.starts[v].name) + ", " + sequence);
        // The reader's view: the page put at the view's top at the document's left edge, then
        // scrolled.
        if (i4(dispid::Orientation) != 0) c.menuViewOrientation_Click(0);
        c.FirstPage_Click();
        d.HScroll->setValue(0);
        d.PageNum->setText(QString::number(z.starts[v].page));
        c.ApplyPageNum();
        scrollForTurns(d, ctl(), z.starts[v].scroll);
        const TurnsSeen start = turnsSeenNow(d, ctl());
        if (first[v]) {
          expectSameSeen(start, *first[v]);
        } else {
          first[v] = start;
        }
        std::map<int32_t, TurnsSeen> seen = {{0, start}};  // since the turns left the reader's view
        for (const char *turn = sequence; *turn != '\0'; ++turn) {
          SCOPED_TRACE(std::string("after ") + std::string(sequence, turn + 1));
          const bool fromReader = i4(dispid::Orientation) == 0;
          takeTurn(c, ctl(), *turn);
          const TurnsSeen now = turnsSeenNow(d, ctl());
          if (fromReader) {
            const auto [before, afresh] = fromStart[v].emplace(*turn, now);
            if (!afresh) expectSameSeen(now, before->second);
          }
          const int32_t orientation = i4(dispid::Orientation);
          const auto [at, passed] = seen.emplace(orientation, now);
          if (!passed) expectSameSeen(now, at->second);
          if (orientation == 0) seen = {{0, start}};
        }
        EXPECT_EQ(i4(dispid::Orientation), 0);
      }
    }
  }
}

// "Pixels Between Pages" set in Tools > Options and confirmed with OK: the pages are drawn
// with that gap and their shadows stay shadows at every spacing the dialog accepts (they grew
// into bars 11 pixels wide from a gap of 30), and the background beside the narrow pages keeps
// its colour (any OK gave the control the window's grey).
TEST_F(ContinuousViewTest, OptionsKeepShadowsAndBackground) {
  open({{500, 300}, {120, 150}, {250, 200}, {90, 60}});
  const struct {
    const char *text;
    int32_t gap;
  } cases[] = {{"40", 40},          {"0", 0}, {"1", 1}, {"10", 10}, {"29", 29}, {"100", 100},
               {"1e30", 2147483647}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int answered = 0;
    ModalWatch options([&](QWidget *dialog) {
      ++answered;
      auto *field = dialog->findChild<QLineEdit *>("PageBreakSpace");
      auto *ok = dialog->findChild<QPushButton *>("cmdOK");
      ASSERT_NE(field, nullptr);
      ASSERT_NE(ok, nullptr);
      field->setText(c.text);
      ok->click();
    });
    cmd_->menuToolsOptions_Click();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(i4(dispid::PageBreakSpace), c.gap);
    doc_->UpdateAll();
    EXPECT_EQ(differing(), 0);
  }
}

// A plain TIFF of white bilevel pages of the sizes with a black frame one pixel wide (each row
// compressed to a few bytes).
void writeBlackTiff(const std::string &path,
                    const std::vector<std::pair<uint32_t, uint32_t>> &sizes) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (const auto &[w, h] : sizes) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    const size_t stride = (w + 7) / 8;
    std::vector<uint8_t> rows(stride * h, 0x00);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t *row = &rows[y * stride];
      if (y == 0 || y + 1 == h) std::fill_n(row, stride, 0xFF);
      row[0] |= 0x80;
      row[(w - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((w - 1) % 8));
    }
    ASSERT_GE(TIFFWriteEncodedStrip(tiff, 0, rows.data(), static_cast<tmsize_t>(rows.size())), 0);
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
  }
  TIFFClose(tiff);
}

// Page Down from the top to the end of a 16-page document of scans of different sizes: after
// each press the view equals a fresh painting and the page field names the page whose pixels
// fill most of it (it named the page with the most rows, its gap counted, however narrow: the
// wider page beside it filled more of the view). The pages have the sizes that 300-dpi scans
// take at 17.91 %, shown at 100 % (drawn unscaled, cheaply).
TEST_F(ContinuousViewTest, PageFieldNamesThePageThatFillsMostOfTheView) {
  const std::pair<uint32_t, uint32_t> scans[] = {{456, 591}, {304, 394}, {444, 628}, {190, 336}};
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (size_t p = 0; p < 16; ++p) sizes.push_back(scans[(p * 7) % std::size(scans)]);
  const std::string path = dir_.file("long.tif");
  writeBlackTiff(path, sizes);
  openFile(path, sizes, 800, 650);
  NorvDoc &d = *doc_;
  double zoom = 1;
  d.CenteredZoom(zoom);
  QTest::keyClick(d.NorvCtlWindow, Qt::Key_Home);
  int presses = 0;
  while (d.VScroll->value() < d.VScroll->maximum()) {
    QTest::keyClick(d.NorvCtlWindow, Qt::Key_PageDown);
    SCOPED_TRACE(++presses);
    ASSERT_LT(presses, 200);
    ASSERT_EQ(differing(), 0);
    const int32_t most = mostFilled();
    EXPECT_EQ(d.PageNum->text().toInt(), most)
        << "page " << d.PageNum->text().toStdString() << " fills "
        << filled_[d.PageNum->text().toInt()] << " pixels, page " << most << " " << filled_[most];
  }
  EXPECT_GT(presses, 8);
}

// Quarter turns at the end of a document: each names the page that fills most of the view,
// leaves no rows below the last page, and four of them (right or left) return to the view they
// began from (the turn went about the page at the view's top, short when turned: the field named
// it while the last page filled more of the view, blank rows stood below the last page, and four
// turns ended with that page at the top). The pages have the sizes of 300-dpi scans at 17.91 %,
// shown at 100 % (framed bilevel pages, drawn unscaled, cheaply).
TEST_F(ContinuousViewTest, TurnsAtTheEndKeepTheLastPage) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
      {456, 591}, {444, 628}, {190, 336}, {304, 394}};
  const std::string path = dir_.file("end.tif");
  writeBlackTiff(path, sizes);
  openFile(path, sizes, 800, 650);
  NorvDoc &d = *doc_;
  const auto view = [&] { return d.grab(d.NorvCtlWindow->geometry()).toImage(); };
  double zoom = 1;
  d.CenteredZoom(zoom);
  d.VScroll->setValue(d.VScroll->maximum());  // End
  ASSERT_EQ(differing(), 0);
  ASSERT_EQ(d.PageNum->text().toInt(), 4);
  const QImage start = view();
  const int32_t x = callI4(dispid::GetModalXPosition), y = callI4(dispid::GetModalYPosition);
  for (const bool right : {true, false}) {
    for (int turn = 1; turn <= 4; ++turn) {
      SCOPED_TRACE(std::string(right ? "right " : "left ") + std::to_string(turn));
      right ? cmd_->RotateRight_Click() : cmd_->RotateLeft_Click();
      ASSERT_EQ(differing(), 0);
      EXPECT_EQ(d.PageNum->text().toInt(), mostFilled());
      EXPECT_LE(callI4(dispid::GetModalYPosition) + d.ViewableHeightPix(),
                callI4(dispid::GetModalHeight));
    }
    EXPECT_EQ(callI4(dispid::GetModalXPosition), x);
    EXPECT_EQ(callI4(dispid::GetModalYPosition), y);
    EXPECT_EQ(view(), start);
  }
}

}  // namespace
}  // namespace viewer
