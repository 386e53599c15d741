// The topic tree as table Topics describes it: each topic under its parent
// (TopicParentId, 0 for the top level), siblings in DisplayOrder order
// (equal orders keep the engine's order), with the image of its content
// kind (content_kind.h).
//
// Guards: Topics comes with database updates, so its rows are not trusted to
// form a tree. A topic is placed at most once (the first time the walk meets
// it), so a topic that is its own parent, a cycle, or a repeated TopicId
// never makes the walk go round; and no topic is placed deeper than
// kMaxTopicDepth levels, so a long chain cannot exhaust the stack. Topics
// whose parents are never reached are not shown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class TData;

struct TTopicRow {
  int32_t TopicId = 0;
  std::string TopicTitle;
  std::string ContentType;
};

struct TTopicNode {
  int32_t TopicId = 0;
  std::string Title;
  int ImageIndex = -1;
  std::vector<TTopicNode> Children;
};

// Where the walk reads the children of a topic from.
class TTopicRowSource {
 public:
  virtual ~TTopicRowSource() = default;
  // The topics whose parent is parentId, in display order.
  virtual std::vector<TTopicRow> ChildrenOf(int32_t parentId) = 0;
};

// Table Topics as it is at the first ChildrenOf, read there by one live
// query in (TopicParentId, DisplayOrder) index order: a statement per
// parent would make and delete a result table per topic. Engine errors
// pass unchanged.
class TTopicsQuerySource : public TTopicRowSource {
 public:
  explicit TTopicsQuerySource(TData& data) : FData(data) {}
  std::vector<TTopicRow> ChildrenOf(int32_t parentId) override;

 private:
  void ReadTopics();

  TData& FData;
  std::optional<std::map<int32_t, std::vector<TTopicRow>>> FChildren;  // by parent
};

// Levels below the top level, the top level being 1.
inline constexpr int kMaxTopicDepth = 32;

// The top-level topics (parent 0) with their descendants.
std::vector<TTopicNode> BuildTopicTree(TTopicRowSource& source);

}  // namespace kestrova
