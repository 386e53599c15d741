// The topic tree: its fill from table Topics, the guards of the fill, and
// the topic commands on the tree and the table.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/shell/content_kind.h"
#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/topic_manager.h"
#include "app/shell/forms/topic_tree.h"
#include "app/shell/start_topic.h"
#include "app/shell/tests/topic_test_fixture.h"
#include "app/shell/topic_records.h"
#include "app/shell/topic_tree_model.h"

namespace kestrova {
namespace {

using shell_test::TopicDataTest;

// One line per topic: two blanks per level, the title, the image index.
void OutlineOf(const std::vector<TTopicNode>& nodes, int depth, std::string& outline) {
  // A node is written before its children, so the outline reads from top to bottom as an expanded
  // tree would. A child of a top-level node has depth 1 and gets two blanks.
  for (const TTopicNode& node : nodes) {
    outline += std::string(2 * depth, ' ') + node.Title + " [" + std::to_string(node.ImageIndex) + "]\n";
    OutlineOf(node.Children, depth + 1, outline);
  }
}
std::string OutlineOf(const std::vector<TTopicNode>& nodes) {
  std::string outline;
  OutlineOf(nodes, 0, outline);
  return outline;
}

// The same for the widget, whose images are told apart by their icons.
void OutlineOfItem(const QTreeWidgetItem& item, int depth, const std::vector<QIcon>& images, std::string& outline) {
  // Stays -1 for an item without an icon or with one that is not in the list, so a wrong image
  // shows up in the outline instead of passing unnoticed.
  int image = -1;  // no icon
  // Copies of a QIcon share its cache key, so an item's icon can be traced back to the list entry
  // it was copied from.
  for (size_t i = 0; i < images.size(); ++i)
    if (!item.icon(0).isNull() && item.icon(0).cacheKey() == images[i].cacheKey()) image = static_cast<int>(i);
  outline += std::string(2 * depth, ' ') + item.text(0).toStdString() + " [" + std::to_string(image) + "]\n";
  for (int i = 0; i < item.childCount(); ++i) OutlineOfItem(*item.child(i), depth + 1, images, outline);
}
std::string OutlineOf(const QTreeWidget& tree, const std::vector<QIcon>& images) {
  std::string outline;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) OutlineOfItem(*tree.topLevelItem(i), 0, images, outline);
  return outline;
}

// Nineteen icons that differ, one colour each, as the main window's list.
std::vector<QIcon> TopicImages() {
  std::vector<QIcon> images;
  for (int i = 0; i < 19; ++i) {
    QPixmap pixmap(16, 16);
    // The hue grows by 18 per icon and reaches 324 at the last one, below the limit of 359 for a
    // valid hue.
    pixmap.fill(QColor::fromHsv(i * 18, 200, 220));
    QPainter painter(&pixmap);
    painter.drawRect(0, 0, 15, 15);
    images.emplace_back(pixmap);
  }
  return images;
}

// The expected fill of the sample data. The row model and the widget are both compared with this
// one text, so they cannot drift apart unnoticed.
const char kSampleOutline[] =
    "Welcome [0]\n"
    "Operational Amplifiers [1]\n"
    "  All Op Amps [7]\n"
    "  Precision Op Amps [7]\n"
    "  High-Speed Op Amps [7]\n"
    "  Rail-to-Rail Op Amps [7]\n"
    "  Zero-Drift Op Amps [7]\n"
    "  Low-Power Op Amps [7]\n"
    "Comparators [1]\n"
    "  All Comparators [7]\n"
    "  Fastest Comparators [7]\n"
    "  Push-Pull Output [7]\n"
    "  Open-Collector/Drain Output [7]\n"
    "  Differential Output [7]\n"
    "Buffers [1]\n"
    "  All Buffers [7]\n"
    "  Video Buffers [7]\n"
    "  High-Speed Buffers [7]\n"
    "Application Notes [1]\n"
    "  Choosing an Op Amp [0]\n"
    "  Single-Supply Design [0]\n"
    "  Comparator Hysteresis [0]\n"
    "  Driving Capacitive Loads [0]\n"
    "  Online Design Tools [0]\n"
    "Search Results [18]\n";

// The title matters only for type C, where exactly "Search Results" gets image 18; the lower-case
// spelling gets the ordinary 7, and the same title with type D gets 0. Types without an image of
// their own, the empty one included, also get 0.
TEST(TopicImage, ByContentTypeAndTitle) {
  struct Case {
    const char* Type;
    const char* Title;
    int Image;
  } const cases[] = {
      {"D", "Welcome", 0},       {"F", "Buffers", 1},          {"C", "All Buffers", 7},
      {"C", "Search Results", 18}, {"C", "search results", 7}, {"D", "Search Results", 0},
      {"H", "Online", 0},        {"N", "Untitled", 0},         {"", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TopicImageIndex(c.Type, c.Title), c.Image) << c.Type << " " << c.Title;
}

using TopicTreeTest = TopicDataTest;

TEST_F(TopicTreeTest, SampleTopicsInDisplayOrderWithTheirImages) {
  // The model is checked without the widget first, so a failure shows whether the rows or their
  // display went wrong.
  TTopicsQuerySource source(*Data);
  EXPECT_EQ(OutlineOf(BuildTopicTree(source)), kSampleOutline);

  const std::vector<QIcon> images = TopicImages();
  TTopicTree tree(*Data);
  tree.PopulateTree(images);
  EXPECT_EQ(OutlineOf(tree.Control(), images), kSampleOutline);
  // The first child of the second top-level node, which the outline above gives as All Op Amps.
  const QTreeWidgetItem* opAmps = tree.Control().topLevelItem(1)->child(0);
  EXPECT_EQ(TTopicTree::GetKeyFieldValue(opAmps), TopicIdTitled("All Op Amps"));
  // A null item gives -1, so callers can pass a missing selection straight on.
  EXPECT_EQ(TTopicTree::GetKeyFieldValue(nullptr), -1);

  // A changed display order shows at the next fill, whatever the ids.
  TTopicRecords(*Data).SwapTopicOrder(TopicIdTitled("Welcome"), TopicIdTitled("Search Results"));
  // The tree is filled a second time, so this also checks that the old items are replaced and not
  // added to.
  tree.PopulateTree(images);
  EXPECT_EQ(tree.Control().topLevelItem(0)->text(0), "Search Results");
  EXPECT_EQ(tree.Control().topLevelItem(5)->text(0), "Welcome");
}

// Start-up reads Topics without a result table: each one costs a file
// made, synced and deleted, and a statement per topic made one per topic.
TEST_F(TopicTreeTest, TheFillAndTheStartTopicMakeNoResultTable) {
  TTopicTree tree(*Data);
  std::optional<int32_t> start;
  // Both steps run while the temporary folder is watched; an empty list means that no file was
  // created there, not even for a moment.
  EXPECT_EQ(FilesMadeBy([&] {
              tree.PopulateTree({});
              start = StartTopic(*Data);
            }),
            std::vector<std::string>{});
  // Shows that the fill really took place, since a fill that did nothing would make no files
  // either.
  EXPECT_EQ(tree.Control().topLevelItemCount(), 6);
  EXPECT_EQ(start, TopicIdTitled("Welcome"));
}

// Rows that do not form a tree: topic 1 lists itself among its children,
// 2 lists 1 (a cycle), and from 100 on each topic has one child more.
class TBrokenTopics : public TTopicRowSource {
 public:
  // Counts the reads, so a walk without an end throws after 1000 of them and fails the test
  // instead of hanging it.
  int Reads = 0;
  std::vector<TTopicRow> ChildrenOf(int32_t parentId) override {
    if (++Reads > 1000) throw std::runtime_error("the walk does not end");
    if (parentId == 0) return {{1, "One", "F"}, {100, "Chain", "F"}};
    if (parentId == 1) return {{1, "One again", "F"}, {2, "Two", "F"}};
    if (parentId == 2) return {{1, "One by the cycle", "F"}, {3, "Three", "C"}};
    // The chain never ends by itself: 100 has the child 101, 101 has 102, and so on, so only a
    // depth limit can stop it.
    if (parentId >= 100) return {{parentId + 1, "Link", "F"}};
    return {};
  }
};

TEST(TopicTreeGuards, ASelfParentACycleAndALongChainEnd) {
  TBrokenTopics source;
  const std::vector<TTopicNode> topics = BuildTopicTree(source);
  std::string outline = OutlineOf({topics[0]});
  // Topic 1 is left out both as its own child and as a child of 2, since it is already on the path
  // above. Only the repeated row is dropped: its siblings Two and Three stay.
  EXPECT_EQ(outline, "One [1]\n  Two [1]\n    Three [7]\n");
  int depth = 0;
  // Follows the first child down the chain, counting the top topic as 1.
  for (const TTopicNode* node = &topics[1]; node != nullptr; node = node->Children.empty() ? nullptr : &node->Children[0])
    ++depth;
  // The chain is cut at the limit, and the topics above the cut are kept.
  EXPECT_EQ(depth, kMaxTopicDepth);
}

// Adds the tree, the content manager and the topic manager to the sample data, wired together with
// the spy as host. The tree is already filled when a test body starts.
class TopicManagerTest : public TopicDataTest {
 protected:
  void SetUp() override {
    TopicDataTest::SetUp();
    Tree = std::make_unique<TTopicTree>(*Data);
    Content = std::make_unique<TContentManager>(*Global, *Data, Host);
    // The manager is built on the tree and the content manager, so it is made last here and
    // released first in TearDown.
    Manager = std::make_unique<TTopicManager>(*Global, *Data, *Tree, *Content, Host);
    Tree->PopulateTree({});
  }
  void TearDown() override {
    Manager.reset();
    Content.reset();
    Tree.reset();
    // The base class releases Data, which all three objects use, so it comes after them.
    TopicDataTest::TearDown();
  }
  QTreeWidgetItem* Item(const std::string& title) {
    // Searches the whole tree for an exact title. With duplicates, such as two topics named
    // "Untitled", the first match is returned; without a match the result is null.
    const auto found = Tree->Control().findItems(QString::fromStdString(title), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }
  void Select(const std::string& title) { Tree->Control().setCurrentItem(Item(title)); }
  // The titles under a node (the top level for ""), in the tree and as the
  // table orders them.
  std::vector<std::string> TreeChildren(const std::string& parent) {
    // Goes by what the widget shows, while TableChildren asks the table; comparing both catches a
    // command that updates only one of them.
    std::vector<std::string> titles;
    QTreeWidgetItem* node = parent.empty() ? Tree->Control().invisibleRootItem() : Item(parent);
    for (int i = 0; i < node->childCount(); ++i) titles.push_back(node->child(i)->text(0).toStdString());
    return titles;
  }
  std::vector<std::string> TableChildren(const std::string& parent) {
    TTopicsQuerySource source(*Data);
    std::vector<std::string> titles;
    // Top-level topics are the rows with parent id 0, so an empty parent name stands for 0.
    for (const TTopicRow& row : source.ChildrenOf(parent.empty() ? 0 : TopicIdTitled(parent)))
      titles.push_back(row.TopicTitle);
    return titles;
  }

  std::unique_ptr<TTopicTree> Tree;
  std::unique_ptr<TContentManager> Content;
  std::unique_ptr<TTopicManager> Manager;
};

TEST_F(TopicManagerTest, MoveUpAndDownAtBothEndsKeepTreeAndTableAlike) {
  // Expected is the order after one step among the children of Parent. For a topic already at that
  // end, it equals the sample order.
  struct Case {
    const char* Parent;
    const char* Selected;
    int Step;
    std::vector<std::string> Expected;
  } const cases[] = {
      {"Buffers", "All Buffers", -1, {"All Buffers", "Video Buffers", "High-Speed Buffers"}},
      {"Buffers", "High-Speed Buffers", +1, {"All Buffers", "Video Buffers", "High-Speed Buffers"}},
      {"Buffers", "Video Buffers", -1, {"Video Buffers", "All Buffers", "High-Speed Buffers"}},
      {"Buffers", "Video Buffers", +1, {"All Buffers", "High-Speed Buffers", "Video Buffers"}},
      {"", "Welcome", -1, {"Welcome", "Operational Amplifiers", "Comparators", "Buffers", "Application Notes", "Search Results"}},
      {"", "Application Notes", +1, {"Welcome", "Operational Amplifiers", "Comparators", "Buffers", "Search Results", "Application Notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Selected) + (c.Step < 0 ? " up" : " down"));
    Tree->PopulateTree({});
    // Tells the end cases from real moves by comparing the order beforehand. "All Buffers" up
    // expects the order already there, so nothing moves; "Video Buffers" up expects a different
    // one, so the step must be undone later.
    const bool moves = TreeChildren(c.Parent) != c.Expected;
    Select(c.Selected);
    // Moving a node takes its subtree along.
    const int children = Item(c.Selected)->childCount();
    if (c.Step < 0)
      Manager->MoveTopicUp();
    else
      Manager->MoveTopicDown();
    EXPECT_EQ(TreeChildren(c.Parent), c.Expected);
    EXPECT_EQ(TableChildren(c.Parent), c.Expected);
    // The moved topic stays selected, so the command can be repeated, and the step back below
    // relies on it.
    EXPECT_EQ(Tree->SelectedKeyFieldValue(), TopicIdTitled(c.Selected));
    EXPECT_EQ(Item(c.Selected)->childCount(), children);
    // Back to the sample's order for the next case.
    if (!moves)
      continue;
    // Only a real move is reversed. After a step refused at the end, the opposite command would
    // move the topic and spoil the order for the next case.
    if (c.Step < 0)
      Manager->MoveTopicDown();
    else
      Manager->MoveTopicUp();
  }
  // Without a selection nothing moves.
  Tree->Control().clearSelection();
  // In Qt, clearSelection keeps the current item, so this also shows that the commands go by the
  // selection and not by the current item.
  Manager->MoveTopicUp();
  Manager->MoveTopicDown();
  EXPECT_EQ(TableChildren("Buffers"), (std::vector<std::string>{"All Buffers", "Video Buffers", "High-Speed Buffers"}));
}

// A new topic shows at once, selected, as the next fill shows it; a
// subtopic made without a selection has no node to go under.
TEST_F(TopicManagerTest, NewTopicsAreStoredAndShowAtOnceSelected) {
  const int topicsBefore = RowCount("topics");
  // Four topics follow: one beside Comparators, one below that new topic, one at the top level and
  // one subtopic without a parent to hold it.
  Select("Comparators");
  Manager->CreateNewTopic();
  // Creating a topic selects it, so its id can be taken from the selection, and the next call puts
  // its subtopic under it.
  const int32_t firstNew = Tree->SelectedKeyFieldValue();
  Manager->CreateNewSubtopic();
  Tree->Control().clearSelection();
  Manager->CreateNewTopic();
  Tree->Control().clearSelection();
  Manager->CreateNewSubtopic();
  EXPECT_EQ(RowCount("topics"), topicsBefore + 4);
  // Each of the four creations sends the host one empty status text.
  EXPECT_EQ(Host.StatusTexts, std::vector<std::string>(4, ""));

  // Sorted by id, the rows come in the order they were made. The sample has six top-level topics,
  // so the first new one gets display order 7, its child starts at 1 and the next top-level topic
  // gets 8.
  const auto query = Data->CreateQuery(
      "select topicid, topicparentid, displayorder, contenttype from topics where topictitle = 'Untitled' "
      "order by topicid");
  std::vector<std::string> rows;
  for (; !query->Eof(); query->Next())
    rows.push_back(query->FieldByName("topicparentid")->AsString() + " " +
                   query->FieldByName("displayorder")->AsString() + " " +
                   query->FieldByName("contenttype")->AsString());
  // A sibling of a top-level node, a child of that new node (selected once
  // made), and without a selection a top-level topic and one under no
  // parent.
  EXPECT_EQ(rows, (std::vector<std::string>{"0 7 N", std::to_string(firstNew) + " 1 N", "0 8 N", "-1 9 N"}));
  // Only two of the four new topics appear here: one is a child of the first, and the one stored
  // with parent -1 belongs to no node.
  const std::vector<std::string> shown = TreeChildren("");
  ASSERT_EQ(shown, (std::vector<std::string>{"Welcome", "Operational Amplifiers", "Comparators", "Buffers",
                                             "Application Notes", "Search Results", "Untitled", "Untitled"}));
  ASSERT_EQ(Tree->Control().topLevelItem(6)->childCount(), 1);
  EXPECT_EQ(Tree->Control().topLevelItem(6)->child(0)->text(0), "Untitled");
  EXPECT_EQ(TTopicTree::GetKeyFieldValue(Tree->Control().topLevelItem(6)), firstNew);

  // A fresh fill from the table must give the same picture, which proves that the nodes added by
  // hand match the stored rows.
  Tree->PopulateTree({});
  EXPECT_EQ(TreeChildren(""), shown);
  EXPECT_EQ(Tree->Control().topLevelItem(6)->childCount(), 1);
}

TEST_F(TopicManagerTest, ADocumentTopicGetsItsOwnEmptyDocument) {
  // With type D and an empty reference, a document is made and its id is stored as the topic's
  // content reference.
  const int32_t topicId = Manager->CreateTopic(nullptr, 0, "Notes", "D", "");
  const std::string documentId = TopicColumn(topicId, "contentreference");
  EXPECT_EQ(Data->CreateQuery("select count(*) as n from documents where documentid = " + documentId)
                ->FieldByName("n")
                ->AsInteger(),
            1);
  // A reference that is already given is kept as it is, here "12".
  EXPECT_EQ(TopicColumn(Manager->CreateTopic(nullptr, 0, "Linked", "D", "12"), "contentreference"), "12");
}

TEST_F(TopicManagerTest, DeleteAsksAndSelectsThePreviousSiblingOfTheLastChild) {
  Select("High-Speed Buffers");
  // The answers are used in turn: the first question gets No, the second Yes.
  Modals.MessageAnswers = {mbNo, mbYes};
  Manager->DeleteTopic();
  ASSERT_EQ(Modals.Messages.size(), 1u);
  EXPECT_EQ(Modals.Messages[0].Text, "Delete this topic and all of its subtopics?");
  EXPECT_EQ(Modals.Messages[0].Caption, "Kestrova");
  EXPECT_EQ(Modals.Messages[0].Icon, TMessageIcon::Question);
  EXPECT_EQ(Modals.Messages[0].Buttons, mbYes | mbNo);
  // After No, all three buffers are still there.
  EXPECT_EQ(TreeChildren("Buffers").size(), 3u);

  Manager->DeleteTopic();
  EXPECT_EQ(TreeChildren("Buffers"), (std::vector<std::string>{"All Buffers", "Video Buffers"}));
  // The deleted topic was the last child, so the selection goes to the sibling before it.
  EXPECT_EQ(Tree->SelectedKeyFieldValue(), TopicIdTitled("Video Buffers"));
  // The rows go too, so the next fill shows the tree as it is now.
  EXPECT_EQ(TableChildren("Buffers"), (std::vector<std::string>{"All Buffers", "Video Buffers"}));

  const int topicsBefore = RowCount("topics");
  // Counts a node together with everything below it. It is a std::function because the lambda has
  // to call itself by name.
  const std::function<int(const QTreeWidgetItem*)> subtree = [&subtree](const QTreeWidgetItem* node) {
    int count = 1;
    for (int i = 0; i < node->childCount(); ++i) count += subtree(node->child(i));
    return count;
  };
  // Counted before the deletion, while the nodes still exist. In the sample this is the topic and
  // its six children, so the table must lose seven rows.
  const int opAmpTopics = subtree(Item("Operational Amplifiers"));
  ASSERT_GT(opAmpTopics, 2);
  Select("Operational Amplifiers");
  Modals.MessageAnswers = {mbYes};
  Manager->DeleteTopic();
  EXPECT_EQ(Item("All Op Amps"), nullptr);
  // Matching the count exactly shows that the children's rows went too, and that no other topic's
  // rows did.
  EXPECT_EQ(RowCount("topics"), topicsBefore - opAmpTopics);
  Tree->PopulateTree({});
  EXPECT_EQ(Item("Operational Amplifiers"), nullptr);
  EXPECT_EQ(Item("All Op Amps"), nullptr);
  EXPECT_EQ(TreeChildren("Buffers"), (std::vector<std::string>{"All Buffers", "Video Buffers"}));

  Tree->Control().clearSelection();
  Manager->DeleteTopic();
  // Three questions in all: one answered No and two answered Yes. The last call has no selection
  // and must not ask.
  EXPECT_EQ(Modals.Messages.size(), 3u);
}

TEST_F(TopicManagerTest, DoubleClickDisplaysTheSelectedTopicAndNothingWithoutOne) {
  // Nothing has been selected since the fill, so the command must leave both the host and the
  // current topic alone.
  Manager->DoListTopicsDblClick();
  EXPECT_TRUE(Host.CompCountTexts.empty());
  EXPECT_EQ(Global->lCurrentTopicId, 0);

  Select("All Comparators");
  Manager->DoListTopicsDblClick();
  EXPECT_EQ(Global->lCurrentTopicId, TopicIdTitled("All Comparators"));
  // Opening a component list also sets the table the rest of the program works on, taken from the
  // topic's SQL.
  EXPECT_EQ(Global->sCompTable, "comparators");
  EXPECT_FALSE(Global->bMergedResults);
  EXPECT_EQ(Host.CompCountTexts.back(), "12 components");

  Select("Search Results");
  Manager->DoListTopicsDblClick();
  // Search Results shows the merged dataset in place of one component table. No search has run, so
  // the dataset is open but holds no components.
  EXPECT_TRUE(Global->bMergedResults);
  EXPECT_TRUE(Data->Merged.Active());
  EXPECT_EQ(Host.CompCountTexts.back(), "0 components");

  Select("Welcome");
  Manager->DoListTopicsDblClick();
  // Opening an ordinary topic must switch the merged mode off again, or later work would still
  // treat the content as search results.
  EXPECT_FALSE(Global->bMergedResults);
  // Welcome is a document, so the panes for component details are hidden.
  EXPECT_EQ(Host.DetailPanesVisible.back(), false);
}

// Enter on a topic opens it as a double-click does; a double-click opens
// it once, though the tree's own activation fires on it too.
TEST_F(TopicManagerTest, EnterOrADoubleClickOpensTheTopicOnce) {
  QTreeWidget& tree = Tree->Control();
  Tree->resize(300, 560);
  Tree->show();
  // Item positions and keyboard focus are reliable only once the window is really shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Tree.get()));
  // Topics inside collapsed nodes have no visible rectangle to click on.
  tree.expandAll();
  Select("All Comparators");
  tree.setFocus();
  QTest::keyClick(&tree, Qt::Key_Return);
  EXPECT_EQ(Global->lCurrentTopicId, TopicIdTitled("All Comparators"));
  // The whole list is compared, so a second opening by the same key press would show up as a
  // second entry.
  EXPECT_EQ(Host.CompCountTexts, std::vector<std::string>{"12 components"});

  // As a window system sends it: press, release, double-click, release.
  const QPoint allBuffers = tree.visualItemRect(Item("All Buffers")).center();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, allBuffers);
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, allBuffers);
  QTest::mouseRelease(tree.viewport(), Qt::LeftButton, {}, allBuffers);
  EXPECT_EQ(Global->lCurrentTopicId, TopicIdTitled("All Buffers"));
  // One entry more than before, although the sequence holds a click, a double-click and the tree's
  // own activation.
  EXPECT_EQ(Host.CompCountTexts.size(), 2u);

  // A click only selects.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                    tree.visualItemRect(Item("Welcome")).center());
  EXPECT_EQ(Tree->SelectedKeyFieldValue(), TopicIdTitled("Welcome"));
  // The selection has moved to Welcome, but the open topic is still All Buffers.
  EXPECT_EQ(Global->lCurrentTopicId, TopicIdTitled("All Buffers"));
}

TEST_F(TopicManagerTest, ATopicShownByIdIsSelectedAndAnEmptyTreeShowsNothing) {
  Manager->ShowTopic(TopicIdTitled("Welcome"));
  EXPECT_EQ(Global->lCurrentTopicId, TopicIdTitled("Welcome"));
  EXPECT_EQ(Tree->SelectedKeyFieldValue(), TopicIdTitled("Welcome"));
  // Showing a topic clears the status text once.
  EXPECT_EQ(Host.StatusTexts, std::vector<std::string>{""});

  // Drops what showing Welcome recorded, so the check at the end sees only calls made on the empty
  // tree.
  Host.CompCountTexts.clear();
  Data->DBKestrova.Execute("delete from topics");
  Tree->PopulateTree({});
  EXPECT_EQ(Tree->Control().topLevelItemCount(), 0);
  // Reset by hand, because it still holds the id of Welcome from above and would hide whether the
  // calls below change it.
  Global->lCurrentTopicId = 0;
  // The table is empty by now, so TopicIdTitled returns -1, and ShowTopic has to cope with an id
  // that no node carries.
  Manager->ShowTopic(TopicIdTitled("Welcome"));
  Manager->DoListTopicsDblClick();
  EXPECT_EQ(Global->lCurrentTopicId, 0);
  EXPECT_TRUE(Host.CompCountTexts.empty());
}

}  // namespace
}  // namespace kestrova
