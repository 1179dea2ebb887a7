// The options dialog and the page export dialog over a loaded view control: fields filled from
// the control, edits reaching it only through Apply or OK, the colour dialog, Ctrl+Tab; the
// export's refusals, its default name and a written bitmap equal to the control's own at the
// chosen page, zoom and layer; whole labels in any font and the controls' help texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "control_ids.h"
#include "dialog_support.h"
#include "dispatch_calls.h"
#include "modal_watch.h"
#include "options_dialog.h"
#include "page_export_dialog.h"
#include "testkit_files.h"
#include "viewer_documents.h"

namespace viewer {
namespace {

using comp::Variant;

class DialogTest : public ControlTest {
 protected:
  // A document window over a new control showing path.
  std::unique_ptr<TestDocument> open(const std::string &path) {
    // newControl can give null, and open then returns null too, so each caller checks the result
    // with ASSERT_NE before using it.
    std::unique_ptr<ViewControl> control = newControl();
    if (control == nullptr) return nullptr;
    // The file name goes to the control's dispatch interface before the control is handed to the
    // TestDocument, so the window wraps a control that already shows path.
    ctlPut(*control->dispatch(), dispid::FileName, Variant::bstr(path));
    return std::make_unique<TestDocument>(std::move(control));
  }
  // The two-page TIFF-FX document of the test data.
  std::unique_ptr<TestDocument> openNorv() {
    return open(std::string(NORV_TEST_DATA) + "/two_colour_pages.tfx");
  }
  // A plain TIFF of two RGB pages, 40 x 30 and 24 x 16, in the test's directory.
  std::unique_ptr<TestDocument> openTiff(const std::string &name = "scan.tif") {
    const std::string path = dir_.file(name);
    // EXPECT rather than ASSERT because this helper returns a value; a failed write is recorded
    // and the open still goes ahead on whatever the path holds.
    EXPECT_TRUE(writeTestTiff(path, {{40, 30}, {24, 16}}));
    return open(path);
  }

