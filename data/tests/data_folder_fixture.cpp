/*
 * Defines the static pointers that the fixture's tests share, null until the suite setup fills
 * them.
 */
#include "data/tests/data_folder_fixture.h"

namespace kestrova::data::testing {

kolvex::testing::TempDirectory* ShippedDataFolderTest::Folder = nullptr;
std::vector<TTableVerification>* ShippedDataFolderTest::Verified = nullptr;
kolvex::TKolvexDatabase* ShippedDataFolderTest::Database = nullptr;

}  // namespace kestrova::data::testing
