// The keyboard following the viewer's top-level windows (see window_keys.h).
//
// Qt asks the X server for the focus with the time of the last event it received. When a dialog
// closes, the server lets the focus fall back to the root window at its current time, later than
// that event: Qt's next request for the main window (or for a dialog that follows at once) is
// older than the focus change and the server ignores it. Without a window manager nothing else
// moves the focus, so the keys reach only what lies under the pointer and no shortcut works. The
// focus is therefore also set here, at the server's current time, when no window manager runs (a
// window manager gives the focus itself, and its requests are left alone), and only while the
// focus rests on nothing, on the root window or on a window of this program: another program's
// window keeps it. A window that is not mapped, or gone, is left as it is; an error of the
// request comes back here and is dropped, never to Qt's event queue.
#include "window_keys.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace viewer {
namespace {

// An xcb reply or error, given back with free().
struct FreeXcb {
  void operator()(void *block) const { std::free(block); }
};
template <typename T>
using XcbBlock = std::unique_ptr<T, FreeXcb>;

// A reply of a request that has one (null when the request failed; its error is dropped).
template <typename Reply, typename Cookie>
XcbBlock<Reply> reply(xcb_connection_t *connection, Cookie cookie,
                      Reply *(*wait)(xcb_connection_t *, Cookie, xcb_generic_error_t **)) {
  xcb_generic_error_t *error = nullptr;
  XcbBlock<Reply> answer(wait(connection, cookie, &error));
  const XcbBlock<xcb_generic_error_t> dropped(error);
  return answer;
}

// True when the focus rests on nothing, on the root window or on a window of this program.
bool focusIsFree(xcb_window_t focus, xcb_window_t root) {
  if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == root) return true;
  const QWindowList windows = QGuiApplication::allWindows();
  return std::any_of(windows.begin(), windows.end(), [focus](const QWindow *w) {
    return w->handle() != nullptr && w->winId() == focus;
  });
}

// Sets the X input focus to the mapped top-level window at the server's current time when no
// window manager runs and the focus is free (see the file comment).
void setInputFocus(xcb_connection_t *connection, xcb_window_t window) {
  const auto state = reply(connection, xcb_get_window_attributes(connection, window),
                           xcb_get_window_attributes_reply);
  const auto geometry =
      reply(connection, xcb_get_geometry(connection, window), xcb_get_geometry_reply);
  if (state == nullptr || geometry == nullptr || state->map_state != XCB_MAP_STATE_VIEWABLE) return;
  // A window manager holds the root window's substructure redirection.
  const auto root = reply(connection, xcb_get_window_attributes(connection, geometry->root),
                          xcb_get_window_attributes_reply);
  if (root == nullptr || (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0)
    return;
  const auto focus = reply(connection, xcb_get_input_focus(connection), xcb_get_input_focus_reply);
  if (focus == nullptr || !focusIsFree(focus->focus, geometry->root)) return;
  const XcbBlock<xcb_generic_error_t> failed(xcb_request_check(
      connection,
      xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME)));
}

// True when the dialog's parent chain leads to the window.
bool leadsTo(const QWidget *dialog, const QWidget &window) {
  for (const QWidget *w = dialog->parentWidget(); w != nullptr; w = w->parentWidget())
    if (w == &window) return true;
  return false;
}

}  // namespace

void giveKeysTo(QWidget &window) {
  window.activateWindow();
  const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr || window.windowHandle() == nullptr ||
      !window.isVisible())
    return;
  setInputFocus(x11->connection(), static_cast<xcb_window_t>(window.winId()));
}

DialogKeys::DialogKeys(QWidget &mainWindow) : QObject(&mainWindow), main_(mainWindow) {
  qApp->installEventFilter(this);
}

bool DialogKeys::eventFilter(QObject *watched, QEvent *event) {
  // The program's own showing and hiding, not a window system's (a dialog minimised).
  if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && !event->spontaneous() &&
      !pending_) {
    const auto *dialog = qobject_cast<const QDialog *>(watched);
    if (dialog != nullptr && dialog->isWindow() && leadsTo(dialog, main_)) {
      pending_ = true;
      QMetaObject::invokeMethod(
          this, [this] { passKeys(); }, Qt::QueuedConnection);
    }
  }
  return QObject::eventFilter(watched, event);
}

void DialogKeys::passKeys() {
  pending_ = false;
  if (!main_.isVisible()) return;
  QWidget *modal = QApplication::activeModalWidget();
  giveKeysTo(modal != nullptr ? *modal : main_);
}

}  // namespace viewer
