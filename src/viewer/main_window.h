// The viewer's main window NorvviewApp: a multiple-document frame with no document of its own,
// its File, Tools and Help menus, opening documents (File menu, command line, dropped files),
// the TIFF-to-Norv conversion through a hidden control, and the name rules of these commands.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "comp_dispatch.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace viewer {

class ViewControl;

class NorvviewApp : public QMainWindow {
 public:
  explicit NorvviewApp(QWidget *parent = nullptr);
  ~NorvviewApp() override;

  QMdiArea *mdiArea() const { return mdi_; }

  // Start-up: a command line that is not empty is opened as one document name.
  void MDIForm_Load(const QString &commandLine);
  // Asks for a document and opens it.
  void OpenFile();
  // Opens one document window on fileName (cleaned by cleanFileName, and written back); a name
  // the control finds no page in gets the message "... is not a valid Norv file." (and the
  // control's reason on a second line) and leaves no window. An empty name opens nothing.
  void OpenFileByName(QString &fileName);
  // Asks for a TIFF file and an output name, converts and opens the result.
  void Tiff2Norv();
  // Steps after the dialogs: the caption while the hidden control converts tiff into out, then
  // the result opened.
  void ConvertAndOpen(const QString &tiff, const QString &out);

 protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void showEvent(QShowEvent *event) override;
  // The first exposure after a show: the frame a window manager put around the window is known
  // then (not yet when the show event comes), and the whole frame is moved onto the screen; the
  // window takes the keys.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void menuHelpContents_Click();
  void menuHelpAbout_Click();
  // The open dialog's chosen name (empty when cancelled).
  QString askFileName(const QString &filter, const QString &defaultSuffix, bool save,
                      const QString &proposal);
  // The hidden window's control that runs conversions (NorvForm's NorvCtl), made on first use.
  ViewControl *norvForm();
  // The menu bar of the active document window (its own menus), or the frame's without one.
  void showMenusOf(QMdiSubWindow *active);

  QMdiArea *mdi_;
  std::unique_ptr<ViewControl> norvForm_;
  QList<QAction *> frameMenus_;
  QMenu *menuWindows_;          // a document window's "&Windows" menu: the frame's window list
  bool fitOnExposure_ = false;  // shown, and not yet fitted with its frame
  QRect lastPlaced_;            // where the document window opened last was placed
};

// Where a window of the geometry window (its frame taking frame around it) goes so that the
// whole frame lies in area: as large as wanted where area holds it, else as large as area
// holds; moved no further than needed.
QRect fitWithin(const QRect &window, const QMargins &frame, const QRect &area);
// The size wanted where room holds it, else shrunk alike across and down (its proportions kept)
// to the largest size room holds.
QSize shrinkToFit(const QSize &wanted, const QSize &room);
// Where a new document window of size wanted goes in a workspace of size area (coordinates
// from its top-left corner) after the window opened last, at last (empty when there is none):
// step pixels right of and below it, as the platform's MDI cascades, moved back (no further
// than needed) where it would reach past the workspace's right or bottom edge, and shrunk to the
// workspace's size where it is larger. Moved back onto the last window's own place, it starts
// again at the top-left corner; so does the first window.
QRect cascadePlace(const QRect &last, const QSize &wanted, const QSize &area, int step);
// A document name as the open command takes it: trimmed of blanks (spaces), then one leading and
// one trailing double quote removed, each only when present.
QString cleanFileName(const QString &fileName);
// The conversion's proposed output name: the TIFF path without its file name's extension (a
// dot in a directory's name is kept), then ".tfx".
QString proposedOutputName(const QString &tiff);
// A file dialog filter in "text|patterns|text|patterns" form as Qt's name filters: each text
// with its patterns in parentheses, separated by blanks ("*.*" matches every name).
QStringList nameFilters(const QString &filter);
// Converts the TIFF file into a TIFF-FX file through the control's ConvertTiff2Tfx; a failure
// is shown in a message box over parent, one sentence naming both files and what went wrong.
// True when the whole document was written.
bool convertTiff(comp::Dispatch &converter, const QString &tiff, const QString &out,
                 QWidget *parent);
// The message for a name the control opens no page from: "\"<name>\" is not a valid Norv
// file.", then the control's reason on a second line when it gives one.
QString notValidMessage(const QString &fileName, const QString &reason);
// That sentence for the control's status (not 0).
QString conversionFailure(const QString &tiff, const QString &out, int32_t status);

}  // namespace viewer
