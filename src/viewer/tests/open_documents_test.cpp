// Opening documents in the main window with the real control module loaded through the
// registry: the command line opens page 1 (the window's pixels are the control's own render of
// the page), names that are no document give the message and leave no window (and the other
// windows as they were), a TIFF-FX document named .tif shows its pages, the File menu's dialog
// and dropped file lists open their files in order, and the conversion command runs its
// dialogs, converts on the hidden control and opens the result, whose window shows the converted
// scan as the control renders it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "control_ids.h"
#include "dispatch_calls.h"
#include "main_window.h"
#include "modal_watch.h"
#include "norv_doc.h"
#include "norv_doc_commands.h"
#include "patience.h"
#include "testkit_files.h"
#include "viewer_documents.h"

namespace viewer {
namespace {

class OpenDocumentsTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_TRUE(dir_.made());
    // Wider than any document window: fitting the width zooms out, as the render does.
    ASSERT_TRUE(writeTestTiff(dir_.file("wide.tif"), {{1500, 400}, {100, 100}}));
    ASSERT_TRUE(writeTestTiff(dir_.file("small.tif"), {{90, 70}}));
    ASSERT_TRUE(norvtest::writeFile(dir_.file("notes.txt"), std::string("not a document\n")));
  }

  QString file(const char *name) const { return QString::fromStdString(dir_.file(name)); }

  // The captions of the open document windows, in the frame's creation order.
  static QStringList captions(const NorvviewApp &window) {
    QStringList list;
    for (const QMdiSubWindow *w : window.mdiArea()->subWindowList())
      list << w->widget()->windowTitle();
    return list;
  }
  static NorvDoc *doc(const NorvviewApp &window, int index) {
    const QList<QMdiSubWindow *> list = window.mdiArea()->subWindowList();
    return index < list.size() ? dynamic_cast<NorvDoc *>(list[index]->widget()) : nullptr;
  }
  // The message box for a name that opens no document, with the control's reason on a second
  // line when there is one.
  static QString invalid(const QString &name, const QString &reason = {}) {
    return "Norvview|\"" + name + "\" is not a valid Norv file." +
           (reason.isEmpty() ? "" : "\n" + reason) + "|OK";
  }

  norvtest::TempDir dir_{"viewer_open"};
};

TEST_F(OpenDocumentsTest, CommandLineOpensPageOne) {
  NorvviewApp window;
  window.show();
  ModalWatch watch;
  // Quotes and blanks around the whole command line go.
  window.MDIForm_Load("  \"" + file("wide.tif") + "\" ");
  EXPECT_TRUE(watch.messages().isEmpty()) << watch.messages().join("\n").toStdString();
  ASSERT_EQ(captions(window), QStringList{file("wide.tif")});
  NorvDoc *document = doc(window, 0);
  ASSERT_NE(document, nullptr);
  ControlCalls &control = document->control();
  EXPECT_EQ(control.CurrentPage(), 1);
  const double zoom = control.ZoomFactor();
  EXPECT_LT(zoom, 1.0);  // fitted to the window's width
  QWidget *view = document->findChild<QWidget *>("NorvCtl");
  ASSERT_NE(view, nullptr);
  QCoreApplication::processEvents();  // the window's layout settles
  const QImage shot = view->grab().toImage();
  const QImage render = controlRender(*document->NorvCtl()->dispatch(), 1);
  EXPECT_EQ(render.width(), static_cast<int>(1500 * zoom));
  EXPECT_EQ(render.width(), std::min(shot.width(), render.width()));
  expectShowsRender(shot, render);
}

