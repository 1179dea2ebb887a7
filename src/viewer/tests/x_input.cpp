// Keys, clicks and the X input focus through the X server (see x_input.h).
#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

namespace viewer {
namespace {

// The key's code on the server's keyboard (0 when it has none).
unsigned keyCode(Display *display, const char *name) {
  // An unknown name gives NoSymbol, and a symbol missing from the keyboard map gives code 0: both
  // come back as 0, which pressKey then skips.
  const KeySym symbol = XStringToKeysym(name);
  return symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
}

void pressKey(Display *display, unsigned code, bool down) {
  if (code != 0) XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
}

}  // namespace

XInput::XInput() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  int event = 0, error = 0, major = 0, minor = 0;
  // Without XTEST the connection is closed and display_ stays null, so ready() is false.
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return;
  }
  display_ = display;
}

XInput::~XInput() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void XInput::key(const char *name, bool control) {
  const unsigned code = keyCode(display_, name);
  const unsigned ctrl = control ? keyCode(display_, "Control_L") : 0;
  // Control goes down before the key and up after it, so the server sees the key while Control is
  // held; with control false, ctrl is 0 and nothing is sent.
  pressKey(display_, ctrl, true);
  pressKey(display_, code, true);
  pressKey(display_, code, false);
  pressKey(display_, ctrl, false);
  // XSync waits until the server has handled every request, so the events exist when this returns.
  XSync(display_, False);
}

void XInput::type(std::string_view text) {
  // X names letters and digits by the character itself ("a", "2"), so each one-character string is
  // its key's name.
  for (const char c : text) key(std::string(1, c).c_str());
}

void XInput::click(QPoint global) {
  // Screen -1 moves the pointer on the screen it is on.
  XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XInput::movePointerAway() {
  const Screen *screen = DefaultScreenOfDisplay(display_);
  XTestFakeMotionEvent(display_, -1, screen->width - 1, screen->height - 1, CurrentTime);
  XSync(display_, False);
}

uint64_t XInput::focus() const {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(display_, &window, &revert);
  return window;
}

QPoint XInput::origin(uint64_t window) const {
  int x = 0, y = 0;
  Window child = 0;
  // The window's own 0,0 translated into root coordinates is its top-left corner on the screen.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return QPoint(x, y);
}

}  // namespace viewer