  // Every file a test writes (input TIFFs, exported and reference bitmaps) goes under this
  // directory, named through dir_.file.
  norvtest::TempDir dir_{"viewer_dialogs"};
};

// Looks a child up by object name and records a failure naming it when it is absent; the pointer
// is returned either way.
template <class T>
T *child(const QWidget &parent, const char *name) {
  T *found = parent.findChild<T *>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Reads an integer property of the document's control by its dispatch id.
int32_t getI4(TestDocument &doc, int32_t id) {
  return ctlGetI4(doc.control(), id);
}

// ---- Options

struct OptionsValues {
  // In order: ExtraPageCacheSize, FullPageCacheThreshold, PageBreakSpace and BackColor, the four
  // properties the options dialog edits.
  int32_t extra, full, gap, back;
};

// A snapshot of the control's four option properties, taken so a later snapshot can be compared
// with expectSame.
OptionsValues optionsOf(TestDocument &doc) {
  return {getI4(doc, dispid::ExtraPageCacheSize), getI4(doc, dispid::FullPageCacheThreshold),
          getI4(doc, dispid::PageBreakSpace), getI4(doc, dispid::BackColor)};
}

void expectSame(const OptionsValues &a, const OptionsValues &b) {
  EXPECT_EQ(a.extra, b.extra);
  EXPECT_EQ(a.full, b.full);
  EXPECT_EQ(a.gap, b.gap);
  EXPECT_EQ(a.back, b.back);
}

TEST_F(DialogTest, OptionsShowTheControlsValuesAndOkWithoutEditsChangesNothing) {
  auto doc = openTiff();
  ASSERT_NE(doc, nullptr);
  // Distinct values (7, 3, 12) make it plain that each field is filled from its own property.
  ctlPut(doc->control(), dispid::ExtraPageCacheSize, Variant::i4(7));
  ctlPut(doc->control(), dispid::FullPageCacheThreshold, Variant::i4(3));
  ctlPut(doc->control(), dispid::PageBreakSpace, Variant::i4(12));
  const OptionsValues before = optionsOf(*doc);

  Options options;
  options.Init(*doc);
  EXPECT_EQ(options.windowTitle(), "Options");
  EXPECT_EQ(child<QLineEdit>(options, "ExtraPageCache")->text(), "7");
  EXPECT_EQ(child<QLineEdit>(options, "FullPageCache")->text(), "3");
  EXPECT_EQ(child<QLineEdit>(options, "PageBreakSpace")->text(), "12");
  auto *apply = child<QPushButton>(options, "cmdApply");
  // Apply starts disabled and is enabled only by an edit, as the later tests check.
  EXPECT_FALSE(apply->isEnabled());

  // exec blocks in its own event loop; the zero-delay timer clicks OK from inside that loop, once
  // exec has started.
  QTimer::singleShot(0, child<QPushButton>(options, "cmdOK"), &QPushButton::click);
  EXPECT_EQ(options.exec(), QDialog::Accepted);
  expectSame(optionsOf(*doc), before);
  // With no colour picked, the window's colour stays at (10, 20, 30), the same value the colour
  // dialog offers in the colour test.
  EXPECT_EQ(doc->colour, QColor(10, 20, 30));
}

// Each field's text as the control receives it: its leading number, rounded, saturated; the
// control keeps no negative size or gap.
TEST_F(DialogTest, OptionsFieldsReachTheControlOnApply) {
  struct Case {
    const char *field;
    const char *text;
    int32_t dispid;
    int32_t expected;
  };
  // The expected values show how text becomes a number: only the leading number counts, and halves
  // go to the even neighbour (12.5 gives 12, 13.5 gives 14). Text with no number gives 0, 1e30
  // saturates at 2147483647, and -5 is held at 0.
  const Case cases[] = {
      {"ExtraPageCache", "25", dispid::ExtraPageCacheSize, 25},
      {"ExtraPageCache", " 12.5 MB", dispid::ExtraPageCacheSize, 12},
      {"FullPageCache", "13.5", dispid::FullPageCacheThreshold, 14},
      {"FullPageCache", "no number", dispid::FullPageCacheThreshold, 0},
      {"PageBreakSpace", "40px", dispid::PageBreakSpace, 40},
      {"PageBreakSpace", "1e30", dispid::PageBreakSpace, 2147483647},
      {"PageBreakSpace", "-5", dispid::PageBreakSpace, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
    auto doc = openTiff();
    ASSERT_NE(doc, nullptr);
    // A preset of 9 that no case expects makes it clear whether the field's value reached the
    // control or not.
    ctlPut(doc->control(), c.dispid, Variant::i4(9));
    Options options;
    options.Init(*doc);
    auto *apply = child<QPushButton>(options, "cmdApply");
    child<QLineEdit>(options, c.field)->setText(c.text);
    EXPECT_TRUE(apply->isEnabled());
    // Typing only enables Apply; the property keeps 9 until the click.
    EXPECT_EQ(getI4(*doc, c.dispid), 9) << "nothing reaches the control before Apply";
    apply->click();
    // A successful Apply disables the button again until the next edit.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(getI4(*doc, c.dispid), c.expected);
  }
}

// An edit applied before Cancel stays on the control (gap 30), and an edit made after it (cache
// 99) is dropped, so the cache keeps its 4.
TEST_F(DialogTest, OptionsCancelKeepsWhatWasAppliedAndDropsTheRest) {
  auto doc = openTiff();
  ASSERT_NE(doc, nullptr);
  ctlPut(doc->control(), dispid::PageBreakSpace, Variant::i4(8));
  ctlPut(doc->control(), dispid::ExtraPageCacheSize, Variant::i4(4));
  Options options;
  options.Init(*doc);
  child<QLineEdit>(options, "PageBreakSpace")->setText("30");
  child<QPushButton>(options, "cmdApply")->click();
  child<QLineEdit>(options, "ExtraPageCache")->setText("99");
  QTimer::singleShot(0, child<QPushButton>(options, "cmdCancel"), &QPushButton::click);
  EXPECT_EQ(options.exec(), QDialog::Rejected);
  EXPECT_EQ(getI4(*doc, dispid::PageBreakSpace), 30);
  EXPECT_EQ(getI4(*doc, dispid::ExtraPageCacheSize), 4);
}

TEST_F(DialogTest, OptionsColourComesFromTheColourDialog) {
  auto doc = openTiff();
  ASSERT_NE(doc, nullptr);
  const OptionsValues before = optionsOf(*doc);
  Options options;
  options.Init(*doc);
  auto *apply = child<QPushButton>(options, "cmdApply");
  auto *colourButton = child<QPushButton>(options, "AppBgColor");
  // The colour button lives on the Format tab and is disabled while that tab is not the current
  // one.
  EXPECT_FALSE(colourButton->isEnabled()) << "on the second tab";
  child<QTabBar>(options, "tbsOptions")->setCurrentIndex(1);
  ASSERT_TRUE(colourButton->isEnabled());

  {  // Cancel in the colour dialog: nothing changes.
    QColor offered;
    int answered = 0;
    // ModalWatch hands each modal widget that opens to this callback. Counting the calls proves
    // that exactly one dialog came up per click.
    ModalWatch cancel([&](QWidget *modal) {
      ++answered;
      auto *dialog = qobject_cast<QColorDialog *>(modal);
      ASSERT_NE(dialog, nullptr);
      offered = dialog->currentColor();
      dialog->reject();
    });
    colourButton->click();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(offered, QColor(10, 20, 30)) << "the dialog starts at the window's colour";
    // Cancelling the colour dialog counts as no edit, so Apply stays disabled.
    EXPECT_FALSE(apply->isEnabled());
  }
  {
    int answered = 0;
    ModalWatch pick([&](QWidget *modal) {
      ++answered;
      auto *dialog = qobject_cast<QColorDialog *>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
      dialog->accept();
    });
    colourButton->click();
    EXPECT_EQ(answered, 1);
  }
  EXPECT_TRUE(apply->isEnabled());
  // A picked colour is only pending: none of the control's values and not the window's colour
  // change before Apply or OK.
  expectSame(optionsOf(*doc), before);  // not yet applied
  EXPECT_EQ(doc->colour, QColor(10, 20, 30));

  QTimer::singleShot(0, child<QPushButton>(options, "cmdOK"), &QPushButton::click);
  EXPECT_EQ(options.exec(), QDialog::Accepted);
  // The control keeps the colour with red in the low byte: 0x12 | 0x34 << 8 | 0x56 << 16 =
  // 0x563412.
  EXPECT_EQ(getI4(*doc, dispid::BackColor), 0x563412);
  EXPECT_EQ(doc->colour, QColor(0x12, 0x34, 0x56));
  // OK sends the fields too, but the gap was never edited and so keeps its first value.
  EXPECT_EQ(getI4(*doc, dispid::PageBreakSpace), before.gap);
}

TEST_F(DialogTest, OptionsCtrlTabCyclesTheTabs) {
  auto doc = openTiff();
  ASSERT_NE(doc, nullptr);
  Options options;
  options.Init(*doc);
  // Shown so that visibility can be checked and key clicks are delivered the way they are on
  // screen.
  options.show();
  auto *tabs = child<QTabBar>(options, "tbsOptions");
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "Caching");
  EXPECT_EQ(tabs->tabText(1), "Format");
  auto *caching = child<QWidget>(options, "picOptions0");
  auto *format = child<QWidget>(options, "picOptions1");
  auto *extra = child<QLineEdit>(options, "ExtraPageCache");

  struct Step {
    Qt::KeyboardModifiers modifiers;
    int tab;
  };
  // Ctrl+Tab steps forward and wraps from the last tab back to the first. With Shift or Alt added
  // the tab does not change, so the sequence expects 1, 0, 0, 0, 1.
  const Step steps[] = {{Qt::ControlModifier, 1},
                        {Qt::ControlModifier, 0},  // the last tab wraps to the first
                        {Qt::ControlModifier | Qt::ShiftModifier, 0},
                        {Qt::AltModifier | Qt::ControlModifier, 0},
                        {Qt::ControlModifier, 1}};
  // Only the current tab's panel is both visible and enabled; the other is hidden and disabled,
  // which keeps its fields out of tab focus.
  EXPECT_TRUE(caching->isVisible() && caching->isEnabled());
  EXPECT_FALSE(format->isVisible() || format->isEnabled());
  for (const Step &step : steps) {
    // Keys go to whatever has the focus; the dialog sees them first.
    QWidget *target = tabs->currentIndex() == 0 ? static_cast<QWidget *>(extra) : &options;
    // Tab with the step's modifiers, sent to the widget that holds the focus.
    QTest::keyClick(target, Qt::Key_Tab, step.modifiers);
    EXPECT_EQ(tabs->currentIndex(), step.tab);
    EXPECT_EQ(caching->isVisible(), step.tab == 0);
    EXPECT_EQ(caching->isEnabled(), step.tab == 0);
    EXPECT_EQ(format->isVisible(), step.tab == 1);
    EXPECT_EQ(format->isEnabled(), step.tab == 1);
  }
}

// ---- Page export

std::vector<uint8_t> fileBytes(const std::string &path) {
  return norvtest::readFile(path);
}

// In fonts of several sizes every label of the options dialog shows its whole text (the twips
// layout cut "(MB)" off), no control of a panel covers another, and the dialog holds its
// panels and buttons.
TEST_F(DialogTest, OptionsLabelsShowTheirWholeText) {
  // Fonts are set application-wide for each size, so the original font is kept here and restored
  // after the loop.
  const QFont saved = QApplication::font();
  for (const int pixels : {11, 12, 16}) {
    SCOPED_TRACE(pixels);
    QFont font("DejaVu Sans");
    font.setPixelSize(pixels);
    QApplication::setFont(font);
    Options options;
    const QList<QLabel *> labels = options.findChildren<QLabel *>();
    // Each option field has one label, so four labels are expected.
    ASSERT_EQ(labels.size(), 4);
    for (const QLabel *label : labels)
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    for (int i = 0; i < 2; ++i) {
      // The two tab panels are picOptions0 and picOptions1, and each must lie inside the dialog.
      auto *panel = child<QWidget>(options, QString("picOptions%1").arg(i).toLatin1().constData());
      EXPECT_TRUE(options.rect().contains(panel->geometry()));
      // Only a panel's direct children are compared, pairwise, so a widget is never tested against
      // its own parts.
      const QList<QWidget *> parts = panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
      for (qsizetype a = 0; a < parts.size(); ++a) {
        for (qsizetype b = a + 1; b < parts.size(); ++b)
          EXPECT_FALSE(parts[a]->geometry().intersects(parts[b]->geometry()))
              << parts[a]->objectName().toStdString() << " / "
              << parts[b]->objectName().toStdString();
      }
    }
    for (const QPushButton *button : options.findChildren<QPushButton *>())
      EXPECT_TRUE(options.rect().contains(button->geometry())) << button->text().toStdString();
  }
  QApplication::setFont(saved);
}

// Every control of both dialogs has a help text for What's This: the texts the dialogs give as
// tooltips, labels or captions.
TEST_F(DialogTest, DialogControlsHaveHelpTexts) {
  // Neither dialog is given Init, because help texts have to be present from construction on.
  Options options;
  BmpOptions bmp;
  const std::pair<QWidget *, const char *> controls[] = {
      {child<QWidget>(options, "ExtraPageCache"), "Extra Page Cache Size (MB)"},
      {child<QWidget>(options, "FullPageCache"), "Full-page Cache Threshold (MB)"},
      {child<QWidget>(options, "PageBreakSpace"), "Pixels Between Pages"},
      {child<QWidget>(options, "AppBgColor"), "Background Color"},
      {child<QWidget>(options, "cmdOK"), "OK"},
      {child<QWidget>(options, "cmdCancel"), "Cancel"},
      {child<QWidget>(options, "cmdApply"), "Apply"},
      {child<QWidget>(bmp, "Page"), "Page to be Saved"},
      {child<QWidget>(bmp, "Zoom"), "Zoom to be Saved at"},
      {child<QWidget>(bmp, "Layer"), "View Individual MRC Layers"},
      {child<QWidget>(bmp, "SaveButton"), "Save to .bmp"},
      {child<QWidget>(bmp, "CancelButton"), "Exit Dialog Without Saving"},
      {child<QWidget>(bmp, "helpButton"), "Show Help"}};
  for (const auto &[widget, text] : controls)
    EXPECT_EQ(widget->whatsThis(), text) << widget->objectName().toStdString();
  // Tabs are not widgets, so their help texts are read from the tab bar by index.
  auto *tabs = child<QTabBar>(options, "tbsOptions");
  EXPECT_EQ(tabs->tabWhatsThis(0), "Caching Options");
  EXPECT_EQ(tabs->tabWhatsThis(1), "Set Options for Group 2");
}

bool fileExists(const std::string &path) {
  return std::filesystem::exists(path);
}

TEST_F(DialogTest, ExportInitFromTheDocumentWindow) {
  auto doc = openNorv();
  ASSERT_NE(doc, nullptr);
  comp::Dispatch &ctl = doc->control();
  // The layer checks below only make sense for the TIFF-FX document, which the control reports as
  // IsNorv.
  ASSERT_TRUE(ctlGetBool(ctl, dispid::IsNorv));
  ctlPut(ctl, dispid::CurrentPage, Variant::i4(2));
  ctlPut(ctl, dispid::ZoomFactor, Variant::r8(0.25));
  // Layer counts are counted from 1 here; the layer list adds Composite at index 0, so its size is
  // layers + 1.
  const int32_t layers = ctlCallI4(ctl, dispid::LayersOnPage, {Variant::i4(2)});
  ASSERT_GE(layers, 2);
  // The dialog takes its starting layer from the window's layerIndex, and the combo box must come
  // up at index 2.
  doc->layerIndex = 2;

  BmpOptions dialog;
  dialog.Init(*doc);
  EXPECT_EQ(dialog.windowTitle(), "Save Page as .bmp");
  EXPECT_EQ(child<QLineEdit>(dialog, "Page")->text(), "2");
  // A zoom factor of 0.25 is shown as a percentage, "25%".
  EXPECT_EQ(child<QLineEdit>(dialog, "Zoom")->text(), "25%");
  auto *layer = child<QComboBox>(dialog, "Layer");
  EXPECT_FALSE(layer->isHidden());
  ASSERT_EQ(layer->count(), layers + 1);
  EXPECT_EQ(layer->itemText(0), "Composite");
  EXPECT_EQ(layer->itemText(layers), QString("Layer %1").arg(layers));
  EXPECT_EQ(layer->currentIndex(), 2);

  // Another page with as many layers keeps the list and its selection; a page out of range or
  // no number leaves it as it is.
  for (const char *text : {"1", "9", "x", "0"}) {
    // Editing the page field makes the layer list follow the page. Page 1 is expected to have as
    // many layers as page 2, while 9, x and 0 name no page, so count and selection must stay
    // unchanged in every case.
    child<QLineEdit>(dialog, "Page")->setText(text);
    EXPECT_EQ(layer->count(), layers + 1) << text;
    EXPECT_EQ(layer->currentIndex(), 2) << text;
  }

  auto tiff = openTiff();
  ASSERT_NE(tiff, nullptr);
  // Zoom is shown as a percentage with up to two decimals and no trailing zeros: 1.0 gives "100%",
  // 0.3333 gives "33.33%".
  for (const auto &[zoom, text] : {std::pair{1.0, "100%"}, std::pair{0.3333, "33.33%"}}) {
    ctlPut(tiff->control(), dispid::ZoomFactor, Variant::r8(zoom));
    BmpOptions plain;
    plain.Init(*tiff);
    // A plain TIFF has no layers, so the layer list is hidden.
    EXPECT_TRUE(child<QComboBox>(plain, "Layer")->isHidden());
    EXPECT_EQ(child<QLineEdit>(plain, "Zoom")->text().toStdString(), text);
  }
}

TEST_F(DialogTest, ExportRefusesFieldsOutOfRange) {
  struct Case {
    const char *page;
    const char *zoom;
    const char *message;  // null: accepted
  };
  // The TIFF has two pages, hence the range [1, 2]. A number too large for an int still gets the
  // range message, not the number one. Accepted inputs may carry blanks, a fraction (2.4) or no
  // percent sign.
  const Case cases[] = {
      {"abc", "50%", "Page must be a number!"},
      {"", "50%", "Page must be a number!"},
      {"0", "50%", "Page must be in range [1, 2]"},
      {"3", "50%", "Page must be in range [1, 2]"},
      {"99999999999", "50%", "Page must be in range [1, 2]"},
      {"2", "0.5%", "Zoom must be a percentage between 1% and 100%."},
      {"2", "101%", "Zoom must be a percentage between 1% and 100%."},
      {"2", "half", "Zoom must be a percentage between 1% and 100%."},
      {"2", "100%", nullptr},
      {"1", "1%", nullptr},
      {" 2.4 ", "50", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.page) + " / " + c.zoom);
    auto doc = openTiff();
    ASSERT_NE(doc, nullptr);
    const std::string out = dir_.file("out.bmp");
    // Any file left by the previous case is removed, so fileExists reflects this case alone.
    std::remove(out.c_str());
    // The window's save call answers with savePath instead of showing a file dialog, as the
    // saveCalls checks further down rely on.
    doc->savePath = QString::fromStdString(out);
    BmpOptions dialog;
    dialog.Init(*doc);
    dialog.show();
    child<QLineEdit>(dialog, "Page")->setText(c.page);
    child<QLineEdit>(dialog, "Zoom")->setText(c.zoom);
    ModalWatch messages;  // message boxes recorded and closed with OK
    child<QPushButton>(dialog, "SaveButton")->click();
    if (c.message != nullptr) {
      // Each message recorded as title|text|button.
      EXPECT_EQ(messages.messages(), QStringList{QString("Norvview|") + c.message + "|OK"});
      EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
      EXPECT_EQ(child<QLineEdit>(dialog, "Page")->text(), c.page);
      // A refused field stops before the save dialog is asked for, so no save call is recorded.
      EXPECT_TRUE(doc->saveCalls.isEmpty());
      EXPECT_FALSE(fileExists(out));
    } else {
      EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join("\n").toStdString();
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(fileExists(out));
    }
  }
}

// An export the control fails (a file it cannot create, in a folder that does not exist) is told
// in a message naming the page, the file and why; nothing is written. It was silent, as if
// saved. Each kind of failure gives its reason.
TEST_F(DialogTest, FailedExportIsTold) {
  auto doc = openTiff();
  ASSERT_NE(doc, nullptr);
  // The folder named "missing" is never made, so the control cannot create the file.
  const std::string out = dir_.file("missing/out.bmp");
  doc->savePath = QString::fromStdString(out);
  BmpOptions dialog;
  dialog.Init(*doc);
  dialog.show();
  child<QLineEdit>(dialog, "Page")->setText("2");
  ModalWatch messages;
  child<QPushButton>(dialog, "SaveButton")->click();
  EXPECT_EQ(messages.messages(),
            QStringList{QString::fromStdString("Norvview|Page 2 could not be saved to " + out +
                                               ": the file could not be created.|OK")});
  EXPECT_FALSE(fileExists(out));
  // Unlike a refused field, a failed export still closes the dialog once the message has been
  // given.
  EXPECT_FALSE(dialog.isVisible());
  // exportFailure chooses the reason by status: -1 means the file could not be created, 12000 plus
  // an errno gives that errno's system text, and any other status is reported as a page that
  // cannot be drawn, with its number.
  const struct {
    int32_t status;
    QString reason;
  } cases[] = {{-1, "the file could not be created"},
               {12000 + ENOSPC, QString::fromLocal8Bit(std::strerror(ENOSPC))},
               {1, "the page cannot be drawn (status 1)"},
               {11, "the page cannot be drawn (status 11)"}};
  for (const auto &c : cases)
    EXPECT_EQ(exportFailure(3, "/tmp/p.bmp", c.status),
              "Page 3 could not be saved to /tmp/p.bmp: " + c.reason + ".");
}

// The written bitmap is the control's own at the chosen page, zoom and layer.
TEST_F(DialogTest, ExportWritesTheControlsBitmap) {
  auto doc = openNorv();
  ASSERT_NE(doc, nullptr);
  comp::Dispatch &ctl = doc->control();
  const std::string out = dir_.file("chosen.bmp");
  doc->savePath = QString::fromStdString(out);
  doc->layerIndex = 0;

  struct Case {
    const char *page, *zoom;
    int32_t layer;
    double zoomValue;
  };
  // " 50 %" shows that blanks around the number and before the sign are accepted; layer 0 is the
  // composite.
  const Case cases[] = {{"2", "50%", 2, 0.5}, {"1", " 50 %", 0, 0.5}, {"1", "100%", 3, 1.0}};
  std::vector<std::vector<uint8_t>> written;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.zoom);
    BmpOptions dialog;
    dialog.Init(*doc);
    child<QLineEdit>(dialog, "Page")->setText(c.page);
    child<QLineEdit>(dialog, "Zoom")->setText(c.zoom);
    child<QComboBox>(dialog, "Layer")->setCurrentIndex(c.layer);
    // Each save repaints the window exactly once.
    const int repaints = doc->repaints;
    child<QPushButton>(dialog, "SaveButton")->click();
    EXPECT_EQ(doc->repaints, repaints + 1);
    const std::string expected = dir_.file("expected.bmp");
    // The reference bitmap comes straight from the control's SavePageAsBmp with the same page,
    // layer and zoom; the dialog's output must match it byte for byte.
    ctlCall(ctl, dispid::SavePageAsBmp,
            {Variant::bstr(expected), Variant::i4(std::stoi(c.page)), Variant::i4(c.layer),
             Variant::r8(c.zoomValue)});
    const std::vector<uint8_t> bytes = fileBytes(out);
    // 54 bytes is the BMP file header (14) plus the info header (40); a picture must follow, and
    // the file must begin with 'B'.
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes, fileBytes(expected));
    written.push_back(bytes);
    std::remove(out.c_str());
  }
  // Each case gives its own picture: the choices reach the control.
  EXPECT_NE(written[0], written[1]);
  EXPECT_NE(written[1], written[2]);
  // Each save call is recorded as filter|suffix|default name. The first case's default is the
  // document's name with _page2.bmp, from its chosen page 2, placed in the document's folder.
  EXPECT_TRUE(doc->saveCalls.size() == 3 &&
              doc->saveCalls[0] == "Windows Bitmap (*.bmp)|bmp|" +
                                       QString::fromStdString(std::string(NORV_TEST_DATA) +
                                                              "/two_colour_pages_page2.bmp"))
      << doc->saveCalls.join("\n").toStdString();
}

