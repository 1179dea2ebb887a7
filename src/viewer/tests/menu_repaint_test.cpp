// What the screen shows after a menu or a dialog closes over the main window, on a real display:
// the window's pixels as the X server holds them are compared with a fresh painting of its
// widgets. A menu that closes while the document window's page renders (its paint handles the
// waiting events, and holds back the main window's own painting until it is over), or the
// conversion's dialogs that close before the converted document's first render, must leave no
// trace on the toolbar, over the document or anywhere else in the window.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "main_window.h"
#include "modal_watch.h"
#include "norv_doc.h"
#include "patience.h"
#include "viewer_documents.h"

namespace viewer {
namespace {

class MenuRepaintTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    if (QGuiApplication::platformName() != "xcb")
      GTEST_SKIP() << "needs a display whose window contents can be read back";
    ASSERT_TRUE(dir_.made());
    // Five pages large enough that each render polls for input while it runs.
    ASSERT_TRUE(writeTestTiff(dir_.file("pages.tif"),
                              std::vector<std::pair<uint32_t, uint32_t>>(5, {1200, 1600})));
  }

  norvtest::TempDir dir_{"viewer_menu_repaint"};
};

// Runs action (once) at the start of the next paint of the watched widget: inside the paint
// when the paint renders a page (its first poll handles the timer), after it otherwise.
class AtNextPaint final : public QObject {
 public:
  explicit AtNextPaint(QWidget *watched) { watched->installEventFilter(this); }
  void arm(std::function<void()> action) { action_ = std::move(action); }
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint && action_) QTimer::singleShot(0, this, std::move(action_));
    action_ = nullptr;
    return false;
  }

 private:
  std::function<void()> action_;
};

// The pixels where the window on the screen differs from its widgets' fresh painting, with
// their bounding box.
struct Difference {
  int pixels = 0;
  QRect box;
};
Difference screenAgainstWidgets(QWidget &window) {
  const QImage painted = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage shown =
      window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  Difference d;
  if (shown.size() != painted.size()) {
    d.pixels = -1;
    return d;
  }
  for (int y = 0; y < painted.height(); ++y)
    for (int x = 0; x < painted.width(); ++x)
      if ((painted.pixel(x, y) & 0xFFFFFF) != (shown.pixel(x, y) & 0xFFFFFF)) {
        ++d.pixels;
        d.box |= QRect(x, y, 1, 1);
      }
  return d;
}

// Waits until the window on the screen is what its widgets paint, and answers the last
// difference (no pixels once it holds). The screen may show the window's last paints late on a
// loaded machine (the X server waits for a core too); an area whose expose was lost stays stale
// for good, and the wait ends with its pixels.
Difference screenOnceSettled(QWidget &window) {
  Difference d;
  static_cast<void>(
      QTest::qWaitFor([&] { return (d = screenAgainstWidgets(window)).pixels == 0; }, kPatienceMs));
  return d;
}

std::string where(const Difference &d) {
  return std::to_string(d.pixels) + " pixels differing in x " + std::to_string(d.box.left()) + "-" +
         std::to_string(d.box.right()) + ", y " + std::to_string(d.box.top()) + "-" +
         std::to_string(d.box.bottom());
}

// Counts the X server's exposes of a window as the program takes them from the display, before
// Qt handles (or a paint in progress holds back) them.
class ServerExposes final : public QAbstractNativeEventFilter {
 public:
  explicit ServerExposes(WId window) : window_(window) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~ServerExposes() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  ServerExposes(const ServerExposes &) = delete;
  ServerExposes &operator=(const ServerExposes &) = delete;
  int count() const { return count_; }
  bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
    if (type != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) == XCB_EXPOSE &&
        static_cast<const xcb_expose_event_t *>(message)->window == window_)
      ++count_;
    return false;
  }

 private:
  WId window_;
  int count_ = 0;
};

// Handles events until a pass over the event loop finds none waiting: every posted event (a
// repaint asked for among them) and every due timer handled.
bool handleWaitingEvents() {
  return QTest::qWaitFor(
      [] { return !QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents); },
      kPatienceMs);
}

