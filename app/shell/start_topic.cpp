#include "app/shell/start_topic.h"

#include <string>

#include "app/base/data_module.h"
#include "platform/dataset/field.h"

namespace kestrova {

std::optional<int32_t> StartTopic(TData& data) {
  const auto topLevel = data.CreateQuery(
      "select topicid, displayorder from topics where topicparentid = 0 order by displayorder");
  if (topLevel->Eof()) return std::nullopt;
  const int32_t topicId = topLevel->FieldByName("topicid")->AsInteger();
  const auto children = data.CreateQuery("select topicid from topics where topicparentid = " +
                                         std::to_string(topicId));
  if (!children->Eof()) return std::nullopt;
  return topicId;
}

}  // namespace kestrova