// Names that open no document: the message says why on its second line (nothing more for an
// empty name, which the control does not try), and no document window is left, for a directory
// too.
TEST_F(OpenDocumentsTest, NamesThatAreNoDocumentLeaveNoWindow) {
  ASSERT_TRUE(QDir().mkdir(file("folder.tif")));
  ASSERT_TRUE(norvtest::writeFile(dir_.file("empty.tfx"), std::string()));
  ASSERT_TRUE(norvtest::writeFile(dir_.file("photo.tif"), std::string("\xFF\xD8\xFF\xE0JFIF")));
  // A TIFF-FX document cut short before its first directory.
  const std::vector<uint8_t> tfx = norvtest::readFile(NORV_TEST_DATA "/two_colour_pages.tfx");
  ASSERT_GT(tfx.size(), 8u);
  const uint32_t directory = tfx[4] | tfx[5] << 8 | tfx[6] << 16 | uint32_t{tfx[7]} << 24;
  ASSERT_LT(directory, tfx.size());
  ASSERT_TRUE(norvtest::writeFile(dir_.file("cut.tfx"),
                                  std::vector<uint8_t>(tfx.begin(), tfx.begin() + directory)));
  const QString at = QString::number(directory);
  const struct {
    QString commandLine;
    QString shown;  // the name inside the message
    QString reason;
  } cases[] = {
      {file("notes.txt"), file("notes.txt"), "It is not a TIFF file."},
      {file("photo.tif"), file("photo.tif"), "It is not a TIFF file."},
      {file("missing.tfx"), file("missing.tfx"),
       "The file cannot be read: No such file or directory."},
      {file("folder.tif"), file("folder.tif"), "It is a directory, not a file."},
      {QString::fromStdString(dir_.path()), QString::fromStdString(dir_.path()),
       "It is a directory, not a file."},
      {file("empty.tfx"), file("empty.tfx"), "The file is empty."},
      {file("cut.tfx"), file("cut.tfx"),
       "The file is cut short at byte " + at + ": page 1's directory starts at byte " + at + "."},
      {"   ", "", ""},  // not empty: a window, an empty name, no pages
      {"\"", "", ""},
  };
  for (const auto &c : cases) {
    NorvviewApp window;
    window.show();
    ModalWatch watch;
    window.MDIForm_Load(c.commandLine);
    EXPECT_EQ(watch.messages(), QStringList{invalid(c.shown, c.reason)})
        << c.commandLine.toStdString();
    EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty()) << c.commandLine.toStdString();
    EXPECT_TRUE(window.isVisible());
  }
  // An empty command line opens nothing and says nothing.
  NorvviewApp window;
  ModalWatch watch;
  window.MDIForm_Load("");
  QString empty;
  window.OpenFileByName(empty);
  EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
  EXPECT_TRUE(watch.messages().isEmpty());
}

// A refused open leaves the open windows as they were: a maximised one stays maximised, the
// others keep their places and sizes, and the refused one never appears.
TEST_F(OpenDocumentsTest, RefusedOpenLeavesTheWindowsAsTheyWere) {
  NorvviewApp window;
  window.resize(900, 700);
  window.show();
  ModalWatch watch;
  for (const char *name : {"small.tif", "wide.tif"}) {
    QString path = file(name);
    window.OpenFileByName(path);
  }
  const QList<QMdiSubWindow *> frames = window.mdiArea()->subWindowList();
  ASSERT_EQ(frames.size(), 2);
  frames[0]->move(10, 20);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kPatienceMs));
  window.mdiArea()->setActiveSubWindow(frames[1]);
  frames[1]->showMaximized();
  QCoreApplication::processEvents();
  ASSERT_TRUE(frames[1]->isMaximized());
  const QRect first = frames[0]->geometry(), second = frames[1]->geometry();
  for (const auto &[refused, reason] :
       {std::pair{"notes.txt", "It is not a TIFF file."},
        std::pair{"missing.tfx", "The file cannot be read: No such file or directory."}}) {
    SCOPED_TRACE(refused);
    QString path = file(refused);
    window.OpenFileByName(path);
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.messages().last(), invalid(file(refused), reason));
    EXPECT_EQ(window.mdiArea()->subWindowList(), frames);
    EXPECT_TRUE(frames[1]->isMaximized());
    EXPECT_EQ(frames[1]->geometry(), second);
    EXPECT_EQ(frames[0]->geometry(), first);
    EXPECT_EQ(window.mdiArea()->activeSubWindow(), frames[1]);
  }
}

