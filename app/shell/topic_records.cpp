/*
 * Carries out topic commands as row edits on the data module's shared Topics and Documents tables.
 * LocateTopic moves the one Topics cursor, and the field reads and writes after it act on the row
 * it rests on, so order matters. New ids are read back from the row just posted.
 */
#include "app/shell/topic_records.h"

#include "app/base/data_module.h"
#include "app/shell/content_kind.h"
#include "platform/dataset/field.h"

namespace kestrova {

int32_t TTopicRecords::CreateTopic(int32_t parentId, int displayOrder, const std::string& title,
                                   const std::string& contentType, const std::string& contentReference) {
  std::string reference = contentReference;
  // Runs before Topics.Append, so a failure while adding the document leaves no half-filled topic
  // row.
  if (contentType == kContentDocument && reference.empty()) reference = std::to_string(AddEmptyDocument());
  kolvex::TKolvexTable& topics = FData.Topics;
  topics.Append();
  topics.FieldByName("TopicParentId")->SetAsInteger(parentId);
  topics.FieldByName("TopicTitle")->SetAsString(title);
  topics.FieldByName("DisplayOrder")->SetAsInteger(displayOrder);
  topics.FieldByName("ContentType")->SetAsString(contentType);
  topics.FieldByName("ContentReference")->SetAsString(reference);
  topics.Post();
  return topics.FieldByName("TopicId")->AsInteger();
}

bool TTopicRecords::LocateTopic(int32_t topicId) {
  return FData.Topics.Locate("TopicId", kolvex::Variant(topicId), 0);
}

bool TTopicRecords::SwapTopicOrder(int32_t selectedId, int32_t otherId) {
  kolvex::TKolvexTable& topics = FData.Topics;
  // Both orders are read before either row is written, so a missing id changes nothing. With
  // selected at 3 and other at 4, other is posted with 3, then selected with 4; selected goes last
  // so the cursor ends on it.
  if (!LocateTopic(otherId)) return false;
  const int32_t otherOrder = topics.FieldByName("DisplayOrder")->AsInteger();
  if (!LocateTopic(selectedId)) return false;
  const int32_t selectedOrder = topics.FieldByName("DisplayOrder")->AsInteger();
  LocateTopic(otherId);
  topics.Edit();
  topics.FieldByName("DisplayOrder")->SetAsInteger(selectedOrder);
  topics.Post();
  LocateTopic(selectedId);
  topics.Edit();
  topics.FieldByName("DisplayOrder")->SetAsInteger(otherOrder);
  topics.Post();
  return true;
}

void TTopicRecords::DeleteTopics(const std::vector<int32_t>& topicIds) {
  for (const int32_t topicId : topicIds)
    if (LocateTopic(topicId)) FData.Topics.Delete();
}

void TTopicRecords::AttachDocumentIfMissing() {
  kolvex::TKolvexTable& topics = FData.Topics;
  if (topics.FieldByName("ContentType")->AsString() != kContentDocument) return;
  if (topics.FieldByName("DocumentId")->AsInteger() != 0) return;
  const int32_t documentId = AddEmptyDocument();
  // A row already in edit or insert keeps its pending values. The new id is only set here, so
  // posting is left to the caller.
  if (topics.State() != kolvex::dsEdit && topics.State() != kolvex::dsInsert) topics.Edit();
  topics.FieldByName("DocumentId")->SetAsInteger(documentId);
}

int32_t TTopicRecords::AddEmptyDocument() {
  kolvex::TKolvexTable& documents = FData.Documents;
  if (!documents.Active()) documents.Open();
  documents.Append();
  documents.Post();
  return documents.FieldByName("DocumentId")->AsInteger();
}

}  // namespace kestrova
