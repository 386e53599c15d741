// The topic commands on the main window's tree: new topic and subtopic,
// delete, move up and down, and what a click and a double-click on a node
// do. A form that is never shown; it binds the tree's click and
// double-click when made.
//
// New topics are stored at once but show in the tree only when it is next
// filled; a deleted topic leaves the tree and keeps its rows. Commands that
// need a selected node do nothing without one.
#pragma once

#include <cstdint>
#include <string>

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

  TGlobal& FGlobal;
  TData& FData;
  TTopicTree& FTree;
  TContentManager& FContent;
  TContentHost& FHost;
};

}  // namespace kestrova
