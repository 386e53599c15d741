#include "app/shell/forms/topic_tree.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "app/shell/topic_tree_model.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

constexpr int kTreeIndent = 19;  // pixels per level
constexpr int kTopicIdRole = Qt::UserRole;

}  // namespace

TTopicTree::TTopicTree(TData& data, QWidget* parent)
    : QWidget(parent), TreeItems(new QTreeWidget(this)), FData(data) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TreeItems);
  TreeItems->setHeaderHidden(true);
  TreeItems->setIndentation(kTreeIndent);
  // Every row is one line of the tree's font beside a 16-pixel image, so
  // all are as high as the first: the tree measures that one row, not the
  // text of each row again before it is drawn.
  TreeItems->setUniformRowHeights(true);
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
  // Enter opens the current node as a double-click does.
  OnActivate(*TreeItems, [this](QWidget*) {
    if (OnDblClick) OnDblClick();
  });
}

void TTopicTree::PopulateTree(const std::vector<QIcon>& images) {
  TTopicsQuerySource source(FData);
  const std::vector<TTopicNode> topics = BuildTopicTree(source);
  TreeItems->clear();
  FImages = images;
  for (const TTopicNode& node : topics) AddNode(nullptr, node);
}

QTreeWidgetItem* TTopicTree::AddNode(QTreeWidgetItem* parent, const TTopicNode& node) {
  auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeItems);
  item->setData(0, kTopicIdRole, node.TopicId);
  ShowNode(*item, node);
  for (const TTopicNode& child : node.Children) AddNode(item, child);
  return item;
}

void TTopicTree::ShowNode(QTreeWidgetItem& item, const TTopicNode& node) {
  item.setText(0, QStringFrom1252(node.Title));
  item.setIcon(0, node.ImageIndex >= 0 && node.ImageIndex < static_cast<int>(FImages.size())
                      ? FImages[static_cast<size_t>(node.ImageIndex)]
                      : QIcon());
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
