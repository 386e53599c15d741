// The comparator find form as widgets over TFindComparators: the "Output
// Type", "Properties", "AC Parameters", "DC Parameters" and "SQL" pages, and
// the hidden output-type radio buttons that enable the output-swing or the
// saturation-voltage row.
#pragma once

#include "app/search/forms/find_form.h"

namespace kestrova {

class TFindComparators;

class TFindComparatorsForm : public TFindForm {
 public:
  explicit TFindComparatorsForm(const TFindEnvironment& Environment, QWidget* parent = nullptr);

 protected:
  void ShowDriverExtras() override;

 private:
  TFindComparators& Comparators();
};

}  // namespace kestrova
