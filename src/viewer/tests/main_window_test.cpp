// The main window built offscreen: its frame, size and menus in order with their captions, Exit
// closing it; and the name rules of the open and convert commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QRect>
#include <QScreen>
#include <QStringList>

#include "app_fixture.h"
#include "main_window.h"

namespace viewer {
namespace {

using MainWindowTest = QtAppTest;

// "name=caption" for each item of a menu, "-" for a separator.
QStringList items(const QMenu *menu) {
  QStringList list;
  for (const QAction *action : menu->actions())
    list << (action->isSeparator() ? QString("-") : action->objectName() + "=" + action->text());
  return list;
}

TEST_F(MainWindowTest, FrameSizeAndMenus) {
  NorvviewApp window;
  EXPECT_EQ(window.centralWidget(), window.mdiArea());
  EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
  // 9000 by 12600 twips: portrait, 6.25 by 8.75 inches; on a screen whose workspace is lower
  // (768 pixels at 96 dpi) as large as it holds in those proportions.
  const QScreen *screen = window.screen();
  const QSize wanted(static_cast<int>(6.25 * screen->logicalDotsPerInchX() + 0.5),
                     static_cast<int>(8.75 * screen->logicalDotsPerInchY() + 0.5));
  const QSize room = screen->availableGeometry().size();
  EXPECT_TRUE(room.width() >= window.width() && room.height() >= window.height());
  if (room.width() >= wanted.width() && room.height() >= wanted.height()) {
    EXPECT_EQ(window.size(), wanted);
  } else {
    EXPECT_TRUE(window.width() == room.width() || window.height() == room.height());
    EXPECT_NEAR(window.width(), double(window.height()) * wanted.width() / wanted.height(), 1.0);
  }

  const QList<QAction *> menus = window.menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(menus[1]->text(), "&Tools");
  EXPECT_EQ(menus[2]->text(), "&Help");
  EXPECT_EQ(items(menus[0]->menu()),
            QStringList({"menuFileOpen=&Open...", "-", "menuFileExit=E&xit"}));
  EXPECT_EQ(items(menus[1]->menu()),
            QStringList({"menuToolsConverttifftonorv=Convert Tiff to Norv"}));
  EXPECT_EQ(items(menus[2]->menu()),
            QStringList({"menuHelpContents=&Contents...", "menuHelpWhatsthis=&What's This?", "-",
                         "menuHelpAbout=&About Norvview..."}));
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
  NorvviewApp window;
  window.show();
  ASSERT_TRUE(window.isVisible());
  window.findChild<QAction *>("menuFileExit")->trigger();
  EXPECT_FALSE(window.isVisible());
}

TEST(MainWindowNames, CleanFileName) {
  const struct {
    const char *given;
    const char *cleaned;
  } cases[] = {
      {"\"/tmp/a b.tfx\"", "/tmp/a b.tfx"},  // quotes around a path
      {"  /tmp/a.tfx  ", "/tmp/a.tfx"},
      {"   ", ""},
      {"\"/tmp/a.tfx", "/tmp/a.tfx"},  // a leading quote only
      {"/tmp/a.tfx\"", "/tmp/a.tfx"},
      {"\"", ""},  // emptied by the first removal; the second finds nothing
      {"\"\"", ""},
      {"\"\"x\"\"", "\"x\""},  // each quote removed once
      {" \"a\" ", "a"},
      {"\ta.tfx", "\ta.tfx"},  // only blanks are trimmed
  };
  for (const auto &c : cases) EXPECT_EQ(cleanFileName(c.given), c.cleaned) << c.given;
}

// A new document window cascades from the last one, moved back where it would reach past the
// workspace's right or bottom edge, shrunk where the workspace is smaller, and starts again at the
// top-left corner where moving back would put it on the last one's place.
TEST(MainWindowNames, CascadePlace) {
  const struct {
    QRect last;
    QSize wanted;
    QRect placed;
  } cases[] = {
      {{}, {450, 600}, {0, 0, 450, 600}},                        // the first window
      {{0, 0, 450, 600}, {450, 600}, {25, 25, 450, 600}},        // one step on
      {{140, 50, 450, 600}, {450, 600}, {150, 75, 450, 600}},    // back from the right edge
      {{150, 200, 450, 600}, {450, 600}, {0, 0, 450, 600}},      // no room left: from the corner
      {{500, 700, 450, 600}, {450, 600}, {150, 200, 450, 600}},  // the last one moved out
      {{0, 0, 600, 800}, {700, 900}, {0, 0, 600, 800}},          // shrunk to the workspace
      {{10, 10, 300, 300}, {580, 300}, {20, 35, 580, 300}},      // wide: back to the edge only
  };
  for (const auto &c : cases) {
    const QRect placed = cascadePlace(c.last, c.wanted, QSize(600, 800), 25);
    EXPECT_EQ(placed, c.placed) << c.last.x() << "," << c.last.y() << ": " << placed.x() << ","
                                << placed.y() << " " << placed.width() << "x" << placed.height();
  }
}

TEST(MainWindowNames, ProposedOutputName) {
  const struct {
    const char *tiff;
    const char *output;
  } cases[] = {
      {"scan.tif", "scan.tfx"},
      {"/data/scan.page.tiff", "/data/scan.page.tfx"},
      {"scan", "scan.tfx"},
      {"/data/v1.2/scan", "/data/v1.2/scan.tfx"},  // a dot in a directory's name is kept
      {"/data/v1.2/scan.tif", "/data/v1.2/scan.tfx"},
      {".tif", ".tfx"},
  };
  for (const auto &c : cases) EXPECT_EQ(proposedOutputName(c.tiff), c.output) << c.tiff;
}

}  // namespace
}  // namespace viewer
