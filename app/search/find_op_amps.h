// The op-amp find form's core: topology, property, channel and package
// boxes, price and temperature, the AC and DC criteria with the supply,
// total-supply, common-mode and output-swing rows, over table opamps.
#pragma once

#include "app/search/find_base.h"

namespace kestrova {

class TFindOpAmps : public TFindBase {
 public:
  explicit TFindOpAmps(const TFindEnvironment& Environment);

  void BuildQuerySQL(const std::string& sFocusParam) override;
};

}  // namespace kestrova
