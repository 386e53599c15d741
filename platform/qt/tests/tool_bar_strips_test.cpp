#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <QAction>
#include <QImage>
#include <QLayout>
#include <QMainWindow>
#include <QThreadPool>
#include <QToolBar>
#include <gtest/gtest.h>

#include "platform/qt/tests/qt_application.h"
#include "platform/qt/tool_bar_strips.h"

namespace kestrova {
namespace {

// The ids of this process's threads.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(task.path().filename().string());
  return ids;
}

// A main window as wide as the program's, with a text button on its bar.
struct TBarWindow {
  TBarWindow() : Bar(Window.addToolBar("ToolBar")) {
    Bar->addAction(new QAction("Search", Bar));
    Window.resize(1280, 400);
    Window.layout()->activate();
  }
  QImage BarImage() { return Bar->grab().toImage(); }
  QMainWindow Window;
  QToolBar* Bar;
};

// The bar in strips looks exactly as the style draws it whole, and drawing
// it hands nothing to Qt's thread pool (the pool is emptied first, so a
// blend handed to it would start a thread; the emptied pool's threads may
// still be ending).
TEST(ToolBarStrips, DrawsTheBarAsTheStyleDoesWithoutThePoolsThreads) {
  TBarWindow striped, whole;
  DrawToolBarInStrips(*striped.Bar);
  ASSERT_NE(striped.Bar->style(), whole.Bar->style());
  ASSERT_GT(striped.Bar->width(), 1000);

  QThreadPool::globalInstance()->waitForDone();
  const std::set<std::string> threads = ThreadIds();
  const QImage stripedImage = striped.BarImage();
  const std::set<std::string> threadsAfter = ThreadIds();
  EXPECT_TRUE(std::includes(threads.begin(), threads.end(), threadsAfter.begin(), threadsAfter.end()));

  const QImage wholeImage = whole.BarImage();
  ASSERT_EQ(stripedImage.size(), wholeImage.size());
  EXPECT_TRUE(stripedImage == wholeImage);
}

}  // namespace
}  // namespace kestrova
