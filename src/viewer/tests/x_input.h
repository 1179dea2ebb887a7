// Keys, clicks and the keyboard focus through the X server, as a reader's keyboard and mouse give
// them: events faked with the XTEST extension on a connection of the test's own go to the window
// with the X input focus (keys) or under the pointer (clicks), and the program under test receives
// them from the server as it receives a reader's; the X input focus is the server's own answer
// (XGetInputFocus), not Qt's idea of the active window. Without an X display (Qt's offscreen
// platform) or without XTEST, ready() is false and the tests that need it skip.
#pragma once

#include <QPoint>
#include <cstdint>
#include <string_view>

struct _XDisplay;

namespace viewer {

class XInput {
 public:
  XInput();
  ~XInput();
  XInput(const XInput &) = delete;
  XInput &operator=(const XInput &) = delete;

  bool ready() const { return display_ != nullptr; }
  // A key pressed and released, named as X names it ("Next", "Escape", "Return", "o"), with
  // Control held down around it when control is true. The server has made the events when this
  // returns.
  void key(const char *name, bool control = false);
  // Each character typed (letters and digits).
  void type(std::string_view text);
  // A left click at the position on the screen.
  void click(QPoint global);
  // The pointer to the screen's bottom-right corner, off the windows under test: keys then reach
  // only the window with the focus.
  void movePointerAway();
  // The window with the X input focus (0: none, 1: the window under the pointer).
  uint64_t focus() const;
  // Where the window's top-left corner lies on the screen as the server has placed it (a window
  // manager frames and moves a window after it is mapped, and the program hears of it later).
  QPoint origin(uint64_t window) const;

 private:
  _XDisplay *display_ = nullptr;
};

}  // namespace viewer
