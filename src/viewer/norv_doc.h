// The document window NorvDoc: one open document in the main window's multiple-document frame.
// It arranges its toolbar, the view control's window and two scroll bars, maps the control's
// pixel geometry onto the scroll bars' 16-bit ranges, refreshes its page, zoom, layer and menu
// indicators from the control after every change, and turns zoom, rotation, panning, selection
// and print requests into calls of the control.
//
// The window reaches the control only through its dispatch interface (by member id) and the
// window its module makes to host it. The window's scale unit is the pixel, so the control's pixel
// values and the window's sizes meet without conversion; the conversions are still written out
// where the two meet.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSize>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_ids.h"
#include "control_loader.h"
#include "dispatch_calls.h"
#include "util.h"

class QActionGroup;
class QPagedPaintDevice;
class QPrinter;

namespace viewer {

// The view control as the document window calls it: its members by name, through the viewer's
// one set of typed dispatch calls (dispatch_calls.h), so a failed call (no control, a member
// the control lacks, a refused argument) reads as 0, false or "" as everywhere in the viewer.
class ControlCalls {
 public:
  // control (may be null: then every call fails) must outlive the wrapper.
  explicit ControlCalls(ViewControl *control);

  ViewControl *control() const { return control_; }
  // The control's dispatch interface (one whose members are all missing when there is none).
  comp::Dispatch &dispatch() { return dispatch_; }

  double ZoomFactor() { return ctlGetR8(dispatch_, dispid::ZoomFactor); }
  int32_t PageBreakSpace() { return ctlGetI4(dispatch_, dispid::PageBreakSpace); }
  int32_t ViewMode() { return ctlGetI4(dispatch_, dispid::ViewMode); }
  std::string FileName() { return ctlGetText(dispatch_, dispid::FileName); }
  int32_t CurrentPage() { return ctlGetI4(dispatch_, dispid::CurrentPage); }
  int32_t Layer() { return ctlGetI4(dispatch_, dispid::Layer); }
  void SetLayer(int32_t layer) { ctlPut(dispatch_, dispid::Layer, comp::Variant::i4(layer)); }
  int32_t Orientation() { return ctlGetI4(dispatch_, dispid::Orientation); }
  bool IsNorv() { return ctlGetBool(dispatch_, dispid::IsNorv); }
  int32_t NumPages() { return ctlCallI4(dispatch_, dispid::NumPages); }
  int32_t GetModalWidth() { return ctlCallI4(dispatch_, dispid::GetModalWidth); }
  int32_t GetModalHeight() { return ctlCallI4(dispatch_, dispid::GetModalHeight); }
  int32_t GetModalXPosition() { return ctlCallI4(dispatch_, dispid::GetModalXPosition); }
  int32_t GetModalYPosition() { return ctlCallI4(dispatch_, dispid::GetModalYPosition); }
  int32_t GetCurrentPageWidth() { return ctlCallI4(dispatch_, dispid::GetCurrentPageWidth); }
  int32_t GetCurrentPageHeight() { return ctlCallI4(dispatch_, dispid::GetCurrentPageHeight); }
  int32_t GetPageX() { return ctlCallI4(dispatch_, dispid::GetPageX); }
  int32_t GetPageY() { return ctlCallI4(dispatch_, dispid::GetPageY); }
  int32_t LayersOnCurrentPage() { return ctlCallI4(dispatch_, dispid::LayersOnCurrentPage); }
  int32_t GetPageForPosition(int32_t x, int32_t y);
  void SetCurrentPage(int32_t page) {
    ctlPut(dispatch_, dispid::CurrentPage, comp::Variant::i4(page));
  }
  void SetXPosition(int32_t x) { ctlCall(dispatch_, dispid::SetXPosition, {comp::Variant::i4(x)}); }
  void SetModalYPosition(int32_t y) {
    ctlCall(dispatch_, dispid::SetModalYPosition, {comp::Variant::i4(y)});
  }
  void Pan(int32_t dx, int32_t dy);
  void SetZoomAndModalPosition(double zoom, int32_t x, int32_t y);
  void SetOrientationAndPagePosition(int16_t orientation, int32_t x, int32_t y);
  int32_t PrintLayerFromTo(int32_t hdc, int32_t layer, int32_t first, int32_t last);