// A layer list with nothing selected (index -1) saves the composite page, not layer -1.
TEST_F(DialogTest, ExportWithNoLayerSelectedSavesTheComposite) {
  auto doc = openNorv();
  ASSERT_NE(doc, nullptr);
  // With no layer the window would select, the list ends with no current item.
  doc->layerIndex = -1;
  const std::string out = dir_.file("none.bmp");
  doc->savePath = QString::fromStdString(out);
  BmpOptions dialog;
  dialog.Init(*doc);
  child<QLineEdit>(dialog, "Zoom")->setText("50%");
  auto *layer = child<QComboBox>(dialog, "Layer");
  // Forcing index -1 must give the composite (layer 0) at page 1, which the reference call below
  // asks for.
  layer->setCurrentIndex(-1);
  child<QPushButton>(dialog, "SaveButton")->click();
  const std::string expected = dir_.file("composite.bmp");
  ctlCall(doc->control(), dispid::SavePageAsBmp,
          {Variant::bstr(expected), Variant::i4(1), Variant::i4(0), Variant::r8(0.5)});
  const std::vector<uint8_t> bytes = fileBytes(out);
  ASSERT_GT(bytes.size(), 54u);
  EXPECT_EQ(bytes, fileBytes(expected));
}

TEST_F(DialogTest, ExportOfAPlainTiffSavesTheCompositeAndCancelSavesNothing) {
  auto doc = openTiff();
  ASSERT_NE(doc, nullptr);
  ctlPut(doc->control(), dispid::ZoomFactor, Variant::r8(0.25));
  doc->layerIndex = -1;
  BmpOptions cancelled;
  cancelled.Init(*doc);
  cancelled.show();
  child<QPushButton>(cancelled, "SaveButton")->click();  // the save dialog answers Cancel
  // The default name follows the document scan.tif on page 1: scan_page1.bmp.
  EXPECT_EQ(doc->saveCalls, QStringList{"Windows Bitmap (*.bmp)|bmp|" +
                                        QString::fromStdString(dir_.file("scan")) + "_page1.bmp"});
  // A cancelled save dialog writes nothing and does not repaint, yet the export dialog still
  // closes.
  EXPECT_EQ(doc->repaints, 0);
  EXPECT_FALSE(cancelled.isVisible());

  const std::string out = dir_.file("plain.bmp");
  doc->savePath = QString::fromStdString(out);
  BmpOptions dialog;
  dialog.Init(*doc);
  // With no edits the dialog uses the window's page 1, its 25% zoom and, as a plain TIFF, the
  // composite layer.
  child<QPushButton>(dialog, "SaveButton")->click();
  const std::string expected = dir_.file("expected.bmp");
  ctlCall(doc->control(), dispid::SavePageAsBmp,
          {Variant::bstr(expected), Variant::i4(1), Variant::i4(0), Variant::r8(0.25)});
  EXPECT_EQ(fileBytes(out), fileBytes(expected));
  // The first page (40 x 30) at the window's zoom of 25%.
  const std::vector<uint8_t> bytes = fileBytes(out);
  ASSERT_GE(bytes.size(), 54u);
  // The BMP width and height sit little-endian at bytes 18 and 22. 40 × 0.25 gives 10, and 30 ×
  // 0.25 = 7.5 comes out as 7.
  EXPECT_EQ(bytes[18] | bytes[19] << 8, 10);
  EXPECT_EQ(bytes[22] | bytes[23] << 8, 7);
}

