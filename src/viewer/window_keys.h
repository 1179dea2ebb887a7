// The keyboard following the viewer's top-level windows: a window given the keys is made the
// active one both for Qt and for the X server, and the keys go to each dialog of the main window
// as it opens and back to the window below it (the dialog still open, else the main window) as
// it closes.
#pragma once

#include <QObject>

class QWidget;

namespace viewer {

// Makes the top-level window the active one with the keys: Qt's activation request and, on an X
// display that no window manager runs, the X input focus itself (see window_keys.cpp). A window
// that is hidden or not yet mapped is left to Qt, which activates it once it is mapped.
void giveKeysTo(QWidget &window);

// While it lives, every dialog of the main window (a dialog whose parent chain leads to it) that
// the program shows or hides passes the keys on: a dialog shown takes them, and a dialog hidden
// gives them to the dialog still open below it, else to the main window. The step runs once the
// events of the show or hide are handled, so that a dialog that follows another at once takes
// the keys in turn.
class DialogKeys : public QObject {
 public:
  explicit DialogKeys(QWidget &mainWindow);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // The keys to the open dialog on top, else to the main window.
  void passKeys();

  QWidget &main_;
  bool pending_ = false;  // a passKeys step is queued
};

}  // namespace viewer