 private:
  ViewControl *control_;
  comp::Dispatch &dispatch_;
};

// The sizes of a document's pages as a view shows them (zoomed and turned), read from a control
// of the program's module of its own over the same file: a window's control tells only its
// current page's size, and making another page current to ask would move its view.
class PageSizes {
 public:
  // Page (from 1) of file at zoom and orientation, in device pixels; an empty size when there is
  // no module, the file gives no pages or the page is outside it.
  QSize size(const std::string &file, double zoom, int32_t orientation, int32_t page);

 private:
  std::unique_ptr<ViewControl> control_;
  std::string file_;
};

// The print dialog's answer: accepted, and whether a page range was chosen (then from/to hold
// it). The default shows Qt's print dialog on the printer; tests replace it.
struct PrintChoice {
  bool accepted = false;
  bool pageRange = false;
  int fromPage = 1;
  int toPage = 1;
};
using PrintDialogFn =
    std::function<PrintChoice(QWidget *parent, QPrinter &printer, int minPage, int maxPage)>;

class NorvDoc : public QWidget {
 public:
  // The window over control, which must outlive it; the control's window is made as a child.
  explicit NorvDoc(ViewControl &control, QWidget *parent = nullptr);
  // The window over a new control of the program's module (ControlModule::shared), which it
  // owns; NorvCtl() is null when none could be made (*error says why).
  NorvDoc(QWidget *parent, QString *error);
  ~NorvDoc() override;

  // The control, and its members as typed calls.
  ViewControl *NorvCtl() const { return ctl_.control(); }
  ControlCalls &control() { return ctl_; }

  // Layout and refresh.
  double ViewableWidth() const;
  double ViewableHeight() const;
  float ViewableWidthPix() const;
  float ViewableHeightPix() const;
  void FixSize();
  void FixNorvCtlSize();
  void FixScrollBarSize();
  void FixScrollBars();
  void FixHScrollBar();
  void FixVScrollBar();
  void UpdateAll();
  void UpdateInfo();
  void FitToWidth();
  // The page the page field names: the current page while the view starts at its top (or in
  // one-page view), else the page whose pixels fill most of the view (the earlier one of two
  // that fill as much; pages of different widths count their own width), whose top may lie below
  // the view's top in continuous view; in a view scrolled right past every page in it, the page
  // whose rows fill most of it. 0 without pages.
  int32_t ShownPage();
  // UpdateAll, then, in continuous view, a view that starts right of page (from 1; 0: the page
  // the field names) as far as to show less of it than it could (blank where the page could be)
  // is moved left until the page's right edge and the gap reach the view's right edge, and
  // refreshed again. Pages are left-aligned in a column as wide as the widest page, so a view
  // scrolled right over a wide page may show nothing of a narrow one: page commands, zooms and
  // turns bring the page they go to back into view; a view already showing it keeps its place.
  void BringPageIntoView(int32_t page = 0);
  // After the view moved up or down (the scroll bar, the paging keys, the wheel), in continuous
  // view: a place across that the reader chose (acrossByReader) stays while the page the field
  // names shows any of its pixels; when it shows none (the view was scrolled right over a wider
  // page and has come onto narrower ones), or the place across is the window's own (a zoom
  // about the view's centre), the page is brought into view as above.
  void KeepPageInView();

  // Zoom, rotation, panning, selection, printing.
  void ApplyTypedZoom();
  void CenteredZoom(double &newZoom);
  void ZoomBox(double x1, double y1, double x2, double y2);
  void RotateTo(int16_t &angle);
  void Rotate90Relative();
  void Rotate180Relative();
  void Rotate270Relative();
  void PanMouseMove(float &x, float &y);
  void SelectionMouseMove(float &x, float &y);
  void PrintLayer(int16_t &Layer);
  // What PrintLayer shows as its print dialog.
  void setPrintDialog(PrintDialogFn dialog) { printDialog_ = std::move(dialog); }

  // Window units (pixels) to device pixels and back, one rule for both axes.
  static double toPixelsX(double units) { return units; }
  static double toPixelsY(double units) { return units; }
  static double fromPixelsX(double pixels) { return pixels; }

  // Window state (start values as the window loads).
  double hScrollScale = 1.0;
  double vScrollScale = 1.0;
  int16_t scrollUpdating = 0;
  bool leftDragging = false;
  bool middleDown = false;
  bool rightDown = false;
  float lastX = 0;
  double lastY = 0;
  float pressX = 0;
  double pressY = 0;
  // The view's place across was chosen by the reader (the horizontal scroll bar, a pan across, a
  // box zoom), not by the window (a zoom about the centre, fitting the width, a turn, bringing a
  // page into view).
  bool acrossByReader = false;