// A TIFF-FX document named .tif opens as the TIFF-FX document it is and shows its pages.
TEST_F(OpenDocumentsTest, TiffFxNamedTifShowsItsPages) {
  const std::string tfx = dir_.file("colour.tif");
  ASSERT_TRUE(QFile::copy(NORV_TEST_DATA "/two_colour_pages.tfx", QString::fromStdString(tfx)));
  NorvviewApp window;
  window.show();
  ModalWatch watch;
  QString name = QString::fromStdString(tfx);
  window.OpenFileByName(name);
  EXPECT_TRUE(watch.messages().isEmpty()) << watch.messages().join("\n").toStdString();
  NorvDoc *document = doc(window, 0);
  ASSERT_NE(document, nullptr);
  comp::Dispatch &ctl = *document->NorvCtl()->dispatch();
  EXPECT_TRUE(ctlGetBool(ctl, dispid::IsNorv));
  EXPECT_EQ(ctlCallI4(ctl, dispid::NumPages), 2);
  EXPECT_EQ(ctlCallI4(ctl, dispid::LayersOnCurrentPage), 3);
  // The page shows ink, not a blank page.
  const QImage render = controlRender(ctl, 1);
  ASSERT_FALSE(render.isNull());
  int dark = 0;
  for (int y = 0; y < render.height(); ++y)
    for (int x = 0; x < render.width(); ++x) dark += qGray(render.pixel(x, y)) < 128;
  EXPECT_GT(dark, 0);
}

// Where the first strip of directory index ends, as libtiff reads the file.
uint64_t stripEnd(const std::string &path, tdir_t index) {
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  uint64_t *offsets = nullptr, *counts = nullptr;
  const bool read = tiff != nullptr && TIFFSetDirectory(tiff, index) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
  const uint64_t end = read ? offsets[0] + counts[0] : 0;
  if (tiff != nullptr) TIFFClose(tiff);
  EXPECT_TRUE(read) << path;
  return end;
}

// A TIFF-FX document cut short inside its second page's data opens with both pages, the second
// shown at its own size with the words that it cannot be shown; cut inside its first page, it
// opens no window and the message says where the file ends.
TEST_F(OpenDocumentsTest, DocumentsCutShortSayWhatIsMissing) {
  const std::string whole = NORV_TEST_DATA "/two_colour_pages.tfx";
  const std::vector<uint8_t> bytes = norvtest::readFile(whole);
  const uint64_t firstEnd = stripEnd(whole, 0), secondEnd = stripEnd(whole, 1);
  ASSERT_TRUE(firstEnd > 10 && secondEnd > firstEnd && secondEnd <= bytes.size());
  ASSERT_TRUE(
      norvtest::writeFile(dir_.file("second.tfx"),
                          std::vector<uint8_t>(bytes.begin(), bytes.begin() + (secondEnd - 10))));
  ASSERT_TRUE(
      norvtest::writeFile(dir_.file("first.tfx"),
                          std::vector<uint8_t>(bytes.begin(), bytes.begin() + (firstEnd - 10))));

  NorvviewApp window;
  window.show();
  ModalWatch watch;
  QString name = file("second.tfx");
  window.OpenFileByName(name);
  EXPECT_TRUE(watch.messages().isEmpty()) << watch.messages().join("\n").toStdString();
  NorvDoc *document = doc(window, 0);
  ASSERT_NE(document, nullptr);
  ControlCalls &control = document->control();
  ASSERT_EQ(control.NumPages(), 2);
  // One page at a time, the second: as large as the first (both are 240 x 120).
  const double zoom = control.ZoomFactor();
  ctlPut(control.dispatch(), dispid::ViewMode, comp::Variant::i4(1));
  ctlPut(control.dispatch(), dispid::CurrentPage, comp::Variant::i4(2));
  document->UpdateAll();
  ASSERT_EQ(control.CurrentPage(), 2);
  EXPECT_EQ(control.GetCurrentPageWidth(), static_cast<int32_t>(240 * zoom));
  EXPECT_EQ(control.GetCurrentPageHeight(), static_cast<int32_t>(120 * zoom));
  // The page's place shows the words (in the window's text colour) and nothing else: no ink
  // of another colour, no page drawn blank.
  QWidget *view = document->NorvCtlWindow;
  QCoreApplication::processEvents();
  const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect page = QRect(0, 0, control.GetCurrentPageWidth(), control.GetCurrentPageHeight())
                         .intersected(shot.rect());
  const QRgb text = view->palette().color(QPalette::WindowText).rgb();
  int words = 0;
  for (int y = page.top(); y <= page.bottom(); ++y)
    for (int x = page.left(); x <= page.right(); ++x) words += shot.pixel(x, y) == text;
  EXPECT_GT(words, 20) << "of " << page.width() << " x " << page.height();

  name = file("first.tfx");
  window.OpenFileByName(name);
  // The page's colour layers lie past its strip: the directory's own values are what the file
  // misses first.
  ASSERT_EQ(watch.messages().size(), 1);
  EXPECT_TRUE(watch.messages()[0].startsWith(
      invalid(file("first.tfx"),
              "The file is cut short at byte " + QString::number(firstEnd - 10) + ": page 1's ")
          .chopped(3)))
      << watch.messages()[0].toStdString();
  EXPECT_EQ(window.mdiArea()->subWindowList().size(), 1);
}

