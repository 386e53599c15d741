// The comparator find form's core: output-type, property, channel and
// package boxes, price and temperature, the timing and DC criteria with the
// supply, total-supply, common-mode and output-swing rows, over table
// comparators. Its base line already holds "where " (parts with a name).
#pragma once

#include <cstdint>

#include "app/search/find_base.h"

namespace kestrova {

class TFindComparators : public TFindBase {
 public:
  explicit TFindComparators(const TFindEnvironment& Environment);

  void BuildQuerySQL(const std::string& sFocusParam) override;

  // The output-type radio buttons (Tag 1 push-pull .. 4 other): push-pull
  // enables the output-swing row, open collector/drain the saturation row;
  // neither changes the statement, and New Search keeps the choice. Marks
  // modified and counts.
  void RadOutputTypeVoltFeedClick(int32_t Tag);

  int32_t iOutputTypeSelection = 0;
  bool bOutputVoltageEnabled = true;
  bool bSatVoltageEnabled = true;
};

}  // namespace kestrova
