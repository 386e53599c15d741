// The row changes behind the topic commands, on the data module's Topics
// and Documents tables. Each leaves Topics on the row it changed.
//
// Errors: engine errors of locates, appends and posts pass unchanged; a
// failed post leaves the row being edited, as the dataset does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

class TData;

class TTopicRecords {
 public:
  explicit TTopicRecords(TData& data) : FData(data) {}

  // Appends and posts a topic; a document topic ("D") without a reference
  // first gets an empty Documents row, whose id as text becomes its
  // reference. Returns the new TopicId.
  int32_t CreateTopic(int32_t parentId, int displayOrder, const std::string& title,
                      const std::string& contentType, const std::string& contentReference);

  // Exchanges the DisplayOrder of two topics. False, and nothing changed,
  // when either is missing.
  bool SwapTopicOrder(int32_t selectedId, int32_t otherId);

  // Deletes the topics' rows; ids without a row are passed over. Their
  // Documents rows stay: a topic shows its own Document, and a Documents
  // row may be named by more than one topic.
  void DeleteTopics(const std::vector<int32_t>& topicIds);

  // Positions Topics on the topic; false (and the position kept) when none.
  bool LocateTopic(int32_t topicId);

  // The current Topics row (being edited or not): a document topic whose
  // DocumentId is empty or 0 gets an empty Documents row and its id.
  void AttachDocumentIfMissing();

  // Appends and posts an empty Documents row; its DocumentId.
  int32_t AddEmptyDocument();

 private:
  TData& FData;
};

}  // namespace kestrova
