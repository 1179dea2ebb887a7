// The Qt host of the view control on the offscreen platform: the widget paints the same pixels
// as the memory device at several zooms, orientations and view modes, the painter device keeps
// the bitmap rule (pixels outside the source untouched), a page that cannot be rendered carries
// a notice, and mouse, key and wheel input reach the control's events with the control's codes;
// cursors follow the control's requests; a page change during a render abandons it, and a
// window deleted during a render goes after the paint.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "ctq_painter_device.h"
#include "ctq_view_widget.h"
#include "gfx_memory_device.h"
#include "norvview_ctrl.h"
#include "testkit_files.h"
#include "testkit_rgb_tiff.h"
#include "testkit_striped_tiff.h"

namespace ctq {
namespace {

using comp::Variant;

// The application lives from before the first test to after the last, and ends before the
// process's static objects do.
class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[11] = "test_ctlqt";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment *const kQt =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct RecordingSink : comp::EventSink {
  std::vector<std::pair<int32_t, std::vector<int32_t>>> events;
  void fire(int32_t id, std::span<const Variant> args) override {
    std::vector<int32_t> values;
    for (const Variant &v : args)
      values.push_back(v.type() == comp::VarType::I2Ref ? *v.asI2Ref() : v.asI4());
    events.emplace_back(id, values);
  }
};

// Pixels of the widget's own painting that differ from the control's painting of a memory
// device of the widget's size.
int differingFromTheControl(NorvviewWidget &widget, ctl::NorvviewCtrl &control) {
  const int w = widget.width(), h = widget.height();
  const QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  gfx::MemoryDevice memory(w, h);
  control.OnDraw(&memory, gfx::Rect{0, 0, w, h}, gfx::Rect{0, 0, w, h});
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) differing += (shown.pixel(x, y) & 0xFFFFFF) != memory.pixel(x, y);
  return differing;
}

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    norvtest::writeRgbTiff(dir_.file("doc.tif"), {{70u, 50u}, {40u, 90u}},
                           [](size_t i, uint32_t) { return i * 37 + i / 97; });
    control_.SetFileName(dir_.file("doc.tif"));
    ASSERT_EQ(control_.NumPages(), 2);
    control_.setEventSink(&sink_);
  }

  norvtest::TempDir dir_{"ctlqt"};
  ctl::NorvviewCtrl control_;
  RecordingSink sink_;
};

TEST_F(WidgetTest, PaintsTheMemoryDevicePixels) {
  NorvviewWidget widget(control_);
  widget.resize(83, 131);
  control_.SetBackColor(0x00336699);
  struct Case {
    double zoom;
    int32_t orientation, mode, gap, dy;
  };
  for (const Case &c : {Case{1.0, 0, 0, 10, 0},
                        {0.6, 90, 0, 4, 17},
                        {2.5, 180, 1, 10, 40},
                        {0.35, 270, 0, 33, 3},
                        {1.3, 0, 0, 0, 60}}) {
    SCOPED_TRACE(testing::Message() << c.zoom << " " << c.orientation << " " << c.mode);
    control_.SetZoomFactor(c.zoom);
    control_.SetOrientation(c.orientation);
    control_.SetViewMode(c.mode);
    control_.SetPageBreakSpace(c.gap);
    control_.SetYPosition(0);
    control_.Pan(5, c.dy);
    const QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.width(), 83);
    ASSERT_EQ(shown.height(), 131);
    gfx::MemoryDevice memory(83, 131);
    control_.OnDraw(&memory, gfx::Rect{0, 0, 83, 131}, gfx::Rect{0, 0, 83, 131});
    int differing = 0, pagePixels = 0;
    for (int y = 0; y < 131; ++y)
      for (int x = 0; x < 83; ++x) {
        const gfx::Rgb p = memory.pixel(x, y);
        differing += (shown.pixel(x, y) & 0xFFFFFF) != p;
        pagePixels += p != 0x996633 && p != 0x181818 && p != 0xFFFFFF;
      }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(pagePixels, 200);  // the view shows page pixels, not only background
  }
}

