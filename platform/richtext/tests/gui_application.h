// The one QGuiApplication the tests need for fonts, layout and printing.
#pragma once

#include <QGuiApplication>

namespace kestrova::test {

inline void EnsureGuiApplication() {
  if (QGuiApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kestrova_richtext_tests";
  static char* argv[] = {name, nullptr};
  // Kept for the whole run: Qt must not be torn down during static destruction.
  static auto* application = new QGuiApplication(argc, argv);
  (void)application;
}

}  // namespace kestrova::test
