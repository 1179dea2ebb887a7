// The keys where a reader expects them, driven through the X server as a reader's keyboard and
// mouse drive the viewer (keys and clicks faked with XTEST, the X input focus asked of the
// server), with the pointer off the windows so that keys reach only the window with the focus:
// every dialog of the viewer (open, print, export, convert, options, about, message boxes),
// closed by Escape, by its Cancel or OK button or by its choice, gives the keys back to the
// window below it, so that Page Down scrolls the document and Ctrl+O opens the open dialog again;
// a dialog that follows another at once takes the keys; and a page, zoom or layer chosen in the
// toolbar gives the keys back to the view.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <string>

#include "control_fixture.h"
#include "main_window.h"
#include "norv_doc.h"
#include "norv_doc_commands.h"
#include "patience.h"
#include "viewer_documents.h"
#include "x_click.h"
#include "x_input.h"

namespace viewer {
namespace {

// Answers each modal dialog as a reader does once the dialog has the X input focus: the answer
// (given the dialog and how many dialogs were answered before it) sends keys or clicks through
// the X server. A dialog that does not get the focus within the tests' patience, or stays open as
// long after its answer, fails the test and is closed, so that the test goes on.
class XDialogs {
 public:
  using Answer = std::function<void(XInput &x, QWidget *dialog, int answered)>;
  XDialogs(XInput &x, Answer answer) : x_(x), answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }
  int answered() const { return answered_; }

 private:
  void poll() {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (modal != waiting_) {
      waiting_ = modal;
      answered_now_ = false;
      since_.start();
    }
    // The reader answers a dialog that shows with the keys (its events of being shown, placed
    // and activated handled, so that a click finds its buttons where they are).
    if (!answered_now_ && x_.focus() == modal->winId() && modal->windowHandle()->isExposed() &&
        QApplication::activeWindow() == modal) {
      answered_now_ = true;
      since_.start();
      // Answered from a call of its own rather than from this timer's: an answer waits for its
      // click to arrive, and a dialog that click opens (whose loop runs inside the wait) is then
      // answered by this timer too, which Qt does not run again while it is running.
      QTimer::singleShot(0, &answers_, [this, dialog = QPointer<QWidget>(modal), n = answered_++] {
        if (dialog != nullptr) answer_(x_, dialog, n);
      });
    } else if (since_.elapsed() > kPatienceMs) {
      ADD_FAILURE() << "the dialog \"" << modal->windowTitle().toStdString() << "\" "
                    << (answered_now_ ? "stayed open after its answer" : "did not get the keys")
                    << " (dialog " << answered_ << ")";
      answered_ += answered_now_ ? 0 : 1;
      waiting_ = nullptr;
      modal->close();
    }
  }