TEST_F(OpenDocumentsTest, OpenFileByNameWritesTheCleanedNameBack) {
  NorvviewApp window;
  ModalWatch watch;
  QString name = " \"" + file("small.tif") + "\"";
  window.OpenFileByName(name);
  EXPECT_EQ(name, file("small.tif"));
  EXPECT_EQ(captions(window), QStringList{file("small.tif")});
}

TEST_F(OpenDocumentsTest, DroppedFilesOpenInOrder) {
  NorvviewApp window;
  window.show();
  ModalWatch watch;
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(file("small.tif")), QUrl::fromLocalFile(file("notes.txt")),
                 QUrl::fromLocalFile(file("wide.tif"))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  EXPECT_EQ(captions(window), QStringList({file("small.tif"), file("wide.tif")}));
  EXPECT_EQ(watch.messages(), QStringList{invalid(file("notes.txt"), "It is not a TIFF file.")});

  // Other data is ignored.
  QMimeData text;
  text.setText(file("small.tif"));
  QDragEnterEvent textEnter(QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &textEnter);
  EXPECT_FALSE(textEnter.isAccepted());
  QDropEvent textDrop(QPointF(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &textDrop);
  EXPECT_EQ(window.mdiArea()->subWindowList().size(), 2);
}

// Picks name in a file dialog (an empty name cancels it) and records what it proposed.
struct DialogAnswers {
  explicit DialogAnswers(std::vector<QString> given) : names(std::move(given)) {}

  std::vector<QString> names;
  QStringList seen;  // "filters|suffix|proposed name" of each dialog
  size_t next = 0;

  void operator()(QWidget *modal) {
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (dialog == nullptr) return;
    // Answered as a reader answers it: once the window system has made it the active window
    // (the main window is then inactive until the dialog closes).
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog, kPatienceMs));
    const QStringList selected = dialog->selectedFiles();
    seen << dialog->nameFilters().join(";") + "|" + dialog->defaultSuffix() + "|" +
                (selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName());
    const QString name = next < names.size() ? names[next++] : QString();
    if (name.isEmpty()) {
      dialog->reject();
      return;
    }
    // Typed into the name field, which has the focus (the dialog's own choice of a file then
    // leaves the field as it is).
    auto *field = dialog->findChild<QLineEdit *>("fileNameEdit");
    if (field == nullptr) {
      ADD_FAILURE() << "the dialog has no name field";
      dialog->reject();
      return;
    }
    field->setText(name);
    static_cast<QDialog *>(dialog)->accept();
  }
};

TEST_F(OpenDocumentsTest, OpenCommandAsksThenOpens) {
  NorvviewApp window;
  window.show();
  DialogAnswers answers({file("small.tif"), ""});
  ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
  window.findChild<QAction *>("menuFileOpen")->trigger();
  window.findChild<QAction *>("menuFileOpen")->trigger();  // cancelled: nothing opens
  EXPECT_EQ(captions(window), QStringList{file("small.tif")});
  const QString filters = "Norv (*.tfx);TIFF (*.tif *.tiff);All Files (*)|tfx|";
  EXPECT_EQ(answers.seen, QStringList({filters, filters}));
  EXPECT_TRUE(watch.messages().isEmpty());
}

TEST_F(OpenDocumentsTest, ConversionCancelledChangesNothing) {
  NorvviewApp window;
  window.show();
  const QString caption = window.windowTitle();
  const QString out = file("small.tfx");
  {
    // The input dialog cancelled.
    DialogAnswers answers({""});
    ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
    window.findChild<QAction *>("menuToolsConverttifftonorv")->trigger();
    EXPECT_EQ(answers.seen.size(), 1);
  }
  {
    // The output dialog cancelled, after proposing the input's name with ".tfx".
    DialogAnswers answers({file("small.tif"), ""});
    ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
    window.findChild<QAction *>("menuToolsConverttifftonorv")->trigger();
    EXPECT_EQ(answers.seen, QStringList({"Tiff (*.tif *.tiff);All Files (*)|tif|",
                                         "Norv (*.tfx);All Files (*)|tfx|small.tfx"}));
  }
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
  EXPECT_EQ(window.windowTitle(), caption);
}

