// The topic tree of the main window's left pane: one node per topic
// (topic_tree_model.h), its text the title, its data the TopicId, its image
// by content kind from the main window's image list.
//
// The tree is filled once and then changed only by the topic commands
// (topic_manager.h), which add, show again and remove nodes as they change
// the rows. OnClick and OnDblClick fire on a click and a
// double-click of a node, guarded; OnDblClick also on Enter (the platform's
// activation key) on the current node.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QIcon>
#include <QWidget>

#include "app/shell/topic_tree_model.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace kestrova {

class TData;

class TTopicTree : public QWidget {
 public:
  explicit TTopicTree(TData& data, QWidget* parent = nullptr);

  // Fills the tree from the top level; images by index, a missing index
  // showing none.
  void PopulateTree(const std::vector<QIcon>& images);
  // Adds a node as the last child of parent (the top level when null).
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const TTopicNode& node);
  // Shows a node's title and image again.
  void ShowNode(QTreeWidgetItem& item, const TTopicNode& node);
  QTreeWidget& Control() { return *TreeItems; }

  // The node's TopicId; -1 for no node.
  static int32_t GetKeyFieldValue(const QTreeWidgetItem* node);
  int32_t SelectedKeyFieldValue() const;
  // -1 with no selection or at the top level.
  int32_t SelectedParentFieldValue() const;
  QTreeWidgetItem* Selected() const;
  // The node of the topic; nullptr when the tree has none.
  QTreeWidgetItem* Find(int32_t topicId) const;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

  QTreeWidget* TreeItems;

 private:
  TData& FData;
  std::vector<QIcon> FImages;  // of the last fill
};

}  // namespace kestrova