// A page that cannot be rendered (too large to read: its size alone is checked) is painted as
// background by the control, and the widget says over it that it cannot be shown; a rendered
// page carries no notice.
TEST_F(WidgetTest, PagesThatCannotBeRenderedSaySo) {
  const std::string path = dir_.file("huge.tif");
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  constexpr uint32_t kPage = 16400;  // 16400 x 16400 pixels: more than one bitmap may hold
  // A bilevel Group 4 page of one strip (the strip is never decoded).
  const std::pair<uint32_t, uint32_t> tags[] = {{TIFFTAG_IMAGEWIDTH, kPage},
                                                {TIFFTAG_IMAGELENGTH, kPage},
                                                {TIFFTAG_BITSPERSAMPLE, 1},
                                                {TIFFTAG_SAMPLESPERPIXEL, 1},
                                                {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE},
                                                {TIFFTAG_ROWSPERSTRIP, kPage},
                                                {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4}};
  for (const auto &[tag, value] : tags) ASSERT_EQ(TIFFSetField(tiff, tag, value), 1) << tag;
  std::vector<uint8_t> coded(64, 0);
  ASSERT_GT(TIFFWriteRawStrip(tiff, 0, coded.data(), static_cast<tmsize_t>(coded.size())), 0);
  TIFFClose(tiff);
  ctl::NorvviewCtrl control;
  control.SetFileName(path);
  ASSERT_EQ(control.NumPages(), 1);
  control.SetZoomFactor(0.01);  // the page is 164 x 164 pixels on the screen
  control.SetViewMode(1);
  control.SetBackColor(0x00336699);
  constexpr int32_t kShown = 164;
  NorvviewWidget widget(control);
  widget.resize(kShown + 20, kShown + 20);
  const QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  gfx::MemoryDevice memory(kShown + 20, kShown + 20);
  control.setSite(nullptr);
  control.OnDraw(&memory, gfx::Rect{0, 0, kShown + 20, kShown + 20},
                 gfx::Rect{0, 0, kShown + 20, kShown + 20});
  int written = 0, background = 0;
  for (int32_t y = 0; y < kShown; ++y)
    for (int32_t x = 0; x < kShown; ++x) {
      background += memory.pixel(x, y) == 0x996633;
      written += (shown.pixel(x, y) & 0xFFFFFF) != 0x996633;
    }
  EXPECT_EQ(background, kShown * kShown);  // the control alone: background
  EXPECT_GT(written, 50);                  // the widget: the notice's text
  // A page that renders carries no notice: the widget shows the control's own pixels.
  NorvviewWidget good(control_);
  good.resize(70, 50);
  control_.SetZoomFactor(1.0);
  EXPECT_EQ(differingFromTheControl(good, control_), 0);
}

