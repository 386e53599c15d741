// The one QApplication of the test process: a global test environment makes
// it before the first test (and so before any fixture's widgets) and ends it
// after the last. CTest runs Qt on its offscreen platform.
#pragma once

#include <memory>

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrova::qt_test {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "kestrova_platform_qt_tests";
    static char* argv[] = {name, nullptr};
    FApplication = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { FApplication.reset(); }

 private:
  std::unique_ptr<QApplication> FApplication;
};

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace kestrova::qt_test
