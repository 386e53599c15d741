// The topic commands on the main window's tree: new topic and subtopic,
// delete, move up and down, and what a click and a double-click on a node
// do. A form that is never shown; it binds the tree's click and
// double-click when made.
//
// Each command changes the rows and the tree alike: a new topic shows at
// once, selected; a deleted topic goes with its subtopics' rows; a topic's
// properties are those of the selected node. Commands that need a selected
// node do nothing without one.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/topic_tree_model.h"

class QTreeWidgetItem;

namespace kestrova {

class TContentHost;
class TContentManager;
class TData;
class TGlobal;
class TTopicTree;

inline constexpr char kDeleteTopicQuestion[] = "Delete this topic and all of its subtopics?";
inline constexpr char kNewTopicTitle[] = "Untitled";

class TTopicManager {
 public:
  TTopicManager(TGlobal& global, TData& data, TTopicTree& mListTopics, TContentManager& content,
                TContentHost& host);

  void CreateNewTopic();
  void CreateNewSubtopic();
  // Stores a topic as the last child of parentTopic (the top level when
  // null) with parent id lParentTopicId; its TopicId.
  int32_t CreateTopic(QTreeWidgetItem* parentTopic, int32_t lParentTopicId, const std::string& title,
                      const std::string& contentType, const std::string& contentReference);
  void DeleteTopic();
  void MoveTopicUp() { MoveTopic(-1); }
  void MoveTopicDown() { MoveTopic(+1); }

  // Makes the selected node's topic the current Topics row, which the
  // properties dialog edits; false with no selection or no such row.
  bool LocateSelectedTopic();
  // Shows the selected node's title and image again from the current
  // Topics row, after its properties changed.
  void ShowSelectedTopic();

  void DoListTopicsClick();
  void DoListTopicsDblClick();

  // Selects the topic's node and runs the click and the double-click, as
  // at start-up; nothing when the tree has no node of that topic.
  void ShowTopic(int32_t topicId);

 private:
  // Swaps the selected node with its sibling step places away (-1 before,
  // +1 after), in the tree and in the topics' DisplayOrder.
  void MoveTopic(int step);
  // Whether the "Search Results" topic lists table Merged; opens Merged
  // then.
  bool SearchResultsListMerged();
  // The current Topics row as a node without children.
  TTopicNode CurrentTopicNode();

  TGlobal& FGlobal;
  TData& FData;
  TTopicTree& FTree;
  TContentManager& FContent;
  TContentHost& FHost;
};

}  // namespace kestrova