  XInput &x_;
  Answer answer_;
  QTimer timer_;
  QObject answers_;  // the answers to come end with the watch
  // The dialog on top, watched since since_ (a later dialog may take a closed one's address),
  // and whether it has been answered.
  QPointer<QWidget> waiting_;
  bool answered_now_ = false;
  QElapsedTimer since_;
  int answered_ = 0;
};

// A click in the middle of the dialog's button of that name (its text without the "&").
void clickButton(XInput &x, QWidget *dialog, const QString &text) {
  for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
    if (b->isVisible() && b->text().remove('&') == text) {
      EXPECT_TRUE(clickWidget(x, b, b->rect().center()));
      return;
    }
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  dialog->close();
}

NorvDocCommands *activeCommands(const NorvviewApp &window) {
  QMdiSubWindow *frame = window.mdiArea()->activeSubWindow();
  if (frame == nullptr || frame->widget() == nullptr) return nullptr;
  return dynamic_cast<NorvDocCommands *>(
      frame->widget()->findChild<QObject *>("NorvDocCommands", Qt::FindDirectChildrenOnly));
}

class XKeysTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    if (!x_.ready()) GTEST_SKIP() << "no X display with the XTEST extension";
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(writeTestTiff(dir_.file("tall.tif"), {{60, 900}, {60, 900}, {60, 900}}));
    ASSERT_TRUE(writeTestTiff(dir_.file("other.tif"), {{60, 900}}));
    ASSERT_TRUE(QFile::copy(NORV_TEST_DATA "/two_colour_pages.tfx", file("other.tfx")));
    ASSERT_TRUE(norvtest::writeFile(dir_.file("notes.tfx"), std::string("not a document\n")));
  }

  QString file(const char *name) const { return QString::fromStdString(dir_.file(name)); }

  // The main window shown with the document, its view clicked as a reader starts reading, and
  // the pointer moved off the windows.
  void startReading(NorvviewApp &window, const QString &document) {
    window.show();
    window.MDIForm_Load(document);
    ASSERT_TRUE(QTest::qWaitFor([&] { return x_.focus() == window.winId(); }, kPatienceMs))
        << "the main window did not get the keys at start";
    NorvDocCommands *commands = activeCommands(window);
    ASSERT_NE(commands, nullptr);
    QWidget *view = commands->doc().NorvCtlWindow;
    ASSERT_TRUE(clickWidget(x_, view, view->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }, kPatienceMs));
    x_.movePointerAway();
  }

  // The document's view has the keys: its window has the X input focus, and Page Down through
  // the server scrolls it further down (or turns to the next page in One Page view).
  void expectPageDownPages(NorvDoc &doc) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == doc.NorvCtlWindow; },
                                kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return x_.focus() == doc.window()->winId(); }, kPatienceMs))
        << "X input focus 0x" << std::hex << x_.focus() << ", the view's window 0x"
        << doc.window()->winId();
    const int scrolled = doc.VScroll->value();
    const int32_t page = doc.control().CurrentPage();
    x_.key("Next");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return doc.VScroll->value() > scrolled || doc.control().CurrentPage() > page; },
        kPatienceMs))
        << "Page Down did not page the document";
  }

  // The keys are back with the main window and its active document's view: the X input focus is
  // the main window's, Page Down through the server scrolls the view (or turns its page), and
  // Ctrl+O opens the open dialog, which Escape closes, after which the keys are back again.
  void expectKeysWithTheView(NorvviewApp &window) {
    x_.movePointerAway();
    EXPECT_TRUE(QTest::qWaitFor([&] { return x_.focus() == window.winId(); }, kPatienceMs))
        << "X input focus 0x" << std::hex << x_.focus() << ", main window 0x" << window.winId();
    NorvDocCommands *commands = activeCommands(window);
    ASSERT_NE(commands, nullptr);
    expectPageDownPages(commands->doc());
    XDialogs dialogs(x_, [](XInput &x, QWidget *, int) { x.key("Escape"); });
    x_.key("o", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.answered() == 1; }, kPatienceMs))
        << "Ctrl+O opened no dialog";
    EXPECT_TRUE(QTest::qWaitFor([&] { return x_.focus() == window.winId(); }, kPatienceMs))
        << "no keys after the second dialog";
  }

  XInput x_;
  norvtest::TempDir dir_{"viewer_keys"};
};

// Each dialog of the viewer, opened by its shortcut or its menu item and answered through the X
// server: the keys come back to the window below it.
TEST_F(XKeysTest, EveryDialogGivesTheKeysBack) {
  using Open = std::function<void(XInput &, NorvDocCommands &)>;
  const Open print = [](XInput &x, NorvDocCommands &) { x.key("p", true); };
  const Open open = [](XInput &x, NorvDocCommands &) { x.key("o", true); };
  const auto item = [](QAction *NorvDocCommands::*action) {
    return [action](XInput &, NorvDocCommands &c) { (c.*action)->trigger(); };
  };
  const auto escape = [](XInput &x, QWidget *, int) { x.key("Escape"); };
  const auto button = [](const char *text) {
    return [text](XInput &x, QWidget *dialog, int) { clickButton(x, dialog, text); };
  };
  // A file dialog's choice (the name typed, Return pressed); later dialogs are closed by Escape.
  const auto choose = [this](const char *name) {
    return [this, name](XInput &x, QWidget *dialog, int answered) {
      if (answered == 0) {
        // Typed into the name field, which has the focus.
        auto *field = dialog->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(field, nullptr);
        field->setText(file(name));
      }
      x.key(answered == 0 ? "Return" : "Escape");
    };
  };
  const struct {
    const char *name;
    Open open;
    XDialogs::Answer answer;
    int dialogs;  // the dialogs the reader answers, in turn
  } cases[] = {
      {"print, Escape", print, escape, 1},
      {"print, Cancel", print, button("Cancel"), 1},
      {"open, Escape", open, escape, 1},
      {"open, Cancel", open, button("Cancel"), 1},
      {"open a document", open, choose("other.tfx"), 1},
      // The open dialog, then the message that the file is no document.
      {"open a file that is no document", open, choose("notes.tfx"), 2},
      // The input dialog, then the output dialog that follows it at once.
      {"convert, the output cancelled", item(&NorvDocCommands::menuToolsConverttifftonorv),
       choose("other.tif"), 2},
      {"export, Cancel", item(&NorvDocCommands::menuFileSavepageasbmp), button("Cancel"), 1},
      // A page that is no number: the message over the export dialog gives the keys back to the
      // export dialog, then Escape closes that.
      {"export, a message over it", item(&NorvDocCommands::menuFileSavepageasbmp),
       [](XInput &x, QWidget *dialog, int answered) {
         if (answered == 0) {
           auto *page = dialog->findChild<QLineEdit *>("Page");
           ASSERT_NE(page, nullptr);
           page->setText("abc");
           clickButton(x, dialog, "Save to .bmp");
         } else {
           x.key("Escape");
         }
       },
       3},
      {"options, Escape", item(&NorvDocCommands::menuToolsOptions), escape, 1},
      {"options, Cancel", item(&NorvDocCommands::menuToolsOptions), button("Cancel"), 1},
      {"about, OK", item(&NorvDocCommands::menuHelpAbout), button("OK"), 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NorvviewApp window;
    startReading(window, file("tall.tif"));
    if (HasFatalFailure()) return;
    {
      XDialogs dialogs(x_, c.answer);
      c.open(x_, *activeCommands(window));
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return dialogs.answered() == c.dialogs && QApplication::activeModalWidget() == nullptr;
          },
          kPatienceMs))
          << dialogs.answered() << " dialogs answered";
    }
    expectKeysWithTheView(window);
  }
}

