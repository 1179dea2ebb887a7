// The control's position members against a model of their formulas, over a table of documents
// (pages of different sizes, an empty document, pages so large that a zoom of 10 passes the
// 32-bit range), zooms from 0.01 to 10, every orientation, both view modes and several page
// gaps: every getter from a reached state, and every setter's new state from its old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fake_document.h"
#include "norvview_ctrl.h"

namespace ctl {
namespace {

using ctl_test::FakeDocument;
using ctl_test::FakePageShape;

// The formulas, written out on 64-bit integers and doubles; results are held to 32 bits.
struct Model {
  // Page shapes in document order; count() is their number, and an empty list models the empty
  // document.
  std::vector<FakePageShape> pages;
  double z = 1;
  // Page gap in device pixels, added unscaled to zoomed heights; Gz() is the same gap in page
  // pixels.
  int64_t G = 0;
  // Orientation in degrees; mode 0 is continuous view, 1 is one-page view, and any other mode
  // makes the modal values 0.
  int32_t o = 0, mode = 0;
  // Current page index and the offsets within it, both in page pixels, so they never need the
  // 32-bit clamp.
  int64_t P = 0, x = 0, y = 0;

  int64_t count() const { return static_cast<int64_t>(pages.size()); }
  // Rounds half up, not away from zero: 2.5 gives 3 but -2.5 gives -2.
  static int64_t nearest(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }
  static int64_t trunc(double v) { return static_cast<int64_t>(v); }
  // Saturates rather than wraps, which LargeDocumentsSaturate depends on.
  static int32_t out(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
  // Displayed width: at 90 and 270 degrees width and height swap, and an index outside the
  // document gives 0.
  int64_t w(int64_t i, int32_t orientation) const {
    if (i < 0 || i >= count()) return 0;
    return orientation % 180 ? pages[i].height : pages[i].width;
  }
  int64_t w(int64_t i) const { return w(i, o); }
  // Turning the orientation a further 90 degrees makes w() return the displayed height.
  int64_t h(int64_t i) const { return w(i, (o + 90) % 360); }
  // How far right the view may start on page i: in continuous view the document is as wide as
  // its widest page, in one-page view as the page.
  int64_t xLimit(int64_t i, int32_t orientation) const {
    if (mode != 0) return w(i, orientation);
    int64_t widest = 0;
    for (int64_t k = 0; k < count(); ++k) widest = std::max(widest, w(k, orientation));
    return widest;
  }
  int64_t xLimit(int64_t i) const { return xLimit(i, o); }
  // Example: G 10 at zoom 0.25 gives 40 page pixels; at zoom 1.5, nearest(6.67) gives 7.
  int64_t Gz() const { return nearest(G / z); }
  // The walk of SetYPosition: (page, offset).
  std::pair<int64_t, int64_t> walk(int64_t modalY) const {
    // Each page spans trunc(h*z + G) device pixels. Example: heights 1100 and 850, z 0.5, G 10:
    // page 0 spans 560, so modalY 600 leaves 40 on page 1, offset nearest(80) = 80. Negative input
    // starts at 0.
    int64_t r = std::max<int64_t>(modalY, 0), i = 0;
    while (i < count() && r >= trunc(h(i) * z + G)) {
      r -= trunc(h(i) * z + G);
      ++i;
    }
    // Past the end, the leftover lands on the last page and is capped at its height plus gap
    // below. Callers check count() first, so i never becomes -1.
    if (i == count()) i = count() - 1;
    return {i, std::min(nearest(r / z), h(i) + Gz())};
  }
  std::pair<int64_t, int64_t> pageFromModalY(int64_t modalY) const {
    if (count() == 0) return {0, 0};
    if (mode == 0) return walk(modalY);
    // One-page view keeps page P and only clamps the offset into [0, h(P) + Gz()].
    if (mode == 1) return {P, std::max<int64_t>(std::min(nearest(modalY / z), h(P) + Gz()), 0)};
    return {0, 0};
  }

  int32_t getXPosition() const { return count() ? out(nearest(x * z)) : 0; }
  int32_t getPageY() const { return count() ? out(nearest(y * z)) : 0; }
  // Sums truncated zoomed heights of earlier pages plus one gap each. The walk example reversed: P
  // 1, y 80 gives trunc(40 + 550) + 10 = 600.
  int32_t getYPosition() const {
    int64_t a = 0;
    for (int64_t i = 0; i < P; ++i) a = trunc(h(i) * z + a);
    return out(trunc(y * z + a) + G * P);
  }
  int32_t getModalYPosition() const {
    if (mode == 0) return getYPosition();
    return mode == 1 && count() ? getPageY() : 0;
  }
  int32_t getTotalHeight() const {
    if (!count()) return 0;
    int64_t a = 0;
    for (int64_t i = 0; i < count(); ++i) a = trunc(h(i) * z + a);
    return out(a + count() * G);
  }
  int32_t getTotalWidth() const {
    int64_t widest = 0;
    // Each page's zoomed width is truncated before taking the widest; one gap is added, and an
    // empty document gives 0.
    for (int64_t i = 0; i < count(); ++i) widest = std::max(widest, trunc(w(i) * z));
    return count() ? out(widest + G) : 0;
  }
  int32_t pageWidth() const { return count() ? out(trunc(w(P) * z)) : 0; }
  int32_t pageHeight() const { return count() ? out(trunc(h(P) * z)) : 0; }
  int32_t modalHeight() const {
    return mode == 0 ? getTotalHeight() : mode == 1 ? pageHeight() : 0;
  }
  int32_t modalWidth() const { return mode == 0 ? getTotalWidth() : mode == 1 ? pageWidth() : 0; }
  int32_t pageForPosition(int64_t modalY) const {
    if (!count()) return 0;
    // Page numbers are 1-based, and in one-page view the probe is ignored: the answer is always
    // the current page.
    return mode == 0 ? out(pageFromModalY(modalY).first + 1) : out(P + 1);
  }

  // Setters: the state after each.
  void setXPosition(int64_t v) {
    // Negative input counts as 0. The cap is xLimit without a gap, unlike the zoom and orientation
    // setters.
    if (count()) x = std::min(nearest(std::max<int64_t>(v, 0) / z), xLimit(P));
  }
  void setYPosition(int64_t v) {
    if (count()) std::tie(P, y) = walk(v);
  }
  // The page is chosen first so that, in one-page view, x is capped by the new page's width.
  void setPosition(int64_t vx, int64_t vy) {
    if (!count()) return;
    std::tie(P, y) = walk(vy);
    x = std::min(nearest(std::max<int64_t>(vx, 0) / z), xLimit(P));
  }
  void setModalYPosition(int64_t v) {
    if (!count()) return;
    if (mode == 0) return setYPosition(v);
    // In one-page view the page stays and only the offset moves, clamped to [0, h(P) + Gz()].
    y = std::min(std::max<int64_t>(nearest(v / z), 0), h(P) + Gz());
  }
  void setZoomAndModalPosition(double zoom, int64_t vx, int64_t vy) {
    if (!count()) return;
    // The zoom's magnitude is clamped: -0.004 becomes 0.01 and 77 becomes 10. The new zoom then
    // converts both coordinates.
    z = std::clamp(std::fabs(zoom), 0.01, 10.0);
    auto [page, offset] = pageFromModalY(vy);
    // The x cap uses the target page and allows one gap, in page pixels.
    x = std::min(std::max<int64_t>(nearest(vx / z), 0), xLimit(page) + Gz());
    P = page;
    y = offset;
  }
  void setOrientationAndPagePosition(int32_t orientation, int64_t vx, int64_t vy) {
    if (!count()) return;
    // Normalizes to [0, 360): -90 becomes 270 and 450 becomes 90. A non-right angle such as 45
    // leaves every value unchanged.
    int32_t n = ((orientation % 360) + 360) % 360;
    if (n % 90) return;
    // Limits use the new orientation n, passed explicitly because o is only assigned afterwards;
    // here the gap G is added unconverted.
    x = std::max<int64_t>(std::min(nearest(vx / z), xLimit(P, n) + G), 0);
    y = std::max<int64_t>(std::min(nearest(vy / z), w(P, (n + 90) % 360) + G), 0);
    o = n;
  }
  void pan(int64_t dx, int64_t dy) {
    if (!count()) return;
    // Deltas become page pixels. Moving up borrows whole earlier pages: y 10, Dy -50, h(0) 1100,
    // Gz 20 gives page 0 at 1080.
    const int64_t Dx = nearest(dx / z), Dy = nearest(dy / z);
    int64_t i = P, Y = y + Dy;
    while (Y < 0 && i > 0) {
      --i;
      Y += h(i) + Gz();
    }
    // One-page view never leaves the current page by panning: crossing upward snaps to the top of
    // P.
    if (mode == 1 && i != P) {
      i = P;
      Y = 0;
    }
    Y = std::max<int64_t>(Y, 0);
    // Then steps forward while beyond a page's height plus gap, stopping at the last page, where Y
    // is capped.
    while (Y > h(i) + Gz() && i < count() - 1) {
      Y -= h(i) + Gz();
      ++i;
    }
    Y = std::min(Y, h(i) + Gz());
    x = std::min(std::max<int64_t>(x + Dx, 0), xLimit(i));
    P = i;
    y = Y;
  }
};

// Counts invalidate() calls so a test can tell whether a setter redrew; the other callbacks do
// nothing.
struct CountingSite : ControlSite {
  int redraws = 0;
  void invalidate() override { ++redraws; }
  void setCursor(int32_t) override {}
  void showAboutBox() override {}
};

class GeometryTest : public ::testing::Test {
 protected:
  void open(const std::vector<FakePageShape> &pages) {
    // Each call attaches a fresh document and resets the model, so no state carries between table
    // entries; the gap starts at the control's default.
    control_.AttachDocument(std::make_unique<FakeDocument>(pages), "fake");
    control_.setSite(&site_);
    model_ = Model{};
    model_.pages = pages;
    model_.G = control_.PageBreakSpace();
  }
  void configure(double zoom, int32_t orientation, int32_t mode, int32_t gap) {
    control_.SetZoomFactor(zoom);
    control_.SetOrientation(orientation);
    control_.SetViewMode(mode);
    control_.SetPageBreakSpace(gap);
    // The zoom is read back from the control rather than copied from the argument.
    model_.z = control_.GetZoomFactor();
    model_.o = orientation;
    model_.mode = mode;
    model_.G = gap;
  }
  // The model takes the control's reached state.
  void sync() {
    model_.P = control_.currentIndex();
    model_.x = control_.xOffset();
    model_.y = control_.yOffset();
    model_.z = control_.GetZoomFactor();
    model_.o = control_.GetOrientation();
  }
  void expectState(const char *what) {
    // The trace names the setter whose resulting state failed.
    SCOPED_TRACE(what);
    EXPECT_EQ(control_.currentIndex(), model_.P);
    EXPECT_EQ(control_.xOffset(), model_.x);
    EXPECT_EQ(control_.yOffset(), model_.y);
    EXPECT_EQ(control_.GetZoomFactor(), model_.z);
    EXPECT_EQ(control_.GetOrientation(), model_.o);
  }
  void expectGetters(int32_t probeY) {
    const Model &m = model_;
    EXPECT_EQ(control_.GetXPosition(), m.getXPosition());
    // All three X getters are expected to equal the same modelled value.
    EXPECT_EQ(control_.GetModalXPosition(), m.getXPosition());
    EXPECT_EQ(control_.GetPageX(), m.getXPosition());
    EXPECT_EQ(control_.GetPageY(), m.getPageY());
    EXPECT_EQ(control_.GetYPosition(), m.getYPosition());
    EXPECT_EQ(control_.GetModalYPosition(), m.getModalYPosition());
    EXPECT_EQ(control_.GetTotalHeight(), m.getTotalHeight());
    EXPECT_EQ(control_.GetTotalWidth(), m.getTotalWidth());
    EXPECT_EQ(control_.GetCurrentPageWidth(), m.pageWidth());
    EXPECT_EQ(control_.GetCurrentPageHeight(), m.pageHeight());
    EXPECT_EQ(control_.GetModalHeight(), m.modalHeight());
    EXPECT_EQ(control_.GetModalWidth(), m.modalWidth());
    // The model takes only probeY, so the first argument 7 is expected not to change the answer.
    EXPECT_EQ(control_.GetPageForPosition(7, probeY), m.pageForPosition(probeY));
  }

