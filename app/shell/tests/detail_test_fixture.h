// A fixture for the detail panes, templates and the small dialogs: the
// global and data modules over a private copy of the sample data folder
// (the tests add and change templates), with scripted message boxes and a
// log the tests read.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QPrinter>
#include <gtest/gtest.h>

#include "app/shell/data_module.h"
#include "app/shell/global.h"
#include "app/shell/tests/shell_test_data.h"
#include "engine/components/engine_instance.h"
#include "platform/qt/modal_hook.h"

namespace kestrova::shell_test {

// Scripted modals whose dialogs, once OnDialog is set, are answered by it:
// it acts as the user would and returns the dialog's result.
class TActingModals : public TScriptedModals {
 public:
  int AnswerDialog(QDialog& dialog) override {
    if (!OnDialog) return TScriptedModals::AnswerDialog(dialog);
    Dialogs.push_back(dialog.windowTitle().toStdString());
    return OnDialog(dialog);
  }
  std::function<int(QDialog& dialog)> OnDialog;
};

class DetailDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(SampleDataFolder(), Exe / "Data", std::filesystem::copy_options::recursive);
    Global = std::make_unique<TGlobal>(TGlobalFolders{Exe.path(), User.path(), Temp.path(), LocalTimeNow});
    ASSERT_TRUE(Global->DataModuleCreate());
    Data = std::make_unique<TData>(*Global);
  }
  void TearDown() override {
    Data.reset();
    kolvex::GetEngineInstance().SetActive(false);
  }

  // The lines of the log so far.
  std::vector<std::string> LogLines() const {
    std::ifstream log(Temp / kLogFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  kolvex::testing::TempDirectory Exe, User, Temp;
  TActingModals Modals;
  QPrinter Printer;
  std::unique_ptr<TGlobal> Global;
  std::unique_ptr<TData> Data;
};

}  // namespace kestrova::shell_test
