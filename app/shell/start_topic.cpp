/*
 * Reads the rows under parent 0, then those under the first of them; the empty test comes first
 * because front() needs a row.
 */
#include "app/shell/start_topic.h"

#include <vector>

#include "app/shell/topic_tree_model.h"

namespace kestrova {

std::optional<int32_t> StartTopic(TData& data) {
  TTopicsQuerySource topics(data);
  const std::vector<TTopicRow> topLevel = topics.ChildrenOf(0);
  if (topLevel.empty() || !topics.ChildrenOf(topLevel.front().TopicId).empty()) return std::nullopt;
  return topLevel.front().TopicId;
}

}  // namespace kestrova
