// A fixture for the query component's tests: database "QueryData" in a
// fresh folder, a query on it, and the rows of an open dataset as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/components/query/kolvex_query.h"
#include "engine/components/session/database.h"
#include "engine/components/session/engine_instance.h"
#include "engine/core/tests/temp_directory.h"
#include "platform/dataset/field.h"

namespace kolvex::components_test {

class TKolvexQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database.SetDatabaseName("QueryData");
    Database.SetDirectory(Folder.path());
    Database.Open();
    Query.SetDatabaseName("QueryData");
  }
  void TearDown() override {
    Query.CloseOnDisconnect();
    Database.Close();
    GetEngineInstance().SetActive(false);
  }

  // Sets the query's text and runs it.
  void ExecText(const std::string& Text) {
    Query.SQL().SetText(Text);
    Query.ExecSQL();
  }

  // The rows of an open dataset from the first, each as "a|b|c" (NULL for a
  // NULL field), separated by "; ".
  static std::string RowsOf(TDataSet& DataSet) {
    std::string text;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
      if (!text.empty()) text += "; ";
      for (int i = 0; i < DataSet.FieldCount(); ++i) {
        TField* field = DataSet.Fields()[i];
        text += i == 0 ? "" : "|";
        text += field->IsNull() ? "NULL" : field->AsString();
      }
    }
    return text;
  }

  testing::TempDirectory Folder;
  TKolvexDatabase Database{nullptr};
  TKolvexQuery Query{nullptr};
};

}  // namespace kolvex::components_test