TEST_F(OpenDocumentsTest, ConversionOpensTheResult) {
  // The conversion member must be wired in the control module.
  std::unique_ptr<ViewControl> probe = newControl();
  ASSERT_NE(probe, nullptr);
  const comp::Variant args[] = {comp::Variant::bstr(dir_.file("none.tif")),
                                comp::Variant::bstr(dir_.file("none.tfx"))};
  if (probe->invoke(dispid::ConvertTiff2Tfx, comp::kMethod, args, nullptr) == comp::E_NOTIMPL)
    GTEST_SKIP() << "the control module does not convert yet (ConvertTiff2Tfx: E_NOTIMPL)";

  // A scanned text page (a bilevel G4 TIFF).
  const QString scan = file("scan_text300.tif");
  ASSERT_TRUE(QFile::copy(NORV_TEST_DATA "/scan_text300.tif", scan));
  NorvviewApp window;
  window.show();
  window.setWindowTitle("Norvview");
  DialogAnswers answers({scan, file("scan_text300.tfx")});
  ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
  window.findChild<QAction *>("menuToolsConverttifftonorv")->trigger();
  EXPECT_EQ(answers.seen.size(), 2);
  EXPECT_TRUE(answers.seen.last().endsWith("|scan_text300.tfx"))
      << answers.seen.last().toStdString();
  EXPECT_TRUE(watch.messages().isEmpty()) << watch.messages().join("\n").toStdString();
  const QString out = file("scan_text300.tfx");
  ASSERT_TRUE(QFileInfo::exists(out));
  EXPECT_EQ(captions(window), QStringList{out});
  EXPECT_EQ(window.windowTitle(), "Norvview");  // the caption is back after converting
  NorvDoc *document = doc(window, 0);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->control().NumPages(), 1);
  EXPECT_TRUE(document->control().IsNorv());

  // The window shows the converted page as the control renders it: the part of the render
  // the view holds, pixel for pixel, with text on it, up to the page's last row and column.
  QWidget *view = document->findChild<QWidget *>("NorvCtl");
  ASSERT_NE(view, nullptr);
  QCoreApplication::processEvents();  // the window's layout settles
  const QImage shot = view->grab().toImage();
  const QImage render = controlRender(*document->NorvCtl()->dispatch(), 1);
  ASSERT_FALSE(render.isNull());
  const double zoom = document->control().ZoomFactor();
  ASSERT_GT(zoom, 0.0);
  // The scan is 801 x 401 pixels.
  EXPECT_EQ(render.width(), static_cast<int>(801 * zoom));
  EXPECT_EQ(render.height(), static_cast<int>(401 * zoom));
  const QImage visible = render.copy(0, 0, std::min(render.width(), shot.width()),
                                     std::min(render.height(), shot.height()));
  ASSERT_GT(visible.width(), 100);
  ASSERT_GT(visible.height(), 100);
  int dark = 0;
  for (int y = 0; y < visible.height(); ++y)
    for (int x = 0; x < visible.width(); ++x) dark += qGray(visible.pixel(x, y)) < 128;
  EXPECT_GT(dark, 100);
  EXPECT_LT(dark, visible.width() * visible.height() / 2);
  expectShowsRender(shot, visible);
}

// A conversion that fails says so in one sentence naming both files and the reason, and opens
// nothing: here the output's directory does not exist.
TEST_F(OpenDocumentsTest, FailedConversionShowsWhyAndOpensNothing) {
  std::unique_ptr<ViewControl> probe = newControl();
  ASSERT_NE(probe, nullptr);
  const QString scan = file("scan_text300.tif");
  ASSERT_TRUE(QFile::copy(NORV_TEST_DATA "/scan_text300.tif", scan));
  const QString out = file("none/scan_text300.tfx");
  NorvviewApp window;
  window.show();
  DialogAnswers answers({scan, out});
  ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
  window.findChild<QAction *>("menuToolsConverttifftonorv")->trigger();
  EXPECT_EQ(watch.messages(),
            QStringList{"Norvview|Could not convert \"" + scan + "\" to \"" + out +
                        "\": " + QString::fromLocal8Bit(std::strerror(ENOENT)) + ".|OK"});
  EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
}