  NorvviewCtrl control_;
  CountingSite site_;
  Model model_;
};

TEST_F(GeometryTest, EveryMemberAgainstTheModel) {
  const std::vector<std::vector<FakePageShape>> documents = {
      {{850, 1100}, {1100, 850}, {300, 2000}, {1, 1}, {640, 480}},
      {{5100, 6600}},  // a letter page at 600 dpi
      {},
  };
  const double zooms[] = {0.01, 0.0137, 0.1, 0.25, 0.333, 1.0, 1.5, 2.75, 10.0};
  for (size_t d = 0; d < documents.size(); ++d) {
    for (double zoom : zooms) {
      for (int32_t orientation : {0, 90, 180, 270}) {
        for (int32_t mode : {0, 1}) {
          for (int32_t gap : {0, 10, 33}) {
            SCOPED_TRACE(testing::Message() << "document " << d << " zoom " << zoom << " o "
                                            << orientation << " mode " << mode << " gap " << gap);
            open(documents[d]);
            configure(zoom, orientation, mode, gap);
            // Probes come from the model's total, so each configuration probes its own page
            // joints.
            const int32_t total = model_.getTotalHeight();
            // Probes across the document, its page joints and past its end.
            const int32_t probes[] = {-5,        0,     1,           total / 3, total / 2 + 1,
                                      total - 1, total, total + 1000};
            for (int32_t p : probes) {
              // Within one probe the setters chain, each starting from the state the previous one
              // left in both control and model.
              model_.setPosition(p / 2, p);
              control_.SetPosition(p / 2, p);
              expectState("SetPosition");
              expectGetters(p);
              model_.setYPosition(p + 3);
              control_.SetYPosition(p + 3);
              expectState("SetYPosition");
              model_.setXPosition(p * 3);
              control_.SetXPosition(p * 3);
              expectState("SetXPosition");
              model_.setModalYPosition(p - 7);
              control_.SetModalYPosition(p - 7);
              expectState("SetModalYPosition");
              expectGetters(p / 3);
              // The pans mix a large step back, small steps, and a step of 5000 that passes the
              // end of small documents.
              for (auto [dx, dy] : {std::pair{-40, -900}, {13, 250}, {0, 5000}, {-3, 1}}) {
                model_.pan(dx, dy);
                control_.Pan(dx, dy);
                expectState("Pan");
              }
              expectGetters(total - p);
            }
            // Zoom changes keep the modal position's rules; orientation changes keep the page.
            for (auto [z, mx, my] : {std::tuple{zoom * 2, 40, total / 2},
                                     {-0.004, 9, 3},
                                     {zoom, 100000, -9},
                                     {77.0, 3, total}}) {
              // Includes an out-of-range zoom on each side, an x of 100000 beyond any page, and a
              // negative y.
              model_.setZoomAndModalPosition(z, mx, my);
              control_.SetZoomAndModalPosition(z, mx, my);
              expectState("SetZoomAndModalPosition");
              expectGetters(my);
            }
            for (auto [o, mx, my] :
                 {std::tuple{-90, 50, 80}, {450, 10000, 10000}, {45, 1, 1}, {orientation, -3, 2}}) {
              model_.setOrientationAndPagePosition(o, mx, my);
              control_.SetOrientationAndPagePosition(o, mx, my);
              expectState("SetOrientationAndPagePosition");
              expectGetters(my);
            }
          }
        }
      }
    }
  }
}

// Pages so large that the zoomed document passes 2^31 device pixels: the results saturate
// instead of wrapping, and offsets stay page pixels.
TEST_F(GeometryTest, LargeDocumentsSaturate) {
  // Each page spans 66,000,000 device pixels at zoom 10; 40 of them plus gaps total about 2.64e9,
  // which exceeds INT32_MAX.
  open(std::vector<FakePageShape>(40, FakePageShape{5100, 6600000}));
  configure(10.0, 0, 0, 10);
  EXPECT_EQ(control_.GetTotalHeight(), INT32_MAX);
  control_.SetYPosition(INT32_MAX);
  sync();
  // INT32_MAX / 66,000,010 is about 32.5, so 32 whole pages precede the position and the index is
  // 32.
  EXPECT_EQ(model_.P, 32u);  // 2^31 - 1 device pixels reach page 33 of 66,000,010 each
  EXPECT_EQ(control_.GetYPosition(), model_.getYPosition());
  control_.LastPage();
  sync();
  // 39 pages plus gaps before the last page already exceed INT32_MAX, so the result saturates.
  EXPECT_EQ(control_.GetYPosition(), INT32_MAX);
  EXPECT_EQ(control_.GetCurrentPageHeight(), 66000000);
}

// Setters that change nothing neither redraw nor mark the control modified.
TEST_F(GeometryTest, UnchangedSettersDoNothing) {
  open({{100, 200}, {300, 100}});
  configure(0.5, 0, 0, 10);
  // Establishes the state first; the flag and counter are then reset, and every later call passes
  // back the current values.
  control_.SetPosition(20, 130);
  control_.SetModifiedFlag(false);
  site_.redraws = 0;
  control_.SetPosition(20, 130);
  control_.SetXPosition(20);
  control_.SetYPosition(130);
  control_.Pan(0, 0);
  control_.SetZoomAndModalPosition(0.5, control_.GetXPosition(), control_.GetYPosition());
  // An orientation of 360 normalizes to the current 0.
  control_.SetOrientationAndPagePosition(360, control_.GetXPosition(), control_.GetPageY());
  EXPECT_EQ(site_.redraws, 0);
  EXPECT_FALSE(control_.IsModified());
  // At zoom 0.5 a pan of 2 device pixels moves y by 4 page pixels, so exactly one redraw follows.
  control_.Pan(0, 2);
  EXPECT_EQ(site_.redraws, 1);
  EXPECT_TRUE(control_.IsModified());
}

// The dispatch members reach the same operations with their arguments in order.
TEST_F(GeometryTest, DispatchReachesThePositionMembers) {
  using comp::Variant;
  const std::vector<FakePageShape> pages = {{300, 200}, {100, 400}, {250, 250}};
  // The twin gets direct calls and control_ gets the same calls through invoke, so their states
  // must match afterwards.
  NorvviewCtrl twin;
  twin.AttachDocument(std::make_unique<FakeDocument>(pages), "fake");
  open(pages);
  auto call = [&](int32_t id, std::vector<Variant> args) {
    Variant out;
    EXPECT_EQ(control_.invoke(id, comp::kMethod, args, &out), comp::S_OK) << id;
    return out;
  };
  auto i4 = [](int32_t v) { return Variant::i4(v); };
  call(kIdSetZoomAndModalPosition, {Variant::r8(0.5), i4(30), i4(140)});
  twin.SetZoomAndModalPosition(0.5, 30, 140);
  // The orientation is passed as a 16-bit variant, while the positions are 32-bit.
  call(kIdSetOrientationAndPagePosition, {Variant::i2(270), i4(12), i4(21)});
  twin.SetOrientationAndPagePosition(270, 12, 21);
  call(kIdSetPosition, {i4(17), i4(190)});
  twin.SetPosition(17, 190);
  call(kIdPan, {i4(-5), i4(33)});
  twin.Pan(-5, 33);
  call(kIdSetXPosition, {i4(9)});
  twin.SetXPosition(9);
  call(kIdSetYPosition, {i4(77)});
  twin.SetYPosition(77);
  call(kIdSetModalYPosition, {i4(260)});
  twin.SetModalYPosition(260);
  EXPECT_EQ(control_.currentIndex(), twin.currentIndex());
  EXPECT_EQ(control_.xOffset(), twin.xOffset());
  EXPECT_EQ(control_.yOffset(), twin.yOffset());
  EXPECT_EQ(control_.GetOrientation(), 270);
  EXPECT_EQ(call(kIdGetPageForPosition, {i4(0), i4(300)}), i4(twin.GetPageForPosition(0, 300)));
  const std::pair<int32_t, int32_t> getters[] = {
      {kIdGetYPosition, twin.GetYPosition()},
      {kIdGetModalYPosition, twin.GetModalYPosition()},
      {kIdGetModalHeight, twin.GetModalHeight()},
      {kIdGetModalWidth, twin.GetModalWidth()},
      {kIdGetTotalHeight, twin.GetTotalHeight()},
      {kIdGetTotalWidth, twin.GetTotalWidth()},
      {kIdGetCurrentPageWidth, twin.GetCurrentPageWidth()},
      {kIdGetCurrentPageHeight, twin.GetCurrentPageHeight()},
  };
  // Getters are invoked with no arguments, and their results must be 32-bit integer variants equal
  // to the twin's.
  for (auto [id, value] : getters) EXPECT_EQ(call(id, {}), i4(value)) << id;
}

}  // namespace
}  // namespace ctl
