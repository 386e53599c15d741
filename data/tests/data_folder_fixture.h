// The shipped data folder, built once per test program from the sources of
// this tree, and the database component the tests read it through.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/src/data_folder_build.h"
#include "data/src/query_rows.h"
#include "engine/components/session/database.h"
#include "engine/components/session/engine_instance.h"
#include "engine/core/tests/temp_directory.h"

namespace kestrova::data::testing {

inline std::string ContentDir() { return KESTROVA_DATA_CONTENT_DIR; }

class ShippedDataFolderTest : public ::testing::Test {
 public:
  // GoogleTest runs this once before the suite's first test. The order matters: the temporary
  // directory gives the output path, and the folder must be built there before the database is
  // pointed at it and opened.
  static void SetUpTestSuite() {
    Folder = new kolvex::testing::TempDirectory();
    TDataBuildOptions options;
    options.ContentDir = ContentDir();
    options.OutputDir = Folder->path() + "/Data";
    Verified = new std::vector<TTableVerification>(BuildDataFolder(options));
    Database = new kolvex::TKolvexDatabase(nullptr);
    Database->SetDatabaseName("ShippedData");
    Database->SetDirectory(options.OutputDir);
    Database->Open();
  }
  // Undoes the setup with the reader first: the database goes before the directory that holds its
  // tables, and the engine is deactivated last.
  static void TearDownTestSuite() {
    delete Database;
    delete Verified;
    delete Folder;
    kolvex::GetEngineInstance().SetActive(false);
  }

  // Public because free helpers such as ShippedTopics and ExpectColumns are not members and cannot
  // reach the protected Database.
  static kolvex::TKolvexDatabase* DatabaseOf() { return Database; }

 protected:
  static TSelectedRows Select(const std::string& Sql) { return SelectRows(*Database, Sql); }

  static kolvex::testing::TempDirectory* Folder;
  static std::vector<TTableVerification>* Verified;
  static kolvex::TKolvexDatabase* Database;
};

}  // namespace kestrova::data::testing