// Pixels the bitmap rule does not reach keep what the painter's target held.
TEST_F(WidgetTest, PainterDeviceKeepsUntouchedPixels) {
  QImage target(20, 10, QImage::Format_RGB32);
  target.fill(QColor(10, 20, 30));
  const uint8_t info[48] = {40, 0, 0, 0, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 24};
  const uint8_t bits[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const gfx::Dib dib{info, sizeof info, bits, sizeof bits};
  {
    QPainter painter(&target);
    QtPainterDevice device(painter, capsOf(target));
    EXPECT_EQ(device.caps().width, 20);
    // Source columns 2 .. 5 of a 4-wide picture: only the first two are inside it.
    device.setDIBitsToDevice(18, 8, 4, 2, 2, 0, dib);
    device.fillRect(gfx::Rect{0, 0, 2, 1}, 0xABCDEF);
  }
  gfx::MemoryDevice memory(20, 10);
  memory.fillRect(gfx::Rect{0, 0, 20, 10}, 0x0A141E);
  memory.setDIBitsToDevice(18, 8, 4, 2, 2, 0, dib);
  memory.fillRect(gfx::Rect{0, 0, 2, 1}, 0xABCDEF);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(target.pixel(x, y) & 0xFFFFFF, memory.pixel(x, y)) << x << "," << y;
  EXPECT_EQ(memory.pixel(18, 8), 0x090807u);  // top row of a top-down picture, third pixel
}

TEST_F(WidgetTest, InputReachesTheControlEvents) {
  NorvviewWidget widget(control_);
  widget.resize(50, 40);
  auto send = [&](QEvent &&event) { QApplication::sendEvent(&widget, &event); };
  const QPointF at(12, 7), global(112, 207);
  send(QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                   Qt::ShiftModifier));
  send(QMouseEvent(QEvent::MouseMove, QPointF(13, 8), global, Qt::NoButton, Qt::LeftButton,
                   Qt::ControlModifier));
  send(QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier));
  send(QMouseEvent(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier));
  send(QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier));
  send(QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton,
                   Qt::AltModifier));
  send(QKeyEvent(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier));
  send(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A"));
  send(QKeyEvent(QEvent::KeyRelease, Qt::Key_Left, Qt::ControlModifier));
  send(QKeyEvent(QEvent::KeyPress, Qt::Key_VolumeUp, Qt::NoModifier));  // no virtual key
  send(QWheelEvent(at, global, QPoint(), QPoint(0, -240), Qt::MiddleButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false));
  using V = std::vector<int32_t>;
  const std::vector<std::pair<int32_t, V>> expected = {
      {ctl::kEventMouseDown, V{1, 1, 12, 7}},
      {ctl::kEventMouseMove, V{1, 2, 13, 8}},
      {ctl::kEventMouseUp, V{1, 0, 12, 7}},
      {ctl::kEventClick, V{}},
      {ctl::kEventMouseDown, V{1, 0, 12, 7}},
      {ctl::kEventDblClick, V{}},
      {ctl::kEventMouseUp, V{1, 0, 12, 7}},
      {ctl::kEventMouseDown, V{2, 4, 12, 7}},
      {ctl::kEventKeyDown, V{0x22, 0}},
      {ctl::kEventKeyDown, V{'A', 1}},
      {ctl::kEventKeyPress, V{'A'}},
      {ctl::kEventKeyUp, V{0x25, 2}},
      {ctl::kEventMouseWheel, V{0x18, -240, 112, 207}},
  };
  EXPECT_EQ(sink_.events, expected);
}

TEST_F(WidgetTest, CursorsAndSite) {
  NorvviewWidget widget(control_);
  control_.SetCursor(ctl::kCursorHand);
  EXPECT_EQ(widget.cursor().shape(), Qt::OpenHandCursor);
  control_.SetCursor(ctl::kCursorGrab);
  EXPECT_EQ(widget.cursor().shape(), Qt::ClosedHandCursor);
  control_.SetCursor(ctl::kCursorZoomTool);
  EXPECT_EQ(widget.cursor().shape(), Qt::BitmapCursor);
  EXPECT_FALSE(widget.cursor().pixmap().isNull());
  control_.SetCursor(ctl::kCursorArrow);
  EXPECT_EQ(widget.cursor().shape(), Qt::ArrowCursor);
  int aboutBoxes = 0;
  widget.setAboutBoxHandler([&] { ++aboutBoxes; });
  control_.AboutBox();
  EXPECT_EQ(aboutBoxes, 1);
  // The wait cursor is shown only while a page renders.
  widget.resize(30, 30);
  (void)widget.grab();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(NorvviewWidget::virtualKey(Qt::Key_F5), 0x74);
  EXPECT_EQ(NorvviewWidget::virtualKey(Qt::Key_7), '7');
}

