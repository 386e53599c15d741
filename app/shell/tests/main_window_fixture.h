// What the main window's tests share: a private copy of the sample data
// folder beside a fake executable, the global and data modules over it, and
// a main window made on demand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/base/tests/shell_test_data.h"
#include "app/shell/forms/main_window.h"
#include "app/shell/tests/acting_modals.h"
#include "engine/components/session/engine_instance.h"

namespace kestrova::shell_test {

class TMainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy per test: searches rewrite Merged and Topics.
    std::filesystem::copy(SampleDataFolder(), Exe / "Data",
                          std::filesystem::copy_options::recursive);
    Global = std::make_unique<TGlobal>(
        TGlobalFolders{Exe.path(), User.path(), Temp.path(), LocalTimeNow});
    ASSERT_TRUE(Global->DataModuleCreate());
    Data = std::make_unique<TData>(*Global);
  }
  void TearDown() override {
    Window.reset();
    Data.reset();
    kolvex::GetEngineInstance().SetActive(false);
  }

  TMainWindow& MakeWindow(const std::vector<std::string>& arguments = {}) {
    Window = std::make_unique<TMainWindow>(*Global, *Data, arguments);
    return *Window;
  }
  std::string DataFolder() const { return Exe / "Data"; }

  kolvex::testing::TempDirectory Exe, User, Temp;
  TActingModals Modals;
  std::unique_ptr<TGlobal> Global;
  std::unique_ptr<TData> Data;
  std::unique_ptr<TMainWindow> Window;
};

}  // namespace kestrova::shell_test
