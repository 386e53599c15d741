// What the find forms' widget tests share: a window holding one form and a
// button outside it (as the dialog's buttons are), shown and active so that
// focus changes fire, and the form's controls by name.
#pragma once

#include <string>
#include <string_view>

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/search/find_base.h"
#include "platform/qt/tests/qt_application.h"
#include "platform/qt/text_1252.h"

namespace kestrova::search_forms_test {

template <class TForm>
class TFindFormWindow {
 public:
  explicit TFindFormWindow(const TFindEnvironment& Environment)
      : Form(*new TForm(Environment)), Outside(*new QPushButton("Outside")) {
    auto* layout = new QVBoxLayout(&Window);
    layout->addWidget(&Form);
    layout->addWidget(&Outside);
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
  }

  template <class TWidget>
  TWidget& Control(std::string_view Name) {
    auto* found = Window.findChild<TWidget*>(QString::fromUtf8(Name.data(), static_cast<int>(Name.size())));
    if (found == nullptr) throw std::invalid_argument("no control " + std::string(Name));
    return *found;
  }

  // Brings the page holding Control to the front, as a click on its tab.
  void ShowPageOf(QWidget& Control) {
    auto& pages = this->Control<QTabWidget>("NbkFindDriver");
    for (QWidget* widget = &Control; widget != nullptr; widget = widget->parentWidget())
      if (const int index = pages.indexOf(widget); index >= 0) pages.setCurrentIndex(index);
  }

  // Gives Control the focus as a click or Tab would, on its page.
  void FocusControl(QWidget& Control) {
    ShowPageOf(Control);
    Control.setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
  }

  QWidget Window;
  TForm& Form;
  QPushButton& Outside;
};

}  // namespace kestrova::search_forms_test
