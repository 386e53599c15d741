// The buffer find form's core: rail-to-rail, shutdown, temperature-grade,
// channel and package boxes, price, the AC and DC criteria with the supply,
// total-supply, common-mode and output-swing rows, over table buffers. The
// temperature-grade boxes start ticked.
#pragma once

#include "app/search/find_base.h"

namespace kestrova {

class TFindBuffers : public TFindBase {
 public:
  explicit TFindBuffers(const TFindEnvironment& Environment);

  void BuildQuerySQL(const std::string& sFocusParam) override;
};

}  // namespace kestrova