TEST_F(DialogTest, DefaultBitmapNames) {
  // Only the file name's last extension is replaced by _pageN.bmp. A name with no extension gets
  // the suffix appended, and dots in a directory name are left alone.
  EXPECT_EQ(defaultBmpName("/docs/scan.tfx", 3), "/docs/scan_page3.bmp");
  EXPECT_EQ(defaultBmpName("/docs/scan.old.tif", 12), "/docs/scan.old_page12.bmp");
  EXPECT_EQ(defaultBmpName("scan", 1), "scan_page1.bmp");
  EXPECT_EQ(defaultBmpName("/docs/v1.2/scan", 2), "/docs/v1.2/scan_page2.bmp");
}

TEST_F(DialogTest, SaveDialogStartsAtTheNameAndAddsTheSuffix) {
  QWidget parent;
  const QString folder = QDir::cleanPath(QString::fromStdString(dir_.path()));
  {
    QString offered;
    int answered = 0;
    // The file dialog's preselected file is what the caller offered. The answer types a name
    // without a suffix, and the dialog's own accept is used so that no override is involved.
    ModalWatch answer([&](QWidget *modal) {
      ++answered;
      auto *dialog = qobject_cast<QFileDialog *>(modal);
      ASSERT_NE(dialog, nullptr);
      offered = dialog->selectedFiles().value(0);
      dialog->selectFile(folder + "/typed");
      static_cast<QDialog *>(dialog)->accept();  // the file dialog's own accept
    });
    const QString chosen =
        runSaveDialog(&parent, "Windows Bitmap (*.bmp)", "bmp", folder + "/doc_page1.bmp");
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(offered, folder + "/doc_page1.bmp");
    // The suffix passed as "bmp" is appended to a chosen name that lacks one.
    EXPECT_EQ(chosen, folder + "/typed.bmp");
  }

  // Cancelling the file dialog makes runSaveDialog return an empty string.
  ModalWatch cancel([](QWidget *modal) { static_cast<QDialog *>(modal)->reject(); });
  EXPECT_EQ(runSaveDialog(&parent, "Windows Bitmap (*.bmp)", "bmp", folder + "/x.bmp"), "");
}

}  // namespace
}  // namespace viewer
