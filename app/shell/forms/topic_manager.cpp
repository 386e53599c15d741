/*
 * Carries out the topic commands by changing the rows through TTopicRecords and then making the
 * same change to the tree's nodes. A node's key is its TopicId, which links the two sides. The
 * current row of Topics is shared state: CurrentTopicNode reads whatever row that is, so it has to
 * follow a call that put Topics on the right topic. A double-click leads on to the content
 * manager, and ShowTopic takes the same path from a topic id.
 */
#include "app/shell/forms/topic_manager.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <QTreeWidget>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/shell/content_host.h"
#include "app/shell/content_kind.h"
#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/topic_tree.h"
#include "app/shell/topic_records.h"
#include "platform/dataset/field.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/screen_cursor.h"

namespace kestrova {

namespace {

constexpr char kMergedListPrefix[] = "select * from merged";

// The casts matter: tolower is undefined for negative values, which a plain char holds for bytes
// above 127 where char is signed.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The TopicIds of a node and of every node below it.
void CollectTopicIds(const QTreeWidgetItem& node, std::vector<int32_t>& topicIds) {
  topicIds.push_back(TTopicTree::GetKeyFieldValue(&node));
  for (int i = 0; i < node.childCount(); ++i) CollectTopicIds(*node.child(i), topicIds);
}

int SiblingCount(const QTreeWidget& tree, const QTreeWidgetItem* parent) {
  return parent != nullptr ? parent->childCount() : tree.topLevelItemCount();
}

}  // namespace

TTopicManager::TTopicManager(TGlobal& global, TData& data, TTopicTree& mListTopics, TContentManager& content,
                             TContentHost& host)
    : FGlobal(global), FData(data), FTree(mListTopics), FContent(content), FHost(host) {
  // Both callbacks capture this object, so it must live as long as the tree can still call them.
  FTree.OnClick = [this] { DoListTopicsClick(); };
  FTree.OnDblClick = [this] { DoListTopicsDblClick(); };
}

void TTopicManager::CreateNewTopic() {
  const QTreeWidgetItem* selected = FTree.Selected();
  // The new topic becomes a sibling of the selected one. With a top-level selection, or none,
  // parent is null and the parent id 0, which puts it at the top level.
  QTreeWidgetItem* parent = selected != nullptr ? selected->parent() : nullptr;
  CreateTopic(parent, parent != nullptr ? TTopicTree::GetKeyFieldValue(parent) : 0, kNewTopicTitle, kContentNew,
              "");
}

void TTopicManager::CreateNewSubtopic() {
  CreateTopic(FTree.Selected(), FTree.SelectedKeyFieldValue(), kNewTopicTitle, kContentNew, "");
}

int32_t TTopicManager::CreateTopic(QTreeWidgetItem* parentTopic, int32_t lParentTopicId, const std::string& title,
                                   const std::string& contentType, const std::string& contentReference) {
  // Counted before the node is added: after three siblings the new topic gets 4.
  const int displayOrder = SiblingCount(FTree.Control(), parentTopic) + 1;
  const int32_t topicId =
      TTopicRecords(FData).CreateTopic(lParentTopicId, displayOrder, title, contentType, contentReference);
  // A topic under no node of the tree (a subtopic made without a selection)
  // is never shown; any other shows at once, selected, for its properties.
  if (parentTopic != nullptr || lParentTopicId == 0) {
    // CurrentTopicNode reads the Topics row, so this relies on the record just created being the
    // current one.
    QTreeWidgetItem* node = FTree.AddNode(parentTopic, CurrentTopicNode());
    FTree.Control().setCurrentItem(node);
    FTree.Control().scrollToItem(node);
  }
  DoListTopicsClick();
  return topicId;
}

void TTopicManager::DeleteTopic() {
  QTreeWidgetItem* selected = FTree.Selected();
  if (selected == nullptr) return;
  if (MessageBox(kDeleteTopicQuestion, kProgramName, TMessageIcon::Question, mbYes | mbNo) != mbYes) return;
  QTreeWidgetItem* parent = selected->parent();
  const int index = parent != nullptr ? parent->indexOfChild(selected)
                                      : FTree.Control().indexOfTopLevelItem(selected);
  // Index 2 of 3 siblings is the last, so the node at index 1 is selected afterwards. When a later
  // sibling exists, or the topic is an only child, previous stays null and the new selection is
  // left to the tree.
  const bool isLast = index + 1 == SiblingCount(FTree.Control(), parent);
  QTreeWidgetItem* previous = nullptr;
  if (isLast && index > 0)
    previous = parent != nullptr ? parent->child(index - 1) : FTree.Control().topLevelItem(index - 1);
  std::vector<int32_t> topicIds;
  // The ids come from the nodes, so they are gathered while the nodes still exist.
  CollectTopicIds(*selected, topicIds);
  // The rows go first: if this throws, the tree still shows the topic.
  TTopicRecords(FData).DeleteTopics(topicIds);
  // Deleting the item also takes it out of the tree; selected must not be used after this.
  delete selected;  // with its descendants
  if (previous != nullptr) FTree.Control().setCurrentItem(previous);
}

void TTopicManager::MoveTopic(int step) {
  QTreeWidget& tree = FTree.Control();
  QTreeWidgetItem* selected = FTree.Selected();
  if (selected != nullptr) {
    QTreeWidgetItem* parent = selected->parent();
    const int index = parent != nullptr ? parent->indexOfChild(selected) : tree.indexOfTopLevelItem(selected);
    const int otherIndex = index + step;
    // At either end nothing is swapped: moving the first topic up gives -1, moving the last one
    // down gives the sibling count.
    if (otherIndex >= 0 && otherIndex < SiblingCount(tree, parent)) {
      QTreeWidgetItem* other = parent != nullptr ? parent->child(otherIndex) : tree.topLevelItem(otherIndex);
      // The nodes are touched only when the rows were swapped, so the tree keeps the stored order.
      if (TTopicRecords(FData).SwapTopicOrder(TTopicTree::GetKeyFieldValue(selected),
                                              TTopicTree::GetKeyFieldValue(other))) {
        const bool wasExpanded = selected->isExpanded();
        tree.setUpdatesEnabled(false);
        // The later of the two goes just before the earlier.
        const int later = std::max(index, otherIndex);
        // Moving index 2 up takes out item 2 and puts it back at 1. Moving index 2 down takes out
        // item 3 and puts it at 2, so the selected node ends at 3 without being taken out itself.
        QTreeWidgetItem* moved = parent != nullptr ? parent->takeChild(later) : tree.takeTopLevelItem(later);
        if (parent != nullptr)
          parent->insertChild(later - 1, moved);
        else
          tree.insertTopLevelItem(later - 1, moved);
        selected->setExpanded(wasExpanded);
        tree.setCurrentItem(selected);
        tree.setUpdatesEnabled(true);
      }
    }
  }
  // Runs even when nothing moved, so the keyboard stays with the tree.
  tree.setFocus();
}

bool TTopicManager::LocateSelectedTopic() {
  const int32_t topicId = FTree.SelectedKeyFieldValue();
  // A negative key means that no node is selected, and then no lookup is made.
  return topicId >= 0 && TTopicRecords(FData).LocateTopic(topicId);
}

void TTopicManager::ShowSelectedTopic() {
  QTreeWidgetItem* selected = FTree.Selected();
  if (selected == nullptr) return;
  const TTopicNode shown = CurrentTopicNode();
  // Topics may stand on another topic's row; without this test the node would take that topic's
  // title and image.
  if (TTopicTree::GetKeyFieldValue(selected) == shown.TopicId) FTree.ShowNode(*selected, shown);
}

TTopicNode TTopicManager::CurrentTopicNode() {
  const kolvex::TKolvexTable& topics = FData.Topics;
  TTopicNode node;
  node.TopicId = topics.FieldByName("TopicId")->AsInteger();
  node.Title = topics.FieldByName("TopicTitle")->AsString();
  node.ImageIndex = TopicImageIndex(topics.FieldByName("ContentType")->AsString(), node.Title);
  return node;
}

void TTopicManager::DoListTopicsClick() { FHost.SetStatusText(""); }

void TTopicManager::DoListTopicsDblClick() {
  FContent.CheckSaveDocument();
  THourglassGuard hourglass;
  const int32_t topicId = FTree.SelectedKeyFieldValue();
  if (topicId < 0) return;  // no node selected
  // Set before the content is displayed, and false for topics other than the search results. The
  // id is compared first because SearchResultsListMerged moves Topics to another row and may open
  // Merged.
  FGlobal.bMergedResults = topicId == FGlobal.lSearchResultsTopicId && SearchResultsListMerged();
  FContent.DisplayContent(topicId);
  // CompTable is read only if Topics stands on this topic after the display; otherwise sCompTable
  // keeps its earlier value.
  if (FData.Topics.FieldByName("TopicId")->AsInteger() == topicId)
    FGlobal.sCompTable = FData.Topics.FieldByName("CompTable")->AsString();
}

void TTopicManager::ShowTopic(int32_t topicId) {
  QTreeWidgetItem* node = FTree.Find(topicId);
  if (node == nullptr) return;
  // The selection comes first, since the double-click takes its topic from the selected node.
  FTree.Control().setCurrentItem(node);
  DoListTopicsClick();
  DoListTopicsDblClick();
}

bool TTopicManager::SearchResultsListMerged() {
  // Locate makes the found topic the current row, and the next line reads ContentReference from
  // it. A reference such as "SELECT * FROM Merged" passes that test, as case is ignored.
  if (!FData.Topics.Locate("TopicTitle", kolvex::Variant(kSearchResultsTitle), 0)) return false;
  if (!StartsWithNoCase(FData.Topics.FieldByName("ContentReference")->AsString(), kMergedListPrefix)) return false;
  if (!FData.Merged.Active()) FData.Merged.Open();
  return true;
}

}  // namespace kestrova
