// The buffer find form as widgets over TFindBuffers: the "Buffer Type",
// "Properties", "AC Parameters", "DC Parameters" and "SQL" pages.
#pragma once

#include "app/search/forms/find_form.h"

namespace kestrova {

class TFindBuffersForm : public TFindForm {
 public:
  explicit TFindBuffersForm(const TFindEnvironment& Environment, QWidget* parent = nullptr);
};

}  // namespace kestrova
