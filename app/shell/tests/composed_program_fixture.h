// The program as a user meets it: the main window with every pane and
// dialog it hosts, made and joined as at start-up, over a copy of the sample
// data, and the clicks and reads its tests drive it with. Screens are saved
// as PNG into $KESTROVA_SHOT_DIR when that is set.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include "app/shell/form_registry.h"
#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/hosted_forms.h"
#include "app/shell/forms/program_start.h"
#include "app/shell/forms/topic_tree.h"
#include "app/shell/tests/main_window_fixture.h"
#include "platform/dataset/field.h"
#include "platform/qt/data_grid.h"
#include "platform/qt/text_1252.h"

namespace kestrova::shell_test {

class TComposedProgramFixture : public TMainWindowFixture {
 protected:
  // Makes the window and what it hosts, joined as the program joins them;
  // not shown.
  TMainWindow& Compose(const std::vector<std::string>& arguments = {}) {
    TMainWindow& window = MakeWindow(arguments);
    Hosted.emplace();
    MakeHostedForms(*Hosted, *Global, *Data, window);
    LinkFindComps(*Hosted, *Global, *Data, window);
    return window;
  }
  // Composes the program and shows its window as the program does.
  TMainWindow& Start(const std::vector<std::string>& arguments = {}) {
    TMainWindow& window = Compose(arguments);
    window.resize(1280, 860);
    window.show();
    QApplication::processEvents();
    return window;
  }
  void TearDown() override {
    Hosted.reset();  // the hosted forms go before the window, as in the program
    TMainWindowFixture::TearDown();
  }

  QTreeWidget& Tree() { return Hosted->Get<TTopicTree>().Control(); }
  TContentManager& Content() { return Hosted->Get<TContentManager>(); }
  QTreeWidgetItem* Node(const char* title) {
    const auto found = Tree().findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.front() : nullptr;
  }
  void DoubleClickNode(const char* title) {
    QTreeWidgetItem* node = Node(title);
    ASSERT_NE(node, nullptr) << title;
    Tree().scrollToItem(node);
    const QPoint at = Tree().visualItemRect(node).center();
    // As a window system sends it: press, release, then the double-click.
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
  }
  void DoubleClickGridRow(int row, Qt::MouseButton button) {
    TDBGrid& grid = Content().GridComps();
    const QPoint at = grid.visualRect(grid.model()->index(row, 0)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid.viewport(), button, {}, at);
    QApplication::processEvents();
  }
  std::vector<std::string> GridPartNumbers() {
    const QAbstractItemModel& model = *Content().GridComps().model();
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row)
      names.push_back(QStringTo1252(model.index(row, 0).data().toString()));
    return names;
  }
  std::string Text(const QLabel* label) { return QStringTo1252(label->text()); }
  void TriggerAction(const char* name) {
    auto* action = Window->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
    QApplication::processEvents();
  }
  std::string TopicDocument(const std::string& title) {
    const auto query = Data->CreateQuery("select document from topics where topictitle = '" + title + "'");
    const kolvex::TBytes bytes = query->FieldByName("document")->AsBytes();
    return std::string(bytes.begin(), bytes.end());
  }
  void Shot(QWidget& widget, const char* name) {
    if (const char* folder = std::getenv("KESTROVA_SHOT_DIR")) {
      EXPECT_TRUE(widget.grab().save(QString(folder) + "/" + name + ".png"));
    }
  }
  // The whole screen, every window on it as the platform shows them.
  void ShotScreen(const std::string& name) {
    if (const char* folder = std::getenv("KESTROVA_SHOT_DIR")) {
      EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString(folder) + "/" +
                                                                        QString::fromStdString(name) + ".png"));
    }
  }

  std::optional<TFormRegistry> Hosted;
};

}  // namespace kestrova::shell_test
