#include "app/shell/topic_tree_model.h"

#include <set>

#include "app/base/data_module.h"
#include "app/shell/content_kind.h"
#include "platform/dataset/field.h"

namespace kestrova {

std::vector<TTopicRow> TTopicsQuerySource::ChildrenOf(int32_t parentId) {
  const auto query = FData.CreateQuery("select * from topics where topicparentid = " +
                                       std::to_string(parentId) + " order by displayorder");
  std::vector<TTopicRow> rows;
  for (; !query->Eof(); query->Next())
    rows.push_back({query->FieldByName("topicid")->AsInteger(),
                    query->FieldByName("topictitle")->AsString(),
                    query->FieldByName("contenttype")->AsString()});
  return rows;
}

namespace {

class TTopicTreeWalk {
 public:
  explicit TTopicTreeWalk(TTopicRowSource& source) : FSource(source) {}

  std::vector<TTopicNode> ChildrenOf(int32_t parentId, int depth) {
    std::vector<TTopicNode> nodes;
    if (depth > kMaxTopicDepth) return nodes;
    for (TTopicRow& row : FSource.ChildrenOf(parentId)) {
      if (!FPlaced.insert(row.TopicId).second) continue;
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
