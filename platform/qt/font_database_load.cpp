#include "platform/qt/font_database_load.h"

#include <QFontDatabase>

namespace kestrova {

// Listing the families loads the whole database and nothing more.
TFontDatabaseLoad::TFontDatabaseLoad() : FLoad([] { QFontDatabase::families(); }) {}

TFontDatabaseLoad::~TFontDatabaseLoad() { FLoad.join(); }

}  // namespace kestrova