  // Children.
  QToolBar *ToolBar;
  QToolButton *FirstPage;
  QToolButton *PreviousPage;
  QToolButton *NextPage;
  QToolButton *LastPage;
  QToolButton *ZoomIn;
  QToolButton *ZoomOut;
  QToolButton *RotateLeft;
  QToolButton *RotateRight;
  QToolButton *WhatsThisButton;
  QLabel *PageLabel;
  QLineEdit *PageNum;
  QLabel *NumPages;
  QLabel *ZoomLabel;
  QLineEdit *ZoomFactor;
  QComboBox *Layer;
  QAction *LayerAction;     // the layer list in the toolbar: shown or hidden through it
  QAction *LayerSeparator;  // the separator before the layer list
  QWidget *NorvCtlWindow;   // the control's window
  QScrollBar *HScroll;
  QScrollBar *VScroll;
  QFrame *SelectBox;

  // Menu items the refresh keeps in step with the control (the menus that hold them belong to
  // the window; the frame shows them while the window is active).
  QMenu *menuView;
  QMenu *menuViewMode;
  QMenu *menuViewOrientation;
  QMenu *menuViewLayer;
  QAction *menuViewContinuous;
  QAction *menuViewOnepage;
  QAction *menuViewOrientation0;
  QAction *menuViewOrientation90;
  QAction *menuViewOrientation180;
  QAction *menuViewOrientation270;
  QAction *menuViewFirstpage;
  QAction *menuViewPreviouspage;
  QAction *menuViewNextpage;
  QAction *menuViewLastpage;
  // The separators after the layer menu and before the page items.
  QAction *menuViewZoomSeparator;
  QAction *menuViewPageSeparator;
  // The item array of layers; element 0 is "Composite". Elements are added, never removed.
  std::vector<QAction *> menuViewLayerLayer;
  // The exclusive group the layer items join as they are added.
  QActionGroup *menuViewLayerGroup;

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  NorvDoc(std::unique_ptr<ViewControl> owned, QWidget *parent);
  void build();
  void buildToolBar();
  void buildViewMenu();
  // In continuous view, a view that starts right of page (from 1) as far as to show less of it
  // than it could is moved left until the page's right edge and the gap reach the view's right
  // edge, and refreshed.
  void moveOntoPage(int32_t page);

  // The page the field names (ShownPage) and the pixels of the view it fills.
  struct PageInView {
    int32_t page = 0;
    int64_t filled = 0;
  };
  PageInView pageInView();

  // A quarter turn of the view about the page the field names (Rotate90Relative ...).
  void turnView(int turn);

  // The view as the control and the window hold it, to tell whether anything moved it (width
  // and height: the part of the view the document takes, in pixels).
  struct ViewState {
    int32_t page, x, y, orientation, mode;
    double zoom;
    float width, height;
    std::string file;
    bool operator==(const ViewState &) const = default;
  };
  ViewState viewState();
  // Where the last turn put the view's top-left corner, relative to the top-left corner of the
  // page it turned about (page from 1, device pixels; it may lie outside the page or the
  // document), and the view it left. The next turn from that same view starts from this corner,
  // not from the view that the document's edges cut it to. A turn puts the corner at the corner
  // of the turned view's rectangle, whose width and height it swaps while the view keeps its own,
  // so a turn and the opposite one do not come back to where they began: the corner at each
  // orientation the turns passed (by quarter turns from 0) is kept, and a turn to one of them
  // goes back to it. At the orientation the turns began from that is the reader's view, kept as
  // the reader had it even where it showed nothing of the page; the turns from there start afresh
  // from it, as from a view the reader left turned.
  struct TurnCorner {
    int32_t page = 0;
    double x = 0, y = 0;
    ViewState after;
    struct Place {
      double x, y;
    };
    std::array<std::optional<Place>, 4> passed;
    int32_t startOrientation = 0;
    bool startAcrossByReader = false;
  };
  std::optional<TurnCorner> turned_;

  std::unique_ptr<ViewControl> owned_;  // when the window made its control
  ControlCalls ctl_;
  PrintDialogFn printDialog_;
  PageSizes pageSizes_;
};

}  // namespace viewer
