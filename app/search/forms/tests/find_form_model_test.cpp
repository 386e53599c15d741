// Seeded random criteria sets typed into the real widgets of the three
// forms: every count and every range equal the plain evaluation over the
// sample rows.
#include <QCheckBox>
#include <QLineEdit>

#include "app/search/forms/find_buffers_form.h"
#include "app/search/forms/find_comparators_form.h"
#include "app/search/forms/find_op_amps_form.h"
#include "app/search/forms/tests/find_form_window.h"
#include "app/search/tests/find_model.h"

namespace kestrova {
namespace {

using search_forms_test::TFindFormWindow;
using namespace search_test;

template <class TForm>
class TWidgetModelRun : public TModelRun {
 public:
  explicit TWidgetModelRun(const TFindEnvironment& Environment)
      : FWindow(Environment), FCountCaption(Environment.LabCompCount) {
    FWindow.Form.Driver().bSkipQuery = true;
  }
  void SetBox(std::string_view Box, bool Ticked) override {
    FWindow.template Control<QCheckBox>(Box).setChecked(Ticked);
  }
  std::string OperatorCaption(std::string_view Button) override {
    return QStringTo1252(FWindow.template Control<QPushButton>(Button).text());
  }
  void OperatorClick(std::string_view Button) override {
    FWindow.template Control<QPushButton>(Button).click();
  }
  void SetEditText(std::string_view Edit, const std::string& Text) override {
    FWindow.template Control<QLineEdit>(Edit).setText(QStringFrom1252(Text));
  }
  void EndDrawing() override {
    // Out of the form, as to the dialog's buttons: the core's focus is none.
    FWindow.Outside.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(FWindow.Form.Driver().FocusedControl(), "");
    FWindow.Form.Driver().bSkipQuery = false;
  }
  bool CanFocus(std::string_view Edit) override {
    return !FWindow.template Control<QLineEdit>(Edit).isHidden();
  }
  void Focus(std::string_view Edit) override {
    FFocused = &FWindow.template Control<QLineEdit>(Edit);
    FWindow.FocusControl(*FFocused);
    EXPECT_EQ(FWindow.Form.Driver().FocusedControl(), Edit);
  }
  void Count() override {
    // Enter in the focused edit counts; with none focused, in the price edit
    // (which shows no range).
    if (FFocused == nullptr) {
      FFocused = &FWindow.template Control<QLineEdit>("EditPrice");
      FWindow.FocusControl(*FFocused);
    }
    FWindow.Form.Driver().bFindParamsModified = true;
    QTest::keyClick(FFocused, Qt::Key_Return);
  }
  std::string CountCaption() override { return FCountCaption; }

 private:
  TFindFormWindow<TForm> FWindow;
  const std::string& FCountCaption;
  QLineEdit* FFocused = nullptr;
};

template <class TForm>
TModelRunFactory WidgetRuns() {
  return [](const TFindEnvironment& Environment) {
    return std::make_unique<TWidgetModelRun<TForm>>(Environment);
  };
}

TEST(FindFormWidgetModel, OpAmpWidgetsCountAndRangeAsThePlainEvaluation) {
  RunModel(OpAmpModel(), 4099, ModelSets(), WidgetRuns<TFindOpAmpsForm>());
}

TEST(FindFormWidgetModel, ComparatorWidgetsCountAndRangeAsThePlainEvaluation) {
  RunModel(ComparatorModel(), 2053, ModelSets() / 2, WidgetRuns<TFindComparatorsForm>());
}

TEST(FindFormWidgetModel, BufferWidgetsCountAndRangeAsThePlainEvaluation) {
  RunModel(BufferModel(), 6133, ModelSets() / 2, WidgetRuns<TFindBuffersForm>());
}

}  // namespace
}  // namespace kestrova
