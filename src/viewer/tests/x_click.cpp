// A click through the X server on a widget, as a reader's mouse gives it, with the waits that make
// it land on a loaded machine. The server sends a click to the window under the pointer at the
// place the server knows, while the widget's position on the screen is Qt's idea of it: the click
// is made only once the widget is shown, its window is mapped and exposed, the server has that
// window where Qt believes it is (a window manager frames and moves a window after it is mapped,
// and Qt hears of it later), and the server's window under the point is the widget's (no other
// window over it). The click is then followed until the widget has received its press, so that
// what the test waits for next (the focus moved, a list opened) follows a delivered click.
#include "x_click.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <string>

#include "patience.h"

namespace viewer {
namespace {

// Watches the mouse presses the program's widgets receive (a press soon after another at the same
// place comes as a double click): how many reached the watched widget, and which widget the last
// one reached.
class ReceivedPresses final : public QObject {
 public:
  explicit ReceivedPresses(QWidget *watched) : watched_(watched) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ReceivedPresses() override { QCoreApplication::instance()->removeEventFilter(this); }
  ReceivedPresses(const ReceivedPresses &) = delete;
  ReceivedPresses &operator=(const ReceivedPresses &) = delete;
  int count() const { return count_; }
  const QWidget *last() const { return last_; }
  bool eventFilter(QObject *receiver, QEvent *event) override {
    const bool press =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (press && receiver->isWidgetType()) {
      last_ = static_cast<QWidget *>(receiver);
      count_ += receiver == watched_ ? 1 : 0;
    }
    return false;
  }

 private:
  const QObject *watched_;
  QPointer<QWidget> last_;
  int count_ = 0;
};

// The widget's object name, else its class.
std::string widgetName(const QWidget *widget) {
  if (widget == nullptr) return "none";
  const QString name = widget->objectName();
  return name.isEmpty() ? widget->metaObject()->className() : name.toStdString();
}

// What keeps a click at the global point from reaching the widget (see the file comment), or
// nothing when the click lands there.
std::string obstacle(const XInput &x, QWidget *widget, QPoint global) {
  QWidget *window = widget->window();
  const QWindow *handle = window->windowHandle();
  if (!widget->isVisible()) return "it is hidden";
  if (handle == nullptr || !handle->isExposed()) return "its window is not exposed";
  const QPoint server = x.origin(window->winId()), qt = window->mapToGlobal(QPoint(0, 0));
  if (server != qt) {
    return "its window is at " + std::to_string(server.x()) + "," + std::to_string(server.y()) +
           " on the server, at " + std::to_string(qt.x()) + "," + std::to_string(qt.y()) +
           " for Qt";
  }
  const QWidget *there = QApplication::widgetAt(global);
  if (there == widget) return {};
  return "the widget there is " + widgetName(there);
}

}  // namespace

::testing::AssertionResult clickWidget(XInput &x, QWidget *widget, QPoint at) {
  const QPointer<QWidget> target(widget);
  // Layouts and moves already asked for are done before the widget's place is read.
  std::string why;
  const auto ready = [&] {
    QCoreApplication::sendPostedEvents();
    why = target ? obstacle(x, widget, widget->mapToGlobal(at)) : "it is gone";
    return why.empty();
  };
  if (!QTest::qWaitFor(ready, kPatienceMs)) {
    return ::testing::AssertionFailure()
           << "no click could reach the widget " << widgetName(target) << ": " << why;
  }
  ReceivedPresses presses(widget);
  x.click(widget->mapToGlobal(at));
  if (!QTest::qWaitFor([&] { return presses.count() > 0; }, kPatienceMs)) {
    return ::testing::AssertionFailure()
           << "the click did not reach the widget " << widgetName(target)
           << "; the last press reached " << widgetName(presses.last());
  }
  return ::testing::AssertionSuccess();
}

}  // namespace viewer