// Two bilevel pages of many rows, each row a different pattern (a render polls several times),
// opened at one page a view.
void openRows(ctl::NorvviewCtrl *control, const std::string &path) {
  const norvtest::StripedPage page{64, 900, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 16};
  norvtest::writeStripedTiff(path, {page, page},
                             [](size_t, uint32_t y, uint32_t p) { return y * 7 + p * 91; });
  control->SetFileName(path);
  ASSERT_EQ(control->NumPages(), 2);
  control->SetViewMode(1);
}

// Shows a top-level widget and waits until it is exposed and painted.
void showExposed(QWidget *widget) {
  widget->show();
  for (int i = 0; i < 100 && !(widget->windowHandle() && widget->windowHandle()->isExposed()); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(widget->windowHandle()->isExposed());
  QCoreApplication::processEvents();
}

// A page change handled while a page renders in the window's paint (here a timer due before
// the paint, which a render that never polled would leave until after it) abandons that render:
// the page change happens during the render, the first page keeps no bitmap, the window paints
// again by itself and then shows the second page, as a memory device paints it. The handler also
// asks for an immediate repaint, which must wait until the paint in progress is over (painting
// the window inside its own paint broke the outer painter).
TEST_F(WidgetTest, APageChangeDuringARenderAbandonsIt) {
  ctl::NorvviewCtrl control;
  openRows(&control, dir_.file("rows.tif"));
  NorvviewWidget widget(control);
  widget.resize(90, 120);
  showExposed(&widget);

  // Qt's painting complaints (a window painted again inside its own paint) are collected.
  static std::vector<std::string> messages;
  messages.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        messages.push_back(text.toStdString());
      });
  control.SetZoomFactor(1.0);  // the cached first page goes: the next paint renders it
  bool changedWhileRendering = false;
  QTimer::singleShot(0, &widget, [&] {
    changedWhileRendering = control.IsRendering();
    control.SetCurrentPage(2);
    widget.repaint();  // as a handler may (it must wait: the window is being painted)
  });
  widget.repaint();
  EXPECT_TRUE(changedWhileRendering) << "the page change waited for the render";
  EXPECT_EQ(control.GetCurrentPage(), 2);
  ASSERT_NE(control.pageList()[0], nullptr);
  EXPECT_EQ(control.pageList()[0]->bitmap.length(), 0u) << "no part-drawn first page is kept";
  EXPECT_EQ(control.pageList()[0]->heldDepth, 0);
  // Nothing asks for it: the window paints the new page by itself.
  for (int i = 0;
       i < 100 && (control.pageList()[1] == nullptr || control.pageList()[1]->heldDepth == 0); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_NE(control.pageList()[1], nullptr);
  EXPECT_NE(control.pageList()[1]->heldDepth, 0);
  EXPECT_EQ(differingFromTheControl(widget, control), 0);
  qInstallMessageHandler(previous);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// A window closed while its control's page renders (its deletion made due during the paint) is
// deleted once the paint is over, not under it.
TEST_F(WidgetTest, AWindowDeletedDuringARenderGoesAfterThePaint) {
  ctl::NorvviewCtrl control;
  openRows(&control, dir_.file("rows.tif"));
  auto *holder = new QWidget;
  auto *widget = new NorvviewWidget(control, holder);
  holder->resize(90, 120);
  widget->resize(90, 120);
  showExposed(holder);
  const QPointer<QWidget> alive(holder);
  control.SetZoomFactor(1.0);  // the next paint renders
  bool deletedDuringPaint = true;
  QTimer::singleShot(0, holder, [&] {
    holder->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    deletedDuringPaint = alive.isNull();
  });
  widget->repaint();
  EXPECT_FALSE(deletedDuringPaint);
  ASSERT_FALSE(alive.isNull());
  QCoreApplication::processEvents();
  EXPECT_TRUE(alive.isNull()) << "deleted once the paint was over";
}

}  // namespace
}  // namespace ctq
