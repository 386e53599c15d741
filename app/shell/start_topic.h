// The topic shown at once when the main window opens: the first top-level
// topic in display order, when it has no subtopics (a welcome page, say).
// With no topics at all, or a first topic that opens onto others, nothing
// is shown until the user picks a topic.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrova {

class TData;

// Its TopicId, or nullopt. Engine errors of reading Topics pass through.
std::optional<int32_t> StartTopic(TData& data);

}  // namespace kestrova
