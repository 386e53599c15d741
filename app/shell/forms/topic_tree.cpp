#include "app/shell/forms/topic_tree.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "app/shell/topic_tree_model.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

constexpr int kTreeIndent = 19;  // pixels per level
constexpr int kTopicIdRole = Qt::UserRole;

void AddTopicNodes(QTreeWidget& tree, QTreeWidgetItem* parent, const std::vector<TTopicNode>& nodes,
                   const std::vector<QIcon>& images) {
  for (const TTopicNode& node : nodes) {
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
    item->setText(0, QStringFrom1252(node.Title));
    item->setData(0, kTopicIdRole, node.TopicId);
    if (node.ImageIndex >= 0 && node.ImageIndex < static_cast<int>(images.size()))
      item->setIcon(0, images[node.ImageIndex]);
    AddTopicNodes(tree, item, node.Children, images);
  }
}

}  // namespace

TTopicTree::TTopicTree(TData& data, QWidget* parent)
    : QWidget(parent), TreeItems(new QTreeWidget(this)), FData(data) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TreeItems);
  TreeItems->setHeaderHidden(true);
  TreeItems->setIndentation(kTreeIndent);
  TreeItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeItems->setSelectionMode(QAbstractItemView::SingleSelection);
  // The selection stays drawn as it is while another pane has the focus.
  QPalette palette = TreeItems->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  TreeItems->setPalette(palette);
  QObject::connect(TreeItems, &QTreeWidget::itemClicked, this, [this] {
    if (OnClick) RunGuarded(OnClick);
  });
  QObject::connect(TreeItems, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (OnDblClick) RunGuarded(OnDblClick);
  });
}

void TTopicTree::PopulateTree(const std::vector<QIcon>& images) {
  TTopicsQuerySource source(FData);
  const std::vector<TTopicNode> topics = BuildTopicTree(source);
  TreeItems->clear();
  AddTopicNodes(*TreeItems, nullptr, topics, images);
}

int32_t TTopicTree::GetKeyFieldValue(const QTreeWidgetItem* node) {
  return node != nullptr ? node->data(0, kTopicIdRole).toInt() : -1;
}

QTreeWidgetItem* TTopicTree::Selected() const {
  const QList<QTreeWidgetItem*> selected = TreeItems->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

QTreeWidgetItem* TTopicTree::Find(int32_t topicId) const {
  for (QTreeWidgetItemIterator node(TreeItems); *node != nullptr; ++node)
    if (GetKeyFieldValue(*node) == topicId) return *node;
  return nullptr;
}

int32_t TTopicTree::SelectedKeyFieldValue() const { return GetKeyFieldValue(Selected()); }

int32_t TTopicTree::SelectedParentFieldValue() const {
  const QTreeWidgetItem* selected = Selected();
  return selected != nullptr ? GetKeyFieldValue(selected->parent()) : -1;
}

}  // namespace kestrova
