// The update's copy of the program's options and folders, taken once start-up is over.
#pragma once

#include "app/base/global.h"
#include "app/update/update_ports.h"

namespace kestrova {

TUpdateOptions UpdateOptionsFrom(const TGlobal& global);

}  // namespace kestrova
