// The small pieces forms are built from: the text conversion, the screen
// cursor, placing and docking forms, work after a window's first frame,
// stock icons, the splitter, a text editor's layout held while its window
// settles, radio groups, tool tips and the URL label.

#include <stdexcept>
#include <string>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "platform/qt/desktop_font.h"
#include "platform/qt/first_paint.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/hint_style.h"
#include "platform/qt/percent_splitter.h"
#include "platform/qt/radio_group.h"
#include "platform/qt/screen_cursor.h"
#include "platform/qt/stock_icon.h"
#include "platform/qt/tests/qt_application.h"
#include "platform/qt/text_1252.h"
#include "platform/qt/text_layout_hold.h"
#include "platform/qt/url_label.h"

namespace kestrova {
namespace {

TEST(Text1252, EveryByteCrossesToQtAndBack) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
  EXPECT_EQ(QStringTo1252(QStringFrom1252(everyByte)), everyByte);
  struct Case {
    std::string Bytes;
    QString Text;
  } const cases[] = {
      {"\xB1" "5V", QString::fromUtf8("±5V")},
      {"25\xB0" "C", QString::fromUtf8("25°C")},
      {"\x80 \x93R-R\x94 \x85", QString::fromUtf8("€ “R-R” …")},
      {"\x81", QString(QChar(0x81))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QStringFrom1252(c.Bytes), c.Text);
    EXPECT_EQ(QStringTo1252(c.Text), c.Bytes);
  }
  // Outside the code page, one "?" per character, a surrogate pair included.
  EXPECT_EQ(QStringTo1252(QString::fromUtf8("Ω x \U0001F600")), "? x ?");
}

// Text to be stored converts whole or not at all: the refusal names each
// character the code page lacks once, by code point and name.
TEST(Text1252, TextToStoreLosesNoCharacterWithoutAWord) {
  EXPECT_EQ(QStringTo1252Storable(QString::fromUtf8("Choosing µ ? € x"), "TopicTitle"),
            "Choosing \xB5 ? \x80 x");
  const struct {
    const char* Text;
    std::string Named;
  } refused[] = {
      {"Choosing µ Ω x", "cannot store U+03A9 (Greek capital letter omega). Remove or replace it,"},
      {"Ω→Ω 😀", "cannot store U+03A9 (Greek capital letter omega), U+2192 (Rightwards arrow), "
                                        "U+1F600 (Grinning face). Remove or replace them,"},
      {"中", "cannot store U+4E2D. Remove"},
      {"ΑΒΓΔΕΖΗ", "U+0395 (Greek capital letter epsilon) and 2 more. Remove"},
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text.Text);
    try {
      QStringTo1252Storable(QString::fromUtf8(text.Text), "TopicTitle");
      ADD_FAILURE() << "taken";
    } catch (const EUnstorableText& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("TopicTitle takes Western European (Windows-1252) characters only", 0), 0u) << message;
      EXPECT_NE(message.find(text.Named), std::string::npos) << message;
    }
  }
}