// The number of pixels where the window's picture at a document window's place differs from the
// document window's own picture (its contents, inside the frame's rounded title bar): 0 when it
// is in front of every other document window.
int hiddenPixels(NorvviewApp &window, QMdiSubWindow *frame) {
  QCoreApplication::processEvents();
  const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage own = frame->widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = frame->widget()->mapTo(&window, QPoint(0, 0));
  int differing = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x)
      differing += shot.pixel(at.x() + x, at.y() + y) != own.pixel(x, y);
  return differing;
}

NorvDocCommands *commandsOf(QMdiSubWindow *frame) {
  return dynamic_cast<NorvDocCommands *>(
      frame->widget()->findChild<QObject *>("NorvDocCommands", Qt::FindDirectChildrenOnly));
}

// The main window made active by the window system again (after a dialog, or at start), and the
// focus events of that activation handled.
void waitUntilActive(NorvviewApp &window) {
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kPatienceMs));
  QCoreApplication::processEvents();
}

// The document window frame is the active one with the keys: it is the frame's active window, in
// front of the others, ticked in the Windows menu, its menus are shown and its view has the
// keyboard focus, so that Page Down (sent to whatever has the focus) scrolls it and no other.
void expectActiveWithTheKeys(NorvviewApp &window, QMdiSubWindow *frame) {
  const QList<QMdiSubWindow *> frames = window.mdiArea()->subWindowList();
  EXPECT_EQ(window.mdiArea()->activeSubWindow(), frame);
  EXPECT_EQ(hiddenPixels(window, frame), 0);
  auto *list = window.findChild<QMenu *>("menuWindows");
  ASSERT_NE(list, nullptr);
  emit list->aboutToShow();
  ASSERT_EQ(list->actions().size(), frames.size());
  for (qsizetype i = 0; i < frames.size(); ++i)
    EXPECT_EQ(list->actions()[i]->isChecked(), frames[i] == frame) << i;
  EXPECT_EQ(window.menuBar()->actions().value(0)->menu(), commandsOf(frame)->menuFile);
  const NorvDoc &doc = commandsOf(frame)->doc();
  EXPECT_EQ(QApplication::focusWidget(), doc.NorvCtlWindow);
  std::vector<int> scrolled;
  for (QMdiSubWindow *f : frames) scrolled.push_back(commandsOf(f)->doc().VScroll->value());
  QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_PageDown);
  for (qsizetype i = 0; i < frames.size(); ++i) {
    const int now = commandsOf(frames[i])->doc().VScroll->value();
    if (frames[i] == frame)
      EXPECT_GT(now, scrolled[i]) << "the new document did not scroll";
    else
      EXPECT_EQ(now, scrolled[i]) << "document " << i << " scrolled";
  }
}

