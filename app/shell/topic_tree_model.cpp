/*
 * Turns flat topic rows into a nested tree, depth first: a topic's whole branch is built before
 * its next sibling is looked at. The walk asks its row source for the rows of one parent at a
 * time. The query source answers from a map filled on the first request, so later changes to the
 * table are not seen.
 */
#include "app/shell/topic_tree_model.h"

#include <set>

#include "app/base/data_module.h"
#include "app/shell/content_kind.h"
#include "platform/dataset/field.h"

namespace kestrova {

void TTopicsQuerySource::ReadTopics() {
  const auto query = FData.CreateQuery(
      "select topicid, topicparentid, displayorder, topictitle, contenttype from topics "
      "order by topicparentid, displayorder",
      true);
  // Engaged before the loop, so an empty table still counts as read and is not queried again.
  FChildren.emplace();
  for (; !query->Eof(); query->Next())
    (*FChildren)[query->FieldByName("topicparentid")->AsInteger()].push_back(
        {query->FieldByName("topicid")->AsInteger(), query->FieldByName("topictitle")->AsString(),
         query->FieldByName("contenttype")->AsString()});
}

std::vector<TTopicRow> TTopicsQuerySource::ChildrenOf(int32_t parentId) {
  if (!FChildren) ReadTopics();
  const auto children = FChildren->find(parentId);
  return children != FChildren->end() ? children->second : std::vector<TTopicRow>();
}

namespace {

class TTopicTreeWalk {
 public:
  explicit TTopicTreeWalk(TTopicRowSource& source) : FSource(source) {}

  std::vector<TTopicNode> ChildrenOf(int32_t parentId, int depth) {
    std::vector<TTopicNode> nodes;
    // The walk starts at depth 1, so topics on level 32 are placed and the call for level 33
    // returns nothing.
    if (depth > kMaxTopicDepth) return nodes;
    for (TTopicRow& row : FSource.ChildrenOf(parentId)) {
      // Marked before the recursion below; otherwise a topic that is its own parent would be
      // placed again inside itself.
      if (!FPlaced.insert(row.TopicId).second) continue;
      // Must come before the next line, which moves the title away.
      const int image = TopicImageIndex(row.ContentType, row.TopicTitle);
      TTopicNode node{row.TopicId, std::move(row.TopicTitle), image, {}};
      node.Children = ChildrenOf(node.TopicId, depth + 1);
      nodes.push_back(std::move(node));
    }
    return nodes;
  }

 private:
  TTopicRowSource& FSource;
  std::set<int32_t> FPlaced;
};

}  // namespace

std::vector<TTopicNode> BuildTopicTree(TTopicRowSource& source) {
  return TTopicTreeWalk(source).ChildrenOf(0, 1);
}

}  // namespace kestrova