// Every item of the View menu (its submenus' items too) chosen while the menu covers the
// maximised document window's toolbar: the menu closes while the page renders, and then the
// window on the screen is what its widgets paint.
TEST_F(MenuRepaintTest, ViewItemsLeaveNoTraceOfTheMenu) {
  NorvviewApp window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
  QString name = QString::fromStdString(dir_.file("pages.tif"));
  window.OpenFileByName(name);
  ASSERT_EQ(window.mdiArea()->subWindowList().size(), 1);
  QMdiSubWindow *frame = window.mdiArea()->subWindowList().front();
  frame->showMaximized();
  auto *doc = dynamic_cast<NorvDoc *>(frame->widget());
  ASSERT_NE(doc, nullptr);
  QWidget *view = doc->findChild<QWidget *>("NorvCtl");
  ASSERT_NE(view, nullptr);
  view->setFocus();  // no text cursor blinks in the toolbar's fields
  Difference d = screenOnceSettled(window);
  ASSERT_EQ(d.pixels, 0) << "before any menu: " << where(d);

  QMenu *menu = doc->menuView;
  std::vector<QAction *> items;
  for (QAction *a : menu->actions()) {
    if (a->menu() != nullptr) {
      for (QAction *sub : a->menu()->actions())
        if (!sub->isSeparator()) items.push_back(sub);
    } else if (!a->isSeparator()) {
      items.push_back(a);
    }
  }
  ASSERT_GE(items.size(), 12u);
  AtNextPaint atPaint(view);
  const ServerExposes exposes(window.winId());
  // The display's expose of the area the menu covered arrives meanwhile (inside the page's
  // render when the menu closes there).
  const auto closeMenu = [menu, &exposes] {
    const int before = exposes.count();
    menu->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return exposes.count() > before; }, kPatienceMs))
        << "no expose of the area the menu covered";
  };
  QMenuBar *bar = window.menuBar();
  const QPoint under = bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).bottomLeft());
  for (QAction *item : items) {
    SCOPED_TRACE(item->text().toStdString());
    if (!item->isEnabled() || !item->isVisible()) continue;
    menu->popup(under);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, kPatienceMs));
    const Difference shown = screenOnceSettled(*menu);
    ASSERT_EQ(shown.pixels, 0) << "the menu on the screen: " << where(shown);
    ASSERT_TRUE(menu->geometry().intersects(
        QRect(doc->ToolBar->mapToGlobal(QPoint(0, 0)), doc->ToolBar->size())));
    atPaint.arm(closeMenu);
    item->trigger();
    // The repaint the item asked for is made (the menu closes in it), else it asked for none.
    ASSERT_TRUE(handleWaitingEvents());
    if (menu->isVisible()) closeMenu();  // the item painted nothing
    d = screenOnceSettled(window);
    EXPECT_EQ(d.pixels, 0) << where(d);
  }
}

// The conversion command from the main window: once the save dialog closes the hidden control
// converts (the program handles no event meanwhile), then the result opens and its first page
// renders while the display's exposes of the area the dialogs covered wait; after that the
// window on the screen is what its widgets paint, the converted document in it.
TEST_F(MenuRepaintTest, ConvertedDocumentShowsOnTheScreen) {
  NorvviewApp window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
  const QString scan = QString::fromStdString(dir_.file("scan.tif"));
  ASSERT_TRUE(QFile::copy(NORV_TEST_DATA "/scan_text300.tif", scan));
  const QString out = QString::fromStdString(dir_.file("scan.tfx"));
  // Each file dialog is answered as a reader answers it: once it shows on the screen, over the
  // main window.
  std::vector<QString> answers = {scan, out};
  bool dialogsShown = true;
  QPointer<QFileDialog> showing;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (dialog == nullptr || answers.empty() || dialog->windowHandle() == nullptr ||
        !dialog->windowHandle()->isExposed())
      return;
    if (dialog != showing) {
      showing = dialog;
      dialogsShown = dialogsShown && dialog->frameGeometry().intersects(window.frameGeometry());
      return;
    }
    if (screenAgainstWidgets(*dialog).pixels != 0) return;
    showing = nullptr;
    auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
    if (name == nullptr) return;
    name->setText(answers.front());
    answers.erase(answers.begin());
    QTest::keyClick(name, Qt::Key_Return);
  });
  reader.start(10);
  ModalWatch watch;  // message boxes
  window.findChild<QAction *>("menuToolsConverttifftonorv")->trigger();
  reader.stop();
  EXPECT_TRUE(dialogsShown);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(watch.messages().isEmpty()) << watch.messages().join("\n").toStdString();
  ASSERT_EQ(window.mdiArea()->subWindowList().size(), 1);
  EXPECT_EQ(window.mdiArea()->subWindowList().front()->widget()->windowTitle(), out);
  const Difference d = screenOnceSettled(window);
  EXPECT_EQ(d.pixels, 0) << where(d);
}

}  // namespace
}  // namespace viewer