// A document opened while another is open (from the command line, the File menu, the same file
// again, a drop or the conversion command; the other one maximised or not) becomes the active
// document window with the keys. The dialogs are answered once they are the active window, as a
// reader answers them, and the checks are made once the main window is active again: the
// activation must not give the keys, and so the front, back to the document that had them.
TEST_F(OpenDocumentsTest, NewDocumentComesToTheFront) {
  ASSERT_TRUE(writeTestTiff(dir_.file("tall.tif"), {{60, 900}}));
  ASSERT_TRUE(QFile::copy(file("tall.tif"), file("other.tif")));
  const auto fileMenu = [this](NorvviewApp &, NorvDocCommands &c) {
    DialogAnswers answers({file("other.tif")});
    ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
    c.menuFileOpen->trigger();
  };
  const struct {
    const char *way;
    bool maximised;  // the first document
    std::function<void(NorvviewApp &, NorvDocCommands &)> open;
    QString opened;
  } cases[] = {
      {"command line", false,
       [this](NorvviewApp &w, NorvDocCommands &) { w.MDIForm_Load(file("other.tif")); },
       file("other.tif")},
      {"File menu", true, fileMenu, file("other.tif")},
      {"File menu", false, fileMenu, file("other.tif")},
      {"same file again", true,
       [this](NorvviewApp &, NorvDocCommands &c) {
         DialogAnswers answers({file("tall.tif")});
         ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
         c.menuFileOpen->trigger();
       },
       file("tall.tif")},
      {"drop", true,
       [this](NorvviewApp &w, NorvDocCommands &) {
         QMimeData files;
         files.setUrls({QUrl::fromLocalFile(file("other.tif"))});
         QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton,
                               Qt::NoModifier);
         QCoreApplication::sendEvent(&w, &enter);
         QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(&w, &drop);
       },
       file("other.tif")},
      {"conversion", false,
       [this](NorvviewApp &, NorvDocCommands &c) {
         DialogAnswers answers({file("other.tif"), file("other.tfx")});
         ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
         c.menuToolsConverttifftonorv->trigger();
       },
       file("other.tfx")},
  };
  for (const auto &c : cases) {
    const bool maximised = c.maximised;
    SCOPED_TRACE(testing::Message() << c.way << (maximised ? ", maximised" : ""));
    QFile::remove(file("other.tfx"));  // the conversion's output is new each time
    NorvviewApp window;
    window.show();
    waitUntilActive(window);
    QString first = file("tall.tif");
    window.OpenFileByName(first);
    const QList<QMdiSubWindow *> before = window.mdiArea()->subWindowList();
    ASSERT_EQ(before.size(), 1);
    if (maximised) before[0]->showMaximized();
    NorvDocCommands *commands = commandsOf(before[0]);
    ASSERT_NE(commands, nullptr);
    // The reader works in the first document: its view has the keyboard.
    commands->doc().NorvCtlWindow->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    c.open(window, *commands);
    waitUntilActive(window);
    const QList<QMdiSubWindow *> after = window.mdiArea()->subWindowList();
    ASSERT_EQ(after.size(), 2);
    QMdiSubWindow *added = after[1];
    EXPECT_EQ(added->widget()->windowTitle(), c.opened);
    EXPECT_EQ(added->isMaximized(), maximised);
    EXPECT_NE(hiddenPixels(window, before[0]), 0);
    expectActiveWithTheKeys(window, added);
  }
}

// A document opened into an empty viewer (from the command line as the program starts, before
// the window system has made the main window active) has the keys once the main window is active.
TEST_F(OpenDocumentsTest, FirstDocumentHasTheKeys) {
  ASSERT_TRUE(writeTestTiff(dir_.file("tall.tif"), {{60, 900}}));
  NorvviewApp window;
  window.show();
  window.MDIForm_Load(file("tall.tif"));
  waitUntilActive(window);
  const QList<QMdiSubWindow *> frames = window.mdiArea()->subWindowList();
  ASSERT_EQ(frames.size(), 1);
  expectActiveWithTheKeys(window, frames[0]);
}

// The program started with a document, its main window becomes the active one with the view
// holding the keys though nothing else makes it so (without a window manager nothing does): the
// window's shortcuts work at once, Ctrl+O opening the open dialog; and again once that dialog is
// closed, without a click in between.
TEST_F(OpenDocumentsTest, ShortcutsWorkAtStartAndAfterADialog) {
  ASSERT_TRUE(writeTestTiff(dir_.file("tall.tif"), {{60, 900}}));
  NorvviewApp window;
  window.show();
  window.MDIForm_Load(file("tall.tif"));
  const QList<QMdiSubWindow *> frames = window.mdiArea()->subWindowList();
  ASSERT_EQ(frames.size(), 1);
  QWidget *view = commandsOf(frames[0])->doc().NorvCtlWindow;
  DialogAnswers answers({"", ""});  // each open dialog cancelled
  ModalWatch watch([&answers](QWidget *modal) { answers(modal); });
  for (qsizetype round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, kPatienceMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), view);
    QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(answers.seen.size(), round);
  }
}

// New document windows lie whole inside the frame's area (their title bars and close buttons in
// reach), each away from the place of the one opened before it, in a main window of its start
// size (whose area has room for no cascade of them) and in one as large as the screen: four of
// them.
TEST_F(OpenDocumentsTest, NewWindowsOpenInsideTheWorkspace) {
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "as large as the screen" : "start size");
    NorvviewApp window;
    if (large) window.setGeometry(window.screen()->availableGeometry());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
    QPoint last(-1, -1);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      QString name = file("wide.tif");
      window.OpenFileByName(name);
      QCoreApplication::processEvents();
      const QRect workspace(QPoint(0, 0), window.mdiArea()->viewport()->size());
      QMdiSubWindow *frame = window.mdiArea()->subWindowList().last();
      EXPECT_TRUE(workspace.contains(frame->geometry()))
          << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height()
          << " in " << workspace.width() << "x" << workspace.height();
      EXPECT_NE(frame->pos(), last);
      last = frame->pos();
      EXPECT_EQ(hiddenPixels(window, frame), 0);
    }
  }
}