// A page, zoom or layer chosen in the toolbar is applied and the keys go back to the view: Page
// Down through the X server then pages the document, and the choice stays.
TEST_F(XKeysTest, ToolbarChoicesGiveTheKeysToTheView) {
  using Choose = std::function<void(XInput &, NorvDoc &)>;
  // The field clicked, its text replaced with the typed one, and Enter pressed.
  const auto typeInto = [](QLineEdit *NorvDoc::*field, const char *text) {
    return [field, text](XInput &x, NorvDoc &doc) {
      QLineEdit *edit = doc.*field;
      ASSERT_TRUE(edit->isVisible());
      ASSERT_TRUE(clickWidget(x, edit, edit->rect().center()));
      ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, kPatienceMs));
      x.key("a", true);
      x.type(text);
      x.key("Return");
    };
  };
  // The layer list opened with a click, and "Layer 1" picked in it with a click.
  const Choose layerOne = [](XInput &x, NorvDoc &doc) {
    QComboBox *list = doc.Layer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kPatienceMs));
    ASSERT_GE(list->count(), 2);
    ASSERT_TRUE(clickWidget(x, list, list->rect().center()));
    QAbstractItemView *items = list->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->isVisible(); }, kPatienceMs));
    // The list ignores a release that comes within a double click's time of its opening: the
    // pause is the least time that must pass (more on a loaded machine does no harm), not a
    // wait for something to happen.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QRect row = items->visualRect(list->model()->index(1, 0));
    ASSERT_TRUE(clickWidget(x, items->viewport(), row.center()));
  };
  const struct {
    const char *name;
    const char *document;
    bool onePage;
    Choose choose;
    std::function<bool(NorvDoc &)> applied;  // the choice made, and kept after Page Down
  } cases[] = {
      {"page field", "tall.tif", false, typeInto(&NorvDoc::PageNum, "2"),
       [](NorvDoc &doc) { return doc.control().CurrentPage() >= 2; }},
      {"zoom field", "tall.tif", false, typeInto(&NorvDoc::ZoomFactor, "200"),
       [](NorvDoc &doc) { return doc.control().ZoomFactor() == 2.0; }},
      {"layer list, one page", NORV_TEST_DATA "/two_colour_pages.tfx", true, layerOne,
       [](NorvDoc &doc) { return doc.control().Layer() == 1; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NorvviewApp window;
    // Wide enough for the whole toolbar.
    window.setGeometry(window.screen()->availableGeometry());
    const QString document = c.document[0] == '/' ? QString(c.document) : file(c.document);
    startReading(window, document);
    if (HasFatalFailure()) return;
    NorvDocCommands *commands = activeCommands(window);
    NorvDoc &doc = commands->doc();
    if (c.onePage) doc.menuViewOnepage->trigger();
    c.choose(x_, doc);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.applied(doc); }, kPatienceMs));
    x_.movePointerAway();
    expectPageDownPages(doc);
    EXPECT_TRUE(c.applied(doc));
  }
}

}  // namespace
}  // namespace viewer
