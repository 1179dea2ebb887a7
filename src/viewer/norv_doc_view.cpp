// The document window's view procedures: zoom about the view's centre and to a dragged box,
// rotation that keeps the visible region, dragging the page, stretching the selection
// rectangle, and printing a page range of one layer through a Qt printer (a job the printer
// refuses, or one with a page the control could not draw, is told in a message).
//
// A page the control leaves blank in a print job it tells as an error line "page N is not
// printed: ..."; the message that the job could not be printed names those pages.
//
// Positions are the control's pixel positions at the current zoom. In continuous mode the pages
// are stacked with PageBreakSpace pixels between them, and those gaps do not scale with the
// zoom, so a zoom about a point on page p scales everything above it except its p - 1 gaps.
#include <QApplication>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "norv_doc.h"
#include "util.h"

namespace viewer {
namespace {

constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 10.0;

double clampZoom(double zoom) {
  return Round(Larger(Smaller(zoom, kMaxZoom), kMinZoom), 4);
}

// A position after a zoom by r, the page's gaps above it unscaled.
double zoomedPosition(double position, double r, double gap, int32_t page) {
  const double gaps = gap * (page - 1);
  return (position - gaps) * r + gaps;
}

// Qt's print dialog: page numbers allowed, no selection choice; a page range when the user
// picked one.
PrintChoice showPrintDialog(QWidget *parent, QPrinter &printer, int minPage, int maxPage) {
  QPrintDialog dialog(&printer, parent);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.setMinMax(minPage, maxPage);
  dialog.setFromTo(minPage, maxPage);
  PrintChoice choice;
  choice.accepted = dialog.exec() == QDialog::Accepted;
  choice.pageRange = dialog.printRange() == QAbstractPrintDialog::PageRange;
  choice.fromPage = dialog.fromPage();
  choice.toPage = dialog.toPage();
  return choice;
}

// The pages (from 1) the control tells it left blank while it prints.
class PagesNotPrinted final : public comp::MessageSink {
 public:
  void message(int32_t kind, const char *text) override {
    int page = 0, end = 0;
    if (kind == comp::kMessageError &&
        std::sscanf(text, "page %d is not printed%n", &page, &end) == 1 && end > 0)
      pages.push_back(page);
  }
  std::vector<int32_t> pages;
};

// The message of a print job that failed: "The document could not be printed.", followed, when
// the control left pages blank, by which ("Pages 2 to 4 and 7 were left blank: ...").
QString printFailure(std::vector<int32_t> pages) {
  QString text = "The document could not be printed.";
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (pages.empty()) return text;
  // Runs of pages in a row as "a to b", the runs joined by commas and a last "and".
  QStringList runs;
  for (size_t i = 0; i < pages.size();) {
    size_t last = i;
    while (last + 1 < pages.size() && pages[last + 1] == pages[last] + 1) ++last;
    runs << (last == i ? QString::number(pages[i])
                       : QString("%1 to %2").arg(pages[i]).arg(pages[last]));
    i = last + 1;
  }
  const QString list = runs.size() == 1
                           ? runs.front()
                           : runs.mid(0, runs.size() - 1).join(", ") + " and " + runs.back();
  if (pages.size() == 1) return text + " Page " + list + " was left blank: it cannot be drawn.";
  return text + " Pages " + list + " were left blank: they cannot be drawn.";
}

}  // namespace

void NorvDoc::ApplyTypedZoom() {
  double z = ZoomFromText(ZoomFactor->text().toStdString());
  if (z <= 0) {
    UpdateInfo();
    return;
  }
  CenteredZoom(z);
}

void NorvDoc::CenteredZoom(double &newZoom) {
  newZoom = clampZoom(newZoom);
  const double r = newZoom / ctl_.ZoomFactor();
  if (r == 1 || r == 0) return;
  const double gap = ctl_.PageBreakSpace();
  const double x = ctl_.GetModalXPosition();
  const double y = ctl_.GetModalYPosition();
  const double vw = ViewableWidthPix();
  const double vh = ViewableHeightPix();
  const double mw = ctl_.GetModalWidth();
  const double mh = ctl_.GetModalHeight();
  const double cx = (x + Smaller(mw, x + vw)) / 2;
  const double cy = (y + Smaller(mh, y + vh)) / 2;
  int32_t page = 1;
  if (ctl_.ViewMode() == 0) page = ctl_.GetPageForPosition(CLng(cx), CLng(cy));
  double nx = cx * r - vw / 2;
  double ny = zoomedPosition(cy, r, gap, page) - vh / 2;
  if (mw * r - nx < vw) nx = Larger(mw * r - vw, 0);
  if (mh * r - ny < vh) ny = Larger(mh * r - vh, 0);
  ctl_.SetZoomAndModalPosition(newZoom, CLng(nx), CLng(ny));
  acrossByReader = false;
  BringPageIntoView();
}

void NorvDoc::ZoomBox(double x1, double y1, double x2, double y2) {
  const double w = toPixelsX(std::fabs(x2 - x1));
  const double h = toPixelsY(std::fabs(y2 - y1));
  if (!(w > 1 && h > 1)) return;
  const double gap = ctl_.PageBreakSpace();
  const double zoom = ctl_.ZoomFactor();
  const double f = Smaller(ViewableWidthPix() / w, ViewableHeightPix() / h);
  const double z = clampZoom(zoom * f);
  const double r = z / zoom;
  double left = toPixelsX(Smaller(x2, x1)) + ctl_.GetModalXPosition();
  double top = toPixelsY(Smaller(y2, y1)) + ctl_.GetModalYPosition();
  int32_t page = 1;
  if (ctl_.ViewMode() == 0) page = ctl_.GetPageForPosition(CLng(left), CLng(top));
  top = zoomedPosition(top, r, gap, page);
  left *= r;
  ctl_.SetZoomAndModalPosition(z, CLng(left), CLng(top));
  acrossByReader = true;
  UpdateAll();
}

void NorvDoc::RotateTo(int16_t &angle) {
  const int32_t cur = ctl_.Orientation();
  int32_t turn = angle;
  if (turn < cur) turn += 360;
  turn -= cur;
  angle = CInt(turn);
  switch (angle) {
    case 90:
      Rotate90Relative();
      break;
    case 180:
      Rotate180Relative();
      break;
    case 270:
      Rotate270Relative();
      break;
    default:
      break;
  }
}

NorvDoc::ViewState NorvDoc::viewState() {
  const auto width = static_cast<float>(toPixelsX(NorvCtlWindow->width()));
  return {ctl_.CurrentPage(), ctl_.GetPageX(),   ctl_.GetPageY(), ctl_.Orientation(),
          ctl_.ViewMode(),    ctl_.ZoomFactor(), width,           ViewableHeightPix(),
          ctl_.FileName()};
}

// A turn puts the view's top-left corner at the top-left corner of the old visible rectangle's
// image under the turn, about the page the field names (in continuous view the view may start
// on the page above it and reach into the pages below). The visible rectangle is the part of
// the view the document takes: beside a document narrower than the view, centred in it, lies
// only the window's background (counted, a view much wider than the page turned left went up
// by the difference, onto the pages above). That corner may lie outside the turned document:
// the view is then moved back inside it (no rows below the last page, no columns right of the
// document, the page in view across), and the corner is kept for the next turn while nothing
// else moves the view. A turn to an orientation the turns passed goes back to the corner it had
// there rather than to the image of the view's (a turn and the opposite one would move the view
// by the difference between its height and its turned width). A turn brings the page into view
// unless it comes back to the orientation the turns began from: that returns to the reader's
// view as it was (also one scrolled right past the page, or with rows below the last page),
// whichever way the turns went. The orientation is passed unreduced; the control reduces it.
void NorvDoc::turnView(int turn) {
  const ViewState before = viewState();
  const double vw = before.width, vh = before.height;
  TurnCorner corner;
  if (turned_ && turned_->after == before) {
    corner = *turned_;
  } else {
    corner.page = ShownPage();
    corner.x = ctl_.GetPageX();
    corner.y = ctl_.GetPageY();
    if (corner.page != before.page && corner.page > 0) {
      // The view's top from the page's top: the page put alone goes to that top.
      const double y = ctl_.GetModalYPosition();
      ctl_.SetCurrentPage(corner.page);
      corner.y = y - ctl_.GetModalYPosition();
    }
    corner.passed[before.orientation / 90 % 4] = TurnCorner::Place{corner.x, corner.y};
    corner.startOrientation = before.orientation;
    corner.startAcrossByReader = acrossByReader;
  }
  turned_.reset();
  if (corner.page != ctl_.CurrentPage()) ctl_.SetCurrentPage(corner.page);
  const double w = ctl_.GetCurrentPageWidth(), h = ctl_.GetCurrentPageHeight();
  const double x = corner.x, y = corner.y;
  if (turn == 90) {
    corner.x = h - (y + vh);
    corner.y = x;
  } else if (turn == 180) {
    corner.x = w - (x + vw);
    corner.y = h - (y + vh);
  } else {
    corner.x = y;
    corner.y = w - (x + vw);
  }
  const int32_t orientation = (before.orientation + turn) % 360;
  std::optional<TurnCorner::Place> &passed = corner.passed[orientation / 90 % 4];
  if (passed) {
    corner.x = passed->x;
    corner.y = passed->y;
  } else {
    passed = TurnCorner::Place{corner.x, corner.y};
  }
  ctl_.SetOrientationAndPagePosition(CInt(ctl_.Orientation() + double(turn)), CLng(corner.x),
                                     CLng(corner.y));
  // A corner above the page's top lies on the pages above it (the control stops at the top).
  if (corner.y < 0) ctl_.Pan(0, CLng(corner.y));
  const bool back = orientation == corner.startOrientation;
  acrossByReader = back && corner.startAcrossByReader;
  if (back) {
    const std::optional<TurnCorner::Place> start = passed;
    corner.passed.fill(std::nullopt);
    passed = start;
    UpdateAll();
  } else {
    const double last = Larger(ctl_.GetModalHeight() - vh, 0);
    if (ctl_.GetModalYPosition() > last) ctl_.SetModalYPosition(CLng(last));
    BringPageIntoView(corner.page);
  }
  corner.after = viewState();
  if (corner.after.orientation == orientation) turned_ = corner;
}

void NorvDoc::Rotate90Relative() {
  turnView(90);
}

void NorvDoc::Rotate180Relative() {
  turnView(180);
}

void NorvDoc::Rotate270Relative() {
  turnView(270);
}

void NorvDoc::PanMouseMove(float &x, float &y) {
  double dx = toPixelsX(lastX - x);
  double dy = toPixelsY(lastY - y);
  const double step = Larger(ctl_.ZoomFactor(), 1.0);
  if (std::fabs(dx) >= step) {
    lastX = x;
  } else {
    dx = 0;
  }
  if (std::fabs(dy) >= step) {
    lastY = y;
  } else {
    dy = 0;
  }
  const double x0 = ctl_.GetModalXPosition();
  const double y0 = ctl_.GetModalYPosition();
  const double maxX = ctl_.GetModalWidth() - toPixelsX(NorvCtlWindow->width());
  const double maxY = ctl_.GetModalHeight() - toPixelsY(NorvCtlWindow->height());
  dx = Larger(Smaller(dx, maxX - x0), -x0);
  dy = Larger(Smaller(dy, maxY - y0), -y0);
  ctl_.Pan(CLng(dx), CLng(dy));
  if (CLng(dx) != 0) acrossByReader = true;
  UpdateAll();
}

void NorvDoc::SelectionMouseMove(float &x, float &y) {
  const double px = NorvCtlWindow->x() + double(x);
  const double py = NorvCtlWindow->y() + double(y);
  const double left = Smaller(pressX, px);
  const double top = Smaller(pressY, py);
  SelectBox->setGeometry(CLng(left), CLng(top), CLng(Larger(pressX, px) - left),
                         CLng(Larger(pressY, py) - top));
}

void NorvDoc::PrintLayer(int16_t &layer) {
  int32_t first = 1;
  int32_t last = ctl_.NumPages();
  QPrinter printer(QPrinter::HighResolution);
  if (last >= 1) printer.setFromTo(1, last);  // (a printer refuses an empty range)
  const PrintDialogFn &dialog = printDialog_ ? printDialog_ : PrintDialogFn(showPrintDialog);
  const PrintChoice choice = dialog(this, printer, 1, last);
  if (!choice.accepted) return;
  if (choice.pageRange) {
    first = choice.fromPage;
    last = choice.toPage;
  }
  const QString saved = windowTitle();
  setWindowTitle("Printing... Please wait");
  repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // The printer is a drawing device of the control's module for the length of the job.
  ViewControl *control = ctl_.control();
  const int32_t hdc = control != nullptr ? control->registerPrinter(printer) : 0;
  int32_t printed = 0;
  PagesNotPrinted blank;
  if (hdc != 0) {
    control->adviseMessages(&blank);
    printed = ctl_.PrintLayerFromTo(hdc, layer, first, last);
    control->adviseMessages(nullptr);
    control->unregisterPrinter(hdc);
  }
  setWindowTitle(saved);
  // A job the printer refused (it could not start the document or a page: an output file that
  // cannot be written, a printer gone) printed nothing, or not all; a page the control could not
  // draw left its sheet blank while the others printed, and the message names it: either way
  // the reader is told.
  if (printed < 0) {
    QMessageBox box(QMessageBox::NoIcon, "Norvview", printFailure(blank.pages), QMessageBox::Ok,
                    this);
    box.exec();
  }
}

}  // namespace viewer