// The main window's frame is kept on the screen's available area: as large as wanted where the
// area holds it, else as large as the area holds, moved no further than needed (its first size
// shrunk in its own proportions to the area); and a new document window is wide enough for its
// toolbar's controls (none behind its extension button) where the frame allows.
TEST_F(OpenDocumentsTest, WindowsFitTheScreenAndShowTheirToolbars) {
  const struct {
    QRect window;
    QMargins frame;
    QRect area;
    QRect fitted;
  } cases[] = {
      {{10, 20, 600, 840}, {}, {0, 0, 1600, 1000}, {10, 20, 600, 840}},
      {{0, 0, 600, 840}, {}, {0, 0, 1024, 740}, {0, 0, 600, 740}},
      {{0, 0, 600, 840}, {4, 30, 4, 4}, {0, 0, 1024, 768}, {4, 30, 600, 734}},
      {{900, 500, 600, 840}, {}, {0, 0, 1024, 768}, {424, 0, 600, 768}},
      {{-50, 10, 2000, 300}, {}, {100, 0, 1024, 768}, {100, 10, 1024, 300}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(fitWithin(c.window, c.frame, c.area), c.fitted)
        << c.fitted.x() << "," << c.fitted.y();
  // The first size shrinks alike across and down where the workspace is lower or narrower.
  const struct {
    QSize wanted, room, shrunk;
  } sizes[] = {
      {{600, 840}, {1600, 1000}, {600, 840}},  // room for it
      {{600, 840}, {600, 840}, {600, 840}},    // just room for it
      {{600, 840}, {1024, 768}, {548, 768}},   // lower
      {{600, 840}, {1024, 738}, {527, 738}},   // lower still, by a title bar
      {{600, 840}, {300, 1000}, {300, 420}},   // narrower
      {{600, 840}, {1, 1}, {1, 1}},
  };
  for (const auto &c : sizes)
    EXPECT_EQ(shrinkToFit(c.wanted, c.room), c.shrunk) << c.room.width() << "x" << c.room.height();

  NorvviewApp window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
  // A window manager frames the window after it is mapped and moves it when asked: the frame,
  // with its title bar and borders, ends on the screen's available area.
  const QRect area = window.screen()->availableGeometry();
  EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window.frameGeometry()); }, kPatienceMs))
      << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
      << window.frameGeometry().width() << "x" << window.frameGeometry().height();
  QString name = file("wide.tif");
  window.OpenFileByName(name);
  NorvDoc *document = doc(window, 0);
  ASSERT_NE(document, nullptr);
  QCoreApplication::processEvents();
  // A frame narrower than the toolbar (on an 800 x 600 screen) leaves its last controls behind
  // its extension button.
  const QMargins edges = window.mdiArea()->subWindowList().front()->contentsMargins();
  if (document->ToolBar->sizeHint().width() + edges.left() + edges.right() >
      window.mdiArea()->viewport()->width())
    return;
  // The last control of the toolbar shows in the window's picture as it draws itself.
  QToolButton *last = document->WhatsThisButton;
  ASSERT_TRUE(last->isVisible());
  const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage own = last->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = last->mapTo(&window, QPoint(0, 0));
  EXPECT_EQ(shot.copy(QRect(at, own.size())), own);
}

TEST(ConversionFailureTest, EachStatusGivesOneSentence) {
  struct Case {
    int32_t status;
    const char *reason;
  };
  for (const Case &c :
       {Case{12000 + EACCES, std::strerror(EACCES)}, Case{2000, "the scan could not be read"},
        Case{2001, "the converted file could not be written (is the disk full?)"},
        Case{-1, "the encoder stopped with status -1"}}) {
    EXPECT_EQ(conversionFailure("a.tif", "b.tfx", c.status),
              QString("Could not convert \"a.tif\" to \"b.tfx\": ") + c.reason + ".");
  }
}

}  // namespace
}  // namespace viewer
