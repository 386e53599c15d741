#include "platform/qt/qt_start_up_load.h"

#include <QFontDatabase>
#include <QImageReader>

namespace kestrova {

// Listing the formats that can be read asks every plugin for its formats,
// which loads each; listing the families loads the whole database and
// nothing more.
TQtStartUpLoad::TQtStartUpLoad()
    : FLoad([] {
        QImageReader::supportedImageFormats();
        QFontDatabase::families();
      }) {}

TQtStartUpLoad::~TQtStartUpLoad() { FLoad.join(); }

}  // namespace kestrova