TEST(ScreenCursor, TheGuardPutsBackWhatItFoundWhenAnExceptionPasses) {
  EXPECT_EQ(TScreenCursor::Get(), crDefault);
  try {
    THourglassGuard hourglass;
    EXPECT_EQ(TScreenCursor::Get(), crHourGlass);
    {
      THourglassGuard inner;
    }
    EXPECT_EQ(TScreenCursor::Get(), crHourGlass);
    throw std::runtime_error("statement rejected");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(TScreenCursor::Get(), crDefault);
  TScreenCursor::Set(crHourGlass);
  TScreenCursor::Set(crHourGlass);
  TScreenCursor::Set(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(FormPlacement, CentresWithHalvesRoundedTowardZeroAndStaysWholeOnTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  struct Case {
    const char* Name;
    QRect Parent;
    QSize Subform;
    QPoint TopLeft;
  } const cases[] = {
      {"centred", {100, 50, 801, 601}, {300, 200}, {100 + 250, 50 + 200}},
      {"larger than its parent", {100, 50, 801, 601}, {1000, 700}, {100 - 99, 50 - 49}},
      {"past the bottom", {0, 0, 1280, 800}, {660, 1000}, {310, 0}},
      {"past the right and the top", {900, -300, 600, 400}, {500, 600}, {780, 0}},
      {"past the left", {-200, 100, 300, 400}, {400, 200}, {0, 200}},
      {"larger than the screen", {0, 0, 1280, 800}, {1400, 900}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(CentredTopLeft(c.Parent, c.Subform, screen), c.TopLeft) << c.Name;
  // On a screen that does not start at the origin.
  EXPECT_EQ(CentredTopLeft({1280, 0, 800, 600}, {600, 700}, {1280, 0, 1024, 650}), QPoint(1380, 0));
}

// A dialog placed before its first showing: centred by the size it shows
// with, not by Qt's default size for a window that was never shown.
TEST(FormPlacement, ADialogNeverShownIsCentredAtItsOwnSizeAndFitsItsCaption) {
  QWidget parent;
  parent.setGeometry(40, 30, 700, 500);
  parent.show();
  QDialog dialog(&parent);
  dialog.setWindowTitle("A caption much wider than the dialog's one small button");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QPushButton("OK", &dialog));
  CenterSubform(parent, dialog);
  dialog.show();
  QApplication::processEvents();
  const QRect shown = dialog.frameGeometry();
  EXPECT_LE((shown.center() - parent.frameGeometry().center()).manhattanLength(), 1) << shown.x() << "," << shown.y();
  QFont bold = dialog.font();
  bold.setBold(true);
  EXPECT_GT(shown.width(), QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()));
  EXPECT_LT(shown.height(), 200);
  // Shown again: the same place.
  dialog.hide();
  CenterSubform(parent, dialog);
  dialog.show();
  EXPECT_EQ(dialog.frameGeometry(), shown);
}

// Counts the resize events a widget gets.
class TResizeCount : public QObject {
 public:
  explicit TResizeCount(QWidget& widget) { widget.installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) ++Count;
    return false;
  }
};

// Shown maximised, a window is laid out once, at the size it keeps: the
// offscreen platform frames its windows, and gives a maximised one the
// screen's available area inside the frame.
TEST(FormPlacement, AWindowShownMaximisedKeepsTheSizeItShowsWith) {
  QWidget window;
  const TResizeCount resizes(window);
  ShowMaximized(window);
  const QSize shown = window.size();
  QApplication::processEvents();
  EXPECT_TRUE(window.isMaximized());
  EXPECT_EQ(window.size(), shown);
  EXPECT_EQ(resizes.Count, 1);
  EXPECT_EQ(window.frameGeometry().size(), window.screen()->availableGeometry().size());
}

// The offscreen platform of the tests takes its font from the plain desktop
// theme, as X11 does; the VNC platform's own is 12-point DejaVu.
TEST(DesktopFont, PlatformsWithoutADesktopTakeTheDesktopsFont) {
  const QFont desktop = QApplication::font();
  const QFont frameBuffers("DejaVu LGC Sans", 12);
  for (const char* platform : {"vnc", "linuxfb"}) {
    QApplication::setFont(frameBuffers);
    UseDesktopFontOn(platform);
    EXPECT_EQ(QApplication::font().family(), desktop.family()) << platform;
    EXPECT_EQ(QApplication::font().pointSize(), desktop.pointSize()) << platform;
  }
  QApplication::setFont(frameBuffers);
  UseDesktopFontOn("xcb");
  EXPECT_EQ(QApplication::font(), frameBuffers);
  QApplication::setFont(desktop);
}

TEST(FormPlacement, EmbeddedFormsFillTheContainerAndComeToTheFront) {
  QWidget window;
  window.resize(400, 300);
  QWidget* container = new QWidget(&window);
  container->setGeometry(10, 10, 200, 150);
  window.show();
  int shows = 0;
  struct TShowCounter : QWidget {
    int* Shows;
    explicit TShowCounter(int* shows) : Shows(shows) {}
    void showEvent(QShowEvent*) override { ++*Shows; }
  };
  auto* first = new TShowCounter(&shows);
  auto* second = new QWidget;
  EmbedForm(*container, nullptr);
  EmbedForm(*container, first);
  EmbedForm(*container, second);
  EXPECT_EQ(first->parentWidget(), container);
  EXPECT_FALSE(first->isWindow());
  EXPECT_EQ(first->geometry(), container->rect());
  EXPECT_EQ(container->childAt(50, 50), second);
  EmbedForm(*container, first);
  EXPECT_EQ(container->childAt(50, 50), first);
  EXPECT_EQ(shows, 1);
  container->resize(300, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(first->geometry(), container->rect());
}

TEST(PercentSplitter, KeepsItsPercentageOverResizesAndDrags) {
  TPercentSplitter splitter(Qt::Horizontal);
  splitter.setHandleWidth(4);
  splitter.resize(404, 100);
  splitter.show();
  splitter.SetPercent(23);
  EXPECT_EQ(splitter.sizes(), (QList<int>{92, 308}));
  splitter.resize(804, 100);
  EXPECT_EQ(splitter.sizes(), (QList<int>{184, 616}));
  // The user drags the bar to the middle.
  splitter.setSizes({400, 400});
  Q_EMIT splitter.splitterMoved(400, 1);
  EXPECT_EQ(splitter.Percent(), 50);
  splitter.resize(204, 100);
  EXPECT_EQ(splitter.sizes(), (QList<int>{100, 100}));
  splitter.SetLocked(true);
  EXPECT_FALSE(splitter.handle(1)->isEnabled());
  // A hidden pane leaves all to the other; shown again it has its share.
  splitter.LowerRight().hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(splitter.UpperLeft().width(), 204);
  splitter.LowerRight().show();
  QCoreApplication::processEvents();
  EXPECT_EQ(splitter.sizes(), (QList<int>{100, 100}));
}

// A widget that counts its paint events.
class TPaintCounter : public QWidget {
 public:
  using QWidget::QWidget;
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++Paints; }
};

TEST(AfterFirstPaint, RunsOnceAfterTheWholeFirstFrameAndNotBeforeAFrame) {
  QWidget window;
  window.resize(200, 100);
  auto* first = new TPaintCounter(&window);
  auto* last = new TPaintCounter(&window);
  last->setGeometry(100, 0, 100, 100);
  std::vector<int> lastPaintsAtRun;
  AfterFirstPaint(window, [&] { lastPaintsAtRun.push_back(last->Paints); });
  QCoreApplication::processEvents();
  EXPECT_TRUE(lastPaintsAtRun.empty());  // never shown, never painted

  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !lastPaintsAtRun.empty(); }));
  EXPECT_GT(first->Paints, 0);
  EXPECT_GT(lastPaintsAtRun.front(), 0);
  window.repaint();
  QTest::qWait(20);
  EXPECT_EQ(lastPaintsAtRun.size(), 1u);
}

// Every picture the program makes, at the small size (read alone) and
// above it, in every look and state, measured, as a pixmap and painted.
TEST(StockIcon, DrawsAsTheStylesOwnIcon) {
  const auto painted = [](const QIcon& icon, int extent, QIcon::Mode mode, QIcon::State state) {
    QImage image(extent + 4, extent + 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    icon.paint(&painter, QRect(2, 2, extent, extent), Qt::AlignCenter, mode, state);
    return image;
  };
  for (const QStyle::StandardPixmap pixmap :
       {QStyle::SP_FileIcon, QStyle::SP_DirIcon, QStyle::SP_FileDialogListView,
        QStyle::SP_FileDialogContentsView, QStyle::SP_FileDialogNewFolder,
        QStyle::SP_FileDialogDetailedView, QStyle::SP_ArrowLeft, QStyle::SP_ArrowRight,
        QStyle::SP_ArrowUp, QStyle::SP_ArrowDown, QStyle::SP_DialogSaveButton,
        QStyle::SP_TrashIcon}) {
    SCOPED_TRACE(static_cast<int>(pixmap));
    const QIcon stock = StockIcon(pixmap), styles = QApplication::style()->standardIcon(pixmap);
    EXPECT_FALSE(stock.isNull());
    for (const int extent : {16, 20, 32})
      for (const QIcon::Mode mode :
           {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
          SCOPED_TRACE(extent * 100 + mode * 10 + state);
          const QSize size(extent, extent);
          EXPECT_EQ(stock.actualSize(size, mode, state), styles.actualSize(size, mode, state));
          EXPECT_EQ(stock.pixmap(size, mode, state).toImage(),
                    styles.pixmap(size, mode, state).toImage());
          EXPECT_EQ(stock.pixmap(size, 2.0, mode, state).toImage(),
                    styles.pixmap(size, 2.0, mode, state).toImage());
          EXPECT_EQ(painted(stock, extent, mode, state), painted(styles, extent, mode, state));
        }
    EXPECT_EQ(stock.availableSizes(), styles.availableSizes());
  }
}

// A held editor lays nothing out through a load and the sizes of a window
// settling; released, it shows the document as an editor never held does
// at the same size: the same height, the same scroll bar.
TEST(TextLayoutHold, LaysTheDocumentOutOnceAtTheSizeItEndsWith) {
  QString text;
  for (int line = 0; line < 40; ++line)
    text += "A paragraph long enough to wrap at some widths and not at others.\n";
  struct Case {
    const char* Name;
    QSize Final;
  };
  for (const Case& test : {Case{"wraps, scrolls", {320, 200}}, Case{"fits", {2000, 1400}}}) {
    SCOPED_TRACE(test.Name);
    QTextEdit held, plain;
    for (QTextEdit* editor : {&held, &plain}) {
      editor->resize(100, 30);
      editor->show();
    }
    {
      const TTextLayoutHold hold(held);
      for (QTextEdit* editor : {&held, &plain}) {
        editor->setPlainText(text);
        for (const QSize size : {QSize(90, 300), QSize(600, 100), test.Final}) editor->resize(size);
      }
      EXPECT_EQ(held.document()->documentLayout()->documentSize(), QSizeF(0, 0));
    }
    EXPECT_EQ(held.document()->documentLayout()->documentSize(),
              plain.document()->documentLayout()->documentSize());
    EXPECT_EQ(held.verticalScrollBar()->maximum(), plain.verticalScrollBar()->maximum());
    EXPECT_EQ(held.verticalScrollBar()->isVisible(), plain.verticalScrollBar()->isVisible());
  }
  // An editor gone before its hold leaves the hold nothing to do.
  auto* gone = new QTextEdit;
  const TTextLayoutHold hold(*gone);
  delete gone;
}

TEST(RadioGroups, ClickFiresOnEveryChangeOfTheChoice) {
  TRadioGroup group;
  group.SetItems({"Op Amps", "Comparators", "Buffers"});
  group.SetColumns(3);
  std::vector<int> clicks;
  group.OnClick = [&](QWidget*) { clicks.push_back(group.ItemIndex()); };
  EXPECT_EQ(group.ItemIndex(), -1);
  group.SetItemIndex(group.IndexOf("Op Amps"));
  group.SetItemIndex(0);
  group.findChildren<QRadioButton*>()[2]->click();
  group.SetItemIndex(-1);
  EXPECT_EQ(clicks, (std::vector<int>{0, 2, -1}));
  EXPECT_EQ(group.IndexOf("Other"), -1);
  for (QRadioButton* button : group.findChildren<QRadioButton*>()) EXPECT_FALSE(button->isChecked());
}

TEST(HintStyle, ToolTipsShowOnThePaleYellowForTheHidePause) {
  EXPECT_EQ(ColorFromBgr(0xE1FFFF), QColor(0xFF, 0xFF, 0xE1));
  SetHintStyle(ColorFromBgr(0xE1FFFF), 20000);
  EXPECT_EQ(HintColor(), QColor(0xFF, 0xFF, 0xE1));
  EXPECT_EQ(HintHidePause(), 20000);
  QWidget widget;
  widget.setToolTip("Clear current entries and start search again");
  widget.resize(100, 40);
  widget.show();
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), widget.mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(&widget, &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Clear current entries and start search again");
  QToolTip::hideText();
}

TEST(URLLabel, AClickRunsItsHandler) {
  TURLLabel label;
  label.setText("www.example.com");
  label.SetURL("http://www.example.com/");
  label.resize(120, 20);
  int clicks = 0;
  label.OnClick = [&](QWidget* sender) {
    EXPECT_EQ(sender, &label);
    ++clicks;
  };
  QTest::mouseClick(&label, Qt::RightButton);
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(label.font().underline());
}

}  // namespace
}  // namespace kestrova
